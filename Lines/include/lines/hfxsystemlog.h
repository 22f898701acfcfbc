#pragma once
// Diagnostic lines of the lines layer: plain console lines, never shown to the user.
#include <QString>

#include <functional>

namespace HFXLog {

// A line for the system log (standard error through Qt's message handler, info level).
void system(const QString& line);

// A line on standard output.
void console(const QString& line);

// Tests: console lines go to `sink` instead of standard output (nullptr: standard output again).
void setConsoleSink(std::function<void(const QString&)> sink);

// Text from a peer made safe for a log line: control characters escaped (\n, \xNN), at most
// maxChars characters kept, a cut marked with "...".
QString peerText(const QString& text, int maxChars = 64);

} // namespace HFXLog
