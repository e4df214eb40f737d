// The file receiver facing a scripted sender on the in-memory channel: its failures, the checks
// on each chunk, file names and the part file.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <csignal>
#include <thread>

#include "MemoryLink.h"
#include "ProtocolTestSupport.h"
#include "tests/support/TestFiles.h"
#include "transfer/protocol/FileReceiver.h"

namespace vt = vesta::transfer;
using vt::testing::Inbox;
using vt::testing::MemoryLink;
using namespace std::chrono_literals;

namespace {

std::string Wire(const char* type, const QJsonValue& payload) {
    return vt::MakeWireMessage(QString::fromLatin1(type), payload);
}

// The size is a double, as JSON numbers are, so a test can also declare -1 or one byte more than
// the limit. The chunk-infos below use the same id, and the acks repeat it.
std::string Metadata(const QString& name, double size) {
    return Wire("file-metadata",
                QJsonObject{{"id", "file_1_x"}, {"name", name}, {"size", size}, {"type", "t/x"}});
}

// totalChunks is 0 whatever the file holds, and transfers still succeed, so the receiver does not
// depend on it.
std::string ChunkInfo(double index, const std::string& checksum) {
    return Wire("file-chunk-info", QJsonObject{{"fileId", "file_1_x"},
                                               {"chunkIndex", index},
                                               {"totalChunks", 0},
                                               {"checksum", QString::fromStdString(checksum)}});
}

// A receiver on end b; the test plays the sender on end a. Limits count in 10 ms units.
class ReceiverScript : public ::testing::Test {
protected:
    // Sets up the reply path only. The receiver waits for Create, so that a test can first change
    // saveDir_ or put files in place.
    void SetUp() override {
        saveDir_ = dir_.path() + "/save";
        link_.a().onText = [this](const std::string& text) { inbox_.Add(text); };
    }
    // A test cut short by a failed ASSERT leaves the thread running, and destroying a joinable
    // std::thread would end the whole process. The join lasts until Await returns, which at the
    // default limits can take 10 s or more. The link stops after that, while receiver_ still
    // exists, because its handlers call into it.
    void TearDown() override {
        if (running_.joinable()) {
            running_.join();
        }
        link_.Stop();
    }

    void Create() {
        receiver_ = std::make_unique<vt::FileReceiver>(vt::Config{}, &link_.b(),
                                                       saveDir_.toStdString(), vt::Callbacks{});
        receiver_->SetTimeUnit(10ms);
        link_.b().onText = [this](const std::string& t) { receiver_->HandleMessage(t); };
        link_.b().onBinary = [this](const std::byte* d, size_t n) {
            receiver_->HandleBinary(d, n);
        };
        link_.Start();
    }
    // Await blocks, so it gets its own thread. The default of 1000 units is 10 s, long enough that
    // just the two tests passing 3 are meant to reach a limit. ok_, saved_ and error_ are written
    // on that thread and may be read once Finish has joined it.
    void StartAwait(int startSec = 1000, int idleSec = 1000) {
        running_ = std::thread([this, startSec, idleSec] {
            ok_ = receiver_->Await(startSec, idleSec, &saved_, &error_);
        });
    }
    void Finish() { running_.join(); }
    void Send(const std::string& text) { ASSERT_TRUE(link_.a().SendText(text)); }
    // Sends the bytes [from, to) as one binary message. The end is cut to the size, so the default
    // reaches the last byte.
    void SendBytes(const std::vector<std::byte>& bytes, size_t from = 0, size_t to = SIZE_MAX) {
        to = std::min(to, bytes.size());
        ASSERT_TRUE(link_.a().SendBinary(bytes.data() + from, to - from));
    }
    // Waits until everything sent has been handled by the receiver.
    void Drain() {
        // End a first: the receiver queues its replies on end b while it handles what came from a,
        // so the other order could miss the last of them.
        ASSERT_TRUE(link_.a().WaitBufferedBelow(0, 2000));
        ASSERT_TRUE(link_.b().WaitBufferedBelow(0, 2000));
    }
    // Sends a chunk of the file as chunk-info and one binary message.
    void SendChunk(const std::vector<std::byte>& file, uint64_t index) {
        // For 524388 bytes and index 2 the range is 524288 to 524388, a last chunk of 100 bytes.
        // The index must lie within the file, or from would pass its end.
        const size_t from = index * vt::kChunkSize;
        const size_t to = std::min(file.size(), from + vt::kChunkSize);
        const std::vector<std::byte> chunk(file.begin() + static_cast<long>(from),
                                           file.begin() + static_cast<long>(to));
        Send(ChunkInfo(static_cast<double>(index), vt::testing::Hex(chunk)));
        SendBytes(chunk);
    }
    std::vector<std::pair<double, bool>> Acks() const {
        std::vector<std::pair<double, bool>> out;
        for (const auto& ack : inbox_.OfType("file-chunk-ack")) {
            out.emplace_back(ack.payload.value("chunkIndex").toDouble(),
                             ack.payload.value("success").toBool());
        }
        return out;
    }
    // Hidden files are listed too, so that any leftover shows. A folder that does not exist gives
    // an empty list.
    QStringList SavedFiles() const {
        return QDir(saveDir_).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }

