// The context objects of the domain creation test: the real "CasdoorHelper" and the real
// "VestaBridge" over the real core, against the single-sign-on, secrets and service stand-ins
// (ThreeStandins), and "DomainCreationStandins", the test's handle on them.
//
// CasdoorHelper is one object per process and reads the server profile when it is made, so the
// profile (single sign-on and API addresses at the stand-ins) is installed before anything reads
// it, by the first engine's context objects. The service stand-in runs without "--sso-url": a
// sign-in code is accepted only when the test has put it into the service's "logins" state.
//
// Threading: GUI thread. Ownership: the private home and the stand-ins live from the first
// engine to the end of the application object (a post routine stops them); the bridge and the
// control object belong to their engine, the helper to the process.

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QQmlEngine>
#include <QVariantList>
#include <QVariantMap>
#include <memory>

#include "app/auth/CasdoorHelper.h"
#include "app/bridge/VestaBridge.h"
#include "app/config/AppPaths.h"
#include "app/config/ServerProfileTestSeam.h"
#include "tests/app/qml/support/QmlTestEnvironment.h"
#include "tests/app/qml/support/StartupLikeBridge.h"
#include "tests/app/support/TestHome.h"
#include "tests/support/ThreeStandins.h"

namespace {

// The signed-in user and the user the test finds through the dialog.
const QString kSignedIn = QStringLiteral("alice");
const QString kSignedInId = QStringLiteral("u-alice");
const QString kVisible = QStringLiteral("bob");
const QString kVisibleId = QStringLiteral("u-bob");
const QString kVisibleDisplay = QStringLiteral("Bob Chen");
const QString kSignInCode = QStringLiteral("code-alice");

struct Fixture {
    coffrel::test::TestHome home;
    coffrel::test::ThreeStandins standins;
    coffrel::test::StandinUser user;
    QByteArray ssoBase;
    QByteArray apiBase;
};

std::unique_ptr<Fixture>& holder() {
    static std::unique_ptr<Fixture> fixture;
    return fixture;
}

// Starts the stand-ins, adds the two users and installs the profile once per process; stops the
// process on failure, since no test of the program can run without them.
Fixture& fixture() {
    std::unique_ptr<Fixture>& fixture = holder();
    if (fixture) {
        return *fixture;
    }
    fixture = std::make_unique<Fixture>();
    if (!fixture->home.isValid()) {
        qFatal("no private home");
    }
    if (!fixture->standins.Start()) {
        qFatal("stand-ins: %s", qPrintable(fixture->standins.ErrorString()));
    }
    const auto user = fixture->standins.AddUser(kSignedIn, kSignedInId);
    if (!user) {
        qFatal("user: %s", qPrintable(fixture->standins.ErrorString()));
    }
    fixture->user = *user;
    // The other user, with a display name of its own, in the signed-in user's organisation.
    const QJsonObject visible{{QStringLiteral("owner"), QStringLiteral("built-in")},
                              {QStringLiteral("name"), kVisible},
                              {QStringLiteral("id"), kVisibleId},
                              {QStringLiteral("displayName"), kVisibleDisplay}};
    if (fixture->standins.Sso()
            .control("POST", QStringLiteral("/__control/users"),
                     QJsonObject{{QStringLiteral("upsert"), QJsonArray{visible}}})
            .status != 200) {
        qFatal("sso users: %s", qPrintable(fixture->standins.Sso().errorString()));
    }
    fixture->ssoBase = fixture->standins.Sso().url().toString().toLatin1();
    fixture->apiBase = fixture->standins.ServiceUrl().toLatin1();
    ServerProfile profile = builtInServerProfile(/*test=*/true);
    profile.apiBaseUrl = fixture->apiBase.constData();
    profile.casdoorEndpoint = fixture->ssoBase.constData();
    if (!installServerProfileForTesting(profile)) {
        qFatal("the server profile was read before the stand-ins were installed");
    }
    qAddPostRoutine([] { holder().reset(); });
    return *fixture;
}

class DomainCreationStandins : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString errorString READ errorString NOTIFY errorStringChanged)

public:
    using QObject::QObject;

    QString errorString() const { return error_; }

    // Puts a sign-in code of the signed-in user into the service's "logins" state (a PUT
    // replaces the whole state, so the rest is sent back as it was) and hands it to
    // CasdoorHelper with the state value its sign-in address carries. The outcome is
    // CasdoorHelper's loginSuccess or loginFailed; false when the code could not be stored.
    Q_INVOKABLE bool signIn() {
        Fixture& f = fixture();
        QJsonObject state = f.standins.Service().state();
        QJsonObject logins = state.value(QStringLiteral("logins")).toObject();
        logins.insert(kSignInCode, QJsonObject{{QStringLiteral("token"), f.user.access_token},
                                               {QStringLiteral("idToken"), f.user.id_token},
                                               {QStringLiteral("authUserId"), kSignedInId},
                                               {QStringLiteral("userName"), kSignedIn}});
        state.insert(QStringLiteral("logins"), logins);
        if (!f.standins.Service().setState(state)) {
            setError(f.standins.Service().errorString());
            return false;
        }
        CasdoorHelper* helper = CasdoorHelper::instance();
        helper->getSigninUrl();
        helper->handleAuthCode(kSignInCode, helper->getStateValue());
        return true;
    }

    // The request logs of the service and of the single sign-on, only the entries of `path`.
    Q_INVOKABLE QVariantList serviceRequests(const QString& path) {
        return fixture().standins.Service().requests(path).toVariantList();
    }
    Q_INVOKABLE QVariantList ssoRequests(const QString& path) {
        return fixture().standins.Sso().requests(path).toVariantList();
    }
    // The domains the service holds.
    Q_INVOKABLE QVariantList serviceDomains() {
        return fixture()
            .standins.Service()
            .state()
            .value(QStringLiteral("domains"))
            .toArray()
            .toVariantList();
    }

signals:
    void errorStringChanged();

private:
    void setError(const QString& error) {
        error_ = error;
        emit errorStringChanged();
    }

    QString error_;
};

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

const coffrel::test::ContextObjectRegistration control(QStringLiteral("DomainCreationStandins"),
                                                       [](QQmlEngine* engine) -> QObject* {
                                                           fixture();
                                                           return new DomainCreationStandins(
                                                               engine);
                                                       });

}  // namespace

#include "DomainCreationContext.moc"
