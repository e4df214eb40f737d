// The single-instance test program. Started with --instance-child it runs as one console
// instance instead (InstanceChild.h), so that the tests work with real processes.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <cstring>

#include "InstanceChild.h"
#include "app/config/AppPaths.h"

int main(int argc, char** argv) {
    QCoreApplication::setOrganizationName(QLatin1String(kOrganizationName));
    QCoreApplication::setApplicationName(QLatin1String(kApplicationName));
    if (argc > 1 && std::strcmp(argv[1], coffrel::test::kInstanceChildArg) == 0) {
        return coffrel::test::runInstanceChild(argc, argv);
    }
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
