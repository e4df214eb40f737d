#include "app/bridge/VestaBridge.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QStringList>
#include <QTimer>
#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <tuple>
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
    if (!date.isValid()) {
        return std::nullopt;
    }
    int year = 0;
    int month = 0;
    int day = 0;
    date.getDate(&year, &month, &day);  // one conversion from the day number, not three
    if (year < 1 || year > 9999) {
        return std::nullopt;
    }
    char16_t text[19];
    const auto put = [&text](int at, int value, int width) {
        for (int i = width - 1; i >= 0; --i) {
            text[at + i] = static_cast<char16_t>(u'0' + value % 10);
            value /= 10;
        }
    };
    put(0, year, 4);
    text[4] = u'-';
    put(5, month, 2);
    text[7] = u'-';
    put(8, day, 2);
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

// One view map, built in place: each value is made once, inside its entry, and an entry whose key
// is greater than every key so far goes to the end of the tree after a single comparison. The
// builders add their keys in ascending order (of UTF-16 code units, the map's own order), which a
// debug build checks; an entry out of order would still land in its place, only more slowly.
class ViewMap {
public:
    template <class Value>
    ViewMap& add(const QString& key, Value&& value) {
        Q_ASSERT(entries_.empty() || entries_.crbegin()->first < key);
        entries_.emplace_hint(entries_.cend(), std::piecewise_construct, std::forward_as_tuple(key),
                              std::forward_as_tuple(std::forward<Value>(value)));
        return *this;
    }
    QVariantMap take() { return QVariantMap(std::move(entries_)); }

private:
    std::map<QString, QVariant> entries_;
};

// The time a message is listed and shown by: its created time, or its time when that is 0.
std::int64_t messageTime(const vesta::MessageInfo& message) {
    return message.created_at != 0 ? message.created_at : message.time;
}

// What the views read (lists, summaries, counts). The end of every synchronisation reads them
// all again, so these lines stay out of the log unless asked for with
// QT_LOGGING_RULES="coffrel.bridge.reads.info=true"; their warnings are always written.
Q_LOGGING_CATEGORY(lcReads, "coffrel.bridge.reads", QtWarningMsg)

void logInfo(const QString& text) {
    qInfo().noquote() << text;
}

void logWarning(const QString& text) {
    qWarning().noquote() << text;
}

// A refusal with a code of its own: type error, no parameters.
vesta::Notification refusal(vesta::Notification::NotificationCode code) {
    return vesta::Notification(code, vesta::Notification::kError);
}

QString flag(bool value) {
    return value ? QStringLiteral("1") : QStringLiteral("0");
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
    qCInfo(lcReads).noquote() << QStringLiteral(
                                     "[VestaBridge] loadInstances domainCode=\"%1\" count=%2")
                                     .arg(code, QString::number(list.size()));
    emit instancesLoaded(code, list);
}

