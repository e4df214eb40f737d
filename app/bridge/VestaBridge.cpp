#include "app/bridge/VestaBridge.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QStandardPaths>
#include <QStringList>
#include <QTimer>
#include <algorithm>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "app/bridge/NotificationTexts.h"
#include "app/bridge/VestaBridgeTestSeam.h"
#include "app/config/AppPaths.h"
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

// Larger timestamps are milliseconds: 100000000000 s lies far in the future, and every
// millisecond value after early 1973 is larger.
constexpr quint64 kLargestSecondsTimestamp = 100000000000ULL;

// The local-time offset of each day (of UTC) a load formats, kept only while that load runs: a list
// of thousands of rows asks the system's zone twice per day it spans instead of once per time (each
// local-time conversion re-reads the zone file's status), and a change of the zone shows at the
// next load. A day whose first and last second have different offsets holds a change of the
// offset and is converted time by time.
class LocalTimeBatch {
public:
    LocalTimeBatch() : previous_(current_) {
        if (current_ == nullptr) {
            current_ = &offsets_;
        }
    }
    ~LocalTimeBatch() {
        if (current_ == &offsets_) {
            current_ = previous_;
        }
    }
    LocalTimeBatch(const LocalTimeBatch&) = delete;
    LocalTimeBatch& operator=(const LocalTimeBatch&) = delete;

    // The offset from UTC of the second `secs`, if an open batch knows or learns it for its day.
    static std::optional<int> offsetAt(qint64 secs) {
        if (current_ == nullptr) {
            return std::nullopt;
        }
        const qint64 day = secs >= 0 ? secs / 86400 : (secs - 86399) / 86400;
        auto found = current_->constFind(day);
        if (found == current_->constEnd()) {
            const int first = localOffset(day * 86400);
            const int last = localOffset(day * 86400 + 86399);
            found = current_->insert(day, first == last ? std::optional<int>(first) : std::nullopt);
        }
        return found.value();
    }

private:
    static int localOffset(qint64 secs) {
        return QDateTime::fromSecsSinceEpoch(secs, Qt::LocalTime).offsetFromUtc();
    }

    static thread_local QHash<qint64, std::optional<int>>* current_;
    QHash<qint64, std::optional<int>>* previous_;
    QHash<qint64, std::optional<int>> offsets_;
};

thread_local QHash<qint64, std::optional<int>>* LocalTimeBatch::current_ = nullptr;

// "yyyy-MM-ddTHH:mm:ss" of a local second, as Qt::ISODate writes a local date-time; nothing for a
// year outside 1 to 9999, which the caller leaves to Qt.
std::optional<QString> isoLocalText(qint64 localSecs) {
    const qint64 days = localSecs >= 0 ? localSecs / 86400 : (localSecs - 86399) / 86400;
    const qint64 rest = localSecs - days * 86400;
    const QDate date = QDate::fromJulianDay(2440588 + days);  // 2440588: 1970-01-01
    if (!date.isValid() || date.year() < 1 || date.year() > 9999) {
        return std::nullopt;
    }
    char16_t text[19];
    const auto put = [&text](int at, int value, int width) {
        for (int i = width - 1; i >= 0; --i) {
            text[at + i] = static_cast<char16_t>(u'0' + value % 10);
            value /= 10;
        }
    };
    put(0, date.year(), 4);
    text[4] = u'-';
    put(5, date.month(), 2);
    text[7] = u'-';
    put(8, date.day(), 2);
    text[10] = u'T';
    put(11, static_cast<int>(rest / 3600), 2);
    text[13] = u':';
    put(14, static_cast<int>(rest / 60 % 60), 2);
    text[16] = u':';
    put(17, static_cast<int>(rest % 60), 2);
    return QString(reinterpret_cast<const QChar*>(text), 19);
}

// Sorts newest first by one key read as an unsigned 64-bit number (no second key: records with
// equal keys keep no defined order).
template <class Record, class Key>
void sortNewestFirst(QList<Record>& records, Key key) {
    std::sort(records.begin(), records.end(), [&key](const Record& a, const Record& b) {
        return static_cast<quint64>(key(a)) > static_cast<quint64>(key(b));
    });
}