    QTemporaryDir dir_;
    QString saveDir_;
    MemoryLink link_{10ms};
    Inbox inbox_;
    // Declared after link_ and so destroyed before it, since the receiver is given a pointer to
    // end b.
    std::unique_ptr<vt::FileReceiver> receiver_;
    std::thread running_;
    bool ok_ = false;
    std::string saved_;
    std::string error_;
};

using Acked = std::vector<std::pair<double, bool>>;

// The empty list and the entry with an empty id are passed over, the third list has its first
// entry requested, and the fourth comes too late. One request is left in total, for A.
TEST_F(ReceiverScript, RequestsOnlyTheFirstUsableList) {
    Create();
    Send(Wire("file-list", QJsonArray{}));
    Send(Wire("file-list", QJsonArray{QJsonObject{{"id", ""}, {"name", "empty-id"}}}));
    Send(Wire("file-list", QJsonArray{QJsonObject{{"id", "A"}, {"name", "a.txt"}},
                                      QJsonObject{{"id", "B"}, {"name", "b.txt"}}}));
    Send(Wire("file-list", QJsonArray{QJsonObject{{"id", "C"}, {"name", "c.txt"}}}));
    Drain();
    const auto requests = inbox_.OfType("file-request");
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].text,
              R"({"channel":"file-transfer","payload":{"fileId":"A","fileName":"a.txt"},)"
              R"("type":"file-request"})");
}

// Neither an unusable list nor an early chunk-info counts as a start, so the start limit of 3
// units, 30 ms, runs out.
TEST_F(ReceiverScript, PeerNeverStarts) {
    Create();
    Send(Wire("file-list", QJsonArray{QJsonObject{{"id", ""}, {"name", "x"}}}));
    Send(ChunkInfo(0, "00000000"));  // before the metadata: ignored
    StartAwait(3, 1000);
    Finish();
    EXPECT_FALSE(ok_);
    EXPECT_EQ(error_, "对方长时间未开始发送文件");
    Drain();
    EXPECT_EQ(inbox_.Count("file-request"), 0U);
    EXPECT_EQ(inbox_.Count("file-chunk-ack"), 0U);
}

// Once the metadata has come the idle limit applies, 30 ms here, in place of the start limit. No
// part file may be left behind.
TEST_F(ReceiverScript, PeerStallsAfterTheMetadata) {
    Create();
    Send(Metadata("a.bin", 3));
    StartAwait(1000, 3);
    Finish();
    EXPECT_FALSE(ok_);
    EXPECT_EQ(error_, "传输长时间无进展，已中止");
    EXPECT_TRUE(SavedFiles().isEmpty()) << SavedFiles().join(",").toStdString();
}

// 262154 bytes make two chunks, and the sender completes after one. The gap fails the transfer: no
// file-received goes out and the part file is deleted.
TEST_F(ReceiverScript, PeerEndsEarly) {
    const auto file = vt::testing::RandomBytes(262144 + 10, 5);
    Create();
    StartAwait();
    Send(Metadata("a.bin", static_cast<double>(file.size())));
    SendChunk(file, 0);
    Send(Wire("file-complete", QJsonObject{{"fileId", "file_1_x"}}));
    Finish();
    EXPECT_FALSE(ok_);
    EXPECT_EQ(error_, "对方已结束传输，但数据不完整");
    EXPECT_TRUE(SavedFiles().isEmpty()) << SavedFiles().join(",").toStdString();
    Drain();
    EXPECT_EQ(inbox_.Count("file-received"), 0U);
}

TEST_F(ReceiverScript, DeclaredSizeLimits) {
    struct Case {
        double size;
        bool accepted;
    };
    // 2^40 is exact as a double, and so is one more, so the first refused size really is the limit
    // plus 1.
    const double kLimit = static_cast<double>(vt::kMaxDeclaredSize);
    // clang-format off
    const Case cases[] = {
        {kLimit,     true},
        {kLimit + 1, false},
        {-1,         false},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        vt::FileReceiver receiver(vt::Config{}, &link_.b(), saveDir_.toStdString(), {});
        // No other thread takes part here: the receiver is called directly, one step after the
        // other.
        receiver.HandleMessage(Metadata("big.bin", c.size));
        // Ends an accepted transfer with its own text. A refused one has failed already, and its
        // first error must stay. Either way the result is settled, so Await needs no time.
        receiver.Abort("stop");
        std::string saved, error;
        EXPECT_FALSE(receiver.Await(0, 0, &saved, &error));
        EXPECT_EQ(error, c.accepted ? "stop" : "对方声明的文件大小不合法");
        EXPECT_EQ(receiver.fileMeta().size, c.accepted ? static_cast<uint64_t>(c.size) : 0U);
        EXPECT_TRUE(SavedFiles().isEmpty());
    }
}

