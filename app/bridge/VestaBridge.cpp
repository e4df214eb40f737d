// VestaBridge, the session and its life: construction and initialize (the core log and its
// sink), sign-in and sign-out with the wait for the session's key, the sync timer, the deferred
// requests of the nested event loops and the shutdown. The commands, the relays and the view
// records are in the files named for them.

#include "app/bridge/VestaBridge.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTimer>
#include <optional>
#include <utility>

#include "app/bridge/NotificationTexts.h"
#include "app/bridge/VestaBridgeInternal.h"
#include "app/bridge/VestaBridgeTestSeam.h"
#include "app/config/ServerProfile.h"
#include "app/crash/SentryReporting.h"
#include "core/assets/AppAssets.h"
#include "core/assets/UserAssets.h"
#include "core/db/DomainDb.h"

namespace {

constexpr std::chrono::milliseconds kSyncInterval{15000};

// Test seams (VestaBridgeTestSeam.h); zero: not set.
std::chrono::milliseconds g_sessionKeyTimeout{0};

std::chrono::milliseconds g_syncInterval{0};

// Once per process, whichever bridge comes first (a function-local static is initialised once,
// safely against concurrent first use).
void registerMetaTypes() {
    static const bool registered = [] {
        qRegisterMetaType<vesta::Notification>("vesta::Notification");
        qRegisterMetaType<vesta::Notification>("Notification");
        qRegisterMetaType<quint64>("quint64");
        qRegisterMetaType<quint64>("uint64_t");
        return true;
    }();
    static_cast<void>(registered);
}

QString resolveServerUrl(const QString& serverUrl) {
    const QString trimmed = serverUrl.trimmed();
    return trimmed.isEmpty() ? QString::fromLatin1(currentServerProfile().apiBaseUrl) : trimmed;
}

}  // namespace

void setVestaSessionKeyTimeoutForTesting(std::chrono::milliseconds timeout) {
    g_sessionKeyTimeout = timeout.count() > 0 ? timeout : std::chrono::milliseconds(0);
}

void setVestaSyncIntervalForTesting(std::chrono::milliseconds interval) {
    g_syncInterval = interval.count() > 0 ? interval : std::chrono::milliseconds(0);
}

VestaBridge::VestaBridge(const QString& metaDbPath, const QString& dataRoot,
                         const QString& serverUrl, const QString& coreOption, QObject* parent)
    : QObject(parent),
      m_syncTimer(new QTimer(this)),
      m_metaDbPath(metaDbPath),
      m_dataRoot(QDir::cleanPath(dataRoot)),
      m_serverUrl(resolveServerUrl(serverUrl)),
      m_coreOption(coreOption) {
    registerMetaTypes();
    m_syncTimer->setSingleShot(false);
    m_syncTimer->setInterval(g_syncInterval.count() > 0 ? g_syncInterval : kSyncInterval);
    connect(m_syncTimer, &QTimer::timeout, this, &VestaBridge::syncNow);
}

VestaBridge::~VestaBridge() {
    Q_ASSERT_X(m_waitingCallDepth == 0, "~VestaBridge",
               "destroyed inside a session call that waits in a nested event loop");
    // From here on the core's records (those of the shutdown below included) are no longer
    // breadcrumbs.
    vesta::detail::SetLoggerSink({});
    m_syncTimer->stop();
    if (m_session) {
        // Whatever the session still emits while it shuts down reaches no relay.
        m_session->disconnect(this);
        closeSession();
    }
    m_initializing = false;
    m_lastCoreError = vesta::Notification();
    m_deferredRequest.reset();
    clearCaches();
    m_currentUserId.clear();
    m_currentUserName.clear();
}

void VestaBridge::initialize() {
    qInfo().noquote() << QStringLiteral(
                             "[VestaBridge] initialize metaDbPath=\"%1\" vestaDataRoot=\"%2\" "
                             "serverUrl=\"%3\"")
                             .arg(m_metaDbPath, m_dataRoot, m_serverUrl);

    // The per-server data root: the application-local data location joined with the profile
    // hash. Without that location the core keeps its own default log file.
    const QString base = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    if (!base.isEmpty()) {
        const QString folder = base + QLatin1Char('/') + serverProfileHash(currentServerProfile());
        QDir().mkpath(folder);
        const QString logPath = folder + QStringLiteral("/vesta-core.log");
        vesta::detail::SetLoggerFilePath(logPath);
        qInfo().noquote() << QStringLiteral("[VestaBridge] corelib log file: \"%1\"").arg(logPath);
    }
    vesta::detail::SetLoggerSink(&VestaBridge::forwardCoreLog);

    vesta::AppAssets appAssets(m_metaDbPath);
    appAssets.AddTrustedServer(m_serverUrl, QStringLiteral("{}"));
}

