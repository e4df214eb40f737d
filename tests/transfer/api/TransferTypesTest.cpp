/*
 * Checks the plain values of the transfer API and the parts of FileTransfer that need no server:
 * stage texts, built-in ICE servers, empty defaults, the choice of server list, and cancelling
 * before a transfer starts. The tests share no fixture or state. FileTransfer gets a loopback
 * address on port 1, which is not meant to be reached.
 */
#include <gtest/gtest.h>

#include <string>

#include "transfer/api/FileTransfer.h"

namespace vesta::transfer {
namespace {

TEST(StageTextTest, EachStageHasItsTextAndOtherValuesNone) {
    struct Row {
        Stage stage;
        const char* text;
    };
    // These casts make values outside the listed stages, for which StageText() has to return an
    // empty string, not null.
    const Stage kPastTheLast = static_cast<Stage>(5);
    const Stage kNegative = static_cast<Stage>(-1);
    // clang-format off
    const Row rows[] = {
        {Stage::kRequestingCode, "正在申请取件码"},
        {Stage::kWaitingForPeer, "等待对方连接"},
        {Stage::kConnecting,     "正在建立点对点连接"},
        {Stage::kTransferring,   "正在传输"},
        {Stage::kCompleted,      "已完成"},
        {kPastTheLast,           ""},
        {kNegative,              ""},
    };
    // clang-format on
    for (const Row& row : rows) {
        const char* text = StageText(row.stage);
        ASSERT_NE(text, nullptr) << static_cast<int>(row.stage);
        EXPECT_STREQ(text, row.text) << static_cast<int>(row.stage);
    }
    // Compares the pointers, not the characters: two calls have to return the same address.
    EXPECT_EQ(StageText(Stage::kCompleted), StageText(Stage::kCompleted));  // static storage
}

TEST(DefaultIceServersTest, FiveStunServersTwoOn19302ThenThreeOn3478) {
    const std::vector<IceServer> servers = DefaultIceServers();
    ASSERT_EQ(servers.size(), 5u);
    for (size_t i = 0; i < servers.size(); ++i) {
        const std::string& url = servers[i].url;
        const std::string port = i < 2 ? ":19302" : ":3478";
        EXPECT_EQ(url.rfind("stun:", 0), 0u) << url;
        ASSERT_GT(url.size(), 5 + port.size()) << url;  // a host between scheme and port
        EXPECT_EQ(url.substr(url.size() - port.size()), port) << url;
        // The first colon after the scheme has to be the one that starts the port, so the host
        // contains none. For "stun:h:3478" the length is 11 and the port part 5, and the colon is
        // at 6.
        EXPECT_EQ(url.find(':', 5), url.size() - port.size()) << url;
        EXPECT_TRUE(servers[i].username.empty());
        EXPECT_TRUE(servers[i].credential.empty());
    }
}

TEST(ValueTypesTest, FreshValuesAreEmpty) {
    const Result result;
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.error.empty() && result.code.empty() && result.path.empty());
    EXPECT_EQ(result.size, 0u);
    const Config config;
    EXPECT_FALSE(config.insecure);
    EXPECT_TRUE(config.iceServers.empty());
    const Callbacks callbacks;
    EXPECT_FALSE(callbacks.onCode || callbacks.onStage || callbacks.onFileMeta ||
                 callbacks.onProgress || callbacks.onLog);
}

TEST(FileTransferTest, EmptyIceListGetsBuiltInServersAndAGivenListStays) {
    Config config;
    config.serverUrl = "http://127.0.0.1:1";
    FileTransfer defaulted(config);
    ASSERT_EQ(defaulted.config().iceServers.size(), 5u);
    EXPECT_EQ(defaulted.config().iceServers[0].url, DefaultIceServers()[0].url);

    config.iceServers = {{"turn:relay.example:3478", "user", "secret"}};
    FileTransfer given(config);
    ASSERT_EQ(given.config().iceServers.size(), 1u);
    EXPECT_EQ(given.config().iceServers[0].url, "turn:relay.example:3478");
    EXPECT_EQ(given.config().iceServers[0].username, "user");
    EXPECT_EQ(given.config().iceServers[0].credential, "secret");
}

TEST(FileTransferTest, CancelBeforeARoadEndsItAtOnceWithTheCancelText) {
    Config config;
    config.serverUrl = "http://127.0.0.1:1";  // never reached
    FileTransfer transfer(config);
    transfer.Cancel();
    transfer.Cancel();

    // The cancel has to outlast the first call: sending and then receiving on the same object both
    // fail with the cancel text. The missing path also shows that cancelling is reported ahead of
    // a file error.
    const Result sent = transfer.SendFile("/nonexistent", Callbacks{});
    EXPECT_FALSE(sent.ok);
    EXPECT_EQ(sent.error, "传输已取消");
    EXPECT_TRUE(sent.code.empty());

    const Result received = transfer.ReceiveFile("123456", "/tmp", Callbacks{});
    EXPECT_FALSE(received.ok);
    EXPECT_EQ(received.error, "传输已取消");
    // The caller's code comes back even from a cancelled receive, while the send above has none to
    // report.
    EXPECT_EQ(received.code, "123456");
}

}  // namespace
}  // namespace vesta::transfer
