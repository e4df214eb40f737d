// The file sender facing a scripted receiver on the in-memory channel: every way it can fail,
// and the rules of its acknowledgement and completion waits.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <thread>

#include "MemoryLink.h"
#include "ProtocolTestSupport.h"
#include "tests/support/TestFiles.h"
#include "transfer/protocol/FileSender.h"

namespace vt = vesta::transfer;
using vt::testing::Inbox;
using vt::testing::MemoryLink;
using namespace std::chrono_literals;

namespace {

std::string Wire(const char* type, const QJsonObject& payload) {
    return vt::MakeWireMessage(QString::fromLatin1(type), payload);
}

// The index is a double because JSON numbers are doubles, which also lets a test send an index no
// chunk has. The fileId is always "f", not the id announced in the list, and tests that expect
// success use it too.
std::string Ack(double index, bool success) {
    return Wire(
        "file-chunk-ack",
        {{"fileId", "f"}, {"chunkIndex", index}, {"success", success}, {"checksum", "00000000"}});
}

// A sender on end a; the test plays the receiver on end b. Limits count in 10 ms units.
class SenderScript : public ::testing::Test {
protected:
    // With the 10 ms unit, 1000 means ten real seconds, so a test that expects a timeout lowers
    // the limit first. Such changes must come before Create, which hands config_ to the sender.
    void SetUp() override {
        config_.maxBufferedAmount = 1048576;
        config_.peerTimeoutSec = 1000;
        config_.idleTimeoutSec = 1000;
        link_.b().onText = [this](const std::string& text) { inbox_.Add(text); };
    }
    // The Await thread is joined first because it still uses sender_ and error_, and destroying a
    // joinable std::thread ends the process. This matters when a failed ASSERT leaves a test
    // before Finish. Stopping the link then joins the delivery threads, so no handler can reach
    // sender_ or inbox_ while the members are destroyed.
    void TearDown() override {
        if (running_.joinable()) {
            running_.join();
        }
        link_.Stop();
    }

    // Every call writes the same out.bin, so a second call in one test replaces the first file.
    QString MakeFile(size_t size) {
        const QString path = dir_.path() + "/out.bin";
        EXPECT_TRUE(coffrel::test::WriteFile(path, vt::testing::RandomBytes(size, 3)));
        return path;
    }
    // Builds the sender and brings the channel up. config_, callbacks_ and the link's filter and
    // onWait hooks must be set by now, because the delivery threads read the hooks without a lock
    // once Start has run. Returning only after the list has arrived lets a test close or stall the
    // channel without losing it.
    void Create(const QString& path) {
        callbacks_.onProgress = [this](uint64_t done, uint64_t total) {
            std::lock_guard lock(progressMutex_);
            progress_.emplace_back(done, total);
        };
        sender_ =
            std::make_unique<vt::FileSender>(config_, &link_.a(), path.toStdString(), callbacks_);
        sender_->SetTimeUnit(10ms);
        // Runs on the link's delivery thread, so HandleMessage can run at the same time as Await
        // on another thread.
        link_.a().onText = [this](const std::string& text) { sender_->HandleMessage(text); };
        link_.Start();
        sender_->AnnounceFile();
        ASSERT_TRUE(inbox_.WaitFor("file-list"));
    }
    // Runs Await on a thread of its own; Result() joins it.
    void StartAwait(int timeoutSec) {
        // ok_ and error_ are written here without a lock, so a test may read them only after
        // Finish has joined the thread.
        running_ = std::thread([this, timeoutSec] { ok_ = sender_->Await(timeoutSec, &error_); });
    }
    void Finish() { running_.join(); }
    // Success means only that the message was queued; the sender handles it later, on the delivery
    // thread.
    void Send(const std::string& text) { ASSERT_TRUE(link_.b().SendText(text)); }

