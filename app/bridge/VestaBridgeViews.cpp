// VestaBridge's view records: the five loaders, which read the session's local database, sort
// newest first and emit one map per record, and the map functions with the times and names they
// show.

#include <QDateTime>
#include <QDebug>
#include <QHash>
#include <QLoggingCategory>
#include <QStringList>
#include <QStringView>
#include <algorithm>
#include <ctime>
#include <initializer_list>
#include <limits>
#include <map>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "app/bridge/ListRebuild.h"
#include "app/bridge/MessageMark.h"
#include "app/bridge/NotificationTexts.h"
#include "app/bridge/VestaBridge.h"
#include "app/bridge/VestaBridgeInternal.h"
#include "app/bridge/VestaBridgeTestSeam.h"
#include "core/assets/UserAssets.h"

namespace {

// What the views read (lists, summaries, counts). The end of every synchronisation reads them
// all again, so these lines stay out of the log unless asked for with
// QT_LOGGING_RULES="coffrel.bridge.reads.info=true"; their warnings are always written.
Q_LOGGING_CATEGORY(lcReads, "coffrel.bridge.reads", QtWarningMsg)

// Larger timestamps are milliseconds: 100000000000 s lies far in the future, and every
// millisecond value after early 1973 is larger.
constexpr quint64 kLargestSecondsTimestamp = 100000000000ULL;

// The local time zone of one load, asked once when the load begins: Qt's local-time conversion
// tells the C library to look at the zone again at every call (tzset), which, without TZ in the
// environment, reads the status of the zone file each time, twice per time a list shows. Inside
// the load the C library's conversion is asked without that, and gives the same local time as Qt's
// for every second from 1970 on; a change of the zone shows at the next load. Each day (of UTC)
// keeps its offset while the load runs, so that a list of thousands of rows converts twice per day
// it spans; a day whose first and last second have different offsets holds a change of the
// offset and is converted time by time.
class LocalTimeBatch {
public:
    LocalTimeBatch() : previous_(current_) {
        if (current_ == nullptr) {
            tzset();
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

    // The offset from UTC of the second `secs` (0 or later), if a load is open and the C library
    // converts it; nothing outside a load.
    static std::optional<int> offsetAt(qint64 secs) {
        if (current_ == nullptr || secs < 0) {
            return std::nullopt;
        }
        const qint64 day = secs / 86400;
        auto found = current_->constFind(day);
        if (found == current_->constEnd()) {
            const std::optional<int> first = localOffset(day * 86400);
            const std::optional<int> last = localOffset(day * 86400 + 86399);
            found = current_->insert(day, first == last ? first : std::nullopt);
        }
        return found.value() ? found.value() : localOffset(secs);
    }

private:
    static std::optional<int> localOffset(qint64 secs) {
        const time_t time = static_cast<time_t>(secs);
        struct tm local = {};
        if (localtime_r(&time, &local) == nullptr) {
            return std::nullopt;
        }
        return static_cast<int>(local.tm_gmtoff);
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

// Sorts newest first by `time` read as an unsigned 64-bit number, records of one time by `code`
// (ascending UTF-16 code units). The database promises no order of its rows, so without the
// code two requests of one time could trade places from one synchronisation to the next, under
// the pointer of someone about to open one. Records of one time and code keep the order they came
// in: the files of one request, as the request lists them.
template <class Record, class Time, class Code>
void sortNewestFirst(QList<Record>& records, Time time, Code code) {
    std::stable_sort(records.begin(), records.end(), [&](const Record& a, const Record& b) {
        const auto timeOfA = static_cast<quint64>(time(a));
        const auto timeOfB = static_cast<quint64>(time(b));
        if (timeOfA != timeOfB) {
            return timeOfA > timeOfB;
        }
        return code(a) < code(b);
    });
}

// The records' keys (by the same time as sortNewestFirst) with their positions, newest first, and
// records of one key in the order they came (any order would do; this one lets a list read again
// be walked beside the one before): the pairs are sorted, while the records stay where they are.
template <class Record, class Key>
std::vector<std::pair<quint64, qsizetype>> newestFirstOrder(const QList<Record>& records, Key key) {
    std::vector<std::pair<quint64, qsizetype>> keyed;
    keyed.reserve(static_cast<std::size_t>(records.size()));
    for (qsizetype at = 0; at < records.size(); ++at) {
        keyed.emplace_back(static_cast<quint64>(key(records.at(at))), at);
    }
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    return keyed;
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

// A view map of a fixed set of keys, built by copying one shared map of those keys: the copy takes
// the tree as it stands (no key compared, nothing rebalanced) and the values are set in the keys'
// order, each call naming its key, which a debug build checks. The keys are made once per set.
class ViewRow {
public:
    // The map of `keys` (ascending in UTF-16 code units) with null values, for a static.
    static QVariantMap keySet(std::initializer_list<QString> keys) {
        QVariantMap map;
        for (const QString& key : keys) {
            Q_ASSERT(map.isEmpty() || map.lastKey() < key);
            map.insert(key, QVariant());
        }
        return map;
    }

    explicit ViewRow(const QVariantMap& keySet) : map_(keySet) {
        map_.detach();
        next_ = map_.begin();
    }

    template <class Value>
    ViewRow& set([[maybe_unused]] QStringView key, Value&& value) {
        Q_ASSERT(next_ != map_.end() && next_.key() == key);
        next_.value() = QVariant(std::forward<Value>(value));
        ++next_;
        return *this;
    }
    QVariantMap take() {
        Q_ASSERT(next_ == map_.end());
        return std::move(map_);
    }

private:
    QVariantMap map_;
    QVariantMap::iterator next_;
};

// The time a message is listed and shown by: its created time, or its time when that is 0.
std::int64_t messageTime(const vesta::MessageInfo& message) {
    return message.created_at != 0 ? message.created_at : message.time;
}

// The mark of a message in a list handed (MessageMark.h), its time given: views of the record's
// texts, which stay valid when the texts move into the message's map.
MessageMark markOf(const vesta::MessageInfo& message, quint64 time) {
    return {time,         message.message_code, message.content, message.recipient,
            message.type, message.read_status};
}

// Whether `mark` is the mark `record` of time `time` would have.
bool isMarkOf(const MessageMark& mark, const vesta::MessageInfo& record, quint64 time) {
    return mark.shows(time, record.message_code, record.content, record.recipient, record.type,
                      record.read_status);
}

// How far from its place the walk of a message list read again looks, among the messages of one
// time, for a message of the list before: a message written again gets a new row and moves
// behind the others of its time.
constexpr qsizetype kSameTimeLookahead = 8;

// Whether `item` is a map equal to `map`.
bool sameMap(const QVariant& item, const QVariantMap& map) {
    return item.typeId() == QMetaType::QVariantMap &&
           *static_cast<const QVariantMap*>(item.constData()) == map;
}

// Writes one info line of a read, built only when those lines are written, and gives it back to
// be kept with the value handed (empty when not written).
template <class Line>
QString logRead(Line&& line) {
    if (!lcReads().isInfoEnabled()) {
        return {};
    }
    QString text = line();
    qCInfo(lcReads).noquote() << text;
    return text;
}

// What a read built for a loader to hand: the value, its aside and the info lines the read
// logged. A value not kept is read again by the next load.
template <class Value, class Aside = std::monostate>
struct Fresh {
    Value value;
    QString note;
    Aside aside = {};
    bool kept = true;
};

// The one way the loaders hand what they read. While the session's stamp of the reads `kinds` is
// the one `slot`'s value was read under, that value again, its read's info lines written again;
// otherwise what `read` builds now (given what was handed before, to keep what did not change),
// which `slot` then holds under the stamp taken before the read, so that a change committed
// meanwhile makes the next load read again.
template <class Value, class Aside, class Read>
Value handOut(Handed<Value, Aside>& slot, const vesta::UserAssets& session,
              std::initializer_list<vesta::ReadKind> kinds, Read&& read) {
    const std::uint64_t stamp = session.ReadStamp(kinds);
    if (slot.current(stamp)) {
        if (!slot.note().isEmpty()) {
            qCInfo(lcReads).noquote() << slot.note();
        }
        return slot.value();
    }
    Fresh<Value, Aside> fresh = read(std::as_const(slot));
    if (fresh.kept) {
        slot.keep(stamp, fresh.value, std::move(fresh.aside), std::move(fresh.note));
    } else {
        slot.forget();
    }
    return std::move(fresh.value);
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

// The names of the domain's instances by code, for the audit rows; instances without a code or a
// name are left out.
QHash<QString, QString> instanceNamesOf(vesta::UserAssets& session, const QString& domainCode) {
    QHash<QString, QString> names;
    for (const vesta::InstanceInfo& instance : session.ListInstances(domainCode)) {
        if (!instance.instance_code.isEmpty() && !instance.name.isEmpty()) {
            names.insert(instance.instance_code, instance.name);
        }
    }
    return names;
}

// The audit rows, each one group of records, in the order of their first record: for process
// whitelists (apply type 1) the files of one request (by apply code; a record without one stands
// alone), for exports each file.
std::vector<std::vector<const vesta::AuditInfo*>> groupAudits(
    const QList<vesta::AuditInfo>& records, int applyType) {
    std::vector<std::vector<const vesta::AuditInfo*>> groups;
    groups.reserve(static_cast<std::size_t>(records.size()));
    QHash<QString, std::size_t> groupOfApplyCode;
    for (const vesta::AuditInfo& record : records) {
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
    return groups;
}

// The record that stands for its group: its master file, else its first record.
const vesta::AuditInfo& representativeOf(const std::vector<const vesta::AuditInfo*>& group) {
    for (const vesta::AuditInfo* record : group) {
        if (record->is_master) {
            return *record;
        }
    }
    return *group.front();
}

// The files of a process whitelist row, one map each; a record without file name, code and hash
// is left out.
QVariantList processesOf(const std::vector<const vesta::AuditInfo*>& group) {
    QVariantList processes;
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
    return processes;
}

}  // namespace

std::shared_ptr<VestaBridge::HandedPage> VestaBridge::handedPage(const QString& code) {
    const auto found = std::find_if(m_handedPages.begin(), m_handedPages.end(),
                                    [&code](const auto& page) { return page->code == code; });
    std::shared_ptr<HandedPage> page;
    if (found != m_handedPages.end()) {
        page = *found;
        m_handedPages.erase(found);
    } else {
        page = std::make_shared<HandedPage>();
        page->code = code;
    }
    m_handedPages.insert(m_handedPages.begin(), page);
    if (m_handedPages.size() > kHandedPagesKept) {
        m_handedPages.resize(kHandedPagesKept);
    }
    return page;
}

void VestaBridge::loadDomainList() {
    const LocalTimeBatch localTimes;
    vesta::UserAssets* const session = usableSession();
    if (session == nullptr) {
        emit domainListLoaded({});
        return;
    }
    const QVariantList list =
        handOut(m_handedDomains, *session, {vesta::ReadKind::Domains}, [&](const auto& handed) {
            const QVariantList& before = handed.value();
            QList<vesta::DomainInfo> domains = session->ListDomains();
            sortNewestFirst(
                domains, [](const vesta::DomainInfo& d) { return d.created_at; },
                [](const vesta::DomainInfo& d) -> const QString& { return d.domain_code; });
            ListRebuild rebuilt(before, domains.size());
            for (qsizetype at = 0; at < domains.size(); ++at) {
                QVariantMap map = domainToVariant(domains.at(at));
                if (at < before.size() && sameMap(before.at(at), map)) {
                    rebuilt.appendBefore(at);
                } else {
                    rebuilt.append(std::move(map));
                }
            }
            return Fresh<QVariantList>{rebuilt.take(), QString()};
        });
    emit domainListLoaded(list);
}

void VestaBridge::loadInstances(const QString& domainCode) {
    const LocalTimeBatch localTimes;
    const QString code = domainCode.trimmed();
    vesta::UserAssets* const session = usableSession();
    if (session == nullptr) {
        emit instancesLoaded(code, {});
        return;
    }
    // The creators are named by the domain's visible users too.
    const QVariantList list = handOut(
        handedPage(code)->instances, *session,
        {vesta::ReadKind::Instances, vesta::ReadKind::VisibleUser}, [&](const auto&) {
            QList<vesta::InstanceInfo> instances = session->ListInstances(code);
            sortNewestFirst(
                instances, [](const vesta::InstanceInfo& i) { return i.created_at; },
                [](const vesta::InstanceInfo& i) -> const QString& { return i.instance_code; });
            const UserNameMap names = buildUserNameMap(m_currentUserId, m_currentUserName,
                                                       m_visibleUserCache.value(code));
            QVariantList built;
            built.reserve(instances.size());
            for (const vesta::InstanceInfo& instance : std::as_const(instances)) {
                QVariantMap map = instanceToVariant(instance);
                map.insert(QStringLiteral("creatorUserName"),
                           displayNameForUser(names, instance.creator));
                built.append(map);
            }
            QString note = logRead([&] {
                return QStringLiteral("[VestaBridge] loadInstances domainCode=\"%1\" count=%2")
                    .arg(code, QString::number(built.size()));
            });
            return Fresh<QVariantList>{std::move(built), std::move(note)};
        });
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
    // Held here: other loads that run during the read's wait may drop it from the pages kept.
    const std::shared_ptr<HandedPage> page = handedPage(code);
    // The read asks the single sign-on for the creator's name and waits for it in a nested event
    // loop; it touches neither the session nor its database afterwards, and neither does the
    // rest of this call.
    callWaitingSession([&] {
        const QVariantMap summary =
            handOut(page->summary, *session, {vesta::ReadKind::DomainSummary}, [&](const auto&) {
                const std::optional<vesta::DomainInfo> found = session->DetailDomainInfo(code);
                // The domain's instances and requests name people by its visible users.
                page->instances.forget();
                page->audits[0].forget();
                page->audits[1].forget();
                Fresh<QVariantMap> fresh;
                if (found) {
                    fresh.note = logRawDomainSummary(code, *found);
                    m_visibleUserCache.insert(code, found->visible_users);
                    fresh.value = domainToVariant(*found);
                    fresh.value.insert(QStringLiteral("visibleUsers"),
                                       visibleUsersToVariant(found->visible_users));
                } else {
                    fresh.kept = false;
                    m_visibleUserCache.remove(code);
                    qWarning().noquote() << QStringLiteral(
                                                "[VestaBridge] loadDomainSummary DetailDomainInfo "
                                                "returned empty for domainCode=\"%1\"")
                                                .arg(code);
                }
                return fresh;
            });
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
    // The rows name people by the domain's visible users and instances by the domain's instances.
    const QVariantList list = handOut(
        handedPage(code)->audits[applyType - 1], *session,
        {vesta::ReadKind::Audits, vesta::ReadKind::Instances, vesta::ReadKind::VisibleUser},
        [&](const auto&) {
            const UserNameMap names = buildUserNameMap(m_currentUserId, m_currentUserName,
                                                       m_visibleUserCache.value(code));
            const QHash<QString, QString> instanceNames = instanceNamesOf(*session, code);
            QList<vesta::AuditInfo> records =
                session->ListAudits(code, static_cast<std::uint32_t>(applyType));
            sortNewestFirst(
                records, [](const vesta::AuditInfo& a) { return a.apply_time; },
                [](const vesta::AuditInfo& a) -> const QString& { return a.apply_code; });

            QVariantList built;
            const std::vector<AuditGroup> groups = groupAudits(records, applyType);
            built.reserve(static_cast<qsizetype>(groups.size()));
            for (const AuditGroup& group : groups) {
                const vesta::AuditInfo& shown = representativeOf(group);
                built.append(
                    auditToVariant(group, applyType, displayNameForUser(names, shown.applicant),
                                   instanceNames.value(shown.instance_code, shown.instance_code)));
            }
            QString note = logRead([&] {
                return QStringLiteral(
                           "[VestaBridge] loadAudits domainCode=\"%1\" applyType=%2 count=%3 "
                           "rows=%4")
                    .arg(code, QString::number(applyType), QString::number(built.size()),
                         QString::number(records.size()));
            });
            return Fresh<QVariantList>{std::move(built), std::move(note)};
        });
    emit auditsLoaded(code, applyType, list);
}

void VestaBridge::loadMessageList() {
    const LocalTimeBatch localTimes;
    vesta::UserAssets* const session = usableSession();
    if (session == nullptr) {
        emit messageListLoaded({});
        return;
    }
    const QVariantList list =
        handOut(m_handedMessages, *session, {vesta::ReadKind::Messages}, [&](const auto& handed) {
            const QVariantList& before = handed.value();
            const std::vector<MessageMark>& beforeMarks = handed.aside();
            const qsizetype known =
                static_cast<qsizetype>(beforeMarks.size()) == before.size() ? before.size() : 0;
            QList<vesta::MessageInfo> messages = session->ListMessages();
            const auto n = static_cast<std::size_t>(messages.size());
            vesta::MessageInfo* const records = messages.data();
            ListRebuild rebuilt(before, messages.size());
            std::vector<MessageMark> marks;
            marks.reserve(n);
            // The list before is walked alongside, by its marks: both are newest first and the
            // messages of one time in the order of their rows, so a message that did not change
            // stands at the walk's place, or a few places from it among those of its time. The
            // maps are made in the list's order, in which they are read and freed afterwards; each
            // new record's texts move into its map.
            qsizetype next = 0;      // in `before`: the first message not passed yet
            qsizetype runStart = 0;  // in `before`: the first message of the current time
            std::optional<quint64> runTime;
            for (const auto& [time, at] : newestFirstOrder(messages, messageTime)) {
                while (next < known && beforeMarks[static_cast<std::size_t>(next)].time > time) {
                    ++next;
                }
                if (runTime != time) {
                    runTime = time;
                    runStart = next;
                }
                qsizetype found = -1;
                for (qsizetype k = std::max(runStart, next - kSameTimeLookahead);
                     k < known && k < next + kSameTimeLookahead; ++k) {
                    const MessageMark& candidate = beforeMarks[static_cast<std::size_t>(k)];
                    if (candidate.time != time) {
                        break;
                    }
                    if (isMarkOf(candidate, records[at], time)) {
                        found = k;
                        break;
                    }
                }
                if (found >= 0) {
                    rebuilt.appendBefore(found);
                    next = std::max(next, found + 1);
                    // Views of the texts of the map kept, not of the record's equal ones.
                    marks.push_back(beforeMarks[static_cast<std::size_t>(found)]);
                } else {
                    marks.push_back(markOf(records[at], time));
                    rebuilt.append(messageToVariant(records[at]));
                }
            }
            QVariantList built = rebuilt.take();
            QString note = logRead([&] {
                return QStringLiteral("[VestaBridge] loadMessageList count=%1").arg(built.size());
            });
            return Fresh<QVariantList, std::vector<MessageMark>>{std::move(built), std::move(note),
                                                                 std::move(marks)};
        });
    emit messageListLoaded(list);
}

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
    static const QVariantMap keys = ViewRow::keySet(
        {QStringLiteral("createdAt"), QStringLiteral("creator"), QStringLiteral("creatorUserId"),
         QStringLiteral("creatorUserName"), QStringLiteral("description"),
         QStringLiteral("domainCode"), QStringLiteral("domainType"), QStringLiteral("isArchived"),
         QStringLiteral("isInactive"), QStringLiteral("name"), QStringLiteral("payer"),
         QStringLiteral("pubKey"), QStringLiteral("status"), QStringLiteral("updatedAt")});
    return ViewRow(keys)
        .set(u"createdAt", formatTimestamp(static_cast<quint64>(domain.created_at)))
        .set(u"creator", creatorName)
        .set(u"creatorUserId", creatorId)
        .set(u"creatorUserName", creatorName)
        .set(u"description", domain.description)
        .set(u"domainCode", domain.domain_code)
        .set(u"domainType", static_cast<quint32>(domain.domain_type))
        .set(u"isArchived", domain.is_archived != 0)
        .set(u"isInactive", domain.status == 0 || failedCreation)
        .set(u"name", domain.name)
        .set(u"payer", domain.pay_type == 2 ? QStringLiteral("使用者") : QStringLiteral("创建者"))
        .set(u"pubKey", domain.public_key)
        .set(u"status", status)
        .set(u"updatedAt", formatTimestamp(static_cast<quint64>(domain.updated_at)))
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

QVariantMap VestaBridge::messageToVariant(vesta::MessageInfo& message) {
    static const QVariantMap keys = ViewRow::keySet(
        {QStringLiteral("content"), QStringLiteral("createTime"), QStringLiteral("createdAt"),
         QStringLiteral("isRead"), QStringLiteral("message"), QStringLiteral("messageCode"),
         QStringLiteral("rawTime"), QStringLiteral("readStatus"), QStringLiteral("recipient"),
         QStringLiteral("type")});
    const quint64 time = static_cast<quint64>(messageTime(message));
    const QString timeText = formatTimestamp(time);
    const quint32 readStatus = static_cast<quint32>(message.read_status);
    return ViewRow(keys)
        .set(u"content", message.content)
        .set(u"createTime", timeText)
        .set(u"createdAt", timeText)
        .set(u"isRead", readStatus)
        .set(u"message", std::move(message.content))
        .set(u"messageCode", std::move(message.message_code))
        .set(u"rawTime", time)
        .set(u"readStatus", readStatus)
        .set(u"recipient", std::move(message.recipient))
        .set(u"type", static_cast<quint32>(message.type))
        .take();
}

QVariantMap VestaBridge::auditToVariant(const AuditGroup& group, int applyType,
                                        const QString& applicant, const QString& instanceName) {
    const vesta::AuditInfo& r = representativeOf(group);
    const QString applied = formatTimestamp(static_cast<quint64>(r.apply_time));
    const quint32 status = static_cast<quint32>(r.status);
    const bool processWhitelist = applyType == 1;
    const QVariantList processes = processWhitelist ? processesOf(group) : QVariantList();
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
        .add(QStringLiteral("instanceName"), instanceName);
    if (!processes.isEmpty()) {
        map.add(QStringLiteral("processes"), processes);
    }
    map.add(QStringLiteral("reason"), r.reason)
        .add(QStringLiteral("status"), auditStatusText(status))
        .add(QStringLiteral("statusCode"), status);
    return map.take();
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
    // Inside a load, the offset and the text are worked out here; what they cannot give (a time
    // the C library does not convert, a year outside 1 to 9999, a value beyond the date range) is
    // Qt's, as it is outside a load.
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

void vestaForgetHandedListsForTesting(VestaBridge& bridge) {
    bridge.forgetHandedLists();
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

QString VestaBridge::logRawDomainSummary(const QString& requestedCode,
                                         const vesta::DomainInfo& domain) {
    return logRead([&] {
        return QStringLiteral(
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
    });
}
