#pragma once
// Diagnostic lines of the app layers: plain console lines, never shown to the user.
// System-log lines go out through a Qt logging category per area (filter them with
// QT_LOGGING_RULES, e.g. "hfx.network.info=false").
#include <QLoggingCategory>
#include <QString>

#include <functional>
#include <vector>

namespace HFXLog {

// The areas, one Qt logging category each; every layer that logs writes through one of them:
//   hfx.lines      lines, their states, the line manager
//   hfx.network    discovery and the control link
//   hfx.voice      the voice bridge (Audio/)
//   hfx.tracker    the user tracker
//   hfx.platform   the platform's core and preferences
//   hfx.analytics  the analytics client
//   hfx.messaging  the messaging client
//   hfx.ui         the UI's app layer and alerts
//   hfx.feedback   sounds played for the user's actions
//   hfx.mpris      the media player object for headset buttons
//   hfx.battery    the battery monitor
//   hfx.shell      the shell's services
//   hfx.desktop    notices and the screensaver
//   hfx.update     the update check
// Debug lines are off by default in lines, network, voice, tracker, platform, analytics,
// messaging and ui; on in the others.
const QLoggingCategory& lines();
const QLoggingCategory& network();
const QLoggingCategory& voice();
const QLoggingCategory& tracker();
const QLoggingCategory& platform();
const QLoggingCategory& analytics();
const QLoggingCategory& messaging();
const QLoggingCategory& ui();
const QLoggingCategory& feedback();
const QLoggingCategory& mpris();
const QLoggingCategory& battery();
const QLoggingCategory& shell();
const QLoggingCategory& desktop();
const QLoggingCategory& update();

// A line for the system log of an area (standard error through Qt's message handler, info
// level); without an area, of the lines.
void system(const QLoggingCategory& area, const QString& line);
void system(const QString& line);

// The same at warning and at debug level.
void warning(const QLoggingCategory& area, const QString& line);
void debug(const QLoggingCategory& area, const QString& line);

// Text quoted the way Qt's debug stream quotes a string ("..." with \" and \\ escaped).
QString quoted(const QString& text);

// A line on standard output.
void console(const QString& line);

// Seconds between two summary lines of a repeated line.
inline constexpr double kRepeatSummaryInterval = 5.0;

// For lines that a peer can make us write at will (a refusal, a flood of packets): the first
// line of a kind is written, later ones of that kind are only counted, and while they go on a
// summary ("<the last line> (N more like it in the last S s)") is written at most every
// kRepeatSummaryInterval seconds, also when they come from another thread and stop (once a Qt
// application or a test clock runs the main queue's timers; without either, the next line after
// the interval brings it). `kind` names the site (and what it is about, when that is not chosen
// by a peer, nor an object's address that a new object may take over); at most kMaxRepeatKinds
// kinds are tracked, further ones share one count.
inline constexpr int kMaxRepeatKinds = 256;
void systemRepeated(const QLoggingCategory& area, const QString& kind, const QString& line);
void systemRepeated(const QString& kind, const QString& line);
void consoleRepeated(const QString& kind, const QString& line);

// What Qt writes through its message handler on this thread while this lives (an image decoder's
// complaints about a peer's photo, say) goes to the system log of `area` as repeated lines of
// `kind`, written when it ends; other threads' messages pass as before. Make and end it on one
// thread; scopes nest.
class RepeatedQtMessages {
public:
    RepeatedQtMessages(const QLoggingCategory& area, QString kind);
    ~RepeatedQtMessages();
    RepeatedQtMessages(const RepeatedQtMessages&) = delete;
    RepeatedQtMessages& operator=(const RepeatedQtMessages&) = delete;

private:
    friend struct RepeatedQtMessagesHandler;
    const QLoggingCategory& m_area;
    QString m_kind;
    RepeatedQtMessages* m_outer;
    std::vector<QString> m_kept;
    QString m_lastMore;
    int m_more = 0;
};

// Tests: console lines go to `sink` instead of standard output (nullptr: standard output again).
void setConsoleSink(std::function<void(const QString&)> sink);

// Tests: every kind forgotten, so that a test's first line of a kind is written whatever the
// tests before it in the same program wrote.
void resetRepeatsForTesting();

// Text from a peer made safe for a log line: control characters escaped (\n, \xNN), at most
// maxChars characters kept, a cut marked with "...".
QString peerText(const QString& text, int maxChars = 64);

} // namespace HFXLog
