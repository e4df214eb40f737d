// The console's allocator policy: the trim after a large load runs once, after the last load of a
// burst, and leaves no timer behind that would wake the resting console; the trim gives freed
// pages back that the policy keeps while the console works.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QStringList>
#include <QTest>
#include <memory>
#include <vector>

#include "app/startup/MemoryPolicy.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

constexpr int kWaitMs = 60000;

// The process's resident memory in KiB.
long residentKib() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').value(0).toLong();
        }
    }
    return -1;
}

TEST(StartupMemoryPolicyTest, TrimsOnceAfterTheLastLoadOfABurstAndThenRests) {
    IdleMemoryTrim trim(50);
    QSignalSpy trimmed(&trim, &IdleMemoryTrim::trimmed);
    // A page change asks for several lists, one after the other.
    for (int load = 0; load < 5; ++load) {
        trim.schedule();
        QCoreApplication::processEvents();
    }
    EXPECT_TRUE(trim.pending());
    ASSERT_TRUE(trimmed.wait(kWaitMs));
    EXPECT_EQ(trim.trims(), 1);
    // Nothing is left to wake the console: no timer runs until the next load.
    EXPECT_FALSE(trim.pending());
    QTest::qWait(300);
    EXPECT_EQ(trimmed.count(), 1);

    // The next load brings one trim more.
    trim.schedule();
    ASSERT_TRUE(trimmed.wait(kWaitMs));
    EXPECT_EQ(trim.trims(), 2);
    EXPECT_FALSE(trim.pending());
}

// The policy keeps what a large load freed (the next load reuses it without faulting pages in),
// where the allocator's defaults give blocks of this size straight back; the trim gives it back.
// The sanitizer's allocator replaces the C library's: nothing to see there.
TEST(StartupMemoryPolicyTest, FreedListsStayUntilTheTrimGivesThemBack) {
    if (kSanitized) {
        GTEST_SKIP() << "the address sanitizer's allocator replaces the C library's";
    }
    applyMemoryPolicy();
    constexpr std::size_t kBlockBytes = 1024 * 1024;  // a list's array or a batch of its rows
    constexpr long kBlocks = 32;
    std::vector<std::unique_ptr<char[]>> blocks;
    blocks.reserve(kBlocks);
    for (long i = 0; i < kBlocks; ++i) {
        blocks.emplace_back(new char[kBlockBytes]);
        std::fill_n(blocks.back().get(), kBlockBytes, static_cast<char>(i + 1));
    }
    const long loaded = residentKib();
    blocks.clear();
    const long freed = residentKib();
    constexpr long kLoadKib = kBlocks * 1024;
    // Kept: at most a tenth given back by the frees themselves.
    EXPECT_GT(freed, loaded - kLoadKib / 10) << "loaded " << loaded << " KiB, freed " << freed;
    EXPECT_TRUE(trimFreeMemory());
    const long trimmed = residentKib();
    EXPECT_LT(trimmed, freed - kLoadKib / 2) << "freed " << freed << " KiB, trimmed " << trimmed;
}

// A receiver of aboutToTrim drops what it no longer needs (the console: the script engine's
// garbage after a sign-out); that memory goes back with the trim that follows at once, which the
// policy's high trim threshold would otherwise keep in the process.
TEST(StartupMemoryPolicyTest, WhatIsDroppedJustBeforeTheTrimGoesBackWithIt) {
    applyMemoryPolicy();
    constexpr std::size_t kBlockBytes = 1024 * 1024;
    constexpr long kBlocks = 32;
    std::vector<std::unique_ptr<char[]>> held;
    held.reserve(kBlocks);
    for (long i = 0; i < kBlocks; ++i) {
        held.emplace_back(new char[kBlockBytes]);
        std::fill_n(held.back().get(), kBlockBytes, static_cast<char>(i + 1));
    }
    IdleMemoryTrim trim(50);
    QStringList order;
    long whileHeld = 0;
    QObject::connect(&trim, &IdleMemoryTrim::aboutToTrim, &trim, [&] {
        order << QStringLiteral("aboutToTrim");
        whileHeld = residentKib();
        held.clear();
    });
    QObject::connect(&trim, &IdleMemoryTrim::trimmed, &trim,
                     [&] { order << QStringLiteral("trimmed"); });
    QSignalSpy trimmed(&trim, &IdleMemoryTrim::trimmed);
    trim.schedule();
    ASSERT_TRUE(trimmed.wait(kWaitMs));
    EXPECT_EQ(order, (QStringList{QStringLiteral("aboutToTrim"), QStringLiteral("trimmed")}));
    EXPECT_TRUE(held.empty());
    if (!kSanitized) {
        constexpr long kLoadKib = kBlocks * 1024;
        const long after = residentKib();
        EXPECT_LT(after, whileHeld - kLoadKib / 2)
            << "held " << whileHeld << " KiB, after " << after;
    }
}

}  // namespace
