// The context objects of the main window over the real console bridge and the real core: the
// real "CasdoorHelper", "VestaBridge", "AppConfig", "ArrearsManager", "PathManager" and
// "LanguageManager" against the single-sign-on, secrets and service stand-ins, wired as the demo
// launcher wires them (the service exchanges sign-in codes at the single sign-on as the
// profile's client; the secrets stand-in trusts the single sign-on's keys), and
// "MainWindowStandins", the test's handle on them. The about page's UpdateManager is the Dialogs
// tests' scripted one (ScriptedUpdateManager.cpp publishes it).
//
// The single sign-on signs "alice" in at once ("redirect" mode), so the window's own sign-in page
// brings her in; the service holds two domains of hers, which her first synchronisation brings.
//
// CasdoorHelper is one object per process and reads the server profile when it is made, so the
// profile (single sign-on, redirect and API addresses at the stand-ins) is installed before
// anything reads it, by whichever context object the first engine makes first.
//
// Threading: GUI thread. Ownership: the private home and the stand-ins live from the first
// engine to the end of the application object (a post routine stops them and releases the
// core's network objects of the GUI thread); the other objects belong to their engine, the
// helper to the process.

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QQmlEngine>
#include <QVariantList>
#include <memory>

#include "app/auth/CasdoorHelper.h"
#include "app/billing/ArrearsManager.h"
#include "app/bridge/VestaBridge.h"
#include "app/config/AppConfig.h"
#include "app/config/AppPaths.h"
#include "app/config/PathManager.h"
#include "app/config/ServerProfileTestSeam.h"
#include "app/i18n/LanguageManager.h"
#include "core/runtime/NetworkManager.h"
#include "tests/app/qml/support/QmlTestEnvironment.h"
#include "tests/app/qml/support/StartupLikeBridge.h"
#include "tests/app/support/TestHome.h"
#include "tests/support/ThreeStandins.h"

namespace {

struct Fixture {
    coffrel::test::TestHome home;
    coffrel::test::ThreeStandins standins{
        QLatin1String(builtInServerProfile(/*test=*/true).casdoorClientId)};
    QByteArray ssoBase;
    QByteArray apiBase;
    QByteArray redirectUri;
};

std::unique_ptr<Fixture>& holder() {
    static std::unique_ptr<Fixture> fixture;
    return fixture;
}

void release() {
    holder().reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    vesta::net::NetworkManager::Instance().ReleaseForCurrentThread();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The two domains of alice on the service: one in use, one archived.
QJsonArray seededDomains() {
    const auto domain = [](const char* code, const char* name, const char* pubKey, int archived) {
        return QJsonObject{{"domainCode", code},      {"domainName", name},
                           {"domainPubKey", pubKey},  {"domainStatus", 1},
                           {"isArchived", archived},  {"payType", 1},
                           {"authUserId", "u-alice"}, {"createTime", "2024-05-01 10:00:00"}};
    };
    return {domain("D-ledger", "Finance Ledger", "04aa11", 0),
            domain("D-trials", "Clinical Trials", "04bb22", 1)};
}

// Starts the stand-ins, adds alice with her domains and installs the profile once per process;
// stops the process on failure, since no test of the program can run without them.
Fixture& fixture() {
    std::unique_ptr<Fixture>& fixture = holder();
    if (fixture) {
        return *fixture;
    }
    fixture = std::make_unique<Fixture>();
    QCoreApplication::setOrganizationName(QString::fromLatin1(kOrganizationName));
    QCoreApplication::setApplicationName(QString::fromLatin1(kApplicationName));
    if (!fixture->home.isValid()) {
        qFatal("no private home");
    }
    if (!fixture->standins.Start()) {
        qFatal("stand-ins: %s", qPrintable(fixture->standins.ErrorString()));
    }
    if (!fixture->standins.AddUser(QStringLiteral("alice"), QStringLiteral("u-alice"))) {
        qFatal("user: %s", qPrintable(fixture->standins.ErrorString()));
    }
    if (fixture->standins.Service()
            .control("POST", QStringLiteral("/__control/records"),
                     QJsonObject{{"collection", "domains"}, {"upsert", seededDomains()}})
            .status != 200) {
        qFatal("domains: %s", qPrintable(fixture->standins.Service().errorString()));
    }
    fixture->ssoBase = fixture->standins.Sso().url().toString().toLatin1();
    fixture->apiBase = fixture->standins.ServiceUrl().toLatin1();
    // An unrouted path of the single sign-on, never under "/callback" (the view's own page).
    fixture->redirectUri = fixture->ssoBase + "/account/callback/";
    ServerProfile profile = builtInServerProfile(/*test=*/true);
    profile.apiBaseUrl = fixture->apiBase.constData();
    profile.casdoorEndpoint = fixture->ssoBase.constData();
    profile.casdoorRedirectUri = fixture->redirectUri.constData();
    if (!installServerProfileForTesting(profile)) {
        qFatal("the server profile was read before the stand-ins were installed");
    }
    qAddPostRoutine(release);
    return *fixture;
}

class MainWindowStandins : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // The single sign-on's mode: "redirect" signs alice in at once, "page" shows its form.
    Q_INVOKABLE bool setSsoMode(const QString& mode) {
        coffrel::test::Standin& sso = fixture().standins.Sso();
        QJsonObject state = sso.state();
        state.insert(QStringLiteral("mode"), mode);
        return sso.setState(state);
    }
    // The request logs of the single sign-on and of the service, only the entries of `path`.
    Q_INVOKABLE QVariantList ssoRequests(const QString& path) {
        return fixture().standins.Sso().requests(path).toVariantList();
    }
    Q_INVOKABLE QVariantList serviceRequests(const QString& path) {
        return fixture().standins.Service().requests(path).toVariantList();
    }
};

template <typename T>
coffrel::test::ContextObjectRegistration publish(const char* name) {
    return coffrel::test::ContextObjectRegistration(QString::fromLatin1(name),
                                                    [](QQmlEngine* engine) -> QObject* {
                                                        fixture();
                                                        return new T(engine);
                                                    });
}

const coffrel::test::ContextObjectRegistration helper(QStringLiteral("CasdoorHelper"),
                                                      [](QQmlEngine*) -> QObject* {
                                                          fixture();
                                                          return CasdoorHelper::instance();
                                                      });

const coffrel::test::ContextObjectRegistration bridge(
    QStringLiteral("VestaBridge"), [](QQmlEngine* engine) -> QObject* {
        fixture();
        return coffrel::test::makeStartupLikeBridge(serverDataRoot(), engine);
    });

const coffrel::test::ContextObjectRegistration pathManager = publish<PathManager>("PathManager");
const coffrel::test::ContextObjectRegistration appConfig = publish<AppConfig>("AppConfig");
const coffrel::test::ContextObjectRegistration arrearsManager =
    publish<ArrearsManager>("ArrearsManager");
const coffrel::test::ContextObjectRegistration control =
    publish<MainWindowStandins>("MainWindowStandins");
const coffrel::test::ContextObjectRegistration languageManager(QStringLiteral("LanguageManager"),
                                                               [](QQmlEngine* engine) -> QObject* {
                                                                   fixture();
                                                                   auto* manager =
                                                                       new LanguageManager(engine);
                                                                   manager->initialize();
                                                                   return manager;
                                                               });

}  // namespace

#include "MainWindowCoreContext.moc"