void VestaBridge::setCurrentUser(const QString& userId, const QString& userName,
                                 const QString& accessToken, const QString& refreshToken) {
    const QString id = userId.trimmed();
    const QString name = userName.trimmed();
    if (id.isEmpty() || accessToken.isEmpty()) {
        qWarning().noquote() << QStringLiteral(
                                    "[VestaBridge] setCurrentUser refused userHash=%1 "
                                    "accessTokenLength=%2")
                                    .arg(userHash(id))
                                    .arg(accessToken.size());
        clearCurrentUser();
        return;
    }
    if (deferWhileWaiting({true, userId, userName, accessToken, refreshToken})) {
        return;
    }
    endSession();
    openSession(id, name, accessToken, refreshToken);
    if (!initializeSession()) {
        return;  // superseded by a sign-in or sign-out that has been carried out meanwhile
    }
    if (m_lastCoreError.Code() != vesta::Notification::kEmptyNotification) {
        failSessionStart();
        return;
    }
    // The handle is dropped at once, which starts the first synchronisation.
    m_session->SyncData();
    if (!m_syncTimer->isActive()) {
        m_syncTimer->start();
    }
}

void VestaBridge::clearCurrentUser() {
    if (deferWhileWaiting({})) {
        return;
    }
    endSession();
    m_currentUserId.clear();
    m_currentUserName.clear();
    emitEmptyLists();
}

void VestaBridge::endSession() {
    m_syncTimer->stop();
    closeSession();
    m_initializing = false;
    m_lastCoreError = vesta::Notification();
    clearCaches();
}

void VestaBridge::openSession(const QString& id, const QString& name, const QString& accessToken,
                              const QString& refreshToken) {
    const QString dbPath = userDomainDbPath(id);
    QDir().mkpath(QFileInfo(dbPath).absolutePath());
    qInfo().noquote() << QStringLiteral(
                             "[VestaBridge] setCurrentUser userHash=%1 userName=\"%2\" "
                             "domainDbPath=\"%3\" accessTokenLength=%4 refreshTokenLength=%5")
                             .arg(userHash(id), name, dbPath, QString::number(accessToken.size()),
                                  QString::number(refreshToken.size()));

    m_session = std::make_unique<vesta::UserAssets>(dbPath, m_coreOption);
    if (g_sessionKeyTimeout.count() > 0) {
        m_session->SetCredentialTimeout(g_sessionKeyTimeout);
    }
    connectCoreSignals();
    m_session->SetMetaDbPath(m_metaDbPath);
    m_currentUserId = id;
    m_currentUserName = name;
    m_session->SetCurrentUser(id, name, m_serverUrl, accessToken, refreshToken);
}

bool VestaBridge::initializeSession() {
    m_initializing = true;
    m_lastCoreError = vesta::Notification();
    vesta::UserAssets* const session = m_session.get();
    if (!callWaitingSession([this, session] {
            session->Initialize();
            m_initializing = false;
        })) {
        return false;
    }
    if (m_lastCoreError.Code() == vesta::Notification::kEmptyNotification) {
        const vesta::db::DomainDb* database = session->GetDomainDb();
        if (database == nullptr || !database->IsReady()) {
            m_lastCoreError = vesta::Notification(vesta::Notification::kDbNotInitialized,
                                                  vesta::Notification::kError);
        }
    }
    return true;
}

void VestaBridge::failSessionStart() {
    const vesta::Notification failure = m_lastCoreError;
    logNotification(QStringLiteral("corelib UserAssets initialization failed"), failure);
    QVariantMap data = notificationParamsMap(failure);
    data.insert(QStringLiteral("vesta_code"), static_cast<int>(failure.Code()));
    data.insert(QStringLiteral("message"), failure.DefaultText());
    captureCriticalEvent(QStringLiteral("core.initialization_failed"),
                         notificationCodeName(static_cast<quint32>(failure.Code())), data);
    closeSession();
    m_currentUserId.clear();
    m_currentUserName.clear();
    clearCaches();
    emit coreErrorOccurred(failure);
    emitEmptyLists();
}

void VestaBridge::emitEmptyLists() {
    emit domainListLoaded({});
    emit domainSummaryLoaded(QString(), {});
    emit messageListLoaded({});
}

void VestaBridge::refresh() {
    syncNow();
}