TEST_F(ReceiverScript, OversizeMetadataMidTransferEndsIt) {
    const auto file = vt::testing::RandomBytes(2 * 262144, 6);
    Create();
    StartAwait();
    Send(Metadata("a.bin", static_cast<double>(file.size())));
    SendChunk(file, 0);
    // One byte more than the limit. Metadata is checked in the middle of a transfer too, and the
    // part file that holds chunk 0 is deleted.
    Send(Metadata("a.bin", 1099511627777.0));
    Finish();
    EXPECT_FALSE(ok_);
    EXPECT_EQ(error_, "对方声明的文件大小不合法");
    EXPECT_TRUE(SavedFiles().isEmpty());
}

TEST_F(ReceiverScript, SaveFolderThatCannotBeCreated) {
    // A plain file stands where a parent folder is needed, so the folder cannot be made, whatever
    // rights the user has.
    ASSERT_TRUE(coffrel::test::WriteFile(dir_.path() + "/plain", {}));
    saveDir_ = dir_.path() + "/plain/sub";
    Create();
    StartAwait();
    Send(Metadata("a.bin", 1));
    Finish();
    EXPECT_FALSE(ok_);
    EXPECT_EQ(error_, "无法创建保存目录: " + saveDir_.toStdString());
}

TEST_F(ReceiverScript, PartFileThatCannotBeWritten) {
    // A folder of the kernel's process file system takes no new files, not even from a user
    // that permissions do not stop.
    saveDir_ = "/proc/self";
    Create();
    StartAwait();
    Send(Metadata("n.bin", 1));
    Finish();
    EXPECT_FALSE(ok_);
    const std::string prefix = "无法写入保存目录: ";
    ASSERT_GT(error_.size(), prefix.size());
    EXPECT_EQ(error_.substr(0, prefix.size()), prefix);
}

TEST_F(ReceiverScript, ChunkThatCannotBeWritten) {
    // A file size limit on the process makes the write past it fail, whoever runs the test.
    const auto file = vt::testing::RandomBytes(2 * 262144, 12);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // The default action of SIGXFSZ ends the process. With the signal ignored, the write fails
    // with an error that the receiver can report.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Room for chunk 0, which ends at 262144, but not for chunk 1, which ends at 524288. Just the
    // soft limit is lowered, so it can be raised again without privileges.
    small.rlim_cur = 262144 + 100;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    Create();
    StartAwait();
    Send(Metadata("w.bin", static_cast<double>(file.size())));
    SendChunk(file, 0);
    SendChunk(file, 1);
    Finish();
    // Put back before the checks, as the limit holds for the whole process and so for later tests.
    // The limit goes first, so that it is not in force together with the default signal action.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_FALSE(ok_);
    const std::string prefix = "写入文件失败: ";
    ASSERT_GT(error_.size(), prefix.size());
    EXPECT_EQ(error_.substr(0, prefix.size()), prefix);
    Drain();
    EXPECT_EQ(Acks(), (Acked{{0, true}}));  // no acknowledgement for the failed write
    EXPECT_TRUE(SavedFiles().isEmpty());
}

TEST_F(ReceiverScript, AbortWithoutTextReadsAsTransferFailed) {
    Create();
    receiver_->Abort("");
    std::string saved;
    EXPECT_FALSE(receiver_->Await(1000, 1000, &saved, &error_));
    EXPECT_EQ(error_, "传输失败");
}

TEST_F(ReceiverScript, FinalNameTakenMeanwhileLeavesBothFiles) {
    Create();
    StartAwait();
    Send(Metadata("a.txt", 0));
    // The name is chosen when the metadata is handled. Without this wait a.txt could be there
    // first, and the receiver would pick a(1).txt and succeed.
    Drain();
    ASSERT_TRUE(coffrel::test::WriteFile(saveDir_ + "/a.txt", "k"));
    Send(Wire("file-complete", QJsonObject{}));
    Finish();
    EXPECT_FALSE(ok_);
    EXPECT_EQ(error_, "无法生成最终文件: " + (saveDir_ + "/a.txt").toStdString());
    // The file that took the name is not overwritten, and unlike after an abort the part file
    // stays.
    EXPECT_EQ(vt::testing::ReadFile(saveDir_ + "/a.txt"), std::vector<std::byte>{std::byte{'k'}});
    EXPECT_TRUE(QFileInfo::exists(saveDir_ + "/a.txt.part"));
}

struct NameCase {
    const char* announced;
    std::vector<const char*> existing;  // files already in the save folder
    const char* saved;
};

