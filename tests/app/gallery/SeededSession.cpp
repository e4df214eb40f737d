#include "tests/app/gallery/SeededSession.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <optional>
#include <utility>

#include "app/bridge/VestaBridge.h"
#include "app/config/ServerProfileTestSeam.h"
#include "core/runtime/NetworkManager.h"
#include "tests/support/ThreeStandins.h"

namespace coffrel::test::gallery {

// Both maps are taken by value and moved in. Nothing changes them afterwards, which is what lets
// the properties be CONSTANT.
SeededDemo::SeededDemo(QVariantMap seed, QVariantMap user, QObject* parent)
    : QObject(parent), seed_(std::move(seed)), user_(std::move(user)) {}

namespace {

// The first synchronisation brings every seeded record; on a busy machine under the
// sanitizers it can take a while.
constexpr int kFirstSyncTimeoutMs = 120000;
// Two minutes for the whole Python run, which covers the single sign-on and the service together.
constexpr int kSeedTimeoutMs = 120000;

struct Session {
    QTemporaryDir dataDir;
    // The service exchanges sign-in codes at the single sign-on as the test profile's client,
    // as the demo launcher wires it.
    ThreeStandins standins{QLatin1String(builtInServerProfile(/*test=*/true).casdoorClientId)};
    std::unique_ptr<VestaBridge> bridge;
    std::unique_ptr<SeededDemo> demo;
};

// Three states: both members empty means no attempt yet, a session means success, a failure text
// means the attempt is not repeated.
struct Held {
    std::unique_ptr<Session> session;
    std::optional<QString> failure;
};

// Created on first use. The session inside must be emptied by release() while the application
// object is being torn down, not left to static destruction after it.
Held& held() {
    static Held h;
    return h;
}

// Runs as a post routine, when no event loop is left to carry out deleteLater() calls, so deferred
// deletions are flushed by hand: once for what closing the session posted, and again after the
// network manager's release for what that step may post.
void release() {
    held().session.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    vesta::net::NetworkManager::Instance().ReleaseForCurrentThread();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The environment variable replaces the source tree's folder. The Python module and the seed file
// are both looked up here, so they come from the same place.
QString standinsDir() {
    return qEnvironmentVariable("COFFREL_STANDINS_DIR",
                                QStringLiteral(COFFREL_SOURCE_DIR "/tests/standins"));
}

// Applies demo-seed.json to the running stand-ins with the demo launcher's own code: users at
// the single sign-on; domains (key pairs made now, private keys wrapped by the secrets
// stand-in under their creators' keys), instances, requests and messages at the service.
bool applySeed(Session& s, QString* error) {
    // With -c, Python puts "-c" in argv[0], so the list passed below starts at argv[1]: the
    // folder, then the ports of sso, secrets and service, then the client id. Both orders must
    // change together.
    static const char* const program =
        "import sys\n"
        "sys.path.insert(0, sys.argv[1])\n"
        "import demo_seed\n"
        "sso, secrets, service, client = int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), "
        "sys.argv[5]\n"
        "seed = demo_seed.DemoSeed.load()\n"
        "seed.apply_sso(sso)\n"
        "seed.apply_service(service, seed.service_records(sso, secrets, client))\n";
    QProcess python;
    python.start(
        qEnvironmentVariable("COFFREL_PYTHON", QStringLiteral("/usr/bin/python3")),
        {QStringLiteral("-c"), QLatin1String(program), standinsDir(),
         QString::number(s.standins.Sso().port()), QString::number(s.standins.Secrets().port()),
         QString::number(s.standins.Service().port()),
         QLatin1String(builtInServerProfile(/*test=*/true).casdoorClientId)});
    // The wait also returns false when the interpreter could not be started, so a failed start, a
    // timeout, a crash and a non-zero exit all end here.
    if (!python.waitForFinished(kSeedTimeoutMs) || python.exitStatus() != QProcess::NormalExit ||
        python.exitCode() != 0) {
        *error = QStringLiteral("the demo seed was not applied: %1")
                     .arg(QString::fromUtf8(python.readAllStandardError()).trimmed());
        return false;
    }
    return true;
}

std::optional<QVariantMap> readSeed(QString* error) {
    QFile file(standinsDir() + QStringLiteral("/demo-seed.json"));
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1").arg(file.fileName());
        return std::nullopt;
    }
    // A parse error yields a null document, which is not an object, so the one check below covers
    // broken JSON as well as a root of another type.
    QJsonParseError parse{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parse);
    if (!document.isObject()) {
        *error = QStringLiteral("%1: %2").arg(file.fileName(), parse.errorString());
        return std::nullopt;
    }
    return document.object().toVariantMap();
}

std::unique_ptr<Session> start(QString* error) {
    auto s = std::make_unique<Session>();
    if (!s->dataDir.isValid()) {
        *error = QStringLiteral("no data folder: %1").arg(s->dataDir.errorString());
        return nullptr;
    }
    const std::optional<QVariantMap> seed = readSeed(error);
    if (!seed) {
        return nullptr;
    }
    if (!s->standins.Start()) {
        *error = QStringLiteral("stand-ins: %1").arg(s->standins.ErrorString());
        return nullptr;
    }
    if (!applySeed(*s, error)) {
        return nullptr;
    }
    // The demo user as the seed names it, with a token of the single sign-on that the service
    // accepts.
    const QString userName = seed->value(QStringLiteral("demoUser")).toString();
    QVariantMap seededUser;
    // The loop does not stop at a match, so of several entries with the same name the last one
    // counts. With no match the map stays empty, and the empty id is reported below.
    for (const QVariant& entry : seed->value(QStringLiteral("users")).toList()) {
        if (entry.toMap().value(QStringLiteral("name")).toString() == userName) {
            seededUser = entry.toMap();
        }
    }
    const QString userId = seededUser.value(QStringLiteral("id")).toString();
    if (userId.isEmpty()) {
        *error = QStringLiteral("the seed has no user \"%1\"").arg(userName);
        return nullptr;
    }
    const std::optional<StandinUser> user = s->standins.AddUser(userName, userId);
    if (!user) {
        *error = QStringLiteral("demo user: %1").arg(s->standins.ErrorString());
        return nullptr;
    }

    const QString dataRoot = s->dataDir.filePath(QStringLiteral("vesta"));
    if (!QDir().mkpath(dataRoot)) {
        *error = QStringLiteral("no data folder %1").arg(dataRoot);
        return nullptr;
    }
    s->bridge = std::make_unique<VestaBridge>(dataRoot + QStringLiteral("/meta.db"), dataRoot,
                                              s->standins.ServiceUrl(), QString());
    s->bridge->initialize();
    bool synced = false;
    QString coreError;
    // Connected before setCurrentUser(), so that a signal emitted during that call is not missed.
    QObject::connect(s->bridge.get(), &VestaBridge::dataSynced, [&synced] { synced = true; });
    QObject::connect(s->bridge.get(), &VestaBridge::coreErrorOccurred,
                     [&coreError](const vesta::Notification& notification) {
                         coreError = QStringLiteral("%1 (%2)")
                                         .arg(notification.DefaultText())
                                         .arg(static_cast<int>(notification.Code()));
                     });
    s->bridge->setCurrentUser(userId, userName, user->access_token, QString());
    // An error ends the wait early and counts as failure even if data was synchronised too. An
    // empty coreError inside the branch therefore means that the time ran out.
    if (!QTest::qWaitFor([&] { return synced || !coreError.isEmpty(); }, kFirstSyncTimeoutMs) ||
        !coreError.isEmpty()) {
        *error = coreError.isEmpty()
                     ? QStringLiteral("the demo user's first synchronisation did not finish")
                     : QStringLiteral("the demo user's session did not open: %1").arg(coreError);
        return nullptr;
    }
    // Scenes are made after this; the handlers above refer to this frame.
    QObject::disconnect(s->bridge.get(), &VestaBridge::dataSynced, nullptr, nullptr);
    // With null receiver and method this removes every connection to the signal, not just the
    // handler above, so it has to come before anything else connects.
    QObject::disconnect(s->bridge.get(), &VestaBridge::coreErrorOccurred, nullptr, nullptr);

    const QVariantMap signedIn{
        {QStringLiteral("userName"), userName},
        {QStringLiteral("authUserId"), userId},
        {QStringLiteral("displayName"), seededUser.value(QStringLiteral("displayName"))},
        {QStringLiteral("token"), user->access_token}};
    // Made without a parent, because the session's unique_ptr owns it.
    s->demo = std::make_unique<SeededDemo>(*seed, signedIn);
    return s;
}

}  // namespace

// `error` is written only on failure and must not be null then; on success it is left untouched.
SeededSession seededSession(QString* error) {
    Held& h = held();
    if (!h.session && !h.failure) {
        QString why;
        QElapsedTimer clock;
        clock.start();
        h.session = start(&why);
        if (h.session) {
            qInfo("gallery: the seeded session started in %lld ms", clock.elapsed());
            // Registered only after a success, since a failed start leaves no session to close.
            qAddPostRoutine(release);
        } else {
            h.failure = why;
        }
    }
    if (h.failure) {
        *error = *h.failure;
        return {};
    }
    // Borrowed pointers: the session keeps ownership, and they dangle once release() has run.
    return {h.session->bridge.get(), h.session->demo.get()};
}

}  // namespace coffrel::test::gallery
