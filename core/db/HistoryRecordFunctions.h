#pragma once
// The console's own history: file sealing work (`encrypt_record`) and peer-to-peer transfers
// (`transfer_record`).
// Conventions: the database comes first (null: not open, kDbNotInitialized; lists then empty); the
// notice
//   comes last, may be null, and is replaced only on failure. List counts: 0 or less gives 100,
//   above 1000 gives 1000. Nothing is logged.
// Threading: no state, no locks; the caller's thread and connection.

#include <QString>
#include <vector>

#include "common/Notification.h"
#include "core/db/Database.h"
#include "core/db/DomainRecords.h"
#include "vesta_core_export.h"

namespace vesta::db {

// id 0: a new row; else the row with that id is rewritten. kDbNotInitialized,
// kSaveEncryptRecordFailed.
[[nodiscard]] VESTA_CORE_EXPORT bool SaveEncryptRecord(Database* database,
                                                       const EncryptRecord& record,
                                                       Notification* notice);
// Newest first (created_at descending). The code is trimmed; blank lists every domain.
// kDbNotInitialized, kLoadEncryptRecordFailed.
VESTA_CORE_EXPORT std::vector<EncryptRecord> ReadEncryptRecords(Database* database,
                                                                const QString& domain_code,
                                                                int count, Notification* notice);
// Keyed by id when given, else by transfer id (the first stored row of it), else a new row.
// The lookup and the write are separate statements. kDbNotInitialized,
// kSaveTransferRecordFailed.
[[nodiscard]] VESTA_CORE_EXPORT bool UpsertTransferRecord(Database* database,
                                                          const TransferRecord& record,
                                                          Notification* notice);
// Newest first (started_at descending). kDbNotInitialized, kLoadTransferRecordFailed.
VESTA_CORE_EXPORT std::vector<TransferRecord> ReadTransferRecords(Database* database, int count,
                                                                  Notification* notice);
// kDbNotInitialized, kLoadTransferRecordFailed (lookup failed), kTransferRecordNotFound with
// "id" (no such row), kDeleteTransferRecordFailed.
[[nodiscard]] VESTA_CORE_EXPORT bool DeleteTransferRecord(Database* database, long long id,
                                                          Notification* notice);

}  // namespace vesta::db