TEST_F(ReceiverScript, SafeAndFreeNames) {
    // Everything up to the last slash or backslash goes, and so do the spaces around the name. If
    // that leaves nothing, or one or two dots, the name is received.bin. A taken name gets a
    // number before its last dot, so archive.tar.gz becomes archive.tar(1).gz. A name also counts
    // as taken when its part file exists: with x.txt and x(1).txt.part there, x(2).txt is the
    // first free one.
    const NameCase cases[] = {
        {"../../x.txt", {}, "x.txt"},
        {"a\\b\\c.txt", {}, "c.txt"},
        {"/etc/passwd", {}, "passwd"},
        {"", {}, "received.bin"},
        {".", {}, "received.bin"},
        {"..", {}, "received.bin"},
        {"   ", {}, "received.bin"},
        {"dir/", {}, "received.bin"},
        {"  y.txt  ", {}, "y.txt"},
        {"报告.pdf", {}, "报告.pdf"},
        {"report.pdf", {"report.pdf", "report(1).pdf"}, "report(2).pdf"},
        {"data", {"data"}, "data(1)"},
        {"archive.tar.gz", {"archive.tar.gz"}, "archive.tar(1).gz"},
        {"x.txt", {"x.txt.part"}, "x(1).txt"},
        {"x.txt", {"x.txt", "x(1).txt.part"}, "x(2).txt"},
    };
    int round = 0;
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.announced);
        const QString folder = dir_.path() + "/names" + QString::number(round++);
        ASSERT_TRUE(QDir().mkpath(folder));
        for (const char* name : c.existing) {
            ASSERT_TRUE(coffrel::test::WriteFile(folder + "/" + QString::fromUtf8(name), "o"));
        }
        vt::FileReceiver receiver(vt::Config{}, &link_.b(), folder.toStdString(), {});
        receiver.HandleMessage(Metadata(QString::fromUtf8(c.announced), 1));
        const auto one = vt::testing::RandomBytes(1, 1);
        receiver.HandleMessage(ChunkInfo(0, vt::testing::Hex(one)));
        receiver.HandleBinary(one.data(), 1);
        receiver.HandleMessage(Wire("file-complete", QJsonObject{}));
        std::string saved, error;
        ASSERT_TRUE(receiver.Await(0, 0, &saved, &error)) << error;
        EXPECT_EQ(QString::fromStdString(saved), folder + "/" + QString::fromUtf8(c.saved));
        EXPECT_EQ(receiver.fileMeta().name,
                  c.existing.empty() ? std::string(c.saved) : receiver.fileMeta().name);
        EXPECT_EQ(vt::testing::ReadFile(QString::fromStdString(saved)), one);
        // What was there before is untouched.
        for (const char* name : c.existing) {
            EXPECT_EQ(vt::testing::ReadFile(folder + "/" + QString::fromUtf8(name)),
                      std::vector<std::byte>{std::byte{'o'}})
                << name;
        }
    }
}

// 524388 bytes: chunks 0 and 1 are full and chunk 2 has 100 bytes. One transfer meets several
// kinds of bad chunk in turn and must still end with a correct file, because a refused chunk may
// be announced again.
TEST_F(ReceiverScript, ChunkChecks) {
    const auto file = vt::testing::RandomBytes(2 * 262144 + 100, 8);
    const std::vector<std::byte> chunk0(file.begin(), file.begin() + 262144);
    const std::vector<std::byte> chunk2(file.begin() + 2 * 262144, file.end());
    std::vector<std::byte> longer0 = chunk0;
    longer0.push_back(std::byte{1});
    std::string upper = vt::testing::Hex(chunk0);
    for (char& ch : upper) {
        ch = static_cast<char>(std::toupper(ch));
    }
    Create();
    StartAwait();
    Send(Metadata("c.bin", static_cast<double>(file.size())));
    SendBytes(chunk0);  // no chunk-info waiting: dropped, no ack
    Send(ChunkInfo(0, vt::testing::Hex(longer0)));
    SendBytes(longer0);  // one byte too long: rejected
    Send(ChunkInfo(0, upper));
    SendBytes(chunk0);               // checksum in upper case: rejected
    Send(ChunkInfo(5, "00000000"));  // index out of range: ignored
    Send(ChunkInfo(0, vt::testing::Hex(chunk0)));
    SendBytes(chunk0, 0, 1000);  // three pieces of one chunk
    SendBytes(chunk0, 1000, 200000);
    SendBytes(chunk0, 200000);
    Send(ChunkInfo(2, vt::testing::Hex(chunk2)));
    // 60 and 60 pass the 100 bytes already. The chunk is refused once, and neither the excess nor
    // the single byte after it brings a second ack or spoils the chunk that follows.
    SendBytes(chunk2, 0, 60);  // pieces that overflow the last chunk
    SendBytes(chunk2, 0, 60);
    SendBytes(chunk2, 0, 1);
    Send(ChunkInfo(2, ""));  // empty checksum: not checked
    SendBytes(chunk2);
    SendChunk(file, 1);
    SendChunk(file, 1);  // repeated: written and acknowledged again
    Drain();
    // In order: too long, upper case, three pieces, overflow, empty checksum, then chunk 1 twice.
    // The bytes without an announcement and index 5 get no ack.
    EXPECT_EQ(
        Acks(),
        (Acked{{0, false}, {0, false}, {0, true}, {2, false}, {2, true}, {1, true}, {1, true}}));
    const auto acks = inbox_.OfType("file-chunk-ack");
    EXPECT_EQ(acks[0].payload.value("checksum").toString().toStdString(),
              vt::testing::Hex(longer0));
    // Upper case was announced and lower case comes back: the ack carries the checksum of the
    // bytes received, not a copy of the announced text.
    EXPECT_EQ(acks[1].payload.value("checksum").toString().toStdString(), vt::testing::Hex(chunk0));
    EXPECT_EQ(acks[0].payload.value("fileId").toString(), "file_1_x");
    Send(Wire("file-complete", QJsonObject{}));
    Finish();
    ASSERT_TRUE(ok_) << error_;
    EXPECT_TRUE(vt::testing::ReadFile(QString::fromStdString(saved_)) == file);
    EXPECT_TRUE(inbox_.WaitFor("file-received"));
}

