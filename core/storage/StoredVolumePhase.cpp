/*
 * Converts phases between database and storage enumerations through integer mappings, passing on
 * an empty result whenever a step has no counterpart.
 */
#include "core/storage/StoredVolumePhase.h"

namespace vesta::storage {

std::optional<InstanceStoragePhase> StoragePhaseFromStored(db::InstanceVolumePhase stored) {
    return StoragePhaseFromStoredPhase(static_cast<int>(stored));
}

std::optional<db::InstanceVolumePhase> StoredPhaseFromStorage(InstanceStoragePhase phase) {
    const std::optional<int> stored = StoredPhaseFromStoragePhase(phase);
    // Casting `phase` directly would be wrong: kReclaimPending is 5 here but 4 in the database.
    if (!stored) {
        return std::nullopt;
    }
    return static_cast<db::InstanceVolumePhase>(*stored);
}

std::optional<InstanceStoragePhase> StoragePhaseFromStoredText(const std::string& text) {
    const std::optional<db::InstanceVolumePhase> stored = db::ParseInstanceVolumePhase(text);
    if (!stored) {
        return std::nullopt;
    }
    return StoragePhaseFromStored(*stored);
}

}  // namespace vesta::storage