// The time a message is listed and shown by: its created time, or its time when that is 0.
std::int64_t messageTime(const vesta::MessageInfo& message) {
    return message.created_at != 0 ? message.created_at : message.time;
}

QString auditStatusText(quint32 status) {
    switch (status) {
        case 0:
            return QStringLiteral("待审核");
        case 1:
            return QStringLiteral("已授权");
        case 2:
            return QStringLiteral("已拒绝");
        case 3:
            return QStringLiteral("已过期");
        default:
            return QStringLiteral("未知状态(%1)").arg(status);
    }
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

    m_syncTimer->stop();
    closeSession();
    m_initializing = false;
    m_lastCoreError = vesta::Notification();
    clearCaches();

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

    m_initializing = true;
    m_lastCoreError = vesta::Notification();
    vesta::UserAssets* const session = m_session.get();
    if (!callWaitingSession([this, session] {
            session->Initialize();
            m_initializing = false;
        })) {
        return;  // superseded by a sign-in or sign-out that has been carried out meanwhile
    }

    if (m_lastCoreError.Code() == vesta::Notification::kEmptyNotification) {
        const vesta::db::DomainDb* database = session->GetDomainDb();
        if (database == nullptr || !database->IsReady()) {
            m_lastCoreError = vesta::Notification(vesta::Notification::kDbNotInitialized,
                                                  vesta::Notification::kError);
        }
    }

    if (m_lastCoreError.Code() != vesta::Notification::kEmptyNotification) {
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
        emit domainListLoaded({});
        emit domainSummaryLoaded(QString(), {});
        emit messageListLoaded({});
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
    m_syncTimer->stop();
    closeSession();
    m_initializing = false;
    m_lastCoreError = vesta::Notification();
    clearCaches();
    m_currentUserId.clear();
    m_currentUserName.clear();
    emit domainListLoaded({});
    emit domainSummaryLoaded(QString(), {});
    emit messageListLoaded({});
}

void VestaBridge::loadDomainList() {
    const LocalTimeBatch localTimes;
    vesta::UserAssets* const session = usableSession();
    if (session == nullptr) {
        emit domainListLoaded({});
        return;
    }
    QList<vesta::DomainInfo> domains = session->ListDomains();
    sortNewestFirst(domains, [](const vesta::DomainInfo& d) { return d.created_at; });
    QVariantList list;
    list.reserve(domains.size());
    for (const vesta::DomainInfo& domain : std::as_const(domains)) {
        list.append(domainToVariant(domain));
    }
    emit domainListLoaded(list);
}

void VestaBridge::refresh() {
    syncNow();
}

void VestaBridge::loadInstances(const QString& domainCode) {
    const LocalTimeBatch localTimes;
    const QString code = domainCode.trimmed();
    vesta::UserAssets* const session = usableSession();
    if (session == nullptr) {
        emit instancesLoaded(code, {});
        return;
    }
    QList<vesta::InstanceInfo> instances = session->ListInstances(code);
    sortNewestFirst(instances, [](const vesta::InstanceInfo& i) { return i.created_at; });
    const UserNameMap names =
        buildUserNameMap(m_currentUserId, m_currentUserName, m_visibleUserCache.value(code));
    QVariantList list;
    list.reserve(instances.size());
    for (const vesta::InstanceInfo& instance : std::as_const(instances)) {
        QVariantMap map = instanceToVariant(instance);
        map.insert(QStringLiteral("creatorUserName"), displayNameForUser(names, instance.creator));
        list.append(map);
    }
    qInfo().noquote() << QStringLiteral("[VestaBridge] loadInstances domainCode=\"%1\" count=%2")
                             .arg(code, QString::number(list.size()));
    emit instancesLoaded(code, list);
}

void VestaBridge::loadDomainSummary(const QString& domainCode) {
    const LocalTimeBatch localTimes;
    const QString code = domainCode.trimmed();
    vesta::UserAssets* const session = usableSession();
    qInfo().noquote() << QStringLiteral(
                             "[VestaBridge] loadDomainSummary request domainCode=\"%1\" "
                             "trimmed=\"%2\" hasAssets=%3 currentUserHash=%4")
                             .arg(domainCode, code,
                                  session != nullptr ? QStringLiteral("1") : QStringLiteral("0"),
                                  userHash(m_currentUserId));

    // The summary goes out, logged, before this returns; inside the read's wait that is still
    // inside the waiting call, so a sign-in or sign-out arriving there follows it.
    const auto emitSummary = [this, &domainCode](const QVariantMap& summary) {
        qInfo().noquote() << QStringLiteral(
                                 "[VestaBridge] loadDomainSummary emit domainCode=\"%1\" "
                                 "summarySize=%2 summary=%3")
                                 .arg(domainCode, QString::number(summary.size()),
                                      summaryText(summary));
        emit domainSummaryLoaded(domainCode, summary);
    };
    if (session == nullptr) {
        qWarning().noquote() << QStringLiteral(
            "[VestaBridge] loadDomainSummary skipped because UserAssets is not initialized");
        emitSummary({});
        return;
    }
    if (code.isEmpty()) {
        qWarning().noquote() << QStringLiteral(
            "[VestaBridge] loadDomainSummary skipped because domainCode is empty");
        emitSummary({});
        return;
    }
    // The read asks the single sign-on for the creator's name and waits for it in a nested event
    // loop; it touches neither the session nor its database afterwards, and neither does the
    // rest of this call.
    callWaitingSession([&] {
        const std::optional<vesta::DomainInfo> found = session->DetailDomainInfo(code);
        QVariantMap summary;
        if (found) {
            logRawDomainSummary(code, *found);
            m_visibleUserCache.insert(code, found->visible_users);
            summary = domainToVariant(*found);
            summary.insert(QStringLiteral("visibleUsers"),
                           visibleUsersToVariant(found->visible_users));
        } else {
            m_visibleUserCache.remove(code);
            qWarning().noquote() << QStringLiteral(
                                        "[VestaBridge] loadDomainSummary DetailDomainInfo "
                                        "returned empty for domainCode=\"%1\"")
                                        .arg(code);
        }
        emitSummary(summary);
    });
}

void VestaBridge::loadAudits(const QString& domainCode, int applyType) {
    const LocalTimeBatch localTimes;
    const QString code = domainCode.trimmed();
    vesta::UserAssets* const session = usableSession();
    if (session == nullptr) {
        emit auditsLoaded(code, applyType, {});
        return;
    }
    if (applyType != 1 && applyType != 2) {
        qWarning().noquote() << QStringLiteral(
                                    "[VestaBridge] loadAudits unsupported applyType=%1 "
                                    "domainCode=\"%2\"")
                                    .arg(QString::number(applyType), code);
        emit auditsLoaded(code, applyType, {});
        return;
    }
    const UserNameMap names =
        buildUserNameMap(m_currentUserId, m_currentUserName, m_visibleUserCache.value(code));

    QHash<QString, QString> instanceNames;
    for (const vesta::InstanceInfo& instance : session->ListInstances(code)) {
        if (!instance.instance_code.isEmpty() && !instance.name.isEmpty()) {
            instanceNames.insert(instance.instance_code, instance.name);
        }
    }

    QList<vesta::AuditInfo> records =
        session->ListAudits(code, static_cast<std::uint32_t>(applyType));
    sortNewestFirst(records, [](const vesta::AuditInfo& a) { return a.apply_time; });

    // Groups in the order of their first record: for process whitelists the files of one
    // request (by apply code; a record without one stands alone), for exports each file.
    std::vector<std::vector<const vesta::AuditInfo*>> groups;
    groups.reserve(static_cast<std::size_t>(records.size()));
    QHash<QString, std::size_t> groupOfApplyCode;
    for (const vesta::AuditInfo& record : std::as_const(records)) {
        if (applyType == 1 && !record.apply_code.isEmpty()) {
            const auto known = groupOfApplyCode.constFind(record.apply_code);
            if (known != groupOfApplyCode.constEnd()) {
                groups[*known].push_back(&record);
                continue;
            }
            groupOfApplyCode.insert(record.apply_code, groups.size());
        }
        groups.push_back({&record});
    }

    QVariantList list;
    list.reserve(static_cast<qsizetype>(groups.size()));
    for (const std::vector<const vesta::AuditInfo*>& group : groups) {
        const vesta::AuditInfo* representative = group.front();
        for (const vesta::AuditInfo* record : group) {
            if (record->is_master) {
                representative = record;
                break;
            }
        }
        const vesta::AuditInfo& r = *representative;
        const QString applicant = displayNameForUser(names, r.applicant);
        const QString applied = formatTimestamp(static_cast<quint64>(r.apply_time));
        const quint32 status = static_cast<quint32>(r.status);
        QVariantMap map;
        map.insert(QStringLiteral("applyCode"), r.apply_code);
        map.insert(QStringLiteral("id"), r.apply_code);
        map.insert(QStringLiteral("applyType"), applyType);
        map.insert(QStringLiteral("applicant"), applicant);
        map.insert(QStringLiteral("applicantUserId"), r.applicant);
        map.insert(QStringLiteral("applicantUserName"), applicant);
        map.insert(QStringLiteral("instanceCode"), r.instance_code);
        map.insert(QStringLiteral("fileCode"), r.file_code);
        map.insert(QStringLiteral("fileHash"), r.file_hash);
        map.insert(QStringLiteral("instanceName"),
                   instanceNames.value(r.instance_code, r.instance_code));
        map.insert(QStringLiteral("instanceId"), r.instance_code);
        map.insert(QStringLiteral("status"), auditStatusText(status));
        map.insert(QStringLiteral("statusCode"), status);
        map.insert(QStringLiteral("createdAt"), applied);
        map.insert(QStringLiteral("applyTime"), applied);
        map.insert(QStringLiteral("expireAt"), static_cast<quint64>(r.expire_time));
        if (applyType == 1) {
            map.insert(QStringLiteral("appName"), r.file_name);
            map.insert(QStringLiteral("fileName"), r.file_name);
            QVariantList processes;
            for (const vesta::AuditInfo* record : group) {
                if (record->file_name.isEmpty() && record->file_code.isEmpty() &&
                    record->file_hash.isEmpty()) {
                    continue;
                }
                processes.append(QVariantMap{
                    {QStringLiteral("fileName"), record->file_name},
                    {QStringLiteral("masterFileName"), record->file_name},
                    {QStringLiteral("fileCode"), record->file_code},
                    {QStringLiteral("fileHash"), record->file_hash},
                    {QStringLiteral("fileSize"), static_cast<quint64>(record->file_size)},
                    {QStringLiteral("isMaster"), record->is_master},
                });
            }
            if (!processes.isEmpty()) {
                map.insert(QStringLiteral("processes"), processes);
            }
        } else {
            map.insert(QStringLiteral("fileName"), r.file_name);
            map.insert(QStringLiteral("fileSize"), static_cast<quint64>(r.file_size));
            map.insert(QStringLiteral("files"), r.file_name.isEmpty()
                                                    ? QVariantList()
                                                    : QVariantList{QVariant(r.file_name)});
        }
        list.append(map);
    }
    qInfo().noquote() << QStringLiteral(
                             "[VestaBridge] loadAudits domainCode=\"%1\" applyType=%2 count=%3 "
                             "rows=%4")
                             .arg(code, QString::number(applyType), QString::number(list.size()),
                                  QString::number(records.size()));
    emit auditsLoaded(code, applyType, list);
}

QString VestaBridge::notificationMessage(const QVariant& notification,
                                         const QString& fallback) const {
    return ::notificationMessage(notification, fallback);
}

void VestaBridge::loadMessageList() {
    const LocalTimeBatch localTimes;
    vesta::UserAssets* const session = usableSession();
    if (session == nullptr) {
        emit messageListLoaded({});
        return;
    }
    QList<vesta::MessageInfo> messages = session->ListMessages();
    sortNewestFirst(messages, messageTime);
    QVariantList list;
    list.reserve(messages.size());
    for (const vesta::MessageInfo& message : std::as_const(messages)) {
        list.append(messageToVariant(message));
    }
    qInfo().noquote() << QStringLiteral("[VestaBridge] loadMessageList count=%1").arg(list.size());
    emit messageListLoaded(list);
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

void VestaBridge::connectCoreSignals() {
    if (!m_session) {
        return;
    }
    const vesta::UserAssets* session = m_session.get();
    // Every connection has the bridge as its context and the automatic type: both objects live
    // on the GUI thread, so each relay runs inside the session's emission. In the order of the
    // relay table: the command results, the file encryptions, the three notices, the end of a
    // synchronisation.

    // The command results and the file encryptions come first, here.

    connect(session, &vesta::ActiveNotify::MessageReceived, this,
            &VestaBridge::relayMessageReceived);
    connect(session, &vesta::ActiveNotify::WarningOccurred, this,
            &VestaBridge::relayWarningOccurred);
    connect(session, &vesta::ActiveNotify::ErrorOccurred, this, &VestaBridge::relayErrorOccurred);
    connect(session, &vesta::UserAssets::DataSyncFinished, this,
            &VestaBridge::relayDataSyncFinished);
}

void VestaBridge::relayMessageReceived(const vesta::Notification& notification) {
    logNotification(QStringLiteral("corelib MessageReceived"), notification);
    // A notice from the service may come with a new message: no operation of the user announces
    // it.
    loadMessageList();
}

void VestaBridge::relayWarningOccurred(const vesta::Notification& notification) {
    logNotification(QStringLiteral("corelib WarningOccurred"), notification);
}

void VestaBridge::relayErrorOccurred(const vesta::Notification& notification) {
    logNotification(QStringLiteral("corelib ErrorOccurred"), notification);
    // The first error of an opening is the one coreErrorOccurred reports.
    if (m_initializing && m_lastCoreError.Code() == vesta::Notification::kEmptyNotification) {
        m_lastCoreError = notification;
    }
}

void VestaBridge::relayDataSyncFinished(uint32_t operation_id) {
    qInfo().noquote() << QStringLiteral("[VestaBridge] corelib DataSyncFinished operationId=%1")
                             .arg(operation_id);
    // The pages hold both lists by the time they hear of the synchronisation.
    loadDomainList();
    loadMessageList();
    emit dataSynced();
}

// ---- View records --------------------------------------------------------------------------

QVariantMap VestaBridge::domainToVariant(const vesta::DomainInfo& domain) const {
    const QString creatorId = domain.creator.trimmed();
    QString creatorName = domain.creator_name.trimmed();
    if (creatorName.isEmpty() && !creatorId.isEmpty() && creatorId == m_currentUserId.trimmed()) {
        creatorName = m_currentUserName.trimmed();
    }
    if (creatorName.isEmpty() && !creatorId.isEmpty()) {
        creatorName =
            buildUserNameMap(QString(), QString(), domain.visible_users).value(creatorId).trimmed();
    }
    if (creatorName.isEmpty()) {
        creatorName = creatorId;
    }
    const bool failedCreation = isTemporaryDomain(domain);
    QString status;
    if (failedCreation) {
        status = QStringLiteral("创建失败");
    } else if (domain.status == 0) {
        status = QStringLiteral("已关闭");
    } else {
        status = QStringLiteral("正常");
    }
    return QVariantMap{
        {QStringLiteral("domainCode"), domain.domain_code},
        {QStringLiteral("name"), domain.name},
        {QStringLiteral("domainType"), static_cast<quint32>(domain.domain_type)},
        {QStringLiteral("pubKey"), domain.public_key},
        {QStringLiteral("description"), domain.description},
        {QStringLiteral("payer"),
         domain.pay_type == 2 ? QStringLiteral("使用者") : QStringLiteral("创建者")},
        {QStringLiteral("status"), status},
        {QStringLiteral("isInactive"), domain.status == 0 || failedCreation},
        {QStringLiteral("isArchived"), domain.is_archived != 0},
        {QStringLiteral("creator"), creatorName},
        {QStringLiteral("creatorUserId"), creatorId},
        {QStringLiteral("creatorUserName"), creatorName},
        {QStringLiteral("createdAt"), formatTimestamp(static_cast<quint64>(domain.created_at))},
        {QStringLiteral("updatedAt"), formatTimestamp(static_cast<quint64>(domain.updated_at))},
    };
}

QVariantMap VestaBridge::instanceToVariant(const vesta::InstanceInfo& instance) {
    return QVariantMap{
        {QStringLiteral("instanceCode"), instance.instance_code},
        {QStringLiteral("domainCode"), instance.domain_code},
        {QStringLiteral("instanceName"), instance.name},
        {QStringLiteral("totalRunTime"), instance.total_run_time},
        {QStringLiteral("volumnId"), instance.volumn_id},
        {QStringLiteral("volumnSize"), static_cast<quint64>(instance.volumn_size)},
        {QStringLiteral("diskPartition"), instance.disk_partition},
        {QStringLiteral("creatorUserId"), instance.creator},
        {QStringLiteral("instanceStatus"), static_cast<quint32>(instance.status)},
        {QStringLiteral("syncStatus"), static_cast<quint32>(instance.sync_status)},
        {QStringLiteral("createdAt"), formatTimestamp(static_cast<quint64>(instance.created_at))},
        {QStringLiteral("expireAt"), static_cast<quint64>(instance.expire_at)},
    };
}

QVariantMap VestaBridge::messageToVariant(const vesta::MessageInfo& message) {
    const quint64 time = static_cast<quint64>(messageTime(message));
    const QString timeText = formatTimestamp(time);
    const quint32 readStatus = static_cast<quint32>(message.read_status);
    return QVariantMap{
        {QStringLiteral("messageCode"), message.message_code},
        {QStringLiteral("message"), message.content},
        {QStringLiteral("content"), message.content},
        {QStringLiteral("recipient"), message.recipient},
        {QStringLiteral("type"), static_cast<quint32>(message.type)},
        {QStringLiteral("isRead"), readStatus},
        {QStringLiteral("readStatus"), readStatus},
        {QStringLiteral("createTime"), timeText},
        {QStringLiteral("createdAt"), timeText},
        {QStringLiteral("rawTime"), time},
    };
}

QVariantList VestaBridge::visibleUsersToVariant(const QList<vesta::VisibleUserInfo>& users) {
    QVariantList list;
    list.reserve(users.size());
    for (const vesta::VisibleUserInfo& user : users) {
        list.append(QVariantMap{
            {QStringLiteral("account"), user.account},
            {QStringLiteral("authUserId"), user.auth_user_id},
            {QStringLiteral("authUserName"), user.auth_user_name},
            {QStringLiteral("displayName"), user.display_name},
        });
    }
    return list;
}

VestaBridge::UserNameMap VestaBridge::buildUserNameMap(const QString& firstId,
                                                       const QString& firstName,
                                                       const QList<vesta::VisibleUserInfo>& users) {
    UserNameMap names;
    const auto add = [&names](const QString& id, const QString& name) {
        const QString trimmedId = id.trimmed();
        const QString trimmedName = name.trimmed();
        if (!trimmedId.isEmpty() && !trimmedName.isEmpty()) {
            names.insert(trimmedId, trimmedName);
        }
    };
    add(firstId, firstName);
    for (const vesta::VisibleUserInfo& user : users) {
        add(user.auth_user_id, user.auth_user_name);
    }
    return names;
}

QString VestaBridge::displayNameForUser(const UserNameMap& names, const QString& userId) {
    const QString id = userId.trimmed();
    if (id.isEmpty()) {
        return {};
    }
    const QString mapped = names.value(id).trimmed();
    if (!mapped.isEmpty()) {
        return mapped;
    }
    const auto cached = m_displayNameCache.constFind(id);
    if (cached != m_displayNameCache.constEnd()) {
        return cached->isEmpty() ? id : *cached;
    }
    QString name;
    if (vesta::UserAssets* session = usableSession()) {
        if (const std::optional<vesta::VisibleUserInfo> user = session->DetailVisibleUserInfo(id)) {
            for (const QString& candidate :
                 {user->auth_user_name, user->display_name, user->account}) {
                name = candidate.trimmed();
                if (!name.isEmpty()) {
                    break;
                }
            }
        }
    }
    // Cached also when empty: the id is shown from then on without asking again.
    m_displayNameCache.insert(id, name);
    return name.isEmpty() ? id : name;
}

bool VestaBridge::isTemporaryDomain(const vesta::DomainInfo& domain) {
    return domain.sync_status == 3 && domain.domain_code.startsWith(QLatin1String("TMP_D"));
}

QString VestaBridge::formatTimestamp(quint64 value) {
    if (value == 0) {
        return {};
    }
    // Inside a load, the day's offset and the text are worked out here; what they cannot give
    // (a day with a change of offset, a year outside 1 to 9999, a value beyond the date range)
    // is Qt's, as it is outside a load.
    const qint64 maxSecs = std::numeric_limits<qint64>::max() / 1000;
    if (value <= kLargestSecondsTimestamp || value / 1000 <= static_cast<quint64>(maxSecs)) {
        const qint64 secs = value <= kLargestSecondsTimestamp ? static_cast<qint64>(value)
                                                              : static_cast<qint64>(value / 1000);
        if (const std::optional<int> offset = LocalTimeBatch::offsetAt(secs)) {
            if (std::optional<QString> text = isoLocalText(secs + *offset)) {
                return *std::move(text);
            }
        }
    }
    const QDateTime moment =
        value <= kLargestSecondsTimestamp
            ? QDateTime::fromSecsSinceEpoch(static_cast<qint64>(value), Qt::LocalTime)
            : QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(value), Qt::LocalTime);
    return moment.toString(Qt::ISODate);
}

QStringList vestaLoadTimeTextsForTesting(const QList<quint64>& values) {
    const LocalTimeBatch localTimes;
    QStringList texts;
    texts.reserve(values.size());
    for (const quint64 value : values) {
        texts << VestaBridge::formatTimestamp(value);
    }
    return texts;
}

QString VestaBridge::summaryText(const QVariantMap& map) {
    QStringList items;
    items.reserve(map.size());
    // QVariantMap keeps its keys in ascending order of their UTF-16 code units.
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        const QString value =
            it.value().typeId() == QMetaType::QVariantList ? QString() : it.value().toString();
        items << QStringLiteral("%1=\"%2\"").arg(it.key(), value);
    }
    return QLatin1Char('{') + items.join(QStringLiteral(", ")) + QLatin1Char('}');
}

