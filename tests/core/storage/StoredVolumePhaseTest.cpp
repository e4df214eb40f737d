/*
 * Checks the conversions between a phase's stored text, the stored enum and the storage enum. Each
 * known text must survive the round trip, while near misses such as "Ready" or " ready" must give
 * no phase.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/storage/StoredVolumePhase.h"

namespace vesta::storage {
namespace {

using P = InstanceStoragePhase;

TEST(StoredVolumePhase, TextsAndValuesCorrespond) {
    const struct {
        std::string text;
        std::optional<P> phase;
    } rows[] = {
        {"prebind_ready", P::kPrebindReady},
        {"luks_format_pending", P::kLuksFormatPending},
        {"inner_fs_pending", P::kInnerFsPending},
        {"ready", P::kReady},
        {"reclaim_pending", P::kReclaimPending},
        {"Ready", std::nullopt},
        {" ready", std::nullopt},
        {"", std::nullopt},
        {"recorded_volume_only", std::nullopt},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(StoragePhaseFromStoredText(row.text), row.phase) << row.text;
        // Rows without a phase have nothing to convert back, and reading the empty optional below
        // would be undefined.
        if (!row.phase) {
            continue;
        }
        // Back to the stored form: the same text.
        const std::optional<db::InstanceVolumePhase> stored = StoredPhaseFromStorage(*row.phase);
        ASSERT_TRUE(stored.has_value()) << row.text;
        EXPECT_EQ(db::InstanceVolumePhaseToString(*stored), row.text);
        EXPECT_EQ(StoragePhaseFromStored(*stored), row.phase);
    }
    // This phase has no stored form, which matches its text being refused in the table.
    EXPECT_EQ(StoredPhaseFromStorage(P::kRecordedVolumeOnly), std::nullopt);
    // Numbers forced in by a cast must also give no value.
    EXPECT_EQ(StoredPhaseFromStorage(static_cast<P>(9)), std::nullopt);
    EXPECT_EQ(StoragePhaseFromStored(static_cast<db::InstanceVolumePhase>(5)), std::nullopt);
}

}  // namespace
}  // namespace vesta::storage
