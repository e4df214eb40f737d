// The context objects of the tests that run views over the real console bridge: the real
// "VestaBridge" over the real core library and the three stand-ins (single sign-on, secrets
// service trusting the sign-on's keys, service), the real "AppConfig", and "CoreStandin", the
// tests' handle on the service stand-in and on the signed-in user.
//
// The user "alice" has a token the sign-on issued, registered with the service; signIn() hands
// it to the bridge, which then opens her encrypted database through the secrets stand-in.
//
// Threading: GUI thread. Ownership: a private home, the stand-ins and the bridge live from the
// first engine to the end of the application object (a post routine closes the bridge, stops
// the stand-ins and releases the core's network objects of the GUI thread); the other objects
// belong to their engines.

#include <QCoreApplication>
#include <QEvent>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QQmlEngine>
#include <QVariantList>
#include <QVariantMap>
#include <memory>

#include "app/bridge/VestaBridge.h"
#include "app/config/AppConfig.h"
#include "core/runtime/NetworkManager.h"
#include "tests/app/qml/support/QmlTestEnvironment.h"
#include "tests/app/support/TestHome.h"
#include "tests/support/ThreeStandins.h"

namespace {

struct CoreSession {
    coffrel::test::TestHome home;
    coffrel::test::ThreeStandins standins;
    coffrel::test::StandinUser user;
    std::unique_ptr<VestaBridge> bridge;
};

std::unique_ptr<CoreSession>& holder() {
    static std::unique_ptr<CoreSession> session;
    return session;
}

void release() {
    holder().reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    vesta::net::NetworkManager::Instance().ReleaseForCurrentThread();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Starts everything once per process; stops the process on failure, since no test of the
// program can run without it.
CoreSession& session() {
    std::unique_ptr<CoreSession>& held = holder();
    if (held) {
        return *held;
    }
    held = std::make_unique<CoreSession>();
    if (!held->home.isValid()) {
        qFatal("no private home");
    }
    if (!held->standins.Start()) {
        qFatal("stand-ins: %s", qPrintable(held->standins.ErrorString()));
    }
    const auto alice = held->standins.AddUser(QStringLiteral("alice"), QStringLiteral("u-alice"));
    if (!alice) {
        qFatal("user: %s", qPrintable(held->standins.ErrorString()));
    }
    held->user = *alice;
    const QString dataRoot = held->home.root() + QStringLiteral("/vesta");
    held->bridge = std::make_unique<VestaBridge>(dataRoot + QStringLiteral("/meta.db"), dataRoot,
                                                 held->standins.ServiceUrl(), QString());
    held->bridge->initialize();
    qAddPostRoutine(release);
    return *held;
}

class CoreStandinControl : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString userId READ userId CONSTANT)

public:
    using QObject::QObject;

    QString userId() const { return session().user.id; }

    // Opens alice's session in the bridge (blocks while her database key is resolved).
    Q_INVOKABLE void signIn() {
        CoreSession& s = session();
        s.bridge->setCurrentUser(s.user.id, s.user.name, s.user.access_token, QString());
    }
    Q_INVOKABLE void signOut() { session().bridge->clearCurrentUser(); }

    // Puts `records` into a collection of the service (upserted, stamped now), so that the next
    // synchronisation brings them.
    Q_INVOKABLE bool seed(const QString& collection, const QVariantList& records) {
        const QJsonObject body{{QStringLiteral("collection"), collection},
                               {QStringLiteral("upsert"), QJsonArray::fromVariantList(records)}};
        return service().control("POST", QStringLiteral("/__control/records"), body).status == 200;
    }
    // The service's stored records of a collection.
    Q_INVOKABLE QVariantList records(const QString& collection) {
        return service().state().value(collection).toArray().toVariantList();
    }
    // The requests the service received for `path`, oldest first, each with its "body".
    Q_INVOKABLE QVariantList requests(const QString& path) {
        return service().requests(path).toVariantList();
    }
    Q_INVOKABLE bool clearRequests() { return service().clearRequests(); }

private:
    static coffrel::test::Standin& service() { return session().standins.Service(); }
};

const coffrel::test::ContextObjectRegistration bridge(QStringLiteral("VestaBridge"),
                                                      [](QQmlEngine*) -> QObject* {
                                                          VestaBridge* b = session().bridge.get();
                                                          QQmlEngine::setObjectOwnership(
                                                              b, QQmlEngine::CppOwnership);
                                                          return b;
                                                      });

const coffrel::test::ContextObjectRegistration config(QStringLiteral("AppConfig"),
                                                      [](QQmlEngine* engine) -> QObject* {
                                                          return new AppConfig(engine);
                                                      });

const coffrel::test::ContextObjectRegistration control(QStringLiteral("CoreStandin"),
                                                       [](QQmlEngine* engine) -> QObject* {
                                                           return new CoreStandinControl(engine);
                                                       });

}  // namespace

#include "CoreBridgeContext.moc"
