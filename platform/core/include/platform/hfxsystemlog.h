#pragma once
// Diagnostic lines of the app layers: plain console lines, never shown to the user.
// System-log lines go out through a Qt logging category per area (filter them with
// QT_LOGGING_RULES, e.g. "hfx.network.info=false").
#include <QLoggingCategory>
#include <QString>

#include <functional>

namespace HFXLog {

// The areas: "hfx.lines" (lines, their states, the line manager) and "hfx.network" (discovery
// and the control link).
const QLoggingCategory& lines();
const QLoggingCategory& network();

// A line for the system log of an area (standard error through Qt's message handler, info
// level); without an area, of the lines.
void system(const QLoggingCategory& area, const QString& line);
void system(const QString& line);

// A line on standard output.
void console(const QString& line);

// Seconds between two summary lines of a repeated line.
inline constexpr double kRepeatSummaryInterval = 5.0;

// For lines that a peer can make us write at will (a refusal, a flood of packets): the first
// line of a kind is written, later ones of that kind are only counted, and while they go on a
// summary ("<the last line> (N more like it in the last S s)") is written at most every
// kRepeatSummaryInterval seconds. `kind` names the site (and what it is about, when that is not
// chosen by a peer); at most kMaxRepeatKinds kinds are tracked, further ones share one count.
inline constexpr int kMaxRepeatKinds = 256;
void systemRepeated(const QLoggingCategory& area, const QString& kind, const QString& line);
void systemRepeated(const QString& kind, const QString& line);
void consoleRepeated(const QString& kind, const QString& line);

// Tests: console lines go to `sink` instead of standard output (nullptr: standard output again).
void setConsoleSink(std::function<void(const QString&)> sink);

// Text from a peer made safe for a log line: control characters escaped (\n, \xNN), at most
// maxChars characters kept, a cut marked with "...".
QString peerText(const QString& text, int maxChars = 64);

} // namespace HFXLog
