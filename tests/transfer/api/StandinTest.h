#pragma once
// The fixture base of the transfer tests: one transfer service stand-in shared across a test
// suite, cleared before each test, and the shared helpers the tests use with it. Use from the
// test's main thread only.

#include "tests/support/EventLoopWait.h"
#include "tests/support/Standin.h"
#include "tests/support/TransferStandin.h"

namespace vesta::transfer::test {

using coffrel::test::TransferStandin;
using coffrel::test::UnusedPort;
using coffrel::test::WaitFor;
using StandinTest = coffrel::test::SuiteStandinTest<TransferStandin>;

}  // namespace vesta::transfer::test
