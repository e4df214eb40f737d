// The early size limit of replies: the network thread's read-ahead is capped from the moment the
// guard is in place, so a calling thread that is busy for a while before it gets back to its
// events (as on a loaded machine) does not leave the network thread reading a flood unchecked;
// and a redirect's reply is capped from its start as the first is, the guard following the
// redirects as the request's policy says.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QString>
#include <QThread>
#include <QUrl>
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

// The reply that ended a SendGuarded request, once it has (waited for).
QNetworkReply* SendAndWait(const GuardedRequest& request, QObject* context,
                           QNetworkReply** first = nullptr) {
    QNetworkReply* last = nullptr;
    QNetworkReply* sent = SendGuarded(net::NetworkManager::Instance().Network(), request, context,
                                      [&last](QNetworkReply* reply) { last = reply; });
    if (first != nullptr) {
        *first = sent;
    }
    EXPECT_TRUE(WaitFor([&last] { return last != nullptr; }));
    return last;
}

// A flood behind a redirect, the calling thread busy right after the request was restarted (the
// test's own handler of the redirect's reply runs after the guard's): the restarted request was
// capped before it could read, with a body (307 repeats it) or without.
struct RedirectFloodRow {
    const char* framing;
    bool with_body;
};

class SendGuardedFlood : public ::testing::TestWithParam<RedirectFloodRow> {};

TEST_P(SendGuardedFlood, CapHoldsAfterARedirectWhileTheCallingThreadIsBusy) {
    Standin service(QStringLiteral("service"));
    ASSERT_TRUE(service.start()) << service.errorString().toStdString();
    const qint64 size = qint64(128) * 1024 * 1024;
    const QString path = QStringLiteral("/api/flood");
    ASSERT_TRUE(
        ScriptFloodReply(service, path, size, GetParam().framing, QStringLiteral("/api/start")));
    const qint64 read_before = BytesReadByThisProcess();
    ASSERT_GE(read_before, 0) << "this system does not count the bytes a process reads";

    QNetworkRequest request(service.url(QStringLiteral("/api/start")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    QObject context;
    QNetworkReply* last = nullptr;
    QNetworkReply* first = SendGuarded(
        net::NetworkManager::Instance().Network(),
        {request, GetParam().with_body ? QByteArray("{}") : QByteArray(), kLimit, nullptr},
        &context, [&last](QNetworkReply* reply) { last = reply; });
    bool restarted = false;
    QObject::connect(first, &QNetworkReply::finished, &context, [&restarted] {
        restarted = true;
        // Far longer than the local stand-in needs to send the whole flood to a reader that
        // keeps up.
        QThread::msleep(1000);
    });
    ASSERT_TRUE(WaitFor([&last] { return last != nullptr; }));
    EXPECT_TRUE(restarted);
    EXPECT_NE(last, first);
    EXPECT_EQ(last->url().path(), path);
    EXPECT_TRUE(ReplyTooLarge(last, kLimit));
    last->deleteLater();

    ExpectFloodCutShort(service, path, read_before, size, kLimit,
                        GetParam().framing == std::string("chunked"));
    Settle();
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SendGuardedFlood,
    ::testing::Values(RedirectFloodRow{"chunked", false}, RedirectFloodRow{"length", false},
                      RedirectFloodRow{"chunked", true}, RedirectFloodRow{"length", true}),
    [](const auto& row) {
        return std::string(row.param.framing) + (row.param.with_body ? "_post" : "_get");
    });

// Which redirects the guard follows, by the request's policy, and how: 307 and 308 repeat the
// method and the body, 301 to 303 go on with a GET; a redirect not followed ends the request
// with its reply, aborted, and nothing is sent onwards.
TEST(SendGuarded, FollowsRedirectsAsTheRequestsPolicySays) {
    Standin here(QStringLiteral("service"));
    Standin other(QStringLiteral("service"));
    ASSERT_TRUE(here.start()) << here.errorString().toStdString();
    ASSERT_TRUE(other.start()) << other.errorString().toStdString();
    struct Row {
        const char* name;
        int status;
        bool other_host;
        bool same_origin_policy;
        int max_redirects;
        bool followed;
        const char* method_there;  // the followed request's method
        const char* body_there;
    };
    const Row rows[] = {
        {"307 within the origin", 307, false, true, 50, true, "POST", "{\"a\":1}"},
        {"308 to another host, no policy", 308, true, false, 50, true, "POST", "{\"a\":1}"},
        {"303 goes on with a GET", 303, false, true, 50, true, "GET", ""},
        {"302 goes on with a GET", 302, true, false, 50, true, "GET", ""},
        {"another host, same-origin policy", 307, true, true, 50, false, nullptr, nullptr},
        {"no redirect left", 307, false, false, 0, false, nullptr, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (Standin* standin : {&here, &other}) {
            ASSERT_TRUE(standin->clearScript());
            ASSERT_TRUE(standin->clearRequests());
        }
        Standin& target = row.other_host ? other : here;
        const QString location = target.url(QStringLiteral("/api/there")).toString();
        ASSERT_TRUE(here.script(
            QJsonObject{{"path", "/api/start"},
                        {"reply", QJsonObject{{"status", row.status},
                                              {"headers", QJsonObject{{"Location", location}}}}}}));
        ASSERT_TRUE(target.scriptReply(QStringLiteral("/api/there"), 200, QJsonObject{{"ok", 1}}));

        QNetworkRequest request(here.url(QStringLiteral("/api/start")));
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        if (row.same_origin_policy) {
            request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                                 QNetworkRequest::SameOriginRedirectPolicy);
        }
        request.setMaximumRedirectsAllowed(row.max_redirects);
        QObject context;
        QNetworkReply* last =
            SendAndWait({request, QByteArray(R"({"a":1})"), kLimit, nullptr}, &context);
        ASSERT_NE(last, nullptr);
        const QJsonArray there = target.requests(QStringLiteral("/api/there"));
        if (row.followed) {
            EXPECT_EQ(last->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
            EXPECT_EQ(last->error(), QNetworkReply::NoError);
            ASSERT_EQ(there.size(), 1);
            EXPECT_EQ(there.at(0)["method"].toString(), row.method_there);
            EXPECT_EQ(there.at(0)["body"].toString(), row.body_there);
        } else {
            EXPECT_EQ(last->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                      row.status);
            EXPECT_NE(last->error(), QNetworkReply::NoError);
            EXPECT_EQ(there.size(), 0);
        }
        last->deleteLater();
        Settle();
    }
}

}  // namespace
}  // namespace vesta::detail
