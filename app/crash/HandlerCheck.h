#pragma once
// Whether crash reporting can run: the stand-in for "the crash-handler executable exists".
// Our handler lives in the process, so what it needs is its database folder and this run's
// crash file in it.
// Threading: any thread (the start-up's). Errors: false, nothing logged (the caller logs the
// path it tried).

#include <QString>

namespace coffrel::crash {

// True when `databasePath` exists or can be created, a file can be written in it, and this
// run's crash file could be opened in its folder "crashes". The opened file is kept for the
// next crash::start with the same databasePath (any other start removes it).
bool crashHandlerReady(const QString& databasePath);

}  // namespace coffrel::crash
