#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>

// One main for both crash-reporting test programs: a console application, or with
// COFFREL_GUI_TEST_MAIN a GUI one (offscreen), so that the screen figures exist or not.
int main(int argc, char** argv) {
    // A locale with a territory, so that the reported locale name has its separator.
    qputenv("LC_ALL", "de_DE.UTF-8");
#ifdef COFFREL_GUI_TEST_MAIN
    QGuiApplication app(argc, argv);
#else
    QCoreApplication app(argc, argv);
#endif
    app.setApplicationName("coffrel-client");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
