/*
 * Saves, lists and deletes rows of two history tables through the given Database, turning failures
 * into Notification codes. Transfers share one lookup helper: an upsert takes from it the id to
 * write under, and a delete uses it to tell a missing row from a failed query. Both list reads
 * pass their count through the same row limit. No transaction is opened here, so the table can
 * change between a lookup and the write that follows it.
 */
#include "core/db/HistoryRecordFunctions.h"

namespace vesta::db {

namespace {

// Keeps a list query bounded whatever the caller passes: -5 gives 100, 250 stays 250 and 1001
// gives 1000.
std::int64_t RowLimit(int count) {
    if (count <= 0) {
        return 100;
    }
    return count > 1000 ? 1000 : count;
}

// The result tells whether the query ran, and `found` whether it matched, so a missing row is true
// with `found` false. `out` may be null when only existence matters, and it stays unchanged when
// nothing matches.
bool FindTransferRecord(Database* database, const Condition& condition, bool* found,
                        TransferRecord* out) {
    *found = false;
    auto rows = database->GetAllObjects<TransferRecord>(kTransferRecordTable, condition, {}, 1);
    if (!rows) {
        return false;
    }
    if (!rows->empty()) {
        *found = true;
        if (out != nullptr) {
            *out = std::move(rows->front());
        }
    }
    return true;
}

}  // namespace

bool SaveEncryptRecord(Database* database, const EncryptRecord& record, Notification* notice) {
    if (database == nullptr) {
        Fail(notice, Notification::kDbNotInitialized);
        return false;
    }
    // With id 0 the field list leaves the id column out, so 0 is never written as a key.
    const bool ok = record.id == 0 ? database->InsertOrReplaceObject(record, kEncryptRecordTable,
                                                                     EncryptRecordFieldsWithoutId())
                                   : database->InsertOrReplaceObject(record, kEncryptRecordTable);
    if (!ok) {
        Fail(notice, Notification::kSaveEncryptRecordFailed);
    }
    return ok;
}

std::vector<EncryptRecord> ReadEncryptRecords(Database* database, const QString& domain_code,
                                              int count, Notification* notice) {
    if (database == nullptr) {
        Fail(notice, Notification::kDbNotInitialized);
        return {};
    }
    // Trimming comes before the emptiness test, so a code of spaces alone also gets the unfiltered
    // condition.
    const QString code = domain_code.trimmed();
    const Condition where =
        code.isEmpty() ? Condition()
                       : Condition::Equal(column::kDomainCode, code.toUtf8().toStdString());
    auto rows = database->GetAllObjects<EncryptRecord>(kEncryptRecordTable, where,
                                                       {{"created_at", true}}, RowLimit(count));
    if (!rows) {
        Fail(notice, Notification::kLoadEncryptRecordFailed);
        return {};
    }
    // `*rows` is an lvalue, so without the move the whole list would be copied.
    return std::move(*rows);
}

bool UpsertTransferRecord(Database* database, const TransferRecord& record, Notification* notice) {
    if (database == nullptr) {
        Fail(notice, Notification::kDbNotInitialized);
        return false;
    }
    // The id found below goes into a copy. With id 0 and a transfer id already stored under row 7,
    // the copy gets id 7 and that row is rewritten, while the caller's record keeps id 0.
    TransferRecord copy = record;
    if (copy.id == 0 && !copy.transfer_id.empty()) {
        bool found = false;
        TransferRecord stored;
        // A failed lookup is not reported: the record is then written as a new row.
        if (FindTransferRecord(database, Condition::Equal(column::kTransferId, copy.transfer_id),
                               &found, &stored) &&
            found) {
            copy.id = stored.id;
        }
    }
    const bool ok = copy.id != 0 ? database->InsertOrReplaceObject(copy, kTransferRecordTable)
                                 : database->InsertOrReplaceObject(copy, kTransferRecordTable,
                                                                   TransferRecordFieldsWithoutId());
    if (!ok) {
        Fail(notice, Notification::kSaveTransferRecordFailed);
    }
    return ok;
}

std::vector<TransferRecord> ReadTransferRecords(Database* database, int count,
                                                Notification* notice) {
    if (database == nullptr) {
        Fail(notice, Notification::kDbNotInitialized);
        return {};
    }
    auto rows = database->GetAllObjects<TransferRecord>(kTransferRecordTable, {},
                                                        {{"started_at", true}}, RowLimit(count));
    if (!rows) {
        Fail(notice, Notification::kLoadTransferRecordFailed);
        return {};
    }
    return std::move(*rows);
}

bool DeleteTransferRecord(Database* database, long long id, Notification* notice) {
    if (database == nullptr) {
        Fail(notice, Notification::kDbNotInitialized);
        return false;
    }
    // The lookup and the delete share this condition, so the row checked is the row removed.
    const Condition where = Condition::Equal(column::kId, static_cast<std::int64_t>(id));
    bool found = false;
    // The lookup comes first because it is what lets a missing id be reported as not found, apart
    // from a failed query.
    if (!FindTransferRecord(database, where, &found, nullptr)) {
        Fail(notice, Notification::kLoadTransferRecordFailed);
        return false;
    }
    if (!found) {
        return Fail(notice, Notification::kTransferRecordNotFound,
                    {{"id", QVariant::fromValue<qint64>(id)}});
    }
    if (!database->DeleteObjects(kTransferRecordTable, where)) {
        Fail(notice, Notification::kDeleteTransferRecordFailed);
        return false;
    }
    return true;
}

}  // namespace vesta::db
