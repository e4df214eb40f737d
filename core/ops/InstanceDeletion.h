#pragma once
// The two local transactions of an instance deletion (OpTask::DeleteInstance,
// InstanceDeletion.cpp): the removal of an instance that exists only here, and the removal of a
// registered instance whose volume is handed to the reclaim retries in the same transaction.
// Conventions: the session database (null: kDbNotInitialized); the notice output is written only
//   on failure; nothing is logged; nothing of a failed transaction stays written.
// Threading: the caller's thread and its connection (OpTask: the engine thread).

#include <QString>
#include <string>

#include "common/Notification.h"
#include "core/db/Database.h"
#include "core/db/DomainRecords.h"
#include "vesta_core_export.h"

namespace vesta {

// One transaction: the binding of `instance_code` is deleted unless it is in "reclaim_pending",
// then every "instance" row of that code. For an instance whose registration failed: such a
// binding never got a volume on the disk. Failures: kDbNotInitialized, kDeleteInstanceRecordFailed.
[[nodiscard]] VESTA_CORE_EXPORT bool DeleteInstanceRecord(db::Database* database,
                                                          const QString& instance_code,
                                                          Notification* error);

// One transaction: the instance's volume binding moves to "reclaim_pending" with the volume id
// (the row's `volumn_id`, else the binding's; both given and different: refused), or is deleted
// when neither names a volume; then every "instance" row of the code is deleted. `volume_id` is
// cleared first and receives the trimmed volume id on success (empty: nothing to reclaim).
// Failures: kDbNotInitialized (no database, or a row without a code),
// kDeleteInstanceQuarantineFailed {volume_id: the volume id, or "(none)"}.
[[nodiscard]] VESTA_CORE_EXPORT bool QuarantineAndDeleteInstanceRecord(db::Database* database,
                                                                       const db::Instance& row,
                                                                       std::string* volume_id,
                                                                       Notification* error);

}  // namespace vesta
