#pragma once
// Instance-to-volume bindings: the stored phase texts and the reads, saves, deletes, quarantine
// and rename of `instance_volume_binding` rows.
// Conventions: the database comes first (null: not open); keys and texts are UTF-8 and compared
//   exactly (nothing is trimmed). No notice: every failure is a false result; nothing is logged.
// Threading: no state, no locks; the caller's thread and connection. Functions ending in
//   "InTransaction" open no transaction: run them inside the caller's, with its other writes.

#include <optional>
#include <string>
#include <vector>

#include "core/db/Database.h"
#include "core/db/DomainRecords.h"
#include "vesta_core_export.h"

namespace vesta::db {

// Stored as text: "prebind_ready", "luks_format_pending", "inner_fs_pending", "ready",
// "reclaim_pending".
enum class InstanceVolumePhase : int {
    kPrebindReady = 0,
    kLuksFormatPending = 1,
    kInnerFsPending = 2,
    kReady = 3,
    kReclaimPending = 4,
};

// Empty text for a value outside the five.
VESTA_CORE_EXPORT std::string InstanceVolumePhaseToString(InstanceVolumePhase phase);
// Exact, byte for byte; anything else is empty.
VESTA_CORE_EXPORT std::optional<InstanceVolumePhase> ParseInstanceVolumePhase(
    const std::string& text);

// True when the read ran; `out` then holds the row or is empty. A null database or out, or an
// empty code: false with `out` untouched.
[[nodiscard]] VESTA_CORE_EXPORT bool ReadInstanceVolumeBinding(
    Database* database, const std::string& instance_code,
    std::optional<InstanceVolumeBinding>* out);
// Lists ordered by instance code. An empty key: true (given database and out) and an empty
// list, without a query.
[[nodiscard]] VESTA_CORE_EXPORT bool ReadInstanceVolumeBindingsByPrebindUuid(
    Database* database, const std::string& prebind_uuid, std::vector<InstanceVolumeBinding>* out);
[[nodiscard]] VESTA_CORE_EXPORT bool ReadInstanceVolumeBindingsByVolumeId(
    Database* database, const std::string& volume_id, std::vector<InstanceVolumeBinding>* out);
[[nodiscard]] VESTA_CORE_EXPORT bool ListReclaimPendingInstanceVolumeBindings(
    Database* database, std::vector<InstanceVolumeBinding>* out);

// Refuses an empty instance code or an unknown phase text; insert-or-replace of all columns.
[[nodiscard]] VESTA_CORE_EXPORT bool SaveInstanceVolumeBinding(
    Database* database, const InstanceVolumeBinding& binding);
// Deleting no row is success.
[[nodiscard]] VESTA_CORE_EXPORT bool DeleteInstanceVolumeBinding(Database* database,
                                                                 const std::string& instance_code);
// Keeps a row in "reclaim_pending" (true) or with an unknown phase (false).
[[nodiscard]] VESTA_CORE_EXPORT bool DeleteInstanceVolumeBindingUnlessReclaimPending(
    Database* database, const std::string& instance_code);
// Hands the volume to the reclaim retry ("reclaim_pending"); false when the volume is bound to
// another instance code.
[[nodiscard]] VESTA_CORE_EXPORT bool QuarantineInstanceVolumeBindingInTransaction(
    Database* database, const std::string& instance_code, const std::string& volume_id);
// Moves a binding to a new code; false when the new code already has one.
[[nodiscard]] VESTA_CORE_EXPORT bool RenameInstanceVolumeBindingInTransaction(
    Database* database, const std::string& old_code, const std::string& new_code);
// The same rename in a transaction of its own.
[[nodiscard]] VESTA_CORE_EXPORT bool RenameInstanceVolumeBinding(Database* database,
                                                                 const std::string& old_code,
                                                                 const std::string& new_code);

}  // namespace vesta::db
