// The user session's histories: conversions between the SDK records and the database rows, and
// the five calls over the session database. Nothing here is trimmed or checked; the database
// keeps what the caller gives.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/Helpers.h"
#include "core/assets/UserAssetsImpl.h"
#include "core/db/DomainDb.h"
#include "core/db/HistoryRecordFunctions.h"
#include "core/runtime/Logger.h"

namespace vesta {

namespace {

// A negative id asks for a new row, as 0 does.
std::uint64_t RowId(std::int64_t id) {
    // For example 7 stays 7, while 0 and -1 both give 0. A plain cast would turn -1 into
    // 18446744073709551615, which would look like the id of an existing row.
    return id > 0 ? static_cast<std::uint64_t>(id) : 0;
}

// ToRow and FromRow are overloaded by record type and mirror each other field by field, so a field
// added to one must be added to the other or it is lost on the way.
db::EncryptRecord ToRow(const EncryptRecordInfo& record) {
    db::EncryptRecord row;
    row.id = RowId(record.id);
    row.domain_code = Utf8(record.domain_code);
    row.src_path = Utf8(record.src_path);
    row.dst_path = Utf8(record.dst_path);
    // A negative value wraps here and the cast in FromRow undoes it: -1 becomes
    // 18446744073709551615 and then -1 again.
    row.size = static_cast<std::uint64_t>(record.size);
    row.created_at = static_cast<std::uint64_t>(record.created_at);
    row.ok = record.ok ? 1 : 0;
    row.error = Utf8(record.error);
    return row;
}

EncryptRecordInfo FromRow(const db::EncryptRecord& row) {
    EncryptRecordInfo record;
    record.id = static_cast<std::int64_t>(row.id);
    record.domain_code = FromUtf8(row.domain_code);
    record.src_path = FromUtf8(row.src_path);
    record.dst_path = FromUtf8(row.dst_path);
    record.size = static_cast<std::int64_t>(row.size);
    record.created_at = static_cast<std::int64_t>(row.created_at);
    // Any value but 0 counts as success, though ToRow writes only 1 or 0.
    record.ok = row.ok != 0;
    record.error = FromUtf8(row.error);
    return record;
}

db::TransferRecord ToRow(const TransferRecordInfo& record) {
    db::TransferRecord row;
    row.id = RowId(record.id);
    row.transfer_id = Utf8(record.transfer_id);
    // Direction and status go through 32 unsigned bits without a range check, so an unknown value
    // is kept and comes back as the same int.
    row.direction = static_cast<std::uint32_t>(record.direction);
    row.file_path = Utf8(record.file_path);
    row.file_name = Utf8(record.file_name);
    row.size = static_cast<std::uint64_t>(record.size);
    row.bytes = static_cast<std::uint64_t>(record.bytes);
    row.room_code = Utf8(record.room_code);
    row.domain_code = Utf8(record.domain_code);
    row.instance_code = Utf8(record.instance_code);
    row.started_at = static_cast<std::uint64_t>(record.started_at);
    row.finished_at = static_cast<std::uint64_t>(record.finished_at);
    row.status = static_cast<std::uint32_t>(record.status);
    row.error = Utf8(record.error);
    return row;
}

TransferRecordInfo FromRow(const db::TransferRecord& row) {
    TransferRecordInfo record;
    record.id = static_cast<std::int64_t>(row.id);
    record.transfer_id = FromUtf8(row.transfer_id);
    record.direction = static_cast<int>(row.direction);
    record.file_path = FromUtf8(row.file_path);
    record.file_name = FromUtf8(row.file_name);
    record.size = static_cast<std::int64_t>(row.size);
    record.bytes = static_cast<std::int64_t>(row.bytes);
    record.room_code = FromUtf8(row.room_code);
    record.domain_code = FromUtf8(row.domain_code);
    record.instance_code = FromUtf8(row.instance_code);
    record.started_at = static_cast<std::int64_t>(row.started_at);
    record.finished_at = static_cast<std::int64_t>(row.finished_at);
    record.status = static_cast<int>(row.status);
    record.error = FromUtf8(row.error);
    return record;
}

// The session database, or null when the session has none (the services then fail with
// kDbNotInitialized).
db::Database* SessionDatabase(db::DomainDb* domain_db) {
    // Shutdown sets domain_db_ back to null, so a history call made afterwards ends in a logged
    // failure instead of reaching a deleted database.
    return domain_db != nullptr ? domain_db->Database() : nullptr;
}

// What one history call over the session database returned, or none when it failed: every
// failure leaves a notice, which is logged as "<operation> failed.", and no success does.
template <class Call>
auto Logged(const char* operation, Call call) -> std::optional<decltype(call(nullptr))> {
    Notification notice;
    auto result = call(&notice);
    // The notice decides, not the result: a false returned without a notice is passed on unlogged,
    // while a result that comes with a notice is discarded, even if rows were already read.
    if (notice.Code() != Notification::kEmptyNotification) {
        LogNotification(QString::fromLatin1(operation) + QStringLiteral(" failed."), notice);
        return std::nullopt;
    }
    return result;
}

// The rows a read returned as records, in their order; none after a failed read.
template <class Row>
auto Records(const std::optional<std::vector<Row>>& rows) {
    // The element type follows from the FromRow overload for Row. The overloads have to be
    // declared above this template: the row types live in db, so argument-dependent lookup does
    // not search this namespace for them.
    QList<decltype(FromRow(std::declval<const Row&>()))> records;
    if (rows) {
        records.reserve(static_cast<qsizetype>(rows->size()));
        for (const Row& row : *rows) {
            records.append(FromRow(row));
        }
    }
    return records;
}

}  // namespace

bool UserAssetsImpl::AddEncryptRecord(const EncryptRecordInfo& record) {
    // The closure may capture by reference because Logged runs it before returning. Both a failed
    // call and a false result reach the caller as false.
    return Logged("AddEncryptRecord",
                  [&](Notification* notice) {
                      return db::SaveEncryptRecord(SessionDatabase(domain_db_), ToRow(record),
                                                   notice);
                  })
        .value_or(false);
}

QList<EncryptRecordInfo> UserAssetsImpl::ListEncryptRecords(const QString& domain_code,
                                                            int limit) const {
    // The limit and the domain code are handed on as they are, so what a zero or negative limit
    // means is decided by the database function.
    return Records(Logged("ListEncryptRecords", [&](Notification* notice) {
        return db::ReadEncryptRecords(SessionDatabase(domain_db_), domain_code, limit, notice);
    }));
}

bool UserAssetsImpl::UpsertTransferRecord(const TransferRecordInfo& record) {
    return Logged("UpsertTransferRecord",
                  [&](Notification* notice) {
                      // ToRow has already turned a zero or negative id into 0, which asks for a
                      // new row; a positive id is passed on unchanged.
                      return db::UpsertTransferRecord(SessionDatabase(domain_db_), ToRow(record),
                                                      notice);
                  })
        .value_or(false);
}

bool UserAssetsImpl::DeleteTransferRecord(std::int64_t id) {
    return Logged("DeleteTransferRecord",
                  [&](Notification* notice) {
                      // The id goes down signed and without RowId, so 0 and negative ids are left
                      // for the database function to judge.
                      return db::DeleteTransferRecord(SessionDatabase(domain_db_), id, notice);
                  })
        .value_or(false);
}

QList<TransferRecordInfo> UserAssetsImpl::ListTransferRecords(int limit) const {
    // A failed read gives an empty optional, which Records turns into an empty list.
    return Records(Logged("ListTransferRecords", [&](Notification* notice) {
        return db::ReadTransferRecords(SessionDatabase(domain_db_), limit, notice);
    }));
}

}  // namespace vesta
