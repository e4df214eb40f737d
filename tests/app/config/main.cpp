// The config test program. Started with --profile-child it prints the child report of
// ProfileChild.h instead (each profile-selection case runs in a process of its own).

#include <gtest/gtest.h>

#include <QByteArray>
#include <QGuiApplication>

#include "ConfigTestSupport.h"
#include "ProfileChild.h"
#include "app/config/AppPaths.h"
#include "app/config/ServerProfileTestSeam.h"
#include "tests/app/support/UrlOpenRecorder.h"

int main(int argc, char** argv) {
    // The names start-up sets first: they fix the standard per-user locations, so that the
    // base data directory, serverDataRoot() and PathManager.rootDir name one root.
    QCoreApplication::setOrganizationName(QLatin1String(kOrganizationName));
    QCoreApplication::setApplicationName(QLatin1String(kApplicationName));
    QGuiApplication app(argc, argv);

    if (QCoreApplication::arguments().value(1) == QLatin1String(coffrel::test::kProfileChildArg)) {
        return coffrel::test::runProfileChild();
    }

    // The tests in this process run against a "test" record with an https API address, the
    // form the real test server has; the child processes keep the built-in records.
    ServerProfile installed = builtInServerProfile(/*test=*/true);
    const QByteArray api(coffrel::test::kInstalledTestApiBaseUrl);
    installed.apiBaseUrl = api.constData();
    if (!installServerProfileForTesting(installed)) {
        return 2;
    }

    coffrel::test::UrlOpenRecorder desktop;  // nothing reaches the real desktop
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