TEST_F(ReceiverScript, ShortChunkIsRejectedWhenTheNextBegins) {
    const auto file = vt::testing::RandomBytes(2 * 262144, 9);
    const std::vector<std::byte> chunk0(file.begin(), file.begin() + 262144);
    Create();
    StartAwait();
    Send(Metadata("s.bin", static_cast<double>(file.size())));
    Send(ChunkInfo(0, vt::testing::Hex(chunk0)));
    SendBytes(chunk0, 0, 262143);
    // The first byte of chunk 1 must not fill the gap in chunk 0, or the bytes of both would be
    // wrong. The acks show chunk 0 given up first and chunk 1 accepted whole.
    SendChunk(file, 1);
    SendChunk(file, 0);
    Drain();
    EXPECT_EQ(Acks(), (Acked{{0, false}, {1, true}, {0, true}}));
    Send(Wire("file-complete", QJsonObject{}));
    Finish();
    ASSERT_TRUE(ok_) << error_;
    EXPECT_TRUE(vt::testing::ReadFile(QString::fromStdString(saved_)) == file);
}

// The channel may hand over a chunk-info before the last piece of the chunk sent ahead of it;
// binary pieces keep their order. Each script is what the receiver sees, in order: 'i' the
// chunk-info of a chunk, 'p' bytes [from, to) of a chunk, 'x' the same bytes altered.
struct Step {
    char kind;
    int chunk;
    size_t from = 0;
    size_t to = SIZE_MAX;
};

struct OrderCase {
    const char* what;
    std::vector<Step> steps;
    Acked acks;
};

TEST_F(ReceiverScript, ChunksAreCutFromTheOrderedBinaryStream) {
    // Three chunks, the last one short.
    const auto file = vt::testing::RandomBytes(2 * 262144 + 5000, 12);
    const auto chunk = [&file](int index) {
        const size_t from = static_cast<size_t>(index) * vt::kChunkSize;
        const size_t to = std::min(file.size(), from + vt::kChunkSize);
        return std::vector<std::byte>(file.begin() + static_cast<long>(from),
                                      file.begin() + static_cast<long>(to));
    };
    // Where the short last chunk comes in between, its 5000 bytes are acknowledged before chunk 1
    // is whole, giving the order 0, 2, 1. Altered, they are not recognised: 100000 + 5000 + 162144
    // bytes are as many as chunks 1 and 2 together, so both are refused and sent again. In the
    // last case the altered 65536 bytes keep the length right, so the cut stays in place and chunk
    // 2 is accepted.
    const OrderCase cases[] = {
        {"in order, whole messages",
         {{'i', 0}, {'p', 0}, {'i', 1}, {'p', 1}, {'i', 2}, {'p', 2}},
         {{0, true}, {1, true}, {2, true}}},
        {"the next info overtakes the last piece",
         {{'i', 0}, {'p', 0, 0, 65536}, {'i', 1}, {'p', 0, 65536}, {'p', 1}, {'i', 2}, {'p', 2}},
         {{0, true}, {1, true}, {2, true}}},
        {"two infos overtake several pieces",
         {{'i', 0},
          {'p', 0, 0, 100000},
          {'i', 1},
          {'i', 2},
          {'p', 0, 100000, 200000},
          {'p', 0, 200000},
          {'p', 1, 0, 5},
          {'p', 1, 5},
          {'p', 2}},
         {{0, true}, {1, true}, {2, true}}},
        {"the short last chunk overtakes the last piece of the chunk before it",
         {{'i', 0}, {'p', 0}, {'i', 1}, {'p', 1, 0, 100000}, {'i', 2}, {'p', 2}, {'p', 1, 100000}},
         {{0, true}, {2, true}, {1, true}}},
        {"an altered last chunk that overtakes costs the chunk it overtook",
         {{'i', 0},
          {'p', 0},
          {'i', 1},
          {'p', 1, 0, 100000},
          {'i', 2},
          {'x', 2},
          {'p', 1, 100000},
          {'i', 1},
          {'p', 1},
          {'i', 2},
          {'p', 2}},
         {{0, true}, {1, false}, {2, false}, {1, true}, {2, true}}},
        {"an altered chunk among overtaken ones is refused alone and resent",
         {{'i', 0},
          {'p', 0, 0, 65536},
          {'i', 1},
          {'p', 0, 65536},
          {'x', 1, 0, 65536},
          {'i', 2},
          {'p', 1, 65536},
          {'p', 2},
          {'i', 1},
          {'p', 1}},
         {{0, true}, {1, false}, {2, true}, {1, true}}},
    };
    int round = 0;
    for (const OrderCase& c : cases) {
        SCOPED_TRACE(c.what);
        const QString folder = dir_.path() + "/order" + QString::number(round++);
        Inbox acks;
        // Each case has its own link and inbox, so acks cannot mix. The receiver's handlers are
        // called directly, which makes the order in the table the exact order; just the replies
        // travel over the link.
        MemoryLink link{10ms};
        link.a().onText = [&acks](const std::string& text) { acks.Add(text); };
        link.Start();
        vt::FileReceiver receiver(vt::Config{}, &link.b(), folder.toStdString(), {});
        receiver.HandleMessage(Metadata("o.bin", static_cast<double>(file.size())));
        for (const Step& step : c.steps) {
            const auto bytes = chunk(step.chunk);
            if (step.kind == 'i') {
                // Also ahead of an 'x' step this is the checksum of the unaltered chunk, so the
                // change is noticed.
                receiver.HandleMessage(ChunkInfo(step.chunk, vt::testing::Hex(bytes)));
                continue;
            }
            std::vector<std::byte> piece(
                bytes.begin() + static_cast<long>(step.from),
                bytes.begin() + static_cast<long>(std::min(step.to, bytes.size())));
            if (step.kind == 'x') {
                piece[piece.size() / 2] ^= std::byte{0x5a};
            }
            receiver.HandleBinary(piece.data(), piece.size());
        }
        receiver.HandleMessage(Wire("file-complete", QJsonObject{}));
        std::string saved, error;
        ASSERT_TRUE(receiver.Await(0, 0, &saved, &error)) << error;
        EXPECT_TRUE(vt::testing::ReadFile(QString::fromStdString(saved)) == file);
        ASSERT_TRUE(link.b().WaitBufferedBelow(0, 2000));
        Acked got;
        for (const auto& ack : acks.OfType("file-chunk-ack")) {
            got.emplace_back(ack.payload.value("chunkIndex").toDouble(),
                             ack.payload.value("success").toBool());
        }
        EXPECT_EQ(got, c.acks);
        link.Stop();
    }
}

