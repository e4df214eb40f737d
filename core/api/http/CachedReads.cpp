/*
 * Looks up audits, instances, domains, messages and visible users in the user's local database,
 * and for some of them can also post the matching server request. Each class gives DbCachedApi its
 * endpoint path and turns its arguments into a condition for the shared templates, or calls a db
 * record function where one exists. The local and the remote path do not meet here: a reply is not
 * written to the database, so a later ReadFromDb still shows what was stored by other means. A
 * null database is caught before any query and reads as "nothing found".
 */
#include "core/api/http/CachedReads.h"

#include <QJsonObject>
#include <algorithm>

#include "common/Helpers.h"
#include "core/audit/AuditFileList.h"
#include "core/db/Database.h"
#include "core/db/DomainRecordFunctions.h"

namespace vesta {
namespace {

// Every row of `table` matching `where`, ascending by id; empty when there is no database or the
// statement fails. SQLite orders the ids as signed, and an unsigned id from 2^63 up is stored as a
// negative one, so such rows come first: they are moved behind the others (their own order kept).
template <class T>
std::vector<T> ReadList(db::Database* database, const char* table, const db::Condition& where) {
    if (database == nullptr) {
        return {};
    }
    std::optional<std::vector<T>> rows =
        database->GetAllObjects<T>(table, where, db::OrderBy{{db::column::kId}});
    // A failed statement and a statement without matches look the same from here on: callers get
    // an empty list for both.
    if (!rows) {
        return {};
    }
    // Works only because the query sorted by id: the rows that are negative as signed numbers then
    // stand together at the front, so the first non-negative one marks the border.
    const auto first_low = std::find_if(rows->begin(), rows->end(), [](const T& row) {
        return static_cast<std::int64_t>(row.id) >= 0;
    });
    // Stored ids -3, -1, 5, 9 become 5, 9, -3, -1, which is ascending when read as unsigned, since
    // -3 is 2^64-3 and -1 is 2^64-1. With no negative id, or with nothing else, the border is an
    // end of the list and the order stays as it is.
    std::rotate(rows->begin(), first_low, rows->end());
    // The optional is not itself the return value, so without the move the whole vector would be
    // copied.
    return std::move(*rows);
}

// The rows ReadList gives, in its order, each handed to `visit` in a record the next row reuses.
// Ids from 2^63 up come first from SQLite: those few rows are kept aside and visited last.
template <class T>
bool VisitList(db::Database* database, const char* table, const db::Condition& where,
               const std::function<void(const T&)>& visit) {
    if (database == nullptr) {
        return true;
    }
    // Holds copies only of the rows with high ids, so memory stays small however long the table
    // is, as long as such ids are rare.
    std::vector<T> high;
    const bool read = database->ForEachObject<T>(table, where, db::OrderBy{{db::column::kId}},
                                                 [&high, &visit](const T& row) {
                                                     if (static_cast<std::int64_t>(row.id) < 0) {
                                                         // Must be a copy: the record behind the reference is
                                                         // overwritten by the next row.
                                                         high.push_back(row);
                                                     } else {
                                                         visit(row);
                                                     }
                                                 });
    // Runs even when the read failed, so rows set aside before the failure are still visited; the
    // false result tells the caller that the sequence may be incomplete.
    for (const T& row : high) {
        visit(row);
    }
    return read;
}

// The first row of `table` matching `where`.
template <class T>
std::optional<T> ReadFirst(db::Database* database, const char* table, const db::Condition& where) {
    if (database == nullptr) {
        return std::nullopt;
    }
    // Loads every match and keeps one, and passes no order, so it suits conditions that are
    // expected to match a single row. With several matches, the caller must not depend on which
    // one comes back.
    std::optional<std::vector<T>> rows = database->GetAllObjects<T>(table, where);
    if (!rows || rows->empty()) {
        return std::nullopt;
    }
    return std::move(rows->front());
}

}  // namespace

bool AuditFileListContainsFileCode(const std::string& file_paths, const QString& file_code) {
    // Index 0 is a hit as well, hence the comparison with >= 0; a negative index means that no
    // entry matched.
    return audit::FindAuditFileIndex(audit::ParseAuditFileList(file_paths), file_code) >= 0;
}

// AuditDetailApi ---------------------------------------------------------------------------------

AuditDetailApi::AuditDetailApi(db::Database* database, UserConfigInterface* config,
                               const QString& server_url, QObject* parent)
    : DbCachedApi(database, config, server_url, QStringLiteral("/api/instanceApply/detail"),
                  parent) {}

// The query goes by apply code alone, and the file code is tested on the row it finds. An audit
// that exists but does not list the file is therefore reported just like a missing one.
std::optional<db::Audit> AuditDetailApi::ReadFromDb(const QString& apply_code,
                                                    const QString& file_code) {
    std::optional<db::Audit> audit = ReadFirst<db::Audit>(
        DomainDatabase(), db::kAuditTable,
        db::Condition::Equal(db::column::kApplyCode, Utf8(apply_code.trimmed())));
    // The order of the two tests matters: the file list may be read only once the audit is known
    // to be there.
    if (!audit || !AuditFileListContainsFileCode(audit->file_paths, file_code)) {
        return std::nullopt;
    }
    return audit;
}

void AuditDetailApi::ReadFromRemote(const QString& apply_code, const QString& file_code) {
    // The qualified name calls the base function directly, without virtual dispatch, so an
    // override of the payload version in a subclass would not be reached from here.
    DbCachedApi::ReadFromRemote(QJsonObject{{QStringLiteral("applyCode"), apply_code.trimmed()},
                                            {QStringLiteral("fileCode"), file_code.trimmed()}});
}

// AuditListApi -----------------------------------------------------------------------------------

AuditListApi::AuditListApi(db::Database* database, UserConfigInterface* config,
                           const QString& server_url, QObject* parent)
    : DbCachedApi(database, config, server_url, QStringLiteral("/api/instanceApply/listAudit"),
                  parent) {}

std::vector<db::Audit> AuditListApi::ReadFromDb(const QString& domain_code, unsigned apply_type) {
    // Other types are turned away before the database is touched. A new apply type has to be added
    // here, or its audits stay invisible to callers.
    if (apply_type != 1 && apply_type != 2) {
        return {};
    }
    return ReadList<db::Audit>(
        DomainDatabase(), db::kAuditTable,
        db::Condition::Equal(db::column::kDomainCode, Utf8(domain_code.trimmed())) &&
            db::Condition::Equal(db::column::kApplyType, apply_type));
}

// InstanceDetailApi ------------------------------------------------------------------------------

InstanceDetailApi::InstanceDetailApi(db::Database* database, UserConfigInterface* config,
                                     const QString& server_url, QObject* parent)
    : DbCachedApi(database, config, server_url, QStringLiteral("/api/instance/detail"), parent) {}

std::optional<db::Instance> InstanceDetailApi::ReadFromDb(const QString& instance_code) {
    return ReadFirst<db::Instance>(
        DomainDatabase(), db::kInstanceTable,
        db::Condition::Equal(db::column::kInstanceCode, Utf8(instance_code)));
}

void InstanceDetailApi::ReadFromRemote(const QString& instance_code) {
    DbCachedApi::ReadFromRemote(
        QJsonObject{{QStringLiteral("instanceCode"), instance_code.trimmed()}});
}

// InstanceListApi --------------------------------------------------------------------------------

InstanceListApi::InstanceListApi(db::Database* database, UserConfigInterface* config,
                                 const QString& server_url, QObject* parent)
    : DbCachedApi(database, config, server_url, QStringLiteral("/api/instance/list"), parent) {}

std::vector<db::Instance> InstanceListApi::ReadFromDb(const QString& domain_code) {
    return ReadList<db::Instance>(
        DomainDatabase(), db::kInstanceTable,
        db::Condition::Equal(db::column::kDomainCode, Utf8(domain_code.trimmed())));
}

// DomainDetailApi --------------------------------------------------------------------------------

DomainDetailApi::DomainDetailApi(db::Database* database, UserConfigInterface* config,
                                 const QString& server_url, QObject* parent)
    : DbCachedApi(database, config, server_url, QStringLiteral("/api/domain/detail"), parent) {}

std::optional<db::Domain> DomainDetailApi::ReadFromDb(const QString& domain_code) {
    // This read does not pass through the templates above, so it needs its own null check.
    if (DomainDatabase() == nullptr) {
        return std::nullopt;
    }
    return db::ReadDomainByCode(DomainDatabase(), domain_code.trimmed(), nullptr);
}

void DomainDetailApi::ReadFromRemote(const QString& domain_code) {
    DbCachedApi::ReadFromRemote(QJsonObject{{QStringLiteral("domainCode"), domain_code.trimmed()}});
}

// DomainListApi ----------------------------------------------------------------------------------

DomainListApi::DomainListApi(db::Database* database, UserConfigInterface* config,
                             const QString& server_url, QObject* parent)
    : DbCachedApi(database, config, server_url, QStringLiteral("/api/domain/list"), parent) {}

std::vector<db::Domain> DomainListApi::ReadFromDb() {
    // A default Condition restricts nothing, so the whole table is returned.
    return ReadList<db::Domain>(DomainDatabase(), db::kDomainTable, db::Condition());
}

// MessageListApi ---------------------------------------------------------------------------------

MessageListApi::MessageListApi(db::Database* database, UserConfigInterface* config,
                               const QString& server_url, QObject* parent)
    : DbCachedApi(database, config, server_url, QStringLiteral("/api/message/list"), parent) {}

std::vector<db::Message> MessageListApi::ReadFromDb() {
    // Keeps all messages in memory at once; for a large table the overload with a callback holds
    // one record at a time plus the few set aside.
    return ReadList<db::Message>(DomainDatabase(), db::kMessageTable, db::Condition());
}

bool MessageListApi::ReadFromDb(const std::function<void(const db::Message&)>& row) {
    return VisitList<db::Message>(DomainDatabase(), db::kMessageTable, db::Condition(), row);
}

// UserDetailApi ----------------------------------------------------------------------------------

UserDetailApi::UserDetailApi(db::Database* database, UserConfigInterface* config,
                             const QString& server_url, QObject* parent)
    : DbCachedApi(database, config, server_url, QStringLiteral("/api/visible_user/detail"),
                  parent) {}

std::optional<db::VisibleUser> UserDetailApi::ReadFromDb(const QString& auth_user_id) {
    // As in DomainDetailApi, the record function is called directly, so the null check has to
    // happen here.
    if (DomainDatabase() == nullptr) {
        return std::nullopt;
    }
    return db::ReadVisibleUserByAuthUserId(DomainDatabase(), auth_user_id.trimmed(), nullptr);
}

}  // namespace vesta
