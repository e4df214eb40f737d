// The update manager test program: one service stand-in for every test, whose address becomes
// the API address of the active "test" profile before anything reads the profile.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QGuiApplication>

#include <cstdio>

#include "UpdateTestSupport.h"
#include "app/config/AppPaths.h"
#include "app/config/ServerProfileTestSeam.h"

namespace coffrel::test {
namespace {
Standin* g_service = nullptr;
UrlOpenRecorder* g_desktop = nullptr;
}  // namespace

Standin& serviceStandin() {
    return *g_service;
}

UrlOpenRecorder& desktopRecorder() {
    return *g_desktop;
}

}  // namespace coffrel::test

int main(int argc, char** argv) {
    QCoreApplication::setOrganizationName(QLatin1String(kOrganizationName));
    QCoreApplication::setApplicationName(QLatin1String(kApplicationName));
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);

    coffrel::test::Standin service(QStringLiteral("service"));
    if (!service.start()) {
        std::fprintf(stderr, "service stand-in: %s\n", qPrintable(service.errorString()));
        return 2;
    }
    ServerProfile profile = builtInServerProfile(/*test=*/true);
    const QByteArray api = service.url().toString().toLatin1();
    profile.apiBaseUrl = api.constData();
    if (!installServerProfileForTesting(profile)) {
        return 2;
    }
    coffrel::test::g_service = &service;
    coffrel::test::UrlOpenRecorder desktop;  // nothing reaches the real desktop
    coffrel::test::g_desktop = &desktop;
    return RUN_ALL_TESTS();
}
