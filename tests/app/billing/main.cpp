// The billing test program: one service stand-in for every test, whose address becomes the API
// address of the active "test" profile before anything reads the profile.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QCoreApplication>

#include <cstdio>

#include "app/config/ServerProfileTestSeam.h"
#include "tests/support/Standin.h"

namespace coffrel::test {
namespace {
Standin* g_service = nullptr;
}  // namespace

Standin& serviceStandin() {
    return *g_service;
}

}  // namespace coffrel::test

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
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
    return RUN_ALL_TESTS();
}
