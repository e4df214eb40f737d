/*
 * Keeps the table that ties an instance code to a volume and to a phase stored as text. Reads go
 * through two paths, a single row by instance code and a list by another column, and the compound
 * operations are built from these plus the plain save and delete. Saving accepts a row only if its
 * phase text parses, so the text table and the enum must stay in step. Quarantine and rename read
 * and check before they write, and they rely on the caller's transaction to hold those steps
 * together.
 */
#include "core/db/InstanceVolumeBindingFunctions.h"

#include <QUuid>
#include <array>

namespace vesta::db {

namespace {

// Indexed by the enum's numeric value, so the order must match InstanceVolumePhase: kReady is 3
// and element 3 is "ready". The texts are what rows store, so changing one makes existing rows
// with the old text unparseable.
constexpr std::array<const char*, 5> kPhaseTexts = {"prebind_ready", "luks_format_pending",
                                                    "inner_fs_pending", "ready", "reclaim_pending"};

bool QueryInstanceVolumeBindings(Database* database, const Condition& condition,
                                 std::vector<InstanceVolumeBinding>* out) {
    if (database == nullptr || out == nullptr) {
        return false;
    }
    // Cleared before the query, so a failed read leaves an empty list and not the rows of an
    // earlier call.
    out->clear();
    auto rows = database->GetAllObjects<InstanceVolumeBinding>(
        kInstanceVolumeBindingTable, condition, {{"instance_code", false}});
    if (!rows) {
        return false;
    }
    *out = std::move(*rows);
    return true;
}

bool ReadListByKey(Database* database, const char* column, const std::string& key,
                   std::vector<InstanceVolumeBinding>* out) {
    // An empty key is answered without a query because an equality test would match rows whose
    // column holds empty text, listing bindings that have no such key as if they shared one.
    if (key.empty()) {
        if (out != nullptr) {
            out->clear();
        }
        return database != nullptr && out != nullptr;
    }
    return QueryInstanceVolumeBindings(database, Condition::Equal(column, key), out);
}

}  // namespace

std::string InstanceVolumePhaseToString(InstanceVolumePhase phase) {
    // The enum can hold an int outside its named values, so the range is checked before indexing:
    // 5 gives empty text, which SaveInstanceVolumeBinding then refuses as a phase.
    const int value = static_cast<int>(phase);
    if (value < 0 || value >= static_cast<int>(kPhaseTexts.size())) {
        return {};
    }
    return kPhaseTexts[static_cast<std::size_t>(value)];
}

// The position of the matching text becomes the enum value, so "reclaim_pending" at index 4 gives
// kReclaimPending. Case and spaces count: "Ready" gives no value.
std::optional<InstanceVolumePhase> ParseInstanceVolumePhase(const std::string& text) {
    for (std::size_t i = 0; i < kPhaseTexts.size(); ++i) {
        if (text == kPhaseTexts[i]) {
            return static_cast<InstanceVolumePhase>(i);
        }
    }
    return std::nullopt;
}

bool ReadInstanceVolumeBinding(Database* database, const std::string& instance_code,
                               std::optional<InstanceVolumeBinding>* out) {
    if (database == nullptr || out == nullptr || instance_code.empty()) {
        return false;
    }
    // The reset lets a caller tell the outcomes apart: true with an empty `out` means no such row,
    // and false means the read failed.
    out->reset();
    auto rows = database->GetAllObjects<InstanceVolumeBinding>(
        kInstanceVolumeBindingTable, Condition::Equal(column::kInstanceCode, instance_code));
    if (!rows) {
        return false;
    }
    if (!rows->empty()) {
        *out = std::move(rows->front());
    }
    return true;
}

bool ReadInstanceVolumeBindingsByPrebindUuid(Database* database, const std::string& prebind_uuid,
                                             std::vector<InstanceVolumeBinding>* out) {
    return ReadListByKey(database, column::kPrebindUuid, prebind_uuid, out);
}

bool ReadInstanceVolumeBindingsByVolumeId(Database* database, const std::string& volume_id,
                                          std::vector<InstanceVolumeBinding>* out) {
    return ReadListByKey(database, column::kVolumeId, volume_id, out);
}

bool ListReclaimPendingInstanceVolumeBindings(Database* database,
                                              std::vector<InstanceVolumeBinding>* out) {
    return QueryInstanceVolumeBindings(
        database,
        Condition::Equal(column::kPhase,
                         InstanceVolumePhaseToString(InstanceVolumePhase::kReclaimPending)),
        out);
}

bool SaveInstanceVolumeBinding(Database* database, const InstanceVolumeBinding& binding) {
    // Checking the phase here keeps texts that ParseInstanceVolumePhase cannot read from being
    // written by this function.
    if (database == nullptr || binding.instance_code.empty() ||
        !ParseInstanceVolumePhase(binding.phase)) {
        return false;
    }
    return database->InsertOrReplaceObject(binding, kInstanceVolumeBindingTable);
}

bool DeleteInstanceVolumeBinding(Database* database, const std::string& instance_code) {
    if (database == nullptr || instance_code.empty()) {
        return false;
    }
    return database->DeleteObjects(kInstanceVolumeBindingTable,
                                   Condition::Equal(column::kInstanceCode, instance_code));
}

// True does not mean the row is gone: it also covers a row kept for reclaim. A null database or an
// empty code is refused by the read. The read and the delete are separate statements.
bool DeleteInstanceVolumeBindingUnlessReclaimPending(Database* database,
                                                     const std::string& instance_code) {
    std::optional<InstanceVolumeBinding> row;
    if (!ReadInstanceVolumeBinding(database, instance_code, &row)) {
        return false;
    }
    if (!row) {
        return true;
    }
    // An unreadable phase might stand for a row that must be kept, so it is a failure and nothing
    // is deleted.
    const auto phase = ParseInstanceVolumePhase(row->phase);
    if (!phase) {
        return false;
    }
    // Deleting this row would take its volume out of the list of pending reclaims.
    if (*phase == InstanceVolumePhase::kReclaimPending) {
        return true;
    }
    return DeleteInstanceVolumeBinding(database, instance_code);
}

bool QuarantineInstanceVolumeBindingInTransaction(Database* database,
                                                  const std::string& instance_code,
                                                  const std::string& volume_id) {
    if (database == nullptr || instance_code.empty() || volume_id.empty()) {
        return false;
    }
    std::optional<InstanceVolumeBinding> row;
    if (!ReadInstanceVolumeBinding(database, instance_code, &row)) {
        return false;
    }
    InstanceVolumeBinding binding;
    // An existing row is the starting point, so columns not set below keep their stored values.
    // Without one, a default record gets just the instance code.
    if (row) {
        binding = std::move(*row);
    } else {
        binding.instance_code = instance_code;
    }
    // An id already stored is kept, and a new one is made only when it is empty.
    if (binding.prebind_uuid.empty()) {
        binding.prebind_uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    }
    std::vector<InstanceVolumeBinding> holders;
    if (!QueryInstanceVolumeBindings(database, Condition::Equal(column::kVolumeId, volume_id),
                                     &holders)) {
        return false;
    }
    // A holder with the same instance code passes, so quarantining the same pair again succeeds.
    // This check precedes the save, so a refusal writes nothing.
    for (const auto& holder : holders) {
        if (holder.instance_code != instance_code) {
            return false;  // the volume belongs to another instance
        }
    }
    binding.volume_id = volume_id;
    binding.phase = InstanceVolumePhaseToString(InstanceVolumePhase::kReclaimPending);
    return SaveInstanceVolumeBinding(database, binding);
}

bool RenameInstanceVolumeBindingInTransaction(Database* database, const std::string& old_code,
                                              const std::string& new_code) {
    if (database == nullptr || old_code.empty() || new_code.empty()) {
        return false;
    }
    std::optional<InstanceVolumeBinding> row;
    // Equal codes must leave here: the check below would find the row itself and report the code
    // as taken. The result then just says whether the read ran, even if no row exists.
    if (old_code == new_code) {
        return ReadInstanceVolumeBinding(database, old_code, &row);
    }
    if (!ReadInstanceVolumeBinding(database, new_code, &row) || row) {
        return false;  // failed read, or the new code is taken
    }
    if (!ReadInstanceVolumeBinding(database, old_code, &row)) {
        return false;
    }
    // Without a binding under the old code there is nothing to move, which counts as success.
    if (!row) {
        return true;
    }
    row->instance_code = new_code;
    // The row is written under the new code before the old one is deleted, and a failed save skips
    // the delete. If the delete fails, both rows exist until the caller's transaction is rolled
    // back.
    return SaveInstanceVolumeBinding(database, *row) &&
           DeleteInstanceVolumeBinding(database, old_code);
}

bool RenameInstanceVolumeBinding(Database* database, const std::string& old_code,
                                 const std::string& new_code) {
    if (database == nullptr) {
        return false;
    }
    // The callback's result carries a refused or failed rename to RunTransaction.
    return database->RunTransaction(
        [&] { return RenameInstanceVolumeBindingInTransaction(database, old_code, new_code); });
}

}  // namespace vesta::db