void VestaBridge::logRawDomainSummary(const QString& requestedCode,
                                      const vesta::DomainInfo& domain) {
    qInfo().noquote()
        << QStringLiteral(
               "[VestaBridge] loadDomainSummary raw domainCode=\"%1\" foundDomainCode=\"%2\" "
               "domainName=\"%3\" pubKeyLength=%4 pubKeyHash=%5 remarks=\"%6\" payType=%7 "
               "domainStatus=%8 syncStatus=%9 creatorUserId=\"%10\" creatorUserName=\"%11\" "
               "creatorDisplayName=\"%12\" createdAt=%13 createdAtIso=\"%14\" updatedAt=%15 "
               "updatedAtIso=\"%16\" visibleUsers=%17")
               .arg(requestedCode.trimmed(), domain.domain_code, domain.name,
                    QString::number(domain.public_key.size()), userHash(domain.public_key),
                    domain.description, QString::number(domain.pay_type),
                    QString::number(domain.status), QString::number(domain.sync_status),
                    domain.creator, domain.creator_name, domain.creator_display_name,
                    QString::number(domain.created_at),
                    formatTimestamp(static_cast<quint64>(domain.created_at)),
                    QString::number(domain.updated_at),
                    formatTimestamp(static_cast<quint64>(domain.updated_at)),
                    QString::number(domain.visible_users.size()));
}

// ---- Session bookkeeping ---------------------------------------------------------------------

void VestaBridge::clearCaches() {
    m_visibleUserCache.clear();
    m_displayNameCache.clear();
    m_creationFailureTexts.clear();
    m_pendingEncryptions.clear();
}

void VestaBridge::closeSession() {
    if (!m_session) {
        return;
    }
    Q_ASSERT_X(m_waitingCallDepth == 0, "VestaBridge::closeSession",
               "the session is deleted inside a session call that waits in a nested event loop");
    m_session->Shutdown();
    m_session.reset();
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
