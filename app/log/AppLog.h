#pragma once
// The console's log file and its process-wide Qt message handler.
//
// Start-up opens the log file once (openLogFile), starts crash reporting, then installs the
// handler (installAppMessageHandler). From then on every Qt message of the process, Qt's and
// the QML engine's included, goes through appMessageHandler: known noise is dropped, the rest
// becomes one line of the log file, a crash-report breadcrumb (category "qt"), for two known
// faults a critical event, and is then passed on to the handler that was installed before.
//
// Line: "<local yyyy-MM-ddTHH:mm:ss> [LEVEL] <location> <message>", the location (source file
// and line, function, or else the logging category) left out when empty. Every line is
// flushed as it is written, so the file is complete up to the last message after a crash.
// The file is appended to across runs and kept open for the run, under the rule of the
// program's log files (common/LogFile.h), which the core's log follows too: readable by the user
// only (0600) from its first line; the line that brings it to 5 MiB is its last, it is renamed
// "coffrel-client.log.1", replacing the previous one, and the next line starts a new file. The
// folder is made readable by the user only (0700).
//
// Threading: appMessageHandler may run on any thread at once; the file writes are serialised
// by one mutex, and the breadcrumb and event calls happen outside it. openLogFile and
// installAppMessageHandler belong to start-up on the GUI thread.
// Errors: a log file that cannot be opened leaves the run without file logging; breadcrumbs,
// events and passing messages on still work. Failed writes are not reported.

#include <QString>
#include <QtGlobal>

// Creates <cacheDir>/logs, opens "coffrel-client.log" in it for appending (rotated first when
// it has reached the bound) and writes the banner (a line of 30 "=" and "<time> [INFO]
// Application started"). False, with file logging off, when cacheDir is empty or the folder
// or the file cannot be made.
bool openLogFile(const QString& cacheDir);

// Path of the open log file; empty when there is none.
QString logFilePath();

void appMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message);

// Installs appMessageHandler and keeps the handler it replaces as the one messages are
// passed on to.
void installAppMessageHandler();
