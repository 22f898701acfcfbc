#pragma once
// Diagnostic lines of the app layers: plain console lines, never shown to the user.
#include <QString>

#include <functional>

namespace HFXLog {

// A line for the system log (standard error through Qt's message handler, info level).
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
void systemRepeated(const QString& kind, const QString& line);
void consoleRepeated(const QString& kind, const QString& line);

// Tests: console lines go to `sink` instead of standard output (nullptr: standard output again).
void setConsoleSink(std::function<void(const QString&)> sink);

// Text from a peer made safe for a log line: control characters escaped (\n, \xNN), at most
// maxChars characters kept, a cut marked with "...".
QString peerText(const QString& text, int maxChars = 64);

} // namespace HFXLog
