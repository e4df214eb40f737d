#pragma once
// Sets the process's file mode creation mask for the guard's lifetime and puts the old one back
// afterwards: for checking the mode of the files a test makes the code create. Main thread only,
// while no other thread of the test creates files: the mask is process-wide.

#include <sys/stat.h>
#include <sys/types.h>

namespace coffrel::test {

class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(old_); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t old_;
};

}  // namespace coffrel::test
