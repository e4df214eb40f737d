#pragma once
// Whether crash reporting can run: the stand-in for "the crash-handler executable exists".
// Our handler lives in the process, so what it needs is its database folder.
// Threading: any thread. Errors: false, nothing logged (the caller logs the path it tried).

#include <QString>

namespace coffrel::crash {

// True when `databasePath` exists or can be created, and a file can be written in it.
bool crashHandlerReady(const QString& databasePath);

}  // namespace coffrel::crash
