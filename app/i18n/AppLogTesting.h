#pragma once
// Seam for tests of the log file and the message handler. Not for the program.
// Threading: call while no message is being handled.

namespace coffrel::applog::testing {

// Closes the log file (file logging is off until the next openLogFile) and sets the
// graphics-pipeline warning count back to 0. The handler stays installed if it is.
void reset();

}  // namespace coffrel::applog::testing
