#pragma once
// Test-only seam of the file jobs (sealing, unsealing, copying). The program never includes this
// header: test programs call it, in process or in a console of their own (the start-up tests'
// driver), so that a Cancel or a Stop is sure to meet a job still running however fast the
// machine is. The shared library does not export it: a test program links the library's
// internal archive (vesta_core_internal) to reach it.
// Threading: any thread; applies from each job's next cancellation check on.

#include <chrono>

namespace vesta {

// From now on each file job, once it has processed its first bytes, waits at its next
// cancellation check until it is cancelled (its Cancel, or its manager's Stop), the hold is
// lifted, or `longest` has passed; then it goes on as usual. A job waits so once. Zero or less
// lifts the hold, and jobs waiting go on.
void HoldFileJobsForTesting(std::chrono::milliseconds longest);

// How many file jobs wait in the hold now. A job counted here has reached the hold and does no
// more of its work, nor reports its end, until it leaves it.
int FileJobsWaitingInHoldForTesting();

// The hold above while this lives; lifted when it goes (also when a test ends early).
class ScopedFileJobHold {
public:
    explicit ScopedFileJobHold(std::chrono::milliseconds longest) {
        HoldFileJobsForTesting(longest);
    }
    ~ScopedFileJobHold() { HoldFileJobsForTesting(std::chrono::milliseconds(0)); }
    ScopedFileJobHold(const ScopedFileJobHold&) = delete;
    ScopedFileJobHold& operator=(const ScopedFileJobHold&) = delete;
};

}  // namespace vesta
