#include "app/update/InstallerLauncher.h"

namespace {

// Installers of this product are Windows programs. Refusing both steps keeps a downloaded file
// from ever running here, whatever a desktop's file associations would do with it.
class LinuxInstallerLauncher final : public InstallerLauncher {
public:
    bool startDetached(const QString&) override { return false; }
    bool openWithDesktop(const QString&) override { return false; }
};

}  // namespace

std::unique_ptr<InstallerLauncher> makeInstallerLauncher() {
    return std::make_unique<LinuxInstallerLauncher>();
}
