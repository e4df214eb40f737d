// The context objects of the main window's Quick Tests besides the real CasdoorHelper
// (SsoStandinControl.cpp) and the scripted VestaBridge: the real AppConfig and ArrearsManager,
// both pointed at the stand-ins by the profile SsoStandinControl installs; the real PathManager
// and LanguageManager in a private home (so that a server choice writes "server.ini" there);
// and "MainWindowProbe", which tells the tests what they cannot ask AppConfig and presses keys
// on the main window. The update manager is the Dialogs tests' scripted one
// (ScriptedUpdateManager.cpp publishes it).
//
// Every factory starts the stand-ins first: the profile must be installed before any of these
// objects reads it, whatever order the program makes them in.
//
// Threading: GUI thread. Ownership: the home lives until the program ends; every context
// object is created per engine and parented to it.

#include "tests/app/qml/MainWindow/MainWindowFixture.h"

#include <QCoreApplication>
#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <QTest>
#include <QWindow>

#include "app/billing/ArrearsManager.h"
#include "app/config/AppConfig.h"
#include "app/config/AppPaths.h"
#include "app/config/PathManager.h"
#include "app/config/ServerProfileTestSeam.h"
#include "app/i18n/LanguageManager.h"
#include "tests/app/qml/Auth/SsoStandinControl.h"
#include "tests/app/qml/support/QmlTestEnvironment.h"
#include "tests/app/support/TestHome.h"

namespace coffrel::test {
namespace {

struct Fixture {
    TestHome home;

    Fixture() {
        QCoreApplication::setOrganizationName(QString::fromLatin1(kOrganizationName));
        QCoreApplication::setApplicationName(QString::fromLatin1(kApplicationName));
        if (!home.isValid()) {
            qFatal("cannot make the private home of the main window tests");
        }
    }
};

// The stand-ins, then the home, on first use.
Fixture& fixture() {
    startSsoStandins();
    static Fixture instance;
    return instance;
}

class MainWindowProbe : public QObject {
    Q_OBJECT
    // The API address of the built-in "prod" profile: a known server that is not the active one.
    Q_PROPERTY(QString prodApiBaseUrl READ prodApiBaseUrl CONSTANT)

public:
    using QObject::QObject;

    QString prodApiBaseUrl() const {
        return QString::fromLatin1(builtInServerProfile(/*test=*/false).apiBaseUrl);
    }

    // A key press and release on `window` as the platform delivers them, shortcuts first (a
    // popup's Escape is one): the test case's own key helpers reach only the test's window.
    Q_INVOKABLE void keyClick(QWindow* window, int key) const {
        if (window != nullptr) {
            QTest::keyClick(window, static_cast<Qt::Key>(key));
        }
    }
};

template <typename T>
ContextObjectRegistration publish(const char* name) {
    return ContextObjectRegistration(QString::fromLatin1(name), [](QQmlEngine* engine) -> QObject* {
        fixture();
        return new T(engine);
    });
}

const ContextObjectRegistration pathManager = publish<PathManager>("PathManager");
const ContextObjectRegistration appConfig = publish<AppConfig>("AppConfig");
const ContextObjectRegistration languageManager(QStringLiteral("LanguageManager"),
                                                [](QQmlEngine* engine) -> QObject* {
                                                    fixture();
                                                    auto* manager = new LanguageManager(engine);
                                                    manager->initialize();
                                                    return manager;
                                                });
const ContextObjectRegistration arrearsManager = publish<ArrearsManager>("ArrearsManager");
const ContextObjectRegistration probe = publish<MainWindowProbe>("MainWindowProbe");

}  // namespace

void prepareMainWindowFixture() {
    fixture();
}

}  // namespace coffrel::test

#include "MainWindowFixture.moc"
