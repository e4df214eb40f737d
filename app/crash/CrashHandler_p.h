#pragma once
// Internal to the reporting layer: the in-process crash handler.
//
// While installed, a fatal signal (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) runs a handler on
// an alternate stack that writes one report into this run's crash file, opened in advance in
// <database>/crashes/, and then ends the process with the same signal under its default
// action. An uncaught C++ exception ends in SIGABRT through the terminate handler. The next
// start turns the report into an event (CrashReport_p.h).
// The handler does only async-signal-safe work: write(2) of the signal, its code, the fault
// address, the time, /proc/self/maps (the copy taken at install when the file cannot be
// read then), the scope mirror and the raw return addresses; a second fault inside it ends
// the process with the default action.
// Threading: prepare, install and uninstall from one thread at a time (the layer's start and
// close); the alternate stack is set for the installing thread only (the GUI thread).
// Errors: false when the crash file cannot be opened; nothing is installed then.

#include <QString>

namespace coffrel::crash::detail {

class ScopeMirror;

// Opens this run's crash file in <databasePath>/crashes (created with mode 0700; the file
// 0600, exclusive, locked while the process lives). The next install with the same
// databasePath takes it over; any other install or discardPreparedCrashFile removes it.
bool prepareCrashFile(const QString& databasePath);
void discardPreparedCrashFile();

// Installs the alternate stack, the signal handlers and the terminate handler, keeping the
// ones in place before. Uninstalls a previous install first. The mirror must outlive the
// install.
bool installCrashHandler(const QString& databasePath, const ScopeMirror* mirror);
// Puts the previous handlers back (those that are still ours), and closes this run's crash
// file, removing it while it is still empty.
void uninstallCrashHandler();

// This run's crash file while installed, else empty.
QString installedCrashFile();

namespace testing {
// Makes the handler fault on purpose after the report's signal lines (a second fault).
void setFaultInHandler(bool fault);
}  // namespace testing

}  // namespace coffrel::crash::detail
