// The auth test program: the sign-on tests, with the stand-ins they share released at the end.

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "AuthTestSupport.h"
#include "app/config/AppPaths.h"

int main(int argc, char** argv) {
    QCoreApplication::setOrganizationName(QLatin1String(kOrganizationName));
    QCoreApplication::setApplicationName(QLatin1String(kApplicationName));
    int status = 0;
    {
        QCoreApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        status = RUN_ALL_TESTS();
        coffrel::test::releaseAuthStandins();
    }
    return status;
}
