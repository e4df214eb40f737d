// The user session's reads of the local database: domains with their visible users, one visible
// user, instances, audits expanded per file, and messages. Each call reads on the session thread
// through the cached-read class of its endpoint (its local side only; nothing is sent), maps the
// rows to the SDK records and keeps nothing. Only DetailDomainInfo talks to the network: it asks
// the single sign-on for the creator's name and waits for it. Beside them, the stamp of each kind
// of read (ReadStamp), from the tables these reads take their rows from.

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <algorithm>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/Helpers.h"
#include "common/JsonFields.h"
#include "core/api/http/CachedReads.h"
#include "core/api/secrets/UserLookup.h"
#include "core/assets/UserAssetsImpl.h"
#include "core/db/DomainDb.h"
#include "core/db/DomainRecordFunctions.h"
#include "core/db/DomainRecords.h"
#include "core/db/UserConfig.h"
#include "core/storage/InstanceApply.h"

namespace vesta {

namespace {

// The longest DetailDomainInfo waits for the creator's name.
constexpr int kCreatorLookupTimeoutMs = 3000;

using CreatorLookup = std::function<std::optional<UserLookupInfo>(const QString& user_id)>;

VisibleUserInfo ToVisibleUserInfo(const db::VisibleUser& row) {
    VisibleUserInfo user;
    user.account = FromUtf8(row.account).trimmed();
    user.auth_user_id = FromUtf8(row.auth_user_id).trimmed();
    user.auth_user_name = FromUtf8(row.auth_user_name).trimmed();
    user.display_name = user.account.isEmpty() ? user.auth_user_name : user.account;
    return user;
}

// A domain row as a record: the visible users read with one query of this domain's rows (a failed
// read leaves the list empty); the creator's names from `lookup` when it is given and answers,
// else `fallback_name` when that is not empty, else the creator id. Nothing touches `database`
// after `lookup` has run.
DomainInfo ToDomainInfo(db::Database* database, const db::Domain& row, const QString& fallback_name,
                        const CreatorLookup& lookup) {
    DomainInfo info;
    info.domain_code = FromUtf8(row.domain_code);
    info.name = FromUtf8(row.name);
    info.public_key = FromUtf8(row.public_key);
    info.private_key = FromUtf8(row.private_key);
    info.description = FromUtf8(row.description);
    info.pay_type = PayTypeFromPayer(row.payer);
    info.domain_type = static_cast<int>(row.domain_type);
    info.status = static_cast<int>(row.status);
    info.sync_status = static_cast<int>(row.sync_status);
    info.is_archived = static_cast<int>(row.is_archived);
    info.created_at = static_cast<std::int64_t>(row.created_at);
    info.updated_at = static_cast<std::int64_t>(row.updated_at);
    if (const auto users = db::ReadVisibleUsersByDomain(database, info.domain_code, nullptr)) {
        info.visible_users.reserve(static_cast<qsizetype>(users->size()));
        for (const db::VisibleUser& user : *users) {
            info.visible_users.append(ToVisibleUserInfo(user));
        }
    }

    // The look-up comes last: its nested event loop may run a Shutdown that closes the database.
    info.creator = FromUtf8(row.creator);
    std::optional<UserLookupInfo> found;
    if (lookup && !info.creator.isEmpty()) {
        found = lookup(info.creator);
    }
    if (found) {
        info.creator = found->id;
        info.creator_name = found->name;
        info.creator_display_name = found->display_name;
    } else {
        info.creator_name = fallback_name.isEmpty() ? info.creator : fallback_name;
        info.creator_display_name = info.creator_name;
    }

    return info;
}

InstanceInfo ToInstanceInfo(const db::Instance& row) {
    InstanceInfo info;
    info.instance_code = FromUtf8(row.instance_code);
    info.domain_code = FromUtf8(row.domain_code);
    info.name = FromUtf8(row.name);
    info.volumn_id = FromUtf8(row.volumn_id);
    info.volumn_size = static_cast<std::int64_t>(row.volumn_size);
    info.disk_partition = FromUtf8(row.disk_partition);
    info.creator = FromUtf8(row.creator);
    info.status = static_cast<int>(row.status);
    info.sync_status = static_cast<int>(row.sync_status);
    info.created_at = static_cast<std::int64_t>(row.created_at);
    info.expire_at = static_cast<std::int64_t>(row.expire_at);
    info.acl_files = instance_apply::ParseAclFiles(FromUtf8(row.acl));
    info.keelson_domain_id = instance_apply::ParseKeelsonDomainId(FromUtf8(row.extra));
    info.total_run_time = 0;  // not stored
    return info;
}

bool IsMasterFile(const QJsonObject& file) {
    return ParseIntValue(file.value(QLatin1StringView("is_master"))) == 1;
}

// One file object of an audit row as a record. The file's own decision ("status", else
// "is_approved", negative read as 0) wins over the row's status.
AuditInfo ToAuditInfo(const db::Audit& row, const QJsonObject& file) {
    AuditInfo info;
    info.apply_code = FromUtf8(row.apply_code);
    info.applicant = FromUtf8(row.applicant);
    info.instance_code = FromUtf8(row.instance_code);
    info.apply_time = static_cast<std::int64_t>(row.apply_time);
    info.reason = FromUtf8(row.reason);
    info.file_code = file.value(QLatin1StringView("file_code")).toString();
    info.file_name = file.value(QLatin1StringView("file_name")).toString();
    info.file_hash = file.value(QLatin1StringView("file_hash")).toString();
    info.file_size = ParseUInt64Value(file.value(QLatin1StringView("file_size"))).value_or(0);
    info.is_master = IsMasterFile(file);
    std::optional<int> status = ParseIntValue(file.value(QLatin1StringView("status")));
    if (!status) {
        status = ParseIntValue(file.value(QLatin1StringView("is_approved")));
    }
    info.status = status ? (*status < 0 ? 0 : *status) : static_cast<int>(row.status);
    info.expire_time = static_cast<std::int64_t>(
        ParseUInt64Value(file.value(QLatin1StringView("expire_time"))).value_or(0));
    return info;
}

// Appends one record per file of the row: for a process whitelist (type 1) the master files
// first, then the others, each group in list order; for an export (type 2) list order. Rows of
// another type, and rows whose list is not a JSON array, give nothing.
void AppendAuditFiles(const db::Audit& row, QList<AuditInfo>* out) {
    if (row.apply_type != 1 && row.apply_type != 2) {
        return;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(
        QByteArray::fromRawData(row.file_paths.data(),
                                static_cast<qsizetype>(row.file_paths.size())),
        &error);
    if (error.error != QJsonParseError::NoError || !document.isArray()) {
        return;
    }
    const QJsonArray files = document.array();
    if (row.apply_type == 2) {
        for (const QJsonValue& file : files) {
            out->append(ToAuditInfo(row, file.toObject()));
        }
        return;
    }
    for (const QJsonValue& file : files) {
        if (IsMasterFile(file.toObject())) {
            out->append(ToAuditInfo(row, file.toObject()));
        }
    }
    for (const QJsonValue& file : files) {
        if (!IsMasterFile(file.toObject())) {
            out->append(ToAuditInfo(row, file.toObject()));
        }
    }
}

// The text of a column whose rows mostly repeat one value (the recipient of a user's messages is
// that user): converted when it differs from the row before, else the previous text shared.
class RepeatedText {
public:
    const QString& operator()(const std::string& utf8) {
        if (!converted_ || utf8 != utf8_) {
            utf8_ = utf8;
            text_ = FromUtf8(utf8);
            converted_ = true;
        }
        return text_;
    }

private:
    bool converted_ = false;
    std::string utf8_;
    QString text_;
};

// Fills `info`, a new record in place in its list.
void ReadMessageInfo(const db::Message& row, RepeatedText& recipient, MessageInfo& info) {
    info.recipient = recipient(row.recipient);
    info.message_code = FromUtf8(row.message_code);
    info.content = FromUtf8(row.content);
    info.type = static_cast<int>(row.type);
    info.time = static_cast<std::int64_t>(row.time);
    info.read_status = static_cast<int>(row.read_status);
    info.created_at = static_cast<std::int64_t>(row.created_at);
}

// The tables each kind of read takes its rows from, for ReadStamp: the domain list and a domain's
// summary read the domain rows with their visible users (ToDomainInfo), the other reads one table
// each, through their cached-read classes (core/api/http/CachedReads.cpp).
std::span<const char* const> TablesRead(ReadKind kind) {
    static constexpr const char* kDomains[] = {db::kDomainTable, db::kVisibleUserTable};
    static constexpr const char* kVisibleUsers[] = {db::kVisibleUserTable};
    static constexpr const char* kInstances[] = {db::kInstanceTable};
    static constexpr const char* kAudits[] = {db::kAuditTable};
    static constexpr const char* kMessages[] = {db::kMessageTable};
    switch (kind) {
        case ReadKind::Domains:
        case ReadKind::DomainSummary:
            return kDomains;
        case ReadKind::VisibleUser:
            return kVisibleUsers;
        case ReadKind::Instances:
            return kInstances;
        case ReadKind::Audits:
            return kAudits;
        case ReadKind::Messages:
            return kMessages;
    }
    return {};
}

// The session database; null when the session has none (the reads then give empty results).
db::Database* ReadDatabase(db::DomainDb* domain_db) {
    return domain_db != nullptr ? domain_db->Database() : nullptr;
}

}  // namespace

QList<DomainInfo> UserAssetsImpl::ListDomains() const {
    db::Database* database = ReadDatabase(domain_db_);
    if (database == nullptr) {
        return {};
    }
    UserConfig config(context_, database);
    DomainListApi api(database, &config, context_.server_url);
    QList<DomainInfo> domains;
    // The domains and their visible users as of one moment, although the engine thread may write
    // meanwhile; one read transaction also spares each of the per-domain queries its own start.
    database->RunReadSnapshot([&] {
        const std::vector<db::Domain> rows = api.ReadFromDb();
        domains.reserve(static_cast<qsizetype>(rows.size()));
        for (const db::Domain& row : rows) {
            domains.append(ToDomainInfo(database, row, QString(), nullptr));
        }
    });
    return domains;
}

std::optional<DomainInfo> UserAssetsImpl::DetailDomainInfo(const QString& domain_code) const {
    db::Database* database = ReadDatabase(domain_db_);
    if (database == nullptr) {
        return std::nullopt;
    }
    UserConfig config(context_, database);
    DomainDetailApi api(database, &config, context_.server_url);
    const std::optional<db::Domain> row = api.ReadFromDb(domain_code);
    if (!row) {
        return std::nullopt;
    }
    // The signed-in user's name stands in only for a domain that user created; for anyone
    // else's domain a failed look-up shows the creator's id, not a wrong person's name.
    const bool own_domain = !context_.user_id.trimmed().isEmpty() &&
                            FromUtf8(row->creator).trimmed() == context_.user_id.trimmed();
    const QString access_token = context_.access_token;
    return ToDomainInfo(database, *row, own_domain ? context_.user_name : QString(),
                        [&access_token](const QString& creator) {
                            return LookupUserSync(creator, access_token, kCreatorLookupTimeoutMs);
                        });
}

std::optional<VisibleUserInfo> UserAssetsImpl::DetailVisibleUserInfo(
    const QString& auth_user_id) const {
    db::Database* database = ReadDatabase(domain_db_);
    if (database == nullptr) {
        return std::nullopt;
    }
    UserConfig config(context_, database);
    UserDetailApi api(database, &config, context_.server_url);
    const std::optional<db::VisibleUser> row = api.ReadFromDb(auth_user_id);
    if (!row) {
        return std::nullopt;
    }
    return ToVisibleUserInfo(*row);
}

QList<InstanceInfo> UserAssetsImpl::ListInstances(const QString& domain_code) const {
    db::Database* database = ReadDatabase(domain_db_);
    if (database == nullptr) {
        return {};
    }
    UserConfig config(context_, database);
    InstanceListApi api(database, &config, context_.server_url);
    const std::vector<db::Instance> rows = api.ReadFromDb(domain_code);
    QList<InstanceInfo> instances;
    instances.reserve(static_cast<qsizetype>(rows.size()));
    for (const db::Instance& row : rows) {
        instances.append(ToInstanceInfo(row));
    }
    return instances;
}

std::optional<InstanceInfo> UserAssetsImpl::DetailInstance(const QString& instance_code) const {
    db::Database* database = ReadDatabase(domain_db_);
    if (database == nullptr) {
        return std::nullopt;
    }
    UserConfig config(context_, database);
    InstanceDetailApi api(database, &config, context_.server_url);
    const std::optional<db::Instance> row = api.ReadFromDb(instance_code.trimmed());
    if (!row) {
        return std::nullopt;
    }
    return ToInstanceInfo(*row);
}

QList<AuditInfo> UserAssetsImpl::ListAudits(const QString& domain_code,
                                            std::uint32_t apply_type) const {
    db::Database* database = ReadDatabase(domain_db_);
    if (database == nullptr || (apply_type != 1 && apply_type != 2)) {
        return {};
    }
    UserConfig config(context_, database);
    AuditListApi api(database, &config, context_.server_url);
    const std::vector<db::Audit> rows = api.ReadFromDb(domain_code, apply_type);
    QList<AuditInfo> audits;
    for (const db::Audit& row : rows) {
        AppendAuditFiles(row, &audits);
    }
    return audits;
}

QList<MessageInfo> UserAssetsImpl::ListMessages() const {
    db::Database* database = ReadDatabase(domain_db_);
    if (database == nullptr) {
        return {};
    }
    UserConfig config(context_, database);
    MessageListApi api(database, &config, context_.server_url);
    // Row by row: no list of database records beside the one returned.
    QList<MessageInfo> messages;
    RepeatedText recipient;
    const bool read = api.ReadFromDb([&messages, &recipient](const db::Message& row) {
        ReadMessageInfo(row, recipient, messages.emplaceBack());
    });
    return read ? messages : QList<MessageInfo>();
}

std::uint64_t UserAssetsImpl::ReadStamp(std::initializer_list<ReadKind> kinds) const {
    db::Database* database = ReadDatabase(domain_db_);
    if (database == nullptr) {
        return 0;
    }
    std::uint64_t latest = 0;
    for (const ReadKind kind : kinds) {
        for (const char* table : TablesRead(kind)) {
            latest = std::max(latest, database->TableChangeStamp(table));
        }
    }
    return latest;
}

}  // namespace vesta
