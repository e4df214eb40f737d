#pragma once
// A test fixture base that shares one transfer service stand-in across a test suite. Use from
// the test's main thread only.

#include <gtest/gtest.h>

#include "TransferStandin.h"

namespace vesta::transfer::test {

// A fixture base sharing one stand-in across a test suite: SetUpTestSuite starts it,
// TearDownTestSuite stops it, SetUp checks it runs and clears what the last test left.
class StandinTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;

    static TransferStandin* standin_;
};

}  // namespace vesta::transfer::test
