#pragma once
// Seams for tests of the crash-reporting calls. Not for the program.
// Threading: call while no reporting call runs on another thread.

#include <QString>

namespace coffrel::crash::testing {

// The DSN the next initSentry uses instead of the built-in one (e.g. a collector's port).
void setDsn(const QString& dsn);
// Makes the next initSentry find no crash handler, whatever the folder allows.
void setHandlerMissing(bool missing);
// Root of the process file system the device figures are read from ("/proc" by default).
void setProcRoot(const QString& root);
// Capacity of the transport's queue for the next initSentry (0: the default).
void setQueueCapacity(int capacity);
// Makes the crash handler fault on purpose right after the signal lines of its report, as a
// second fault inside the handler would.
void setFaultInCrashHandler(bool fault);
// Closes reporting (writing anything undelivered to the outbox), removes a crash file opened
// ahead and not taken over, forgets the reported critical events and the device figures, and
// clears every seam above.
void reset();

}  // namespace coffrel::crash::testing
