#pragma once
// Seam for tests of the log file and the message handler. Not for the program.
// Threading: call while no message is being handled.

#include <QtGlobal>

namespace coffrel::applog::testing {

// Closes the log file (file logging is off until the next openLogFile), sets the
// graphics-pipeline warning count back to 0 and restores the size bound. The handler stays
// installed if it is.
void reset();

// The size in bytes at which the log file is rotated, instead of 5 MiB; 0 restores that.
void setSizeBound(qint64 bytes);

}  // namespace coffrel::applog::testing
