// The context objects of the sign-in view tests: the real "CasdoorHelper", pointed by the
// profile test seam at the single-sign-on stand-in (and at the service stand-in for the code
// exchange), and "SsoStandin", the tests' handle on the single-sign-on stand-in.
//
// The redirect address is an unrouted path of the stand-in ("/account/callback/", answered
// 404), never under "/callback", which the view takes for the server's own callback page.
//
// Threading: GUI thread. Ownership: the stand-ins live from the first engine to the end of
// the application object (a post routine stops them); the control objects belong to their
// engines, the helper to the process.

#include <QCoreApplication>
#include <QJSValue>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QQmlEngine>
#include <QVariantList>
#include <QVariantMap>
#include <memory>

#include "tests/app/qml/Auth/SsoStandinControl.h"

#include "app/auth/CasdoorHelper.h"
#include "app/config/ServerProfileTestSeam.h"
#include "tests/app/qml/support/QmlTestEnvironment.h"
#include "tests/support/Standin.h"

namespace {

struct Standins {
    coffrel::test::Standin sso{QStringLiteral("sso")};
    std::unique_ptr<coffrel::test::Standin> service;
    QByteArray ssoBase;
    QByteArray apiBase;
    QByteArray redirectUri;
};

std::unique_ptr<Standins>& holder() {
    static std::unique_ptr<Standins> standins;
    return standins;
}

// The users the stand-in signs in; "alice" is the one its pages sign in.
QJsonObject initialSsoState() {
    QJsonArray users;
    for (const char* name : {"alice", "bob"}) {
        const QString n = QLatin1String(name);
        users.append(QJsonObject{{"owner", "org-test"},
                                 {"name", n},
                                 {"id", QStringLiteral("id-") + n},
                                 {"displayName", QStringLiteral("Display ") + n},
                                 {"phone", QStringLiteral("+86-555-0100")},
                                 {"email", n + QStringLiteral("@mail.invalid")}});
    }
    return {{"users", users}, {"signinUser", "alice"}, {"mode", "redirect"}};
}

// Starts both stand-ins and installs the profile once per process; stops the process on
// failure, since no test of the program can run without them.
Standins& standins() {
    std::unique_ptr<Standins>& standins = holder();
    if (standins) {
        return *standins;
    }
    standins = std::make_unique<Standins>();
    if (!standins->sso.start()) {
        qFatal("sso stand-in: %s", qPrintable(standins->sso.errorString()));
    }
    const ServerProfile& builtIn = builtInServerProfile(/*test=*/true);
    standins->service = std::make_unique<coffrel::test::Standin>(
        QStringLiteral("service"),
        QStringList{QStringLiteral("--sso-url"), standins->sso.url().toString(),
                    QStringLiteral("--sso-client-id"), QLatin1String(builtIn.casdoorClientId)});
    if (!standins->service->start()) {
        qFatal("service stand-in: %s", qPrintable(standins->service->errorString()));
    }
    standins->ssoBase = standins->sso.url().toString().toLatin1();
    standins->apiBase = standins->service->url().toString().toLatin1();
    standins->redirectUri = standins->ssoBase + "/account/callback/";
    ServerProfile profile = builtIn;
    profile.apiBaseUrl = standins->apiBase.constData();
    profile.casdoorEndpoint = standins->ssoBase.constData();
    profile.casdoorRedirectUri = standins->redirectUri.constData();
    if (!installServerProfileForTesting(profile)) {
        qFatal("the server profile was read before the stand-ins were installed");
    }
    qAddPostRoutine([] { holder().reset(); });
    return *standins;
}

class SsoStandinControl : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString url READ url CONSTANT)
    Q_PROPERTY(QString redirectUri READ redirectUri CONSTANT)
    // The service stand-in's base address (the profile's API address).
    Q_PROPERTY(QString serviceUrl READ serviceUrl CONSTANT)

public:
    using QObject::QObject;

    QString url() const { return QString::fromLatin1(standins().ssoBase); }
    QString serviceUrl() const { return QString::fromLatin1(standins().apiBase); }
    QString redirectUri() const { return QString::fromLatin1(standins().redirectUri); }

    // Mode "redirect", the two users, no scripted rules and empty request logs.
    Q_INVOKABLE bool reset() {
        Standins& s = standins();
        return s.sso.reset() && s.service->reset() && s.sso.setState(initialSsoState()) &&
               s.service->setState({});
    }
    Q_INVOKABLE bool setMode(const QString& mode) {
        QJsonObject state = initialSsoState();
        state.insert(QStringLiteral("mode"), mode);
        return standins().sso.setState(state);
    }
    // Queues one scripted rule (see standin.py).
    Q_INVOKABLE bool script(const QVariantMap& rule) {
        return standins().sso.script(QJsonObject::fromVariantMap(rule));
    }
    // The request log of the stand-in, only the entries of `path` when it is given.
    Q_INVOKABLE QVariantList requests(const QString& path = {}) {
        return standins().sso.requests(path).toVariantList();
    }
    Q_INVOKABLE bool clearRequests() { return standins().sso.clearRequests(); }
    // The service stand-in's request log (code exchanges, billing overviews...), only the
    // entries of `path` when it is given.
    Q_INVOKABLE QVariantList serviceRequests(const QString& path = {}) {
        return standins().service->requests(path).toVariantList();
    }
    // A control call on the service stand-in (PUT "/__control/arrears", ...); true on HTTP 200.
    Q_INVOKABLE bool serviceControl(const QString& method, const QString& path,
                                    const QJSValue& body = QJSValue()) {
        const QJsonValue json = body.isUndefined() ? QJsonValue(QJsonValue::Undefined)
                                                   : QJsonValue::fromVariant(body.toVariant());
        return standins().service->control(method.toLatin1(), path, json).status == 200;
    }
    // Queues one scripted rule on the service stand-in (see standin.py).
    Q_INVOKABLE bool scriptService(const QVariantMap& rule) {
        return standins().service->script(QJsonObject::fromVariantMap(rule));
    }
};

const coffrel::test::ContextObjectRegistration helper(QStringLiteral("CasdoorHelper"),
                                                      [](QQmlEngine*) -> QObject* {
                                                          standins();
                                                          return CasdoorHelper::instance();
                                                      });

const coffrel::test::ContextObjectRegistration control(QStringLiteral("SsoStandin"),
                                                       [](QQmlEngine* engine) -> QObject* {
                                                           return new SsoStandinControl(engine);
                                                       });

}  // namespace

void coffrel::test::startSsoStandins() {
    standins();
}

#include "SsoStandinControl.moc"
