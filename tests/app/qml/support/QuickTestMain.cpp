// The main of every Quick Test program. Qt's macros create a QGuiApplication; ours creates a
// QApplication first, because Qt Labs Platform's folder chooser falls back to the widgets
// dialog on Linux and reports "No native FileDialog implementation available" without one.
// COFFREL_QUICK_TEST_NAME and COFFREL_QUICK_TEST_DIR (the folder of tst_*.qml files) come
// from coffrel_add_quick_test.

#include <QtQuickTest/quicktest.h>
#include <QApplication>

#include "app/qml/CoffrelQmlPlugins.h"
#include "tests/app/qml/support/QmlTestEnvironment.h"

Q_IMPORT_QML_PLUGIN(Coffrel_TestSupportPlugin)

int main(int argc, char** argv) {
    coffrel::test::QmlTestEnvironment::prepareProcess();
    QApplication app(argc, argv);
    coffrel::test::QmlTestEnvironment environment;
    return quick_test_main_with_setup(argc, argv, COFFREL_QUICK_TEST_NAME, COFFREL_QUICK_TEST_DIR,
                                      &environment);
}
