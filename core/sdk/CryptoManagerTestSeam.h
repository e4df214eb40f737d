#pragma once
// Test-only seam of the sealing and unsealing jobs. The program never includes this header: test
// programs call it, in process or in a console of their own (the start-up tests' driver), so that
// a Cancel or a Stop is sure to meet a job still running however fast the machine is.
// Threading: any thread; applies from each job's next cancellation check on.

#include <chrono>

#include "vesta_core_export.h"

namespace vesta {

// From now on each sealing or unsealing job, once it has reported its first processed bytes,
// waits at its next cancellation check until it is cancelled (its Cancel, or its manager's
// Stop), the hold is lifted, or `longest` has passed; then it goes on as usual. A job waits so
// once. Zero or less lifts the hold, and jobs waiting go on.
VESTA_CORE_EXPORT void HoldCryptoJobsForTesting(std::chrono::milliseconds longest);

// The hold above while this lives; lifted when it goes (also when a test ends early).
class ScopedCryptoJobHold {
public:
    explicit ScopedCryptoJobHold(std::chrono::milliseconds longest) {
        HoldCryptoJobsForTesting(longest);
    }
    ~ScopedCryptoJobHold() { HoldCryptoJobsForTesting(std::chrono::milliseconds(0)); }
    ScopedCryptoJobHold(const ScopedCryptoJobHold&) = delete;
    ScopedCryptoJobHold& operator=(const ScopedCryptoJobHold&) = delete;
};

}  // namespace vesta
