#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/transfer/api/StandinTest.h"
#include "transfer/signaling/RoomClient.h"

namespace vesta::transfer {
namespace {

using test::StandinTest;
using test::WaitFor;

TEST(NormalizeHttpBaseTest, SchemesSlashesAndBlanks) {
    struct Row {
        const char* in;
        const char* out;
    };
    // clang-format off
    const Row rows[] = {
        {"WSS://rooms.example:8443/",    "https://rooms.example:8443"},
        {"wss://rooms.example",          "https://rooms.example"},
        {"ws://rooms.example:80/base/",  "http://rooms.example:80/base"},
        {"Ws://h",                       "http://h"},
        {"rooms.example:9000//",         "http://rooms.example:9000"},
        {"https://rooms.example/",       "https://rooms.example"},
        {"HTTP://rooms.example",         "HTTP://rooms.example"},
        {"  http://rooms.example///  ",  "http://rooms.example"},
        {"ftp://rooms.example/",         "ftp://rooms.example"},
        {"",                             "http:"},  // the scheme's own slashes are trailing ones too
    };
    // clang-format on
    for (const Row& row : rows) {
        EXPECT_EQ(NormalizeHttpBase(row.in).toStdString(), row.out) << row.in;
    }
    // The constructor applies the same rules: the blanks and the slash go, and ws turns into http.
    EXPECT_EQ(RoomClient(" ws://h:1/ ", false).baseAddress(), "http://h:1");
}

// A cancelled request gets the timeout text and Qt's words are dropped. The other errors put Qt's
// text after a fixed prefix and a colon; when Qt has no text, the colon goes too, so the message
// has no loose end.
TEST(RoomReplyErrorTextTest, MapsNetworkErrors) {
    struct Row {
        QNetworkReply::NetworkError code;
        const char* qtText;
        const char* want;
    };
    // clang-format off
    const Row rows[] = {
        {QNetworkReply::NoError,                "",                   ""},
        {QNetworkReply::OperationCanceledError, "Operation canceled", "连接信令服务超时"},
        {QNetworkReply::ConnectionRefusedError, "Connection refused", "无法连接文件传输服务: Connection refused"},
        {QNetworkReply::ConnectionRefusedError, "",                   "无法连接文件传输服务"},
        {QNetworkReply::InternalServerError,    "Server error",       "无法连接文件传输服务: Server error"},
    };
    // clang-format on
    for (const Row& row : rows) {
        EXPECT_EQ(RoomReplyErrorText(row.code, QString::fromUtf8(row.qtText)).toStdString(),
                  row.want)
            << row.code;
    }
}

// Adds nothing to StandinTest; it gives these tests a suite name of their own.
class RoomClientTest : public StandinTest {};

TEST_F(RoomClientTest, CreateRoomPostsAnEmptyObjectAndReturnsTheCode) {
    // The added slash checks that the client trims its base, since the lookup below expects the
    // path with a single slash.
    RoomClient client(standin_->httpBase() + "/", false);
    std::string code;
    std::string error;
    ASSERT_TRUE(client.CreateRoom(&code, &error)) << error;
    EXPECT_EQ(code.size(), 6u);
    EXPECT_TRUE(error.empty());

    const QJsonArray requests = standin_->requests(QStringLiteral("/api/create-room"));
    ASSERT_EQ(requests.size(), 1);
    const QJsonObject request = requests[0].toObject();
    EXPECT_EQ(request.value("method").toString(), "POST");
    // The body is an empty object rather than no body at all, so it is valid JSON under the
    // content type checked next.
    EXPECT_EQ(request.value("body").toString(), "{}");
    EXPECT_EQ(request.value("headers").toObject().value("content-type").toString(),
              "application/json");

    RoomStatus status;
    // Asking for the new code shows that it names a room the service really holds. Nobody has
    // joined it yet, so the other three flags are false.
    ASSERT_TRUE(client.QueryRoom(code, &status, &error)) << error;
    EXPECT_TRUE(status.exists);
    EXPECT_FALSE(status.senderOnline || status.receiverOnline || status.roomFull);
}

// The rows show the order in which a reply is judged: first the network or HTTP error, then a body
// that is no JSON object, then success other than boolean true, and last a code that is not a
// non-empty string. So the 500 row gives the network text although its JSON has a message, and
// "success":"true" is a refusal although a code came with it.
TEST_F(RoomClientTest, CreateRoomFailureTexts) {
    struct Row {
        const char* name;
        const char* rule;  // scripted reply of the stand-in
        const char* want;  // exact text, or a prefix when it ends in ": "
    };
    // clang-format off
    const Row rows[] = {
        {"code_is_number",        R"({"reply":{"json":{"success":true,"code":123}}})",                   "信令服务未返回取件码"},
        {"code_missing",          R"({"reply":{"json":{"success":true}}})",                              "信令服务未返回取件码"},
        {"code_empty",            R"({"reply":{"json":{"success":true,"code":""}}})",                    "信令服务未返回取件码"},
        {"refused_no_message",    R"({"reply":{"json":{"success":false}}})",                             "创建传输房间失败"},
        {"refused_empty_message", R"({"reply":{"json":{"success":false,"message":""}}})",                "创建传输房间失败"},
        {"refused_with_message",  R"({"reply":{"json":{"success":false,"message":"房间太多"}}})",        "房间太多"},
        {"success_not_bool",      R"({"reply":{"json":{"success":"true","code":"1"}}})",                 "创建传输房间失败"},
        {"not_json",              R"({"fault":"non_json"})",                                             "信令服务返回了无法解析的应答"},
        {"json_array",            R"({"reply":{"json":[1,2]}})",                                         "信令服务返回了无法解析的应答"},
        {"empty_body",            R"({"reply":{"body":""}})",                                            "信令服务返回了无法解析的应答"},
        {"http_500_with_json",    R"({"reply":{"status":500,"json":{"success":false,"message":"x"}}})",  "无法连接文件传输服务: "},
        {"dropped",               R"({"fault":"drop"})",                                                 "无法连接文件传输服务: "},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        standin_->reset();
        QJsonObject rule = QJsonDocument::fromJson(row.rule).object();
        rule.insert("path", "/api/create-room");
        rule.insert("times", 5);  // Qt sends a request again once after a dropped connection
        standin_->script(rule);

        RoomClient client(standin_->httpBase(), false);
        // A marker value: a failed call has to leave the caller's code as it was.
        std::string code = "unchanged";
        std::string error;
        EXPECT_FALSE(client.CreateRoom(&code, &error));
        EXPECT_EQ(code, "unchanged");
        const std::string want = row.want;
        // The size test keeps size() - 2 from wrapping round on a shorter text.
        if (want.size() > 2 && want.substr(want.size() - 2) == ": ") {
            ASSERT_GT(error.size(), want.size());  // Qt's own text follows
            EXPECT_EQ(error.substr(0, want.size()), want);
            // The 500 row's JSON contains "x" with its quotes; finding it here would mean that the
            // reply's body had got into the error text.
            EXPECT_EQ(error.find("\"x\""), std::string::npos);
        } else {
            EXPECT_EQ(error, want);
        }
    }
}

TEST_F(RoomClientTest, NoReplyWithinTheLimitAbortsWithTheTimeoutText) {
    standin_->script(QJsonObject{{"path", "/api/room-info"}, {"delay", 5}});
    RoomClient client(standin_->httpBase(), false);
    // 300 ms is far below the 5 s of both scripted rules, so the limit is what ends the call. It
    // stays set on the client and covers CreateRoom below as well.
    client.SetReplyTimeoutMsForTesting(300);
    RoomStatus status;
    std::string error;
    EXPECT_FALSE(client.QueryRoom("123456", &status, &error));
    EXPECT_EQ(error, "连接信令服务超时");

    standin_->script(QJsonObject{{"path", "/api/create-room"}, {"fault", "stall"}, {"seconds", 5}});
    std::string code;
    EXPECT_FALSE(client.CreateRoom(&code, &error));
    EXPECT_EQ(error, "连接信令服务超时");
}

// A room request the client gives up on, at its time limit or at the transfer's cancellation,
// is aborted: its connection closes before the slow service gets to it, and the service makes
// no room that nobody would use. The service holds the request 4 s; the client gives up well
// before.
TEST_F(RoomClientTest, ARequestGivenUpOnIsAbortedAndTheServiceMakesNoRoom) {
    for (const bool byCancellation : {false, true}) {
        SCOPED_TRACE(byCancellation ? "cancellation" : "time limit");
        ASSERT_TRUE(standin_->reset());
        ASSERT_TRUE(standin_->script(QJsonObject{{"path", "/api/create-room"}, {"delay", 4}}));
        // Taken after the reset, so any difference later on comes from this round's request.
        const QStringList roomsBefore = standin_->rooms();
        const std::string base = standin_->httpBase();
        std::atomic<bool> cancelled{false};
        // Starts as true, so a call that never ran cannot pass for a refused one. Plain variables
        // will do for created and error, because this thread reads them after join().
        bool created = true;
        std::string error;
        // CreateRoom blocks its thread, so it runs on a worker while this thread watches the
        // service and raises the flag.
        std::thread worker([&] {
            RoomClient client(base, false);
            // The client gets a pointer, so the flag has to outlive it; the client ends with the
            // worker, which is joined before cancelled goes out of scope.
            client.SetCancelFlag(&cancelled);
            if (!byCancellation) {
                // 1500 ms gives the request time to reach the service and still ends well inside
                // the 4 s hold.
                client.SetReplyTimeoutMsForTesting(1500);
            }
            std::string code;
            created = client.CreateRoom(&code, &error);
        });
        // The flag must not go up before the request has arrived, or the call might end with
        // nothing sent and nothing to abort. The result is kept and asserted after join():
        // returning from the test with the thread still joinable would end the process.
        const bool held = WaitFor(
            [&] { return standin_->requests(QStringLiteral("/api/create-room")).size() == 1; },
            30000);
        if (byCancellation) {
            cancelled = true;
        }
        worker.join();
        ASSERT_TRUE(held) << "the request never reached the service";
        EXPECT_FALSE(created);
        EXPECT_EQ(error, byCancellation ? "传输已取消" : "连接信令服务超时");
        // Once the service gets to the request it either finds its client gone or makes a room.
        ASSERT_TRUE(WaitFor(
            [&] {
                // Either outcome ends the wait, so a room made after all shows up in the checks
                // below at once instead of as a timeout.
                return standin_->abandonedRoomRequests() > 0 || standin_->rooms() != roomsBefore;
            },
            30000));
        EXPECT_EQ(standin_->abandonedRoomRequests(), 1);
        EXPECT_EQ(standin_->rooms(), roomsBefore);
    }
}

TEST_F(RoomClientTest, UnreachableServiceGivesQtsText) {
    RoomClient client("127.0.0.1:" + std::to_string(test::UnusedPort()), false);
    std::string code;
    std::string error;
    EXPECT_FALSE(client.CreateRoom(&code, &error));
    const std::string prefix = "无法连接文件传输服务: ";
    ASSERT_GT(error.size(), prefix.size());
    EXPECT_EQ(error.substr(0, prefix.size()), prefix);
    EXPECT_NE(error.find("refused"), std::string::npos) << error;
}

// Just JSON true counts: "true", 1, null, {} and a missing key read as false, and an unknown key
// is ignored. An empty object is therefore a successful answer with four false flags, not an
// error.
TEST_F(RoomClientTest, RoomInfoFlagsAreTrueOnlyForBooleanTrue) {
    struct Row {
        const char* name;
        const char* reply;
        RoomStatus want;
    };
    // Flags in RoomStatus order: exists, senderOnline, receiverOnline, roomFull.
    // clang-format off
    const Row rows[] = {
        {"empty_object", "{}",                                                                                   {false, false, false, false}},
        {"all_true",     R"({"exists":true,"sender_online":true,"receiver_online":true,"is_room_full":true})",   {true,  true,  true,  true}},
        {"some_missing", R"({"exists":true,"receiver_online":true})",                                            {true,  false, true,  false}},
        {"not_booleans", R"({"exists":"true","sender_online":1,"receiver_online":null,"is_room_full":{}})",      {false, false, false, false}},
        {"mixed",        R"({"exists":true,"sender_online":"yes","is_room_full":true,"extra":1})",               {true,  false, false, true}},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        standin_->script(
            QJsonObject{{"path", "/api/room-info"}, {"reply", QJsonObject{{"body", row.reply}}}});
        RoomClient client(standin_->httpBase(), false);
        // Starts with four true flags, so one that QueryRoom left untouched would show where false
        // is wanted.
        RoomStatus status{true, true, true, true};
        std::string error;
        ASSERT_TRUE(client.QueryRoom("123456", &status, &error)) << error;
        EXPECT_EQ(status.exists, row.want.exists);
        EXPECT_EQ(status.senderOnline, row.want.senderOnline);
        EXPECT_EQ(status.receiverOnline, row.want.receiverOnline);
        EXPECT_EQ(status.roomFull, row.want.roomFull);
    }
}

// The 404 row says exists true in its body, yet the status must stay false: an HTTP error wins
// over whatever JSON comes with it.
TEST_F(RoomClientTest, RoomInfoFailures) {
    struct Row {
        const char* name;
        const char* rule;
        const char* want;
    };
    // clang-format off
    const Row rows[] = {
        {"array",    R"({"reply":{"json":[true]}})",                      "信令服务返回了无法解析的应答"},
        {"text",     R"({"fault":"non_json"})",                           "信令服务返回了无法解析的应答"},
        {"http_404", R"({"reply":{"status":404,"json":{"exists":true}}})", "无法连接文件传输服务: "},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QJsonObject rule = QJsonDocument::fromJson(row.rule).object();
        rule.insert("path", "/api/room-info");
        standin_->script(rule);
        RoomClient client(standin_->httpBase(), false);
        RoomStatus status;
        std::string error;
        EXPECT_FALSE(client.QueryRoom("123456", &status, &error));
        const std::string want = row.want;
        EXPECT_EQ(error.substr(0, want.size()), want);
        EXPECT_FALSE(status.exists);
    }
}

// In this code the blank, /, &, = and # are escaped, and é becomes its two UTF-8 bytes, %C3%A9.
// Left alone, & would begin a second query key and # would cut off the rest as a fragment.
// Letters, digits, ~, ., _ and - go out as they are.
TEST_F(RoomClientTest, RoomInfoSendsTheCodePercentEncoded) {
    const std::string code = "a b/é&x=1#~._-";
    RoomClient client(standin_->httpBase(), false);
    RoomStatus status;
    std::string error;
    // An unknown room is an answer, not a failure: the call returns true and exists is false.
    ASSERT_TRUE(client.QueryRoom(code, &status, &error)) << error;
    EXPECT_FALSE(status.exists);

    const QJsonArray requests = standin_->requests(QStringLiteral("/api/room-info"));
    ASSERT_EQ(requests.size(), 1);
    const QJsonObject request = requests[0].toObject();
    EXPECT_EQ(request.value("method").toString(), "GET");
    // Compares the target as sent, before decoding; the next check shows that the service decodes
    // it to the same code.
    EXPECT_EQ(standin_->rawTargets().value(0), "/api/room-info?code=a%20b%2F%C3%A9%26x%3D1%23~._-");
    EXPECT_EQ(request.value("args").toObject().value("code").toString().toStdString(), code);
    EXPECT_EQ(request.value("body").toString(), "");
    EXPECT_FALSE(request.value("headers").toObject().contains("content-type"));
}

// Qt's network replies need an event loop to make progress, and a plain std::thread runs none, so
// the client has to provide for that during each call.
TEST_F(RoomClientTest, WorksOnAThreadWithoutAnEventLoopOfItsOwn) {
    const std::string base = standin_->httpBase();
    bool created = false;
    bool queried = false;
    RoomStatus status;
    std::string error;
    std::thread worker([&] {
        RoomClient client(base, false);
        std::string code;
        created = client.CreateRoom(&code, &error);
        // Without a room there is no query, so error keeps CreateRoom's text.
        queried = created && client.QueryRoom(code, &status, &error);
    });
    worker.join();
    EXPECT_TRUE(created) << error;
    EXPECT_TRUE(queried) << error;
    EXPECT_TRUE(status.exists);
}

// Peak resident memory of this process so far, in KiB.
long PeakRssKib() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:")) {
            // For a line such as "VmHWM:  12345 kB", mid(6) cuts the label, trimmed() the blanks
            // before the number, and the first field gives 12345.
            return line.mid(6).trimmed().split(' ').value(0).toLong();
        }
    }
    return -1;
}

