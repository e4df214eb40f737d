#pragma once
// Seam for tests of the core log's size bound. Not for the program; not exported.
// Threading: any thread (taken under the log's file lock); applies from the next line on.

#include <QtGlobal>

namespace vesta::detail::testing {

// The size in bytes at which the log file becomes "<name>.1", instead of 5 MiB; 0 restores that.
void SetLoggerSizeBound(qint64 bytes);

}  // namespace vesta::detail::testing
