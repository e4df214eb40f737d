#pragma once

// Correspondence between the binding phases stored in the database and the storage layer's
// phases: stored 0..3 are the same phases, stored "reclaim_pending" (4) is kReclaimPending (5);
// kRecordedVolumeOnly has no stored form. Stateless; any thread; nothing throws. Internal to
// vesta_core (not exported).

#include <optional>
#include <string>

#include "core/db/InstanceVolumeBindingFunctions.h"
#include "core/storage/InstanceStorage.h"

namespace vesta::storage {

// Empty for a value outside the stored enumeration.
std::optional<InstanceStoragePhase> StoragePhaseFromStored(db::InstanceVolumePhase stored);
// Empty for kRecordedVolumeOnly and values outside the enumeration.
std::optional<db::InstanceVolumePhase> StoredPhaseFromStorage(InstanceStoragePhase phase);
// The phase of a binding row's text; empty for a text that is not one of the five (the caller
// refuses such a row with kInvalidInstanceVolumePhase).
std::optional<InstanceStoragePhase> StoragePhaseFromStoredText(const std::string& text);

}  // namespace vesta::storage
