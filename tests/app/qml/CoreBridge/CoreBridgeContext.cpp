// The context objects of the tests that run views over the real console bridge: the real
// "VestaBridge" over the real core library and the three stand-ins (single sign-on, secrets
// service trusting the sign-on's keys, service), the real "CasdoorHelper", "FileTransferBridge"
// (FileTransferBridgeContext.cpp) and "AppConfig", "CoreStandin", the tests' handle on the
// service stand-in and on the signed-in user, and "CoreFiles", local files for the views to work
// on and the independent Python readers of what the core made of them.
//
// The bridge and the helper are made as start-up makes them, from the server profile, which is
// installed before anything reads it: API address at the service stand-in, single sign-on at its
// stand-in. The service exchanges no codes at the single sign-on: the helper signs in only with
// a code a test put into the service's "logins" (CoreStandin.addLogin), and until then its
// searches answer "Not logged in, cannot search user".
//
// The user "alice" has a token the sign-on issued, registered with the service; signIn() hands
// it to the bridge, which then opens her encrypted database through the secrets stand-in.
//
// Threading: GUI thread. Ownership: a private home, the stand-ins and the bridge live from the
// first engine to the end of the application object (a post routine closes the bridge, stops
// the stand-ins and releases the core's network objects of the GUI thread); the helper belongs
// to the process, the other objects to their engines.

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QProcess>
#include <QQmlEngine>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>
#include <memory>
#include <optional>

#include "app/auth/CasdoorHelper.h"
#include "app/bridge/VestaBridge.h"
#include "app/config/AppConfig.h"
#include "app/config/AppPaths.h"
#include "app/config/ServerProfileTestSeam.h"
#include "core/runtime/NetworkManager.h"
#include "tessel/fixed_labels.h"
#include "tests/app/qml/support/QmlTestEnvironment.h"
#include "tests/app/qml/support/StartupLikeBridge.h"
#include "tests/app/support/TestHome.h"
#include "tests/support/TestFiles.h"
#include "tests/support/ThreeStandins.h"

namespace {

struct CoreSession {
    coffrel::test::TestHome home;
    coffrel::test::ThreeStandins standins;
    coffrel::test::StandinUser user;
    QByteArray ssoBase;
    QByteArray apiBase;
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
    held->ssoBase = held->standins.Sso().url().toString().toLatin1();
    held->apiBase = held->standins.ServiceUrl().toLatin1();
    ServerProfile profile = builtInServerProfile(/*test=*/true);
    profile.apiBaseUrl = held->apiBase.constData();
    profile.casdoorEndpoint = held->ssoBase.constData();
    if (!installServerProfileForTesting(profile)) {
        qFatal("the server profile was read before the stand-ins were installed");
    }
    held->bridge.reset(coffrel::test::makeStartupLikeBridge(serverDataRoot(), nullptr));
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

    // Makes `code` a sign-in code the service exchanges, once, for alice's session tokens (the
    // service's "logins"; the whole state is read and written back, as its control API replaces
    // it).
    Q_INVOKABLE bool addLogin(const QString& code) {
        const CoreSession& s = session();
        QJsonObject state = service().state();
        QJsonObject logins = state.value(QStringLiteral("logins")).toObject();
        logins.insert(code, QJsonObject{{QStringLiteral("token"), s.user.access_token},
                                        {QStringLiteral("idToken"), s.user.id_token}});
        state.insert(QStringLiteral("logins"), logins);
        return service().setState(state);
    }
    // Another user of the single sign-on, with a token registered at the service.
    Q_INVOKABLE bool addUser(const QString& name, const QString& id) {
        return session().standins.AddUser(name, id).has_value();
    }

private:
    static coffrel::test::Standin& service() { return session().standins.Service(); }
};

// Runs a Python program of the tree with `args`; its standard output, or nothing (with a warning
// carrying its standard error) when it did not end with status 0.
std::optional<QByteArray> runPython(const QString& script, const QStringList& args) {
    QProcess python;
    python.start(qEnvironmentVariable("COFFREL_PYTHON", QStringLiteral("/usr/bin/python3")),
                 QStringList{QStringLiteral(COFFREL_SOURCE_DIR "/") + script} + args);
    if (!python.waitForFinished(120000) || python.exitStatus() != QProcess::NormalExit ||
        python.exitCode() != 0) {
        qWarning("%s failed (%d): %s", qPrintable(script), python.exitCode(),
                 python.readAllStandardError().constData());
        return std::nullopt;
    }
    return python.readAllStandardOutput();
}

QString sha256Of(const QString& path) {
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file)) {
        return {};
    }
    return QString::fromLatin1(hash.result().toHex());
}

