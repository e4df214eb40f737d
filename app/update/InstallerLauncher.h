#pragma once
// The platform step of installing a downloaded update: start the installer, else have the
// desktop open it. UpdateManager asks in that order and, when both refuse, tells the user
// where the file is and opens its folder.
//
// Linux (InstallerLauncher_linux.cpp): the downloaded file is a Windows installer. It is
// never started and never handed to the desktop, which could pass it to an emulator; both
// calls refuse, so the user always gets the manual-install message.
// Ownership: UpdateManager owns its launcher. Threading: GUI thread.

#include <QString>
#include <memory>

class InstallerLauncher {
public:
    virtual ~InstallerLauncher() = default;

    // Starts `nativePath` (native separators) as a detached program without arguments or
    // working directory; true when it was started.
    virtual bool startDetached(const QString& nativePath) = 0;
    // Asks the desktop to open the file at `path`; true when the desktop took it.
    virtual bool openWithDesktop(const QString& path) = 0;
};

// The launcher of this platform.
std::unique_ptr<InstallerLauncher> makeInstallerLauncher();