TEST_F(RoomClientTest, RepliesPastTheSizeCapFailAsSoonAsTheyPassIt) {
    // A 200 MiB reply, announced or not: the call fails with the network text, and the reply is
    // dropped at the cap instead of being read whole.
    struct Row {
        const char* framing;
        bool create;
    };
    const Row rows[] = {{"length", true}, {"chunked", true}, {"close", false}, {"length", false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.framing) + (row.create ? " create" : " query"));
        // 200 * 1048576 is 209715200 bytes, 200 times the cap, and still fits an int.
        standin_->script({{"path", row.create ? "/api/create-room" : "/api/room-info"},
                          {"fault", "oversize"},
                          {"size", 200 * 1048576},
                          {"framing", row.framing}});
        RoomClient client(standin_->httpBase(), false);
        std::vector<std::string> log;
        client.SetLog([&log](const std::string& line) { log.push_back(line); });
        // The peak never falls, so the difference is what this call adds above the highest point
        // so far. Where /proc cannot be read, both readings are -1 and the growth is 0.
        const long before = PeakRssKib();
        std::string code;
        std::string error;
        RoomStatus status;
        const bool ok = row.create ? client.CreateRoom(&code, &error)
                                   : client.QueryRoom("123456", &status, &error);
        const long grown = PeakRssKib() - before;
        EXPECT_FALSE(ok);
        EXPECT_EQ(error, "无法连接文件传输服务: reply too large");
        ASSERT_EQ(log.size(), 1U);
        EXPECT_NE(log[0].find("passed 1048576 bytes"), std::string::npos) << log[0];
        // 64 MiB leaves ample room for the 1 MiB cap and buffers, but not for a 200 MiB reply held
        // whole.
        EXPECT_LT(grown, 64 * 1024) << "peak memory grew by " << grown << " KiB";
        // The two "length" rows share a key, and gtest keeps the later value.
        RecordProperty(std::string("peak_growth_kib_") + row.framing, std::to_string(grown));
        standin_->reset();
    }
    // A reply just under the cap is read as usual.
    standin_->script({{"path", "/api/room-info"},
                      {"fault", "oversize"},
                      {"size", 1048576},
                      {"framing", "chunked"}});
    RoomClient client(standin_->httpBase(), false);
    RoomStatus status;
    std::string error;
    EXPECT_TRUE(client.QueryRoom("123456", &status, &error)) << error;
}

}  // namespace
}  // namespace vesta::transfer