TEST_F(ReceiverScript, AnnouncementsWithoutDataAreBounded) {
    Create();
    StartAwait();
    Send(Metadata("flood.bin", 10));
    // Runs one round more than the limit, so the last announcement is the one too many. They all
    // name chunk 0: repeats count too while no data has come for them.
    for (size_t i = 0; i <= vt::FileReceiver::kMaxAnnouncedChunks; ++i) {
        Send(ChunkInfo(0, "00000000"));
    }
    Finish();
    EXPECT_FALSE(ok_);
    EXPECT_EQ(error_, "无法连接文件传输服务: too many chunks announced");
    EXPECT_TRUE(SavedFiles().isEmpty());
}

// Receives a one-byte file announced under name into folder; the saved path, or "" with the
// failure added to the test.
QString ReceiveOneByte(MemoryLink& link, const QString& folder, const QString& name) {
    // The whole transfer runs on the calling thread, so Await just reads a settled result. A
    // second call with the same folder and name gives a second file beside the first.
    vt::FileReceiver receiver(vt::Config{}, &link.b(), folder.toStdString(), {});
    receiver.HandleMessage(Metadata(name, 1));
    const auto one = vt::testing::RandomBytes(1, 1);
    receiver.HandleMessage(ChunkInfo(0, vt::testing::Hex(one)));
    receiver.HandleBinary(one.data(), 1);
    receiver.HandleMessage(Wire("file-complete", QJsonObject{}));
    std::string saved, error;
    if (!receiver.Await(0, 0, &saved, &error)) {
        ADD_FAILURE() << error;
        return QString();
    }
    EXPECT_EQ(vt::testing::ReadFile(QString::fromStdString(saved)), one);
    return QString::fromStdString(saved);
}

struct LongNameCase {
    const char* what;
    QString announced;
    QString saved;  // with an empty folder
    // The name taken when a file of the shortened name is there already.
    QString savedBeside;
};

