// The i18n test program. Started with the child argument of Children.h it runs that child
// instead of the tests.

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "Children.h"
#include "app/config/AppPaths.h"

int main(int argc, char** argv) {
    // The names start-up sets first: they name the default settings file.
    QCoreApplication::setOrganizationName(QLatin1String(kOrganizationName));
    QCoreApplication::setApplicationName(QLatin1String(kApplicationName));
    QCoreApplication app(argc, argv);

    const QStringList args = QCoreApplication::arguments();
    if (args.value(1) == QLatin1String(coffrel::test::kLanguageChildArg)) {
        return coffrel::test::runLanguageChild(args.mid(2));
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
