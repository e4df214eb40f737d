#pragma once
// Start-up and shutdown of the console program: everything its main() does.
//
// runConsole prepares the process environment (the allocator policy, names, per-server folders,
// rendering, the web engine), keeps the program to one instance per user, creates the native
// objects the QML interface talks to and publishes them as context properties, wires the
// crash-report breadcrumbs and the memory trim after the bridge's loads, loads the QML entry and
// runs the event loop; afterwards it flushes crash reports for at most 5000 ms, closes reporting
// and destroys the QML engine, then the transfer bridge, the console bridge (and with it a
// signed-in session), the update check and the billing overview, then the application.
// A server switch (AppConfig::restartRequested) restarts the program through that same path.
// Everything the process and the processes it starts create is the user's alone (file mode
// creation mask 077), and a base data folder left open by an earlier version is closed (0700);
// the one exception is the desktop entry of the URL scheme (0644).
//
// The program passes "qrc:/main.qml"; test programs pass an entry of their own and set their
// test seams (server profile, crash-report address) before calling it.
//
// Threading: the calling thread becomes the GUI thread; call once per process, from main().
// SIGINT and SIGTERM end the event loop like closing the window does, so that reports are
// flushed; when the shutdown cannot finish (a display that no longer answers holds up the GUI
// thread), a watchdog ends the process within seconds with the status 128 + the signal. A lost
// X display ends the process once, with status 1 and a log line.
// Errors: start-up never shows a dialog; what fails is logged and, where a step cannot do without
// it, ends the program with the status below.

#include <QString>
#include <QUrl>

class PathManager;
class SingleApplication;
class UpdateManager;

// The QML entry of the program.
inline constexpr char kMainQmlEntry[] = "qrc:/main.qml";

// Runs the console with `qmlEntry` as its root. Returns the event loop's result: 0 when this
// start only handed its arguments to a running instance, -1 when the entry produced no root
// object. argc and argv must outlive the call.
int runConsole(int& argc, char** argv, const QUrl& qmlEntry);

// Under AddressSanitizer only (the test builds): loads Mesa's software OpenGL driver
// (swrast_dri.so, in COFFREL_GL_DRIVER_DIR) once and for all. The window system's OpenGL layer
// loads that driver and unloads it again when a display it probed closes; a leak inside it is
// then reported at exit from an unnamed module, which no suppression can name. Kept loaded, the
// report names the driver, and tests/lsan.supp leaves it out like the other libraries that are
// not ours. runConsole calls it first; other programs that show a window under the sanitizer
// call it at the start of main(). Nothing where the driver is missing.
void keepGlDriverLoadedUnderSanitizer();

// Points APP_CACHE_DIR at pathManager's cache directory and QML_DISK_CACHE_PATH and
// QML_CACHE_PATH at "<cacheDir>/qml/disk-cache" (not created here); when updateManager is not
// null, moves its download folder to the cache directory too.
void applyCacheDirEnvironment(PathManager* pathManager, UpdateManager* updateManager);

// The server switch: a breadcrumb, the single-instance name given up, the program's own
// executable started detached with "--server-switched" and none of this process's descriptors
// but standard input, output and error (Restart_p.h), and the event loop asked to end.
void restartAfterServerSwitch(SingleApplication& app);