TEST_F(ReceiverScript, LongNamesAreShortenedToFitWithTheirExtension) {
    // The longest decorated form, "<stem>(9999).<ext>.part", must fit 255 bytes: stem and
    // extension keep 244.
    const QString cjk = QString(96, QChar(0x6587));               // 96 characters of 3 bytes
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");  // one character of 4 bytes
    // The limit is 255 - 6 for "(9999)" - 5 for ".part" = 244 bytes of UTF-8, the dot included.
    // With .txt the stem keeps 240: 80 CJK characters of 3 bytes, or x and 59 emoji, 237 bytes,
    // since a 60th would end at 241. In the long-extension case the stem keeps its one byte and
    // the extension is cut to 242.
    const LongNameCase cases[] = {
        {"250 bytes", QString(246, 'a') + ".txt", QString(240, 'a') + ".txt",
         QString(240, 'a') + "(1).txt"},
        {"252 bytes", QString(248, 'b') + ".txt", QString(240, 'b') + ".txt",
         QString(240, 'b') + "(1).txt"},
        {"255 bytes", QString(251, 'c') + ".bin", QString(240, 'c') + ".bin",
         QString(240, 'c') + "(1).bin"},
        {"100 CJK characters (304 bytes)", cjk + QString(4, QChar(0x5b57)) + ".txt",
         cjk.left(80) + ".txt", cjk.left(80) + "(1).txt"},
        {"a cut inside a 4-byte character", "x" + emoji.repeated(62) + ".txt",
         "x" + emoji.repeated(59) + ".txt", "x" + emoji.repeated(59) + "(1).txt"},
        {"an extension that leaves no room", "a." + QString(250, 'e'), "a." + QString(242, 'e'),
         "a(1)." + QString(242, 'e')},
        {"244 bytes stay as they are", QString(240, 'd') + ".txt", QString(240, 'd') + ".txt",
         QString(240, 'd') + "(1).txt"},
    };
    link_.Start();
    int round = 0;
    for (const LongNameCase& c : cases) {
        SCOPED_TRACE(c.what);
        const QString folder = dir_.path() + "/long" + QString::number(round++);
        ASSERT_TRUE(QDir().mkpath(folder));
        // A name over 255 bytes cannot be created, so the 304-byte case goes without this file.
        if (c.announced != c.saved && c.announced.toUtf8().size() <= 255) {
            // A file of the full name is no obstacle: the shortened name is another one.
            ASSERT_TRUE(coffrel::test::WriteFile(folder + "/" + c.announced, "o"));
        }
        EXPECT_EQ(ReceiveOneByte(link_, folder, c.announced).toStdString(),
                  (folder + "/" + c.saved).toStdString());
        EXPECT_LE(c.saved.toUtf8().size(), 244);
        // The second file finds the shortened name taken and gets a number, with the stem left at
        // the same length.
        EXPECT_EQ(ReceiveOneByte(link_, folder, c.announced).toStdString(),
                  (folder + "/" + c.savedBeside).toStdString());
        EXPECT_FALSE(QFileInfo::exists(folder + "/" + c.saved + ".part"));
    }
}

struct ControlCase {
    const char* what;
    QString announced;
    const char* saved;
};

TEST_F(ReceiverScript, ControlCharactersAreDroppedFromNames) {
    // QChar(0) is added separately because a NUL would end a string read from a char pointer. Just
    // the control characters go: of the escape sequence, the printable [1m stays. A name that is
    // empty afterwards becomes received.bin.
    const ControlCase cases[] = {
        {"NUL inside", QString("ab") + QChar(0) + "cd.txt", "abcd.txt"},
        {"NUL before the extension", QString("x") + QChar(0) + ".txt", "x.txt"},
        {"line ends, tab and escape", "line\r\nend\t\x1b[1m.txt", "lineend[1m.txt"},
        {"DEL and C1 controls", QString("\x7fq") + QChar(0x85) + QChar(0x9b) + ".txt", "q.txt"},
        {"only controls", QString(QChar(0)) + "\x01\x02", "received.bin"},
        {"a NUL hiding a separator", QString("..") + QChar(0) + "/evil.txt", "evil.txt"},
    };
    link_.Start();
    int round = 0;
    for (const ControlCase& c : cases) {
        SCOPED_TRACE(c.what);
        const QString folder = dir_.path() + "/ctl" + QString::number(round++);
        ASSERT_TRUE(QDir().mkpath(folder));
        // While the file comes in, it is the cleaned name's part file; a failure leaves nothing.
        {
            vt::FileReceiver receiver(vt::Config{}, &link_.b(), folder.toStdString(), {});
            receiver.HandleMessage(Metadata(c.announced, 5));
            EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden),
                      QStringList{QString::fromUtf8(c.saved) + ".part"});
            receiver.Abort("传输已取消");
            EXPECT_TRUE(QDir(folder).entryList(QDir::Files | QDir::Hidden).isEmpty());
        }
        // The name has no number: the aborted transfer freed it by deleting its part file.
        EXPECT_EQ(ReceiveOneByte(link_, folder, c.announced),
                  folder + "/" + QString::fromUtf8(c.saved));
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden),
                  QStringList{QString::fromUtf8(c.saved)});
    }
}