void VestaBridge::syncNow() {
    if (vesta::UserAssets* session = usableSession()) {
        session->SyncData();  // the handle is dropped at once: the synchronisation starts
    }
}

void VestaBridge::forwardCoreLog(vesta::detail::LogSeverity severity, const QString& message,
                                 const vesta::LogFields& fields) {
    // The core's records of its own notices; the bridge logs the notices it relays itself.
    if (message.startsWith(QLatin1String("notify."))) {
        return;
    }
    QVariantMap data;
    for (const vesta::LogField& field : fields) {
        data.insert(field.first, field.second);
    }
    QString level;
    switch (static_cast<int>(severity)) {
        case 0:
            level = QStringLiteral("debug");
            break;
        case 2:
            level = QStringLiteral("warning");
            break;
        case 3:
            level = QStringLiteral("error");
            break;
        default:
            level = QStringLiteral("info");
            break;
    }
    addSentryBreadcrumb(QStringLiteral("vesta.core"), level, message, data);
}

QString VestaBridge::userDomainDbPath(const QString& userId) const {
    const QByteArray digest =
        QCryptographicHash::hash(userId.toUtf8(), QCryptographicHash::Sha256).toHex();
    return m_dataRoot + QStringLiteral("/users/") + QString::fromLatin1(digest) +
           QStringLiteral("/domain.db");
}

void VestaBridge::clearCaches() {
    m_visibleUserCache.clear();
    m_displayNameCache.clear();
    m_creationFailureTexts.clear();
    m_pendingEncryptions.clear();
    forgetHandedLists();
}

void VestaBridge::forgetHandedLists() {
    m_handedDomains.forget();
    m_handedMessages.forget();
    m_handedPages.clear();
}

void VestaBridge::closeSession() {
    if (!m_session) {
        return;
    }
    Q_ASSERT_X(m_waitingCallDepth == 0, "VestaBridge::closeSession",
               "the session is deleted inside a session call that waits in a nested event loop");
    // Taken out first: the shutdown ends a running file encryption, whose end is relayed from
    // inside it, and a command that a receiver sends meanwhile finds no session to go on with.
    const std::unique_ptr<vesta::UserAssets> session = std::move(m_session);
    ++m_sessionSerial;
    m_syncReload = {};
    session->Shutdown();
}

void VestaBridge::releaseReadMemory() {
    vesta::UserAssets* const session = usableSession();
    vesta::db::DomainDb* const domainDb = session != nullptr ? session->GetDomainDb() : nullptr;
    if (domainDb != nullptr && domainDb->IsReady()) {
        if (vesta::db::Database* database = domainDb->Database()) {
            database->ReleaseMemory();
        }
    }
}

vesta::UserAssets* VestaBridge::usableSession() const {
    if (m_initializing || m_deferredRequest) {
        return nullptr;
    }
    return m_session.get();
}

bool VestaBridge::callWaitingSession(const std::function<void()>& call) {
    const quint64 deferredBefore = m_deferredRequestCount;
    ++m_waitingCallDepth;
    call();
    --m_waitingCallDepth;
    if (m_deferredRequestCount == deferredBefore) {
        return true;
    }
    if (m_waitingCallDepth == 0) {
        runDeferredRequest();
    }
    return false;
}

bool VestaBridge::deferWhileWaiting(DeferredRequest request) {
    if (m_waitingCallDepth == 0) {
        return false;
    }
    if (request.signIn) {
        qInfo().noquote() << QStringLiteral(
                                 "[VestaBridge] setCurrentUser deferred until the waiting "
                                 "session call returns userHash=%1")
                                 .arg(userHash(request.userId));
    } else {
        qInfo().noquote() << QStringLiteral(
            "[VestaBridge] clearCurrentUser deferred until the waiting session call returns");
    }
    m_deferredRequest = std::move(request);
    ++m_deferredRequestCount;
    if (m_initializing && m_session) {
        // The session survives its Shutdown inside Initialize: the wait ends now and Initialize
        // returns having opened nothing. The deletion follows when Initialize has returned.
        m_session->Shutdown();
    }
    return true;
}

void VestaBridge::runDeferredRequest() {
    std::optional<DeferredRequest> request = std::exchange(m_deferredRequest, std::nullopt);
    if (!request) {
        return;
    }
    if (request->signIn) {
        setCurrentUser(request->userId, request->userName, request->accessToken,
                       request->refreshToken);
    } else {
        clearCurrentUser();
    }
}

// The moc output in this object, not in the library's shared one: a program that uses another
// Qt object of coffrel_app then does not pull in the bridge and, with it, the core's facade.
#include "moc_VestaBridge.cpp"