// Local files in the private home, addressed as a file chooser gives them, and the independent
// readers: the secrets service's copy of a domain's private key (hvac and python-ecdsa) and the
// unsealer of sealed files (python-ecdsa and PyCryptodome), both with the toolkit's fixed labels.
class CoreFilesControl : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // A new empty folder `name` under the private home, made with its parents; "" on failure.
    Q_INVOKABLE QString folder(const QString& name) const {
        const QString path = session().home.root() + QStringLiteral("/files/") + name;
        if (QDir(path).exists() && !QDir(path).removeRecursively()) {
            return {};
        }
        return QDir().mkpath(path) ? path : QString();
    }
    // Writes `size` pattern bytes to `path`, replacing what was there.
    Q_INVOKABLE bool writeFile(const QString& path, qint64 size, int seed = 1) const {
        return size >= 0 && coffrel::test::WritePatternFile(path, static_cast<std::uint64_t>(size),
                                                            static_cast<std::uint32_t>(seed));
    }
    // A symbolic link at `path` to `target`, which need not exist; false when it cannot be made.
    Q_INVOKABLE bool symlink(const QString& target, const QString& path) const {
        return QFile::link(target, path);
    }
    // Removes the file or link at `path`; false when nothing was removed.
    Q_INVOKABLE bool remove(const QString& path) const { return QFile::remove(path); }
    // The address a file chooser hands over for a local path.
    Q_INVOKABLE QUrl fileUrl(const QString& path) const { return QUrl::fromLocalFile(path); }
    // The names in a folder, hidden ones too, sorted.
    Q_INVOKABLE QStringList entries(const QString& path) const {
        return QDir(path).entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot,
                                    QDir::Name);
    }
    // The SHA-256 of a file's bytes in hexadecimal; "" when it cannot be read.
    Q_INVOKABLE QString sha256(const QString& path) const { return sha256Of(path); }

    // {"private_key", "public_key"} of a domain, from the encrypted private key the service
    // stores: the secrets service opens it for the signed-in user, python-ecdsa derives the
    // public key. Empty on failure.
    Q_INVOKABLE QVariantMap domainKeyPair(const QString& encryptedPrivateKey) const {
        CoreSession& s = session();
        const auto out = runPython(
            QStringLiteral("tests/core/ops/domain_key_check.py"),
            {s.standins.Secrets().url().toString(), s.user.access_token, encryptedPrivateKey});
        return out ? QJsonDocument::fromJson(*out).object().toVariantMap() : QVariantMap();
    }

    // Whether the independent verifier accepts `signature` as the approval of `fileHash` by the
    // holder of `publicKey`.
    Q_INVOKABLE bool verifiesApproval(const QString& publicKey, const QString& fileHash,
                                      const QString& signature) const {
        return runPython(QStringLiteral("tests/tessel/ecc_message_peer.py"),
                         {QStringLiteral("verify-approve"), publicKey, fileHash, signature})
            .has_value();
    }

    // The SHA-256 of what the independent unsealer opens `sealed` to with `privateKey`; "" when
    // it does not open.
    Q_INVOKABLE QString unsealedSha256(const QString& sealed, const QString& privateKey) const {
        const QString opened = session().home.root() + QStringLiteral("/unsealed.bin");
        QFile::remove(opened);
        const auto out = runPython(QStringLiteral("tests/tessel/ecc_message_peer.py"),
                                   {QStringLiteral("unseal"), privateKey, sealed, opened,
                                    QString::fromLatin1(tessel::labels::message_label),
                                    QString::fromLatin1(tessel::labels::derivation_key_label),
                                    QString::fromLatin1(tessel::labels::integrity_seed),
                                    opened + QStringLiteral(".integrity")});
        return out ? sha256Of(opened) : QString();
    }
};

const coffrel::test::ContextObjectRegistration bridge(QStringLiteral("VestaBridge"),
                                                      [](QQmlEngine*) -> QObject* {
                                                          VestaBridge* b = session().bridge.get();
                                                          QQmlEngine::setObjectOwnership(
                                                              b, QQmlEngine::CppOwnership);
                                                          return b;
                                                      });

const coffrel::test::ContextObjectRegistration helper(QStringLiteral("CasdoorHelper"),
                                                      [](QQmlEngine*) -> QObject* {
                                                          session();
                                                          return CasdoorHelper::instance();
                                                      });

const coffrel::test::ContextObjectRegistration config(QStringLiteral("AppConfig"),
                                                      [](QQmlEngine* engine) -> QObject* {
                                                          return new AppConfig(engine);
                                                      });

const coffrel::test::ContextObjectRegistration control(QStringLiteral("CoreStandin"),
                                                       [](QQmlEngine* engine) -> QObject* {
                                                           return new CoreStandinControl(engine);
                                                       });

const coffrel::test::ContextObjectRegistration files(QStringLiteral("CoreFiles"),
                                                     [](QQmlEngine* engine) -> QObject* {
                                                         return new CoreFilesControl(engine);
                                                     });

}  // namespace

#include "CoreBridgeContext.moc"