TEST_F(ReceiverScript, CancelOnceTheFileHasItsNameIsSuccess) {
    // The cancel comes from the progress report that follows the rename: the file is in place
    // and "file-received" has gone out, so the transfer has succeeded.
    link_.Start();
    ASSERT_TRUE(QDir().mkpath(saveDir_));
    // The callback needs the receiver, but the receiver takes its callbacks on construction, so
    // the pointer is filled in right after.
    vt::FileReceiver* self = nullptr;
    vt::Callbacks callbacks;
    callbacks.onProgress = [&](uint64_t, uint64_t) {
        // Progress can be reported while data comes in too; the presence of the file singles out a
        // report after the rename. Abort then runs inside the receiver's own call, which must
        // neither hang nor change the result.
        if (QFileInfo::exists(saveDir_ + "/late.bin")) {
            self->Abort("传输已取消");
        }
    };
    vt::FileReceiver receiver(vt::Config{}, &link_.b(), saveDir_.toStdString(), callbacks);
    self = &receiver;
    const auto bytes = vt::testing::RandomBytes(3, 13);
    receiver.HandleMessage(Metadata("late.bin", 3));
    receiver.HandleMessage(ChunkInfo(0, vt::testing::Hex(bytes)));
    receiver.HandleBinary(bytes.data(), bytes.size());
    receiver.HandleMessage(Wire("file-complete", QJsonObject{}));
    std::string saved, error;
    EXPECT_TRUE(receiver.Await(0, 0, &saved, &error)) << error;
    EXPECT_EQ(QString::fromStdString(saved), saveDir_ + "/late.bin");
    EXPECT_EQ(vt::testing::ReadFile(saveDir_ + "/late.bin"), bytes);
}

// No chunk belongs to a size of 0, so file-complete follows the metadata directly and the transfer
// must succeed without any data.
TEST_F(ReceiverScript, EmptyFile) {
    Create();
    StartAwait();
    Send(Metadata("empty.txt", 0));
    Send(Wire("file-complete", QJsonObject{}));
    Finish();
    ASSERT_TRUE(ok_) << error_;
    EXPECT_EQ(QString::fromStdString(saved_), saveDir_ + "/empty.txt");
    EXPECT_EQ(QFileInfo(saveDir_ + "/empty.txt").size(), 0);
    EXPECT_TRUE(inbox_.WaitFor("file-received"));
    EXPECT_EQ(SavedFiles(), QStringList{"empty.txt"});
}

TEST_F(ReceiverScript, AbortDuringTransferDeletesThePartFile) {
    const auto file = vt::testing::RandomBytes(3 * 262144, 10);
    Create();
    StartAwait();
    Send(Metadata("a.bin", static_cast<double>(file.size())));
    SendChunk(file, 0);
    Drain();
    EXPECT_EQ(SavedFiles(), QStringList{"a.bin.part"});
    // Comes from the test's thread while Await is waiting on the other, and has to wake it.
    receiver_->Abort("P2P 连接已断开");
    Finish();
    EXPECT_FALSE(ok_);
    EXPECT_EQ(error_, "P2P 连接已断开");
    EXPECT_TRUE(SavedFiles().isEmpty());
}

TEST_F(ReceiverScript, AbortAfterSuccessChangesNothing) {
    Create();
    StartAwait();
    Send(Metadata("a.bin", 0));
    Send(Wire("file-complete", QJsonObject{}));
    Finish();
    receiver_->Abort("P2P 连接已断开");
    std::string saved, error;
    // Await can be called again and gives the same result; the late abort neither changes it nor
    // deletes the file.
    EXPECT_TRUE(receiver_->Await(0, 0, &saved, &error));
    EXPECT_EQ(QString::fromStdString(saved), saveDir_ + "/a.bin");
    EXPECT_TRUE(QFileInfo::exists(saveDir_ + "/a.bin"));
}

TEST_F(ReceiverScript, ExistingPartFileIsLeftUntouched) {
    ASSERT_TRUE(QDir().mkpath(saveDir_));
    const std::vector<std::byte> theirs{std::byte{'m'}, std::byte{'i'}, std::byte{'n'}};
    // A part file that this receiver did not make counts doc.txt as taken, so the transfer goes to
    // doc(1).txt.
    ASSERT_TRUE(coffrel::test::WriteFile(saveDir_ + "/doc.txt.part", theirs));
    const auto file = vt::testing::RandomBytes(5, 11);
    Create();
    StartAwait();
    Send(Metadata("doc.txt", 5));
    SendChunk(file, 0);
    Send(Wire("file-complete", QJsonObject{}));
    Finish();
    ASSERT_TRUE(ok_) << error_;
    EXPECT_EQ(QString::fromStdString(saved_), saveDir_ + "/doc(1).txt");
    EXPECT_EQ(vt::testing::ReadFile(saveDir_ + "/doc.txt.part"), theirs);
    EXPECT_EQ(vt::testing::ReadFile(saveDir_ + "/doc(1).txt"), file);

    // A failed transfer deletes only its own part file.
    vt::FileReceiver again(vt::Config{}, &link_.b(), saveDir_.toStdString(), {});
    // doc.txt.part and doc(1).txt both exist by now, so this transfer works in doc(2).txt.part,
    // and the abort deletes that file alone.
    again.HandleMessage(Metadata("doc.txt", 5));
    again.Abort("stop");
    EXPECT_EQ(vt::testing::ReadFile(saveDir_ + "/doc.txt.part"), theirs);
    EXPECT_EQ(SavedFiles(), (QStringList{"doc(1).txt", "doc.txt.part"}));
}

}  // namespace
