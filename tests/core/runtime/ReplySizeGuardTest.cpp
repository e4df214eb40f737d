// The early size limit of replies: the network thread's read-ahead is capped from the moment the
// guard is in place, so a calling thread that is busy for a while before it gets back to its
// events (as on a loaded machine) does not leave the network thread reading a flood unchecked.

#include <gtest/gtest.h>

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QString>
#include <QThread>
#include <string>

#include "core/runtime/NetworkManager.h"
#include "core/runtime/ReplySizeGuard_p.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/FloodReply.h"
#include "tests/support/Standin.h"

namespace vesta::detail {
namespace {

using coffrel::test::BytesReadByThisProcess;
using coffrel::test::ExpectFloodCutShort;
using coffrel::test::ScriptFloodReply;
using coffrel::test::Settle;
using coffrel::test::Standin;
using coffrel::test::WaitFor;

constexpr qint64 kLimit = 10485760;

class ReplySizeGuardFlood : public ::testing::TestWithParam<const char*> {};

TEST_P(ReplySizeGuardFlood, CapHoldsWhileTheCallingThreadIsBusy) {
    Standin service(QStringLiteral("service"));
    ASSERT_TRUE(service.start()) << service.errorString().toStdString();
    const qint64 size = qint64(128) * 1024 * 1024;
    const QString path = QStringLiteral("/api/flood");
    ASSERT_TRUE(ScriptFloodReply(service, path, size, GetParam()));
    const qint64 read_before = BytesReadByThisProcess();
    ASSERT_GE(read_before, 0) << "this system does not count the bytes a process reads";

    QNetworkReply* reply =
        net::NetworkManager::Instance().Network()->get(QNetworkRequest(service.url(path)));
    GuardReplySize(reply, reply, kLimit);
    // Far longer than the local stand-in needs to send the whole flood to a reader that keeps up.
    QThread::msleep(1000);
    ASSERT_TRUE(WaitFor([reply] { return reply->isFinished(); }));
    EXPECT_TRUE(ReplyTooLarge(reply, kLimit));
    EXPECT_EQ(reply->error(), QNetworkReply::OperationCanceledError);
    reply->deleteLater();

    ExpectFloodCutShort(service, path, read_before, size, kLimit,
                        GetParam() == std::string("chunked"));
    Settle();
}

INSTANTIATE_TEST_SUITE_P(Framings, ReplySizeGuardFlood, ::testing::Values("chunked", "length"),
                         [](const auto& row) { return std::string(row.param); });

}  // namespace
}  // namespace vesta::detail