    QTemporaryDir dir_;
    MemoryLink link_{10ms};
    vt::Config config_;
    vt::Callbacks callbacks_;
    Inbox inbox_;
    // Declared after link_ so that it is destroyed first, as it holds a pointer to the link's end
    // a.
    std::unique_ptr<vt::FileSender> sender_;
    std::thread running_;
    bool ok_ = false;
    std::string error_;
    std::mutex progressMutex_;
    std::vector<std::pair<uint64_t, uint64_t>> progress_;
};

TEST_F(SenderScript, DescribesTheFileInItsList) {
    // One byte more than a 262144-byte chunk, so the file needs two chunks, the second holding a
    // single byte.
    Create(MakeFile(262145));
    const auto list = inbox_.OfType("file-list").front().list;
    ASSERT_EQ(list.size(), 1);
    const QJsonObject file = list.at(0).toObject();
    EXPECT_EQ(file.value("name").toString(), "out.bin");
    EXPECT_EQ(file.value("size").toDouble(), 262145.0);
    EXPECT_EQ(file.value("status").toString(), "ready");
    EXPECT_EQ(file.value("progress").toDouble(), 0.0);
    EXPECT_EQ(file.value("type").toString(), "application/octet-stream");
    const std::string id = file.value("id").toString().toStdString();
    EXPECT_EQ(id.rfind("file_", 0), 0U);
    // The id ends in an underscore and eight hex digits, nine characters in all. The checksum
    // covers the seven bytes of the name, not the file's content.
    EXPECT_EQ(id.substr(id.size() - 9), std::string("_").append(vt::Crc32Hex("out.bin", 7)));
    EXPECT_EQ(sender_->fileMeta().totalChunks, 2U);
}

TEST_F(SenderScript, PeerNeverRequestsAndTheFileIsNeverOpened) {
    // The path does not exist: reaching the open would give a different text.
    Create(dir_.path() + "/missing.bin");
    EXPECT_FALSE(sender_->Await(1, &error_));
    EXPECT_EQ(error_, "对方未发起下载请求");
    EXPECT_EQ(inbox_.Types(), std::vector<std::string>{"file-list"});
}

TEST_F(SenderScript, UnreadableSourceFailsAfterTheRequest) {
    Create(dir_.path() + "/missing.bin");
    // Sent before Await is called, so the request has to count whether it arrives before or during
    // the wait.
    Send(Wire("file-request", {{"fileId", "x"}, {"fileName", "missing.bin"}}));
    EXPECT_FALSE(sender_->Await(1000, &error_));
    const std::string prefix = "无法读取待发送文件: ";
    ASSERT_GT(error_.size(), prefix.size());
    EXPECT_EQ(error_.substr(0, prefix.size()), prefix);
}

TEST_F(SenderScript, ClosedChannelFailsTheMetadata) {
    Create(MakeFile(10));
    // Closes only end a's sending side. End b can still deliver the request, so the sender gets as
    // far as the metadata and fails there.
    link_.a().Close();
    Send(Wire("file-request", {}));
    EXPECT_FALSE(sender_->Await(1000, &error_));
    EXPECT_EQ(error_, "数据通道已关闭");
}

TEST_F(SenderScript, FileThatShrankCannotBeRead) {
    const QString path = MakeFile(2 * 262144);
    Create(path);
    ASSERT_TRUE(QFile::resize(path, 1000));  // the second chunk is gone
    StartAwait(1000);
    Send(Wire("file-request", {}));
    Finish();
    EXPECT_FALSE(ok_);
    EXPECT_EQ(error_, "读取文件分块失败");
    EXPECT_TRUE(inbox_.WaitFor("file-chunk-info", 1));
    // An end's buffered amount falls only after the receiver's handler has returned, so at zero
    // everything sent is in the inbox and the count below is exact.
    ASSERT_TRUE(link_.a().WaitBufferedBelow(0, 2000));
    EXPECT_EQ(inbox_.Count("file-chunk-info"), 1U);
}

TEST_F(SenderScript, AbortWithoutTextReadsAsTransferFailed) {
    Create(MakeFile(3));
    sender_->Abort("");
    Send(Wire("file-request", {}));
    EXPECT_FALSE(sender_->Await(1000, &error_));
    EXPECT_EQ(error_, "传输失败");  // aborted before the request
    // A second sender for an abort in mid-transfer. Incoming text on the link still goes to
    // sender_, so this one gets its request by a direct call and shares only the outgoing end.
    vt::FileSender again(config_, &link_.a(), MakeFile(3).toStdString(), {});
    again.HandleMessage(Wire("file-request", {}));
    // Await blocks the test's own thread, so the abort has to come from another one, once a chunk
    // is under way.
    std::thread abort([&] {
        ASSERT_TRUE(inbox_.WaitFor("file-chunk-info", 1));
        again.Abort("");
    });
    EXPECT_FALSE(again.Await(1000, &error_));
    abort.join();
    EXPECT_EQ(error_, "传输失败");
}

TEST_F(SenderScript, PeerThatStopsReadingStallsTheSender) {
    config_.maxBufferedAmount = 262144;
    config_.idleTimeoutSec = 2;
    Create(MakeFile(4 * 262144));
    // Stalled only after Create, which needs the list delivered. From here end a's buffered amount
    // can only grow, while the request still arrives from end b. Four chunks cannot fit under a
    // limit of one, so the sender's wait for room runs out after 2 units, or 20 ms.
    link_.a().SetStalled(true);
    StartAwait(1000);
    Send(Wire("file-request", {}));
    Finish();
    EXPECT_FALSE(ok_);
    EXPECT_EQ(error_, "对方长时间未接收数据，传输中止");
}

TEST_F(SenderScript, AcknowledgementsOutOfRangeDoNotCount) {
    config_.idleTimeoutSec = 5;
    Create(MakeFile(2 * 262144));
    StartAwait(1000);
    Send(Wire("file-request", {}));
    ASSERT_TRUE(inbox_.WaitFor("file-chunk-info", 2));
    Send(Ack(0, true));
    Send(Ack(2, true));  // equal to totalChunks: would complete the set if it counted
    // Names the one chunk still missing, but as a string; reading it as a number would complete
    // the set.
    Send(Wire("file-chunk-ack", {{"chunkIndex", "1"}, {"success", true}}));
    Send(Wire("file-chunk-ack", {{"chunkIndex", -1}, {"success", true}}));
    Finish();
    EXPECT_FALSE(ok_);
    EXPECT_EQ(error_, "等待对方确认超时，传输中止");
    EXPECT_EQ(inbox_.Count("file-complete"), 0U);
}

TEST_F(SenderScript, FailedChunkIsResentAloneUntilThreeMorePassesFail) {
    std::mutex logMutex;
    std::vector<std::string> log;
    // Must be set before Create, which passes callbacks_ to the sender.
    callbacks_.onLog = [&](const std::string& line) {
        std::lock_guard lock(logMutex);
        log.push_back(line);
    };
    Create(MakeFile(5 * 262144));
    StartAwait(1000);
    Send(Wire("file-request", {}));
    ASSERT_TRUE(inbox_.WaitFor("file-chunk-info", 5));
    for (int i = 0; i < 5; ++i) {
        Send(Ack(i, i != 3));
    }
    for (size_t pass = 1; pass <= 3; ++pass) {
        // Five first sends plus one resend per pass: the counts awaited are 6, 7 and 8. Waiting
        // for each resend before rejecting it ties every rejection to its own pass. Chunk 3 is
        // thus refused four times in all, and the last refusal ends the transfer.
        ASSERT_TRUE(inbox_.WaitFor("file-chunk-info", 5 + pass));
        const auto infos = inbox_.OfType("file-chunk-info");
        EXPECT_EQ(infos.back().payload.value("chunkIndex").toDouble(), 3.0);
        EXPECT_EQ(infos.back().payload.value("totalChunks").toDouble(), 5.0);
        Send(Ack(3, false));
    }
    Finish();
    EXPECT_FALSE(ok_);
    EXPECT_EQ(error_, "多个数据块校验失败，传输中止");
    EXPECT_EQ(inbox_.Count("file-chunk-info"), 8U);
    std::lock_guard lock(logMutex);
    EXPECT_EQ(log, (std::vector<std::string>{
                       "file sender: resending 1 rejected chunk(s), pass 1",
                       "file sender: resending 1 rejected chunk(s), pass 2",
                       "file sender: resending 1 rejected chunk(s), pass 3",
                   }));
}

TEST_F(SenderScript, LaterSuccessfulAckClearsAFailure) {
    Create(MakeFile(2 * 262144));
    StartAwait(1000);
    Send(Wire("file-request", {}));
    ASSERT_TRUE(inbox_.WaitFor("file-chunk-info", 2));
    Send(Ack(1, false));
    Send(Ack(1, true));
    // Chunk 0 is acknowledged last on purpose. Messages arrive in order, so the set cannot be
    // complete until both answers for chunk 1 have been handled, and the earlier failure cannot
    // trigger a resend.
    Send(Ack(0, true));
    ASSERT_TRUE(inbox_.WaitFor("file-complete"));
    Send(Wire("file-received", {}));
    Finish();
    EXPECT_TRUE(ok_) << error_;
    EXPECT_EQ(inbox_.Count("file-chunk-info"), 2U);
}

TEST_F(SenderScript, EmptyFileSendsOnlyListMetadataAndComplete) {
    Create(MakeFile(0));
    StartAwait(1000);
    Send(Wire("file-request", {}));
    ASSERT_TRUE(inbox_.WaitFor("file-complete"));
    Send(Wire("file-received", {}));
    Finish();
    EXPECT_TRUE(ok_) << error_;
    EXPECT_EQ(inbox_.Types(),
              (std::vector<std::string>{"file-list", "file-metadata", "file-complete"}));
    EXPECT_EQ(inbox_.OfType("file-metadata").front().payload.value("size").toDouble(), 0.0);
    ASSERT_FALSE(progress_.empty());
    EXPECT_EQ(progress_.back(), std::make_pair(uint64_t{0}, uint64_t{0}));
}

TEST_F(SenderScript, MissingReceiptStillSucceeds) {
    Create(MakeFile(7));
    StartAwait(1000);
    Send(Wire("file-request", {}));
    ASSERT_TRUE(inbox_.WaitFor("file-chunk-info"));
    Send(Ack(0, true));
    Finish();  // ends after the 15-unit receipt wait without "file-received"
    EXPECT_TRUE(ok_) << error_;
    ASSERT_TRUE(link_.a().WaitBufferedBelow(0, 2000));
    EXPECT_EQ(inbox_.Count("file-complete"), 1U);
}

TEST_F(SenderScript, AbortBeforeCompleteFailsWithItsText) {
    Create(MakeFile(3 * 262144));
    StartAwait(1000);
    Send(Wire("file-request", {}));
    ASSERT_TRUE(inbox_.WaitFor("file-chunk-info", 3));
    // All three chunks are out and none is acknowledged, so the abort ends the acknowledgement
    // wait, long before its ten-second limit.
    sender_->Abort("P2P 连接已断开");
    Finish();
    EXPECT_FALSE(ok_);
    EXPECT_EQ(error_, "P2P 连接已断开");
}

TEST_F(SenderScript, AbortBeforeTheRequestEndsTheWait) {
    Create(MakeFile(3));
    sender_->Abort("传输已取消");
    // The abort came before this call and must be remembered; otherwise the wait would end with
    // the text for a missing request.
    EXPECT_FALSE(sender_->Await(1000, &error_));
    EXPECT_EQ(error_, "传输已取消");
}

TEST_F(SenderScript, CompleteThatTheChannelRefusesIsAFailure) {
    // The channel closes just as "file-complete" is handed to it, before the closing reaches
    // the sender as an abort: the message never left, so the transfer has not succeeded.
    link_.a().filter = [this](vt::testing::WireItem item) {
        if (!item.binary && item.text.find("\"file-complete\"") != std::string::npos) {
            // The filter runs before Push takes the end's mutex, so Close can lock it here. Push
            // then finds the end closed, queues nothing and returns false.
            link_.a().Close();
        }
        return std::vector<vt::testing::WireItem>{std::move(item)};
    };
    Create(MakeFile(3));
    StartAwait(1000);
    Send(Wire("file-request", {}));
    ASSERT_TRUE(inbox_.WaitFor("file-chunk-info"));
    Send(Ack(0, true));
    Finish();
    EXPECT_FALSE(ok_);
    EXPECT_EQ(error_, "数据通道已关闭");
    EXPECT_EQ(inbox_.Count("file-complete"), 0U);
}

TEST_F(SenderScript, AbortAfterCompleteIsSuccess) {
    // The final drain (threshold 0) begins once "file-complete" has gone out.
    std::mutex mutex;
    std::condition_variable draining;
    bool finalDrain = false;
    link_.a().onWait = [&](uint64_t threshold) {
        if (threshold == 0) {
            std::lock_guard lock(mutex);
            finalDrain = true;
            draining.notify_all();
        }
    };
    Create(MakeFile(3));
    StartAwait(1000);
    Send(Wire("file-request", {}));
    ASSERT_TRUE(inbox_.WaitFor("file-chunk-info"));
    Send(Ack(0, true));
    {
        // The flag covers a drain that began before this wait. The block releases the mutex before
        // the WaitBufferedBelow(0) further down, which calls onWait on this same thread and would
        // otherwise deadlock.
        std::unique_lock lock(mutex);
        ASSERT_TRUE(draining.wait_for(lock, 20s, [&] { return finalDrain; }));
    }
    sender_->Abort("P2P 连接已断开");
    Finish();
    EXPECT_TRUE(ok_) << error_;
    EXPECT_TRUE(error_.empty());
    ASSERT_TRUE(link_.a().WaitBufferedBelow(0, 2000));
    EXPECT_EQ(inbox_.Count("file-complete"), 1U);
}

}  // namespace