void VestaBridge::loadDomainSummary(const QString& domainCode) {
    const LocalTimeBatch localTimes;
    const QString code = domainCode.trimmed();
    vesta::UserAssets* const session = usableSession();
    qCInfo(lcReads).noquote() << QStringLiteral(
                                     "[VestaBridge] loadDomainSummary request domainCode=\"%1\" "
                                     "trimmed=\"%2\" hasAssets=%3 currentUserHash=%4")
                                     .arg(domainCode, code,
                                          session != nullptr ? QStringLiteral("1")
                                                             : QStringLiteral("0"),
                                          userHash(m_currentUserId));

    // The summary goes out, logged, before this returns; inside the read's wait that is still
    // inside the waiting call, so a sign-in or sign-out arriving there follows it.
    const auto emitSummary = [this, &domainCode](const QVariantMap& summary) {
        qCInfo(lcReads).noquote() << QStringLiteral(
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
        const bool processWhitelist = applyType == 1;
        QVariantList processes;
        if (processWhitelist) {
            processes.reserve(static_cast<qsizetype>(group.size()));
            for (const vesta::AuditInfo* record : group) {
                if (record->file_name.isEmpty() && record->file_code.isEmpty() &&
                    record->file_hash.isEmpty()) {
                    continue;
                }
                processes.append(
                    ViewMap()
                        .add(QStringLiteral("fileCode"), record->file_code)
                        .add(QStringLiteral("fileHash"), record->file_hash)
                        .add(QStringLiteral("fileName"), record->file_name)
                        .add(QStringLiteral("fileSize"), static_cast<quint64>(record->file_size))
                        .add(QStringLiteral("isMaster"), record->is_master)
                        .add(QStringLiteral("masterFileName"), record->file_name)
                        .take());
            }
        }
        // Keys in ascending order; the keys of one apply type only fall in their places.
        ViewMap map;
        if (processWhitelist) {
            map.add(QStringLiteral("appName"), r.file_name);
        }
        map.add(QStringLiteral("applicant"), applicant)
            .add(QStringLiteral("applicantUserId"), r.applicant)
            .add(QStringLiteral("applicantUserName"), applicant)
            .add(QStringLiteral("applyCode"), r.apply_code)
            .add(QStringLiteral("applyTime"), applied)
            .add(QStringLiteral("applyType"), applyType)
            .add(QStringLiteral("createdAt"), applied)
            .add(QStringLiteral("expireAt"), static_cast<quint64>(r.expire_time))
            .add(QStringLiteral("fileCode"), r.file_code)
            .add(QStringLiteral("fileHash"), r.file_hash)
            .add(QStringLiteral("fileName"), r.file_name);
        if (!processWhitelist) {
            map.add(QStringLiteral("fileSize"), static_cast<quint64>(r.file_size))
                .add(QStringLiteral("files"),
                     r.file_name.isEmpty() ? QVariantList() : QVariantList{QVariant(r.file_name)});
        }
        map.add(QStringLiteral("id"), r.apply_code)
            .add(QStringLiteral("instanceCode"), r.instance_code)
            .add(QStringLiteral("instanceId"), r.instance_code)
            .add(QStringLiteral("instanceName"),
                 instanceNames.value(r.instance_code, r.instance_code));
        if (!processes.isEmpty()) {
            map.add(QStringLiteral("processes"), processes);
        }
        map.add(QStringLiteral("status"), auditStatusText(status))
            .add(QStringLiteral("statusCode"), status);
        list.append(map.take());
    }
    qCInfo(lcReads).noquote()
        << QStringLiteral(
               "[VestaBridge] loadAudits domainCode=\"%1\" applyType=%2 count=%3 "
               "rows=%4")
               .arg(code, QString::number(applyType), QString::number(list.size()),
                    QString::number(records.size()));
    emit auditsLoaded(code, applyType, list);
}

void VestaBridge::createDomain(const QVariantMap& info) {
    vesta::UserAssets* const session = usableSession();
    if (session == nullptr) {
        logWarning(QStringLiteral(
            "[VestaBridge] createDomain rejected because UserAssets is not initialized"));
        m_creationFailureTexts.insert(0, tr("Security domain creation failed"));
        emit domainCreateFailed(0, vesta::Notification());
        return;
    }
    const auto text = [&info](const char* key) {
        return info.value(QLatin1String(key)).toString().trimmed();
    };
    vesta::DomainInfo domain;
    domain.name = text("domainName");
    domain.creator = m_currentUserId;
    domain.creator_name = m_currentUserName.isEmpty() ? m_currentUserId : m_currentUserName;
    domain.creator_display_name = domain.creator_name;
    domain.description = text("remarks");
    const QString payer = text("payer");
    domain.pay_type = payer == QStringLiteral("使用者") ? 2 : 1;

    const QVariantList users = info.value(QStringLiteral("visibleUsers")).toList();
    for (qsizetype i = 0; i < users.size(); ++i) {
        const QVariantMap entry = users.at(i).toMap();
        const auto field = [&entry](const char* key) {
            return entry.value(QLatin1String(key)).toString().trimmed();
        };
        vesta::VisibleUserInfo user{field("account"), field("authUserId"), field("authUserName"),
                                    field("displayName")};
        if (user.display_name.isEmpty()) {
            user.display_name = user.auth_user_name.isEmpty() ? user.account : user.auth_user_name;
        }
        if (user.auth_user_name.isEmpty()) {
            user.auth_user_name = user.display_name.isEmpty() ? user.account : user.display_name;
        }
        const bool skipped = user.account.isEmpty() || user.auth_user_id.isEmpty();
        const QString line =
            QStringLiteral(
                "[VestaBridge] createDomain visibleUser[%1] %2 account=\"%3\" authUserIdHash=%4 "
                "authUserName=\"%5\" displayName=\"%6\"")
                .arg(QString::number(i),
                     skipped ? QStringLiteral("skipped") : QStringLiteral("accepted"), user.account,
                     userHash(user.auth_user_id), user.auth_user_name, user.display_name);
        if (skipped) {
            logWarning(line);
        } else {
            logInfo(line);
            domain.visible_users.append(user);
        }
    }

    logInfo(
        QStringLiteral("[VestaBridge] createDomain request domainName=\"%1\" nameLength=%2 "
                       "remarksLength=%3 remarksAutoFilled=%4 payerRaw=\"%5\" payType=%6 "
                       "visibleUsersInput=%7 visibleUsersAccepted=%8 currentUserHash=%9 "
                       "creatorUserIdHash=%10 creatorUserName=\"%11\" creatorDisplayName=\"%12\" "
                       "bridgePubKeyEmpty=%13 bridgePriKeyEmpty=%14")
            .arg(domain.name, QString::number(domain.name.size()),
                 QString::number(domain.description.size()), flag(domain.description.isEmpty()),
                 payer, QString::number(domain.pay_type), QString::number(users.size()),
                 QString::number(domain.visible_users.size()), userHash(m_currentUserId),
                 userHash(domain.creator), domain.creator_name, domain.creator_display_name,
                 flag(domain.public_key.isEmpty()), flag(domain.private_key.isEmpty())));
    const vesta::Handle handle = session->CreateDomain(domain);
    logInfo(QStringLiteral("[VestaBridge] createDomain submitted operationId=%1")
                .arg(handle.OperationId()));
}  // the handle is dropped here, which submits the operation

void VestaBridge::closeDomain(const QString& domainCode) {
    const QString code = domainCode.trimmed();
    vesta::UserAssets* const session = usableSession();
    if (session == nullptr) {
        logWarning(QStringLiteral("[VestaBridge] closeDomain rejected because UserAssets is not "
                                  "initialized domainCode=\"%1\"")
                       .arg(code));
        emit domainCloseFailed(0, code, vesta::Notification());
        return;
    }
    if (code.isEmpty()) {
        logWarning(
            QStringLiteral("[VestaBridge] closeDomain rejected because domainCode is empty"));
        emit domainCloseFailed(0, QString(),
                               refusal(vesta::Notification::kCloseDomainEmptyDomainCode));
        return;
    }
    runActiveDomainCommand(
        session, code,
        [&] {
            logWarning(QStringLiteral("[VestaBridge] closeDomain rejected because domain is "
                                      "inactive domainCode=\"%1\"")
                           .arg(code));
            emit domainCloseFailed(0, code, vesta::Notification());
        },
        [&](vesta::UserAssets* own) {
            logInfo(QStringLiteral(
                        "[VestaBridge] closeDomain request domainCode=\"%1\" currentUserHash=%2")
                        .arg(code, userHash(m_currentUserId)));
            const vesta::Handle handle = own->CloseDomain(code);
            logInfo(QStringLiteral(
                        "[VestaBridge] closeDomain submitted operationId=%1 domainCode=\"%2\"")
                        .arg(QString::number(handle.OperationId()), code));
        });
}

void VestaBridge::deleteDomain(const QString& domainCode) {
    const QString code = domainCode.trimmed();
    vesta::UserAssets* const session = usableSession();
    if (session == nullptr) {
        logWarning(QStringLiteral("[VestaBridge] deleteDomain rejected because UserAssets is not "
                                  "initialized domainCode=\"%1\"")
                       .arg(code));
        emit domainDeleteFailed(0, code, vesta::Notification());
        return;
    }
    if (code.isEmpty()) {
        logWarning(
            QStringLiteral("[VestaBridge] deleteDomain rejected because domainCode is empty"));
        emit domainDeleteFailed(0, QString(), vesta::Notification());
        return;
    }
    logInfo(
        QStringLiteral("[VestaBridge] deleteDomain request domainCode=\"%1\" currentUserHash=%2")
            .arg(code, userHash(m_currentUserId)));
    const vesta::Handle handle = session->DeleteDomain(code);
    logInfo(QStringLiteral("[VestaBridge] deleteDomain submitted operationId=%1 domainCode=\"%2\"")
                .arg(QString::number(handle.OperationId()), code));
}

void VestaBridge::archiveDomain(const QString& domainCode) {
    const QString code = domainCode.trimmed();
    vesta::UserAssets* const session = usableSession();
    if (session == nullptr) {
        logWarning(QStringLiteral("[VestaBridge] archiveDomain rejected because UserAssets is not "
                                  "initialized domainCode=\"%1\"")
                       .arg(code));
        emit domainArchiveFailed(0, code, vesta::Notification());
        return;
    }
    if (code.isEmpty()) {
        logWarning(
            QStringLiteral("[VestaBridge] archiveDomain rejected because domainCode is empty"));
        emit domainArchiveFailed(0, QString(),
                                 refusal(vesta::Notification::kArchiveDomainEmptyDomainCode));
        return;
    }
    logInfo(
        QStringLiteral("[VestaBridge] archiveDomain request domainCode=\"%1\" currentUserHash=%2")
            .arg(code, userHash(m_currentUserId)));
    const vesta::Handle handle = session->ArchiveDomain(code);
    logInfo(QStringLiteral("[VestaBridge] archiveDomain submitted operationId=%1 domainCode=\"%2\"")
                .arg(QString::number(handle.OperationId()), code));
}

void VestaBridge::unarchiveDomain(const QString& domainCode) {
    const QString code = domainCode.trimmed();
    vesta::UserAssets* const session = usableSession();
    if (session == nullptr) {
        logWarning(QStringLiteral("[VestaBridge] unarchiveDomain rejected because UserAssets is "
                                  "not initialized domainCode=\"%1\"")
                       .arg(code));
        emit domainUnarchiveFailed(0, code, vesta::Notification());
        return;
    }
    if (code.isEmpty()) {
        logWarning(
            QStringLiteral("[VestaBridge] unarchiveDomain rejected because domainCode is empty"));
        emit domainUnarchiveFailed(0, QString(),
                                   refusal(vesta::Notification::kUnarchiveDomainEmptyDomainCode));
        return;
    }
    logInfo(
        QStringLiteral("[VestaBridge] unarchiveDomain request domainCode=\"%1\" currentUserHash=%2")
            .arg(code, userHash(m_currentUserId)));
    const vesta::Handle handle = session->UnarchiveDomain(code);
    logInfo(
        QStringLiteral("[VestaBridge] unarchiveDomain submitted operationId=%1 domainCode=\"%2\"")
            .arg(QString::number(handle.OperationId()), code));
}

void VestaBridge::updateDomainDesc(const QString& domainCode, const QString& desc) {
    const QString code = domainCode.trimmed();
    const QString description = desc.trimmed();
    vesta::UserAssets* const session = usableSession();
    if (session == nullptr) {
        logWarning(QStringLiteral("[VestaBridge] updateDomainDesc rejected because UserAssets is "
                                  "not initialized domainCode=\"%1\"")
                       .arg(code));
        emit domainDescUpdateFailed(0, code, vesta::Notification());
        return;
    }
    if (code.isEmpty()) {
        logWarning(
            QStringLiteral("[VestaBridge] updateDomainDesc rejected because domainCode is empty"));
        emit domainDescUpdateFailed(0, QString(),
                                    refusal(vesta::Notification::kUpdateDomainDescEmptyDomainCode));
        return;
    }
    runActiveDomainCommand(
        session, code,
        [&] {
            logWarning(QStringLiteral("[VestaBridge] updateDomainDesc rejected because domain is "
                                      "inactive domainCode=\"%1\"")
                           .arg(code));
            emit domainDescUpdateFailed(0, code, vesta::Notification());
        },
        [&](vesta::UserAssets* own) {
            logInfo(QStringLiteral("[VestaBridge] updateDomainDesc request domainCode=\"%1\" "
                                   "descLength=%2 currentUserHash=%3")
                        .arg(code, QString::number(description.size()), userHash(m_currentUserId)));
            const vesta::Handle handle = own->UpdateDomainDesc(code, description);
            logInfo(QStringLiteral("[VestaBridge] updateDomainDesc submitted operationId=%1 "
                                   "domainCode=\"%2\"")
                        .arg(QString::number(handle.OperationId()), code));
        });
}

void VestaBridge::addUserToDomain(const QString& domainCode, const QString& userId) {
    // The one line with the arguments as passed, the user id among them.
    logInfo(QStringLiteral("[VestaBridge] addUserToDomain called domainCode=\"%1\" userId=\"%2\"")
                .arg(domainCode, userId));
    const QString code = domainCode.trimmed();
    const QString user = userId.trimmed();
    vesta::UserAssets* const session = usableSession();
    if (session == nullptr) {
        logWarning(QStringLiteral("[VestaBridge] addUserToDomain rejected because UserAssets is "
                                  "not initialized domainCode=\"%1\" userIdHash=%2")
                       .arg(code, userHash(user)));
        emit addUserToDomainFailed(0, code, user, vesta::Notification());
        return;
    }
    if (code.isEmpty()) {
        logWarning(QStringLiteral("[VestaBridge] addUserToDomain rejected because domainCode is "
                                  "empty userIdHash=%1")
                       .arg(userHash(user)));
        emit addUserToDomainFailed(0, QString(), user,
                                   refusal(vesta::Notification::kAddUserToDomainEmptyDomainCode));
        return;
    }
    if (user.isEmpty()) {
        logWarning(QStringLiteral("[VestaBridge] addUserToDomain rejected because userId is empty "
                                  "domainCode=\"%1\"")
                       .arg(code));
        emit addUserToDomainFailed(0, code, QString(),
                                   refusal(vesta::Notification::kAddUserToDomainEmptyUserId));
        return;
    }
    runActiveDomainCommand(
        session, code,
        [&] {
            logWarning(QStringLiteral("[VestaBridge] addUserToDomain rejected because domain is "
                                      "inactive domainCode=\"%1\" userIdHash=%2")
                           .arg(code, userHash(user)));
            emit addUserToDomainFailed(0, code, user, vesta::Notification());
        },
        [&](vesta::UserAssets* own) {
            logInfo(QStringLiteral("[VestaBridge] addUserToDomain request domainCode=\"%1\" "
                                   "userIdHash=%2 currentUserHash=%3")
                        .arg(code, userHash(user), userHash(m_currentUserId)));
            const vesta::Handle handle = own->AddUserToDomain(code, user);
            logInfo(QStringLiteral("[VestaBridge] addUserToDomain submitted operationId=%1 "
                                   "domainCode=\"%2\" userIdHash=%3")
                        .arg(QString::number(handle.OperationId()), code, userHash(user)));
        });
}

void VestaBridge::removeUserFromDomain(const QString& domainCode, const QString& userId) {
    const QString code = domainCode.trimmed();
    const QString user = userId.trimmed();
    vesta::UserAssets* const session = usableSession();
    if (session == nullptr) {
        logWarning(QStringLiteral("[VestaBridge] removeUserFromDomain rejected because UserAssets "
                                  "is not initialized domainCode=\"%1\" userIdHash=%2")
                       .arg(code, userHash(user)));
        emit removeUserFromDomainFailed(0, code, user, vesta::Notification());
        return;
    }
    if (code.isEmpty()) {
        logWarning(QStringLiteral("[VestaBridge] removeUserFromDomain rejected because domainCode "
                                  "is empty userIdHash=%1")
                       .arg(userHash(user)));
        emit removeUserFromDomainFailed(
            0, QString(), user, refusal(vesta::Notification::kRemoveUserFromDomainEmptyDomainCode));
        return;
    }
    if (user.isEmpty()) {
        logWarning(QStringLiteral("[VestaBridge] removeUserFromDomain rejected because userId is "
                                  "empty domainCode=\"%1\"")
                       .arg(code));
        emit removeUserFromDomainFailed(
            0, code, QString(), refusal(vesta::Notification::kRemoveUserFromDomainEmptyUserId));
        return;
    }
    runActiveDomainCommand(
        session, code,
        [&] {
            logWarning(QStringLiteral("[VestaBridge] removeUserFromDomain rejected because domain "
                                      "is inactive domainCode=\"%1\" userIdHash=%2")
                           .arg(code, userHash(user)));
            emit removeUserFromDomainFailed(0, code, user, vesta::Notification());
        },
        [&](vesta::UserAssets* own) {
            logInfo(QStringLiteral("[VestaBridge] removeUserFromDomain request domainCode=\"%1\" "
                                   "userIdHash=%2 currentUserHash=%3")
                        .arg(code, userHash(user), userHash(m_currentUserId)));
            const vesta::Handle handle = own->RemoveUserFromDomain(code, user);
            logInfo(QStringLiteral("[VestaBridge] removeUserFromDomain submitted operationId=%1 "
                                   "domainCode=\"%2\" userIdHash=%3")
                        .arg(QString::number(handle.OperationId()), code, userHash(user)));
        });
}

QString VestaBridge::domainCreateFailureMessage(uint32_t operation_id,
                                                const QString& fallback) const {
    const QString stored = m_creationFailureTexts.value(operation_id).trimmed();
    if (!stored.isEmpty()) {
        return stored;
    }
    const QString trimmedFallback = fallback.trimmed();
    return trimmedFallback.isEmpty() ? tr("Security domain creation failed") : trimmedFallback;
}

void VestaBridge::auditInstanceRequest(const QString& instanceCode, bool approved) {
    const QString code = instanceCode.trimmed();
    vesta::UserAssets* const session = usableSession();
    if (session == nullptr) {
        logWarning(QStringLiteral("[VestaBridge] auditInstanceRequest rejected because UserAssets "
                                  "is not initialized instanceCode=\"%1\"")
                       .arg(code));
        emit auditInstanceRequestFailed(0, code, vesta::Notification());
        return;
    }
    if (code.isEmpty()) {
        logWarning(QStringLiteral(
            "[VestaBridge] auditInstanceRequest rejected because instanceCode is empty"));
        emit auditInstanceRequestFailed(
            0, QString(), refusal(vesta::Notification::kAuditInstanceRequestEmptyInstanceCode));
        return;
    }
    logInfo(QStringLiteral("[VestaBridge] auditInstanceRequest request instanceCode=\"%1\" "
                           "approved=%2 currentUserHash=%3")
                .arg(code, flag(approved), userHash(m_currentUserId)));
    const vesta::Handle handle = session->AuditInstanceRequest(code, approved);
    logInfo(QStringLiteral("[VestaBridge] auditInstanceRequest submitted operationId=%1 "
                           "instanceCode=\"%2\" approved=%3")
                .arg(QString::number(handle.OperationId()), code, flag(approved)));
}

void VestaBridge::auditRequest(const QString& auditCode, const QString& fileCode, bool approved,
                               const QString& reason) {
    const QString audit = auditCode.trimmed();
    const QString file = fileCode.trimmed();
    const QString credential = reason.trimmed();
    vesta::UserAssets* const session = usableSession();
    if (session == nullptr) {
        logWarning(QStringLiteral("[VestaBridge] auditRequest rejected because UserAssets is not "
                                  "initialized auditCode=\"%1\"")
                       .arg(audit));
        emit auditRequestFailed(0, audit, file, vesta::Notification());
        return;
    }
    if (audit.isEmpty()) {
        logWarning(
            QStringLiteral("[VestaBridge] auditRequest rejected because auditCode is empty"));
        emit auditRequestFailed(0, QString(), file,
                                refusal(vesta::Notification::kAuditRequestEmptyAuditCode));
        return;
    }
    if (file.isEmpty()) {
        logWarning(QStringLiteral("[VestaBridge] auditRequest rejected because fileCode is empty "
                                  "auditCode=\"%1\"")
                       .arg(audit));
        emit auditRequestFailed(0, audit, QString(),
                                refusal(vesta::Notification::kAuditRequestEmptyFileCode));
        return;
    }
    if (approved && credential.isEmpty()) {
        logWarning(QStringLiteral("[VestaBridge] auditRequest rejected because approval reason "
                                  "is empty auditCode=\"%1\" fileCode=\"%2\"")
                       .arg(audit, file));
        emit auditRequestFailed(
            0, audit, file, refusal(vesta::Notification::kAuditRequestMissingApprovalCredential));
        return;
    }
    logInfo(QStringLiteral("[VestaBridge] auditRequest request auditCode=\"%1\" fileCode=\"%2\" "
                           "approved=%3 reasonLength=%4 currentUserHash=%5")
                .arg(audit, file, flag(approved), QString::number(credential.size()),
                     userHash(m_currentUserId)));
    const vesta::Handle handle = session->AuditRequest(audit, file, approved, credential);
    logInfo(QStringLiteral("[VestaBridge] auditRequest submitted operationId=%1 auditCode=\"%2\" "
                           "fileCode=\"%3\" approved=%4")
                .arg(QString::number(handle.OperationId()), audit, file, flag(approved)));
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
    qCInfo(lcReads).noquote()
        << QStringLiteral("[VestaBridge] loadMessageList count=%1").arg(list.size());
    emit messageListLoaded(list);
}

void VestaBridge::readMessage(const QString& messageCode) {
    const QString code = messageCode.trimmed();
    vesta::UserAssets* const session = usableSession();
    if (session == nullptr) {
        logWarning(QStringLiteral("[VestaBridge] readMessage rejected because UserAssets is not "
                                  "initialized messageCode=\"%1\"")
                       .arg(code));
        emit messageReadFailed(0, code, vesta::Notification());
        return;
    }
    if (code.isEmpty()) {
        logWarning(
            QStringLiteral("[VestaBridge] readMessage rejected because messageCode is empty"));
        emit messageReadFailed(0, QString(), vesta::Notification());
        return;
    }
    logInfo(QStringLiteral("[VestaBridge] readMessage request messageCode=\"%1\"").arg(code));
    const vesta::Handle handle = session->ReadMessage(code);
    logInfo(QStringLiteral("[VestaBridge] readMessage submitted operationId=%1 messageCode=\"%2\"")
                .arg(QString::number(handle.OperationId()), code));
}

void VestaBridge::readAllMessages() {
    vesta::UserAssets* const session = usableSession();
    if (session == nullptr) {
        logWarning(QStringLiteral(
            "[VestaBridge] readAllMessages rejected because UserAssets is not initialized"));
        emit allMessagesReadFailed(0, vesta::Notification());
        return;
    }
    logInfo(QStringLiteral("[VestaBridge] readAllMessages request"));
    const vesta::Handle handle = session->ReadAllMessages();
    logInfo(QStringLiteral("[VestaBridge] readAllMessages submitted operationId=%1")
                .arg(handle.OperationId()));
}

void VestaBridge::deleteMessage(const QString& messageCode) {
    const QString code = messageCode.trimmed();
    vesta::UserAssets* const session = usableSession();
    if (session == nullptr) {
        logWarning(QStringLiteral("[VestaBridge] deleteMessage rejected because UserAssets is not "
                                  "initialized messageCode=\"%1\"")
                       .arg(code));
        emit messageDeleteFailed(0, code, vesta::Notification());
        return;
    }
    if (code.isEmpty()) {
        logWarning(
            QStringLiteral("[VestaBridge] deleteMessage rejected because messageCode is empty"));
        emit messageDeleteFailed(0, QString(), vesta::Notification());
        return;
    }
    logInfo(QStringLiteral("[VestaBridge] deleteMessage request messageCode=\"%1\"").arg(code));
    const vesta::Handle handle = session->DeleteMessage(code);
    logInfo(
        QStringLiteral("[VestaBridge] deleteMessage submitted operationId=%1 messageCode=\"%2\"")
            .arg(QString::number(handle.OperationId()), code));
}

void VestaBridge::encryptFile(const QString& sourceFile, const QString& targetFile,
                              const QString& publicKey) {
    const QString source = sourceFile.trimmed();
    const QString target = targetFile.trimmed();
    const QString key = publicKey.trimmed();
    const auto refuse = [&](const QString& line, const vesta::Notification& notification) {
        logWarning(line);
        emit encryptFileFailed(0, source, target, notification);
    };
    vesta::UserAssets* const session = usableSession();
    if (session == nullptr) {
        refuse(QStringLiteral("[VestaBridge] encryptFile rejected because UserAssets is not "
                              "initialized source=\"%1\" target=\"%2\"")
                   .arg(source, target),
               vesta::Notification());
        return;
    }
    if (source.isEmpty()) {
        refuse(QStringLiteral("[VestaBridge] encryptFile rejected because source file is empty"),
               refusal(vesta::Notification::kCryptoEncryptSourceFileEmpty));
        return;
    }
    const QFileInfo sourceInfo(source);
    if (!sourceInfo.isFile()) {
        refuse(
            QStringLiteral("[VestaBridge] encryptFile rejected because source file was not "
                           "found source=\"%1\"")
                .arg(source),
            vesta::Notification(vesta::Notification::kCryptoEncryptSourceFileNotFound,
                                vesta::Notification::kError, {{QStringLiteral("path"), source}}));
        return;
    }
    if (target.isEmpty()) {
        refuse(QStringLiteral("[VestaBridge] encryptFile rejected because target file is empty "
                              "source=\"%1\"")
                   .arg(source),
               refusal(vesta::Notification::kCryptoEncryptDestinationFileEmpty));
        return;
    }
    const QFileInfo targetInfo(target);
    if (targetInfo.fileName().trimmed().isEmpty() || targetInfo.isDir()) {
        refuse(QStringLiteral("[VestaBridge] encryptFile rejected because target path is not a "
                              "file source=\"%1\" target=\"%2\"")
                   .arg(source, target),
               vesta::Notification());
        return;
    }
    // Letter case counts: on this platform "a.txt" and "A.txt" are two files.
    if (QDir::cleanPath(sourceInfo.absoluteFilePath()) ==
        QDir::cleanPath(targetInfo.absoluteFilePath())) {
        refuse(QStringLiteral("[VestaBridge] encryptFile rejected because source and target are "
                              "the same source=\"%1\"")
                   .arg(source),
               vesta::Notification());
        return;
    }
    if (key.isEmpty()) {
        refuse(QStringLiteral("[VestaBridge] encryptFile rejected because public key is empty "
                              "source=\"%1\" target=\"%2\"")
                   .arg(source, target),
               refusal(vesta::Notification::kCryptoEncryptPublicKeyEmpty));
        return;
    }
    const QString folder = targetInfo.absolutePath();
    if (!QDir(folder).exists() && !QDir().mkpath(folder)) {
        refuse(QStringLiteral("[VestaBridge] encryptFile rejected because target parent cannot "
                              "be created source=\"%1\" target=\"%2\"")
                   .arg(source, target),
               vesta::Notification());
        return;
    }
    const vesta::Handle handle = session->EncryptFile(source, target, key);
    const uint32_t id = handle.OperationId();
    m_pendingEncryptions.insert(id, PendingEncryption{source, target, std::nullopt});
    logInfo(QStringLiteral("[VestaBridge] encryptFile submitted operationId=%1 source=\"%2\" "
                           "target=\"%3\"")
                .arg(QString::number(id), source, target));
}  // the handle is dropped here, which starts the job

QString VestaBridge::encryptedTargetFilePath(const QString& sourceFile,
                                             const QString& outputDir) const {
    const QString source = sourceFile.trimmed();
    const QString name = QFileInfo(source).fileName().trimmed();
    if (name.isEmpty()) {
        return {};
    }
    QString folder = outputDir.trimmed();
    if (folder.isEmpty()) {
        folder = QFileInfo(source).absolutePath();
    }
    if (folder.trimmed().isEmpty()) {
        return {};
    }
    const auto candidate = [&folder](const QString& fileName) {
        return QDir::cleanPath(folder + QLatin1Char('/') + fileName);
    };
    const QString first = candidate(name + QStringLiteral(".sealed"));
    if (!QFileInfo::exists(first)) {
        return first;
    }
    for (int n = 1; n <= 9999; ++n) {
        const QString numbered =
            candidate(QStringLiteral("%1 (%2).sealed").arg(name, QString::number(n)));
        if (!QFileInfo::exists(numbered)) {
            return numbered;
        }
    }
    return {};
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

    using vesta::Notification;
    using vesta::UserAssets;
    const auto codeLine = [](const char* signal, uint32_t id, const QString& code) {
        return QStringLiteral("corelib %1 operationId=%2 domainCode=\"%3\"")
            .arg(QLatin1String(signal), QString::number(id), code);
    };
    const auto userLine = [](const char* signal, uint32_t id, const QString& code,
                             const QString& user) {
        return QStringLiteral("corelib %1 operationId=%2 domainCode=\"%3\" userIdHash=%4")
            .arg(QLatin1String(signal), QString::number(id), code, userHash(user));
    };
    const auto auditLine = [](const char* signal, uint32_t id, const QString& audit,
                              const QString& file) {
        return QStringLiteral("corelib %1 operationId=%2 auditCode=\"%3\" fileCode=\"%4\"")
            .arg(QLatin1String(signal), QString::number(id), audit, file);
    };
    const auto instanceLine = [](const char* signal, uint32_t id, const QString& instance) {
        return QStringLiteral("corelib %1 operationId=%2 instanceCode=\"%3\"")
            .arg(QLatin1String(signal), QString::number(id), instance);
    };
    const auto messageLine = [](const char* signal, uint32_t id, const QString& message) {
        return QStringLiteral("corelib %1 operationId=%2 messageCode=\"%3\"")
            .arg(QLatin1String(signal), QString::number(id), message);
    };
    const auto info = [](const QString& line) { logInfo(QStringLiteral("[VestaBridge] ") + line); };

    // The domain commands.
    connect(session, &UserAssets::DomainCreated, this, [=, this](uint32_t id, const QString& code) {
        info(QStringLiteral("corelib DomainCreated operationId=%1 domainCode=\"%2\"")
                 .arg(QString::number(id), code));
        emit domainCreated(id, code);
    });
    connect(session, &UserAssets::DomainCreateFailed, this, &VestaBridge::relayDomainCreateFailed);
    connect(session, &UserAssets::DomainUpdated, this, [=, this](uint32_t id, const QString& code) {
        info(codeLine("DomainUpdated", id, code));
        emit domainDescUpdated(id, code);
    });
    connect(session, &UserAssets::DomainUpdateFailed, this,
            [=, this](uint32_t id, const QString& code, const Notification& notification) {
                logNotification(codeLine("DomainUpdateFailed", id, code), notification);
                emit domainDescUpdateFailed(id, code, notification);
            });
    connect(session, &UserAssets::CloseDomainSuccess, this,
            [=, this](uint32_t id, const QString& code) {
                info(codeLine("CloseDomainSuccess", id, code));
                emit domainClosed(id, code);
            });
    connect(session, &UserAssets::CloseDomainFailed, this,
            [=, this](uint32_t id, const QString& code, const Notification& notification) {
                logNotification(codeLine("CloseDomainFailed", id, code), notification);
                emit domainCloseFailed(id, code, notification);
            });
    connect(session, &UserAssets::DeleteDomainSuccess, this,
            [=, this](uint32_t id, const QString& code) {
                info(codeLine("DeleteDomainSuccess", id, code));
                emit domainDeleted(id, code);
            });
    connect(session, &UserAssets::DeleteDomainFailed, this,
            [=, this](uint32_t id, const QString& code, const Notification& notification) {
                logNotification(codeLine("DeleteDomainFailed", id, code), notification);
                emit domainDeleteFailed(id, code, notification);
            });
    connect(session, &UserAssets::ArchiveDomainSuccess, this,
            [=, this](uint32_t id, const QString& code) {
                info(codeLine("ArchiveDomainSuccess", id, code));
                emit domainArchived(id, code);
            });
    connect(session, &UserAssets::ArchiveDomainFailed, this,
            [=, this](uint32_t id, const QString& code, const Notification& notification) {
                logNotification(codeLine("ArchiveDomainFailed", id, code), notification);
                emit domainArchiveFailed(id, code, notification);
            });
    connect(session, &UserAssets::UnarchiveDomainSuccess, this,
            [=, this](uint32_t id, const QString& code) {
                info(codeLine("UnarchiveDomainSuccess", id, code));
                emit domainUnarchived(id, code);
            });
    connect(session, &UserAssets::UnarchiveDomainFailed, this,
            [=, this](uint32_t id, const QString& code, const Notification& notification) {
                logNotification(codeLine("UnarchiveDomainFailed", id, code), notification);
                emit domainUnarchiveFailed(id, code, notification);
            });
    connect(session, &UserAssets::AddUserToDomainSuccess, this,
            [=, this](uint32_t id, const QString& code, const QString& user) {
                info(userLine("AddUserToDomainSuccess", id, code, user));
                emit addUserToDomainSuccess(id, code, user);
            });
    connect(session, &UserAssets::AddUserToDomainFailed, this,
            [=, this](uint32_t id, const QString& code, const QString& user,
                      const Notification& notification) {
                logNotification(userLine("AddUserToDomainFailed", id, code, user), notification);
                emit addUserToDomainFailed(id, code, user, notification);
            });
    connect(session, &UserAssets::RemoveUserFromDomainSuccess, this,
            [=, this](uint32_t id, const QString& code, const QString& user) {
                info(userLine("RemoveUserFromDomainSuccess", id, code, user));
                emit removeUserFromDomainSuccess(id, code, user);
            });
    connect(session, &UserAssets::RemoveUserFromDomainFailed, this,
            [=, this](uint32_t id, const QString& code, const QString& user,
                      const Notification& notification) {
                logNotification(userLine("RemoveUserFromDomainFailed", id, code, user),
                                notification);
                emit removeUserFromDomainFailed(id, code, user, notification);
            });

    // The request decisions.
    connect(session, &UserAssets::AuditRequestSuccess, this,
            [=, this](uint32_t id, const QString& audit, const QString& file) {
                info(auditLine("AuditRequestSuccess", id, audit, file));
                emit auditRequestSuccess(id, audit, file);
            });
    connect(session, &UserAssets::AuditRequestFailed, this,
            [=, this](uint32_t id, const QString& audit, const QString& file,
                      const Notification& notification) {
                logNotification(auditLine("AuditRequestFailed", id, audit, file), notification);
                emit auditRequestFailed(id, audit, file, notification);
            });
    connect(session, &UserAssets::AuditInstanceRequestSuccess, this,
            [=, this](uint32_t id, const QString& instance) {
                info(instanceLine("AuditInstanceRequestSuccess", id, instance));
                emit auditInstanceRequestSuccess(id, instance);
            });
    connect(session, &UserAssets::AuditInstanceRequestFailed, this,
            [=, this](uint32_t id, const QString& instance, const Notification& notification) {
                logNotification(instanceLine("AuditInstanceRequestFailed", id, instance),
                                notification);
                emit auditInstanceRequestFailed(id, instance, notification);
            });

    // The message commands; a change the user made shows in a reloaded list.
    connect(session, &UserAssets::MessageRead, this,
            [=, this](uint32_t id, const QString& message) {
                info(messageLine("MessageRead", id, message));
                emit messageRead(id, message);
                loadMessageList();
            });
    connect(session, &UserAssets::MessageReadFailed, this,
            [=, this](uint32_t id, const QString& message, const Notification& notification) {
                logNotification(messageLine("MessageReadFailed", id, message), notification);
                emit messageReadFailed(id, message, notification);
            });
    connect(session, &UserAssets::AllMessagesRead, this, [=, this](uint32_t id) {
        info(QStringLiteral("corelib AllMessagesRead operationId=%1").arg(id));
        emit allMessagesRead(id);
        loadMessageList();
    });
    connect(session, &UserAssets::AllMessagesReadFailed, this,
            [this](uint32_t id, const Notification& notification) {
                logNotification(
                    QStringLiteral("corelib AllMessagesReadFailed operationId=%1").arg(id),
                    notification);
                emit allMessagesReadFailed(id, notification);
            });
    connect(session, &UserAssets::MessageDeleted, this,
            [=, this](uint32_t id, const QString& message) {
                info(messageLine("MessageDeleted", id, message));
                emit messageDeleted(id, message);
                loadMessageList();
            });
    connect(session, &UserAssets::MessageDeleteFailed, this,
            [=, this](uint32_t id, const QString& message, const Notification& notification) {
                logNotification(messageLine("MessageDeleteFailed", id, message), notification);
                emit messageDeleteFailed(id, message, notification);
            });

    // The file encryptions.
    connect(session, &UserAssets::CryptoOperationStart, this, &VestaBridge::relayCryptoStart);
    connect(session, &UserAssets::CryptoOperationProgress, this, &VestaBridge::relayCryptoProgress);
    connect(session, &UserAssets::CryptoOperationFinish, this, &VestaBridge::relayCryptoFinish);
    connect(session, &UserAssets::CryptoOperationCanceled, this, &VestaBridge::relayCryptoCanceled);

    connect(session, &vesta::ActiveNotify::MessageReceived, this,
            &VestaBridge::relayMessageReceived);
    connect(session, &vesta::ActiveNotify::WarningOccurred, this,
            &VestaBridge::relayWarningOccurred);
    connect(session, &vesta::ActiveNotify::ErrorOccurred, this, &VestaBridge::relayErrorOccurred);
    connect(session, &vesta::UserAssets::DataSyncFinished, this,
            &VestaBridge::relayDataSyncFinished);
    // After the table's rows: the crypto worker's failure of a job, ahead of its finish.
    connect(session, &vesta::UserAssets::CryptoOperationFailed, this,
            &VestaBridge::relayCryptoFailed);
}

void VestaBridge::relayDomainCreateFailed(uint32_t operation_id,
                                          const vesta::Notification& notification) {
    logNotification(QStringLiteral("corelib DomainCreateFailed operationId=%1").arg(operation_id),
                    notification);
    m_creationFailureTexts.insert(
        operation_id, notificationText(notification, tr("Security domain creation failed")));
    emit domainCreateFailed(operation_id, notification);
}

void VestaBridge::relayCryptoStart(uint32_t operation_id) {
    if (!m_pendingEncryptions.contains(operation_id)) {
        return;  // a job the bridge did not start
    }
    // A copy: a receiver may start another encryption, which changes the table.
    const PendingEncryption pending = m_pendingEncryptions.value(operation_id);
    logInfo(QStringLiteral("[VestaBridge] corelib CryptoOperationStart operationId=%1 "
                           "source=\"%2\" target=\"%3\"")
                .arg(QString::number(operation_id), pending.sourceFile, pending.targetFile));
    emit encryptFileStarted(operation_id, pending.sourceFile, pending.targetFile);
}

void VestaBridge::relayCryptoProgress(uint32_t operation_id, uint64_t processed_bytes,
                                      uint64_t total_bytes) {
    if (!m_pendingEncryptions.contains(operation_id)) {
        return;
    }
    const PendingEncryption pending = m_pendingEncryptions.value(operation_id);
    emit encryptFileProgress(operation_id, pending.sourceFile, pending.targetFile, processed_bytes,
                             total_bytes);
}

void VestaBridge::relayCryptoFinish(uint32_t operation_id) {
    const std::optional<PendingEncryption> pending = [&]() -> std::optional<PendingEncryption> {
        const auto found = m_pendingEncryptions.constFind(operation_id);
        if (found == m_pendingEncryptions.constEnd()) {
            return std::nullopt;
        }
        PendingEncryption entry = *found;
        m_pendingEncryptions.erase(found);
        return entry;
    }();
    if (!pending) {
        return;
    }
    const QString& source = pending->sourceFile;
    const QString& target = pending->targetFile;
    if (pending->failure) {
        // The worker said why: a file already at the target is not this job's output.
        logNotification(QStringLiteral("corelib CryptoOperationFailed operationId=%1 "
                                       "source=\"%2\" target=\"%3\"")
                            .arg(QString::number(operation_id), source, target),
                        *pending->failure);
        emit encryptFileFailed(operation_id, source, target, *pending->failure);
        return;
    }
    if (QFileInfo(target).isFile()) {
        logInfo(QStringLiteral("[VestaBridge] corelib CryptoOperationFinish success "
                               "operationId=%1 source=\"%2\" target=\"%3\"")
                    .arg(QString::number(operation_id), source, target));
        emit encryptFileSucceeded(operation_id, source, target);
        return;
    }
    logWarning(QStringLiteral("[VestaBridge] corelib CryptoOperationFinish without target file "
                              "operationId=%1 source=\"%2\" target=\"%3\"")
                   .arg(QString::number(operation_id), source, target));
    emit encryptFileFailed(operation_id, source, target, vesta::Notification());
}

void VestaBridge::relayCryptoCanceled(uint32_t operation_id) {
    const auto found = m_pendingEncryptions.constFind(operation_id);
    if (found == m_pendingEncryptions.constEnd()) {
        return;
    }
    const PendingEncryption pending = *found;
    m_pendingEncryptions.erase(found);
    logInfo(QStringLiteral("[VestaBridge] corelib CryptoOperationCanceled operationId=%1 "
                           "source=\"%2\" target=\"%3\"")
                .arg(QString::number(operation_id), pending.sourceFile, pending.targetFile));
    emit encryptFileCanceled(operation_id, pending.sourceFile, pending.targetFile);
}

void VestaBridge::relayCryptoFailed(uint32_t operation_id,
                                    const vesta::Notification& notification) {
    const auto found = m_pendingEncryptions.find(operation_id);
    if (found != m_pendingEncryptions.end()) {
        found->failure = notification;
    }
}

bool VestaBridge::checkDomainActive(vesta::UserAssets* session, const QString& domainCode) {
    if (session == nullptr) {
        return false;
    }
    const std::optional<vesta::DomainInfo> domain = session->DetailDomainInfo(domainCode);
    if (!domain) {
        logWarning(QStringLiteral("[VestaBridge] inactive domain check skipped because domain was "
                                  "not found domainCode=\"%1\"")
                       .arg(domainCode));
        return false;
    }
    return domain->status == 0 || isTemporaryDomain(*domain);
}

void VestaBridge::runActiveDomainCommand(vesta::UserAssets* session, const QString& domainCode,
                                         const std::function<void()>& refuse,
                                         const std::function<void(vesta::UserAssets*)>& submit) {
    // A sign-in or sign-out arriving inside the check's wait is deferred: the session stays
    // alive until this returns, so the command still goes to the session it was meant for.
    callWaitingSession([&] {
        if (checkDomainActive(session, domainCode)) {
            refuse();
        } else {
            submit(session);
        }
    });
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
    return ViewMap()
        .add(QStringLiteral("createdAt"), formatTimestamp(static_cast<quint64>(domain.created_at)))
        .add(QStringLiteral("creator"), creatorName)
        .add(QStringLiteral("creatorUserId"), creatorId)
        .add(QStringLiteral("creatorUserName"), creatorName)
        .add(QStringLiteral("description"), domain.description)
        .add(QStringLiteral("domainCode"), domain.domain_code)
        .add(QStringLiteral("domainType"), static_cast<quint32>(domain.domain_type))
        .add(QStringLiteral("isArchived"), domain.is_archived != 0)
        .add(QStringLiteral("isInactive"), domain.status == 0 || failedCreation)
        .add(QStringLiteral("name"), domain.name)
        .add(QStringLiteral("payer"),
             domain.pay_type == 2 ? QStringLiteral("使用者") : QStringLiteral("创建者"))
        .add(QStringLiteral("pubKey"), domain.public_key)
        .add(QStringLiteral("status"), status)
        .add(QStringLiteral("updatedAt"), formatTimestamp(static_cast<quint64>(domain.updated_at)))
        .take();
}

QVariantMap VestaBridge::instanceToVariant(const vesta::InstanceInfo& instance) {
    return ViewMap()
        .add(QStringLiteral("createdAt"),
             formatTimestamp(static_cast<quint64>(instance.created_at)))
        .add(QStringLiteral("creatorUserId"), instance.creator)
        .add(QStringLiteral("diskPartition"), instance.disk_partition)
        .add(QStringLiteral("domainCode"), instance.domain_code)
        .add(QStringLiteral("expireAt"), static_cast<quint64>(instance.expire_at))
        .add(QStringLiteral("instanceCode"), instance.instance_code)
        .add(QStringLiteral("instanceName"), instance.name)
        .add(QStringLiteral("instanceStatus"), static_cast<quint32>(instance.status))
        .add(QStringLiteral("syncStatus"), static_cast<quint32>(instance.sync_status))
        .add(QStringLiteral("totalRunTime"), instance.total_run_time)
        .add(QStringLiteral("volumnId"), instance.volumn_id)
        .add(QStringLiteral("volumnSize"), static_cast<quint64>(instance.volumn_size))
        .take();
}

QVariantMap VestaBridge::messageToVariant(const vesta::MessageInfo& message) {
    const quint64 time = static_cast<quint64>(messageTime(message));
    const QString timeText = formatTimestamp(time);
    const quint32 readStatus = static_cast<quint32>(message.read_status);
    return ViewMap()
        .add(QStringLiteral("content"), message.content)
        .add(QStringLiteral("createTime"), timeText)
        .add(QStringLiteral("createdAt"), timeText)
        .add(QStringLiteral("isRead"), readStatus)
        .add(QStringLiteral("message"), message.content)
        .add(QStringLiteral("messageCode"), message.message_code)
        .add(QStringLiteral("rawTime"), time)
        .add(QStringLiteral("readStatus"), readStatus)
        .add(QStringLiteral("recipient"), message.recipient)
        .add(QStringLiteral("type"), static_cast<quint32>(message.type))
        .take();
}

QVariantList VestaBridge::visibleUsersToVariant(const QList<vesta::VisibleUserInfo>& users) {
    QVariantList list;
    list.reserve(users.size());
    for (const vesta::VisibleUserInfo& user : users) {
        list.append(ViewMap()
                        .add(QStringLiteral("account"), user.account)
                        .add(QStringLiteral("authUserId"), user.auth_user_id)
                        .add(QStringLiteral("authUserName"), user.auth_user_name)
                        .add(QStringLiteral("displayName"), user.display_name)
                        .take());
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
    qCInfo(lcReads).noquote()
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
