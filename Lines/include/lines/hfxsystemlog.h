#pragma once
// Diagnostic lines of the lines layer: plain console lines, never shown to the user.
#include <QString>

namespace HFXLog {

// A line for the system log (standard error through Qt's message handler, info level).
void system(const QString& line);

// A line on standard output.
void console(const QString& line);

} // namespace HFXLog
