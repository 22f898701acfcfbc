#pragma once
// The process's limit of open descriptors.
namespace hfx {

// Raises the soft limit to the hard one (a desktop session often starts programs at 1024 while
// allowing far more); returns the soft limit afterwards.
int raiseOpenFileLimit();

// The soft limit now (a large number when there is none).
int openFileLimit();

} // namespace hfx
