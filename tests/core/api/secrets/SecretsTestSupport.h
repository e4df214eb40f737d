#pragma once
// Shared fixtures of the secrets-service and user look-up tests: bounded waits, the core log in a
// temporary file with a capturing sink, and scoped environment variables (all from the shared
// test support).

#include <gtest/gtest.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QMutex>
#include <QString>
#include <QTemporaryDir>
#include <QTest>
#include <optional>
#include <vector>

#include "core/runtime/Logger.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/FloodReply.h"
#include "tests/support/ScopedEnv.h"

namespace vesta::test {

using coffrel::test::BytesReadByThisProcess;
using coffrel::test::CapturedLog;
using coffrel::test::ExpectFloodCutShort;
using coffrel::test::ScopedEnv;
using coffrel::test::ScriptFloodReply;
using coffrel::test::Settle;
using coffrel::test::WaitFor;

}  // namespace vesta::test
