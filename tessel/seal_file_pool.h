#pragma once
// How seal_file and unseal_file spread the records of one file over threads.
// The calling thread reads and writes in file order and runs the callbacks; one thread keeps the
// integrity chain (it is sequential by nature); a pool of workers makes or opens the ECC messages.
// At most 2 x pool size + 4 records are in flight at once, so memory does not grow with the file.
// An input of fewer than `pool_min_records` records takes the single-thread road: everything on
// the calling thread, no thread started. Both roads write and read the same bytes.
// Threading: the tuning is process-wide; each call reads it once when it starts, so a change
// affects only calls that start afterwards. Any thread may read or change it.

#include <cstdint>

#include "tessel_toolkit_export.h"

namespace tessel {

// Largest pool. The chain's thread bounds the speed: one Keccak-256 pass over a record costs
// about twice its ECC message, so a few workers keep ahead of it even on a busy machine.
inline constexpr unsigned seal_pool_ceiling = 4;

struct seal_file_tuning {
    // Worker threads for the ECC messages; 0 follows the machine (see seal_pool_default_size).
    // Sizes above seal_pool_ceiling are taken as the ceiling.
    unsigned pool_size = 0;
    // Inputs of fewer records than this take the single-thread road.
    std::uint64_t pool_min_records = 4;
    // The output is written to an unnamed file in the destination's folder and linked under the
    // destination at the end, so that nothing is left if the process dies. false always uses a
    // named temporary beside the destination (as where the file system refuses unnamed files).
    bool unnamed_temporary = true;
};

TESSEL_TOOLKIT_EXPORT void set_seal_file_tuning(const seal_file_tuning& tuning);
[[nodiscard]] TESSEL_TOOLKIT_EXPORT seal_file_tuning seal_file_tuning_in_effect();

// The pool size for pool_size 0: the processors this process may run on less the chain's
// thread, at least 1 and at most seal_pool_ceiling.
[[nodiscard]] TESSEL_TOOLKIT_EXPORT unsigned seal_pool_default_size();

}  // namespace tessel
