#pragma once
// The console's crash-reporting calls: start-up initialisation, breadcrumbs, one-per-run
// critical events, tags, the report user, the device/app/culture/runtime contexts and
// structured log lines, on top of the reporting layer (Reporting.h).
// Threading: every function may be called from any thread, except setSentryDeviceContext and
// updateSentryMemoryContext, which belong to the GUI thread (start-up and its 30 s timer).
// Every call is accepted and does nothing while reporting is not started.
// Errors: none reach the caller; initSentry logs why reporting stays off. The DSN is never
// written to any log.

#include <QString>
#include <QVariantMap>

#include "app/crash/Reporting.h"

// Starts reporting with the release "coffrel-client@<appVersion>", the environment "test" or
// "production" and the database folder "db" inside sentryCacheDir (created when missing).
// Call after the log file is opened and before the message handler is installed.
void initSentry(const QString& appVersion, bool isTest, const QString& sentryCacheDir);

// A "default" breadcrumb plus a structured log line "[<category>] <message>" (none for the
// level "debug"). An empty data map gives a breadcrumb without "data".
void addSentryBreadcrumb(const QString& category, const QString& level, const QString& message,
                         const QVariantMap& data = {});
// One "error" event per (eventKey, reasonCode) and run; a repeat sends and logs nothing.
void captureCriticalEvent(const QString& eventKey, const QString& reasonCode,
                          const QVariantMap& extra = {});
void setSentryTag(const QString& key, const QString& value);
// "id", "username" and "email", each only when not empty.
void setSentryUser(const QString& id, const QString& userName, const QString& email);
void removeSentryUser();

// GUI thread: the "device", "app", "culture" and "runtime" contexts and the tags
// "qt_version", "arch" and "app_version". Runs once after a successful start.
void setSentryDeviceContext(const QString& appVersion);
// GUI thread: refreshes "app" and "device" with the current memory figures.
void updateSentryMemoryContext();

// "debug" writes nothing; "fatal", "error" and "warning" keep their level; others are "info".
void sentryLogAtLevel(const QString& level, const QString& text);
// The processor's name, trimmed; empty when unknown.
QString readCpuName();
// Booleans stay booleans; 32- and 64-bit integers within the 32-bit range become integers,
// other integers and floating-point numbers doubles; everything else its text.
coffrel::crash::Value sentryValueFromMap(const QVariantMap& map);

// The exit path: flush for at most timeoutMs (true when everything was delivered), then
// close, which writes whatever is still undelivered to the outbox for the next start.
bool flushSentry(int timeoutMs);
void closeSentry();
// closeSentry with its own wait for delivery limited to flushTimeoutMs (closeSentry waits up to
// 2000 ms), for an exit path that has already waited as long as it may.
void closeSentry(int flushTimeoutMs);
