// A real file sender and file receiver joined by the in-memory channel: whole files of the sizes
// that matter, and channels that corrupt, split, lengthen or repeat chunks.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <atomic>
#include <cctype>
#include <map>
#include <memory>
#include <thread>

#include "MemoryLink.h"
#include "ProtocolTestSupport.h"
#include "tests/support/TestFiles.h"
#include "transfer/protocol/FileReceiver.h"
#include "transfer/protocol/FileSender.h"

namespace vt = vesta::transfer;
using vt::testing::MemoryLink;
using vt::testing::WireItem;
using namespace std::chrono_literals;

namespace {

// Records what goes over the wire from the sender and lets a case alter it.
struct Tap {
    // The filter in Run holds this for each item. The tests read the other fields without it, once
    // Run has returned and the link is stopped.
    std::mutex mutex;
    // A binary message carries no index of its own, so the filter books it under this one. At -1,
    // before the first chunk-info, the cast to uint64_t gives the largest value, which matches no
    // chunk that a case names.
    int64_t lastInfo = -1;           // index of the last "file-chunk-info" seen
    std::map<uint64_t, int> infos;   // chunk index -> times announced
    std::map<uint64_t, int> chunks;  // chunk index -> binary messages seen
    std::vector<std::string> types;  // every text message type, in order
};

using Tamper = std::function<std::vector<WireItem>(WireItem item, uint64_t index, int sendCount)>;

struct Outcome {
    bool senderOk = false;
    std::string senderError;
    bool receiverOk = false;
    std::string receiverError;
    std::string savedPath;
    uint64_t senderProgressMax = 0, senderProgressLast = 0;
    uint64_t receiverProgressMax = 0, receiverProgressLast = 0;
    vt::FileMeta receiverMeta;
};

// Holds one link, one temporary folder and one tap. The tap's counts add up across runs, so each
// test makes its own object and calls Run once.
class FileExchange {
public:
    FileExchange() : link_(10ms) {
        config_.maxBufferedAmount = 1048576;
        config_.peerTimeoutSec = 1000;  // 10 s at the link's 10 ms unit: never reached
        config_.idleTimeoutSec = 1000;
    }

    QString Dir() const { return dir_.path(); }
    Tap& tap() { return tap_; }

    // Wires both ends to the link, runs the transfer on two threads and returns what each side
    // reported. With a tamper, the items it returns go out in place of the sender's own; without
    // one, each item passes unchanged.
    Outcome Run(const QString& source, const Tamper& tamper = nullptr) {
        Outcome out;
        vt::Callbacks sendCallbacks;
        sendCallbacks.onProgress = [&out](uint64_t done, uint64_t) {
            out.senderProgressMax = std::max(out.senderProgressMax, done);
            out.senderProgressLast = done;
        };
        vt::Callbacks receiveCallbacks;
        receiveCallbacks.onProgress = [&out](uint64_t done, uint64_t) {
            out.receiverProgressMax = std::max(out.receiverProgressMax, done);
            out.receiverProgressLast = done;
        };
        receiveCallbacks.onFileMeta = [&out](const vt::FileMeta& meta) { out.receiverMeta = meta; };

        vt::FileSender sender(config_, &link_.a(), source.toStdString(), sendCallbacks);
        vt::FileReceiver receiver(config_, &link_.b(), (Dir() + "/inbox").toStdString(),
                                  receiveCallbacks);
        sender.SetTimeUnit(10ms);
        receiver.SetTimeUnit(10ms);
        link_.a().onText = [&](const std::string& t) { sender.HandleMessage(t); };
        link_.b().onText = [&](const std::string& t) { receiver.HandleMessage(t); };
        link_.b().onBinary = [&](const std::byte* d, size_t n) { receiver.HandleBinary(d, n); };
        // Set on end a only, so the tap sees what the sender sends and none of the receiver's
        // replies. The tamper runs with the lock held and gets its counts as arguments.
        link_.a().filter = [this, tamper](WireItem item) {
            std::lock_guard lock(tap_.mutex);
            // Stays 0 for text other than a chunk-info, so a tamper that asks for count 1 passes
            // those by.
            int count = 0;
            if (!item.binary) {
                QString type;
                QJsonValue payload;
                (void)vt::ParseWireMessage(item.text, &type, &payload);
                tap_.types.push_back(type.toStdString());
                if (type == "file-chunk-info") {
                    tap_.lastInfo =
                        static_cast<int64_t>(vt::ReadWireNumber(payload, "chunkIndex", -1));
                    // Counted up before use: the first sending of a chunk has count 1, its first
                    // resend count 2. The tampers compare against this.
                    count = ++tap_.infos[static_cast<uint64_t>(tap_.lastInfo)];
                }
            } else {
                count = ++tap_.chunks[static_cast<uint64_t>(tap_.lastInfo)];
            }
            const auto index = static_cast<uint64_t>(tap_.lastInfo);
            if (tamper) {
                return tamper(std::move(item), index, count);
            }
            std::vector<WireItem> same;
            same.push_back(std::move(item));
            return same;
        };
        link_.Start();

        // Both Await calls block, so the receiver waits on a thread of its own. Its result goes
        // into out there and is read after the join.
        std::thread receiving([&] {
            out.receiverOk = receiver.Await(config_.peerTimeoutSec, config_.idleTimeoutSec,
                                            &out.savedPath, &out.receiverError);
        });
        sender.AnnounceFile();
        out.senderOk = sender.Await(config_.peerTimeoutSec, &out.senderError);
        if (!out.senderOk) {
            // What the transfer does with the other end once one side has failed.
            receiver.Abort("connection closed");
        }
        // After a failed send this returns promptly because of the Abort above; without it the
        // receiver would wait out its idle limit of 10 s.
        receiving.join();
        // Stopped before sender and receiver are destroyed, since the link's handlers hold
        // references to them.
        link_.Stop();
        return out;
    }

private:
    QTemporaryDir dir_;
    MemoryLink link_;
    vt::Config config_;
    Tap tap_;
};

class WholeFiles : public ::testing::TestWithParam<size_t> {};

TEST_P(WholeFiles, ArriveByteIdentical) {
    const size_t size = GetParam();
    FileExchange exchange;
    const QString source = exchange.Dir() + "/source file.bin";
    const auto bytes = vt::testing::RandomBytes(size, static_cast<unsigned>(size));
    ASSERT_TRUE(coffrel::test::WriteFile(source, bytes));

    const Outcome out = exchange.Run(source);
    ASSERT_TRUE(out.senderOk) << out.senderError;
    ASSERT_TRUE(out.receiverOk) << out.receiverError;
    EXPECT_EQ(QString::fromStdString(out.savedPath), exchange.Dir() + "/inbox/source file.bin");
    EXPECT_TRUE(vt::testing::ReadFile(QString::fromStdString(out.savedPath)) == bytes);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(out.savedPath) + ".part"));

    const uint64_t chunks = vt::ChunkCount(size);
    EXPECT_EQ(out.receiverMeta.size, size);
    EXPECT_EQ(out.receiverMeta.totalChunks, chunks);
    EXPECT_EQ(out.receiverMeta.name, "source file.bin");
    EXPECT_EQ(exchange.tap().infos.size(), chunks);
    for (const auto& [index, times] : exchange.tap().infos) {
        EXPECT_EQ(times, 1) << "chunk " << index;
    }
    EXPECT_EQ(exchange.tap().types.front(), "file-list");
    EXPECT_EQ(exchange.tap().types.back(), "file-complete");
    // Progress reaches the size and never passes it, on both ends.
    EXPECT_EQ(out.senderProgressLast, size);
    EXPECT_EQ(out.senderProgressMax, size);
    EXPECT_EQ(out.receiverProgressLast, size);
    EXPECT_EQ(out.receiverProgressMax, size);
}

// An empty file, a single byte, a full chunk and one byte either side of it, then a long file: 5 *
// 1048576 bytes are 20 chunks and the other 12345 make a short 21st.
INSTANTIATE_TEST_SUITE_P(Sizes, WholeFiles,
                         ::testing::Values(0, 1, 262143, 262144, 262145, 5 * 1048576 + 12345));

// --- channels that alter the chunks -------------------------------------------------------

std::vector<WireItem> One(WireItem item) {
    std::vector<WireItem> v;
    v.push_back(std::move(item));
    return v;
}

struct TamperCase {
    const char* name;
    size_t fileSize;
    Tamper tamper;
    bool ok;
    const char* senderError;
    std::map<uint64_t, int> announced;  // chunk index -> times sent, for the chunks named
};

// Spoils the first sendings of one chunk, up to times, and lets later ones through. The length
// stays right, so it takes the checksum to notice.
Tamper CorruptChunk(uint64_t which, int times) {
    return [which, times](WireItem item, uint64_t index, int count) {
        if (item.binary && index == which && count <= times) {
            item.bytes[item.bytes.size() / 2] ^= std::byte{0x01};
        }
        return One(std::move(item));
    };
}

Tamper LengthenChunk(uint64_t which, int times) {
    return [which, times](WireItem item, uint64_t index, int count) {
        if (item.binary && index == which && count <= times) {
            item.bytes.push_back(std::byte{0x7f});
        }
        return One(std::move(item));
    };
}

// Leaves the receiver one byte short. A short chunk looks like one still on its way until the next
// chunk comes, so the case that uses this cuts chunk 0 and not the last one.
Tamper ShortenChunk(uint64_t which, int times) {
    return [which, times](WireItem item, uint64_t index, int count) {
        if (item.binary && index == which && count <= times) {
            item.bytes.pop_back();
        }
        return One(std::move(item));
    };
}

// Every binary message arrives as three pieces, as the channel may deliver a large message.
std::vector<WireItem> ThreePieces(WireItem item, uint64_t, int) {
    if (!item.binary || item.bytes.size() < 3) {
        return One(std::move(item));
    }
    std::vector<WireItem> pieces;
    // A third, then half of the rest: 17 bytes are cut at 5 and at 5 + 12 / 2 = 11, giving pieces
    // of 5, 6 and 6. Below 3 bytes the first cut would be 0 and its piece empty, so those pass
    // whole.
    const size_t cut1 = item.bytes.size() / 3;
    const size_t cut2 = cut1 + (item.bytes.size() - cut1) / 2;
    const size_t cuts[] = {0, cut1, cut2, item.bytes.size()};
    for (int i = 0; i < 3; ++i) {
        WireItem piece;
        piece.binary = true;
        piece.bytes.assign(item.bytes.begin() + static_cast<long>(cuts[i]),
                           item.bytes.begin() + static_cast<long>(cuts[i + 1]));
        pieces.push_back(std::move(piece));
    }
    return pieces;
}

// Changes the first announcement only, so the resend carries the checksum as the sender wrote it.
// Digits have no upper case, so the chunk chosen needs a letter in its checksum.
Tamper UppercaseChecksum(uint64_t which) {
    return [which](WireItem item, uint64_t index, int count) {
        if (!item.binary && index == which && count == 1 &&
            item.text.find("\"type\":\"file-chunk-info\"") != std::string::npos) {
            const auto at = item.text.find("\"checksum\":\"");
            // The 12 characters are the key with its quotes, the colon and the opening quote of
            // the value; the 8 after them are the hex digits.
            for (size_t i = at + 12; i < at + 20; ++i) {
                item.text[i] = static_cast<char>(std::toupper(item.text[i]));
            }
        }
        return One(std::move(item));
    };
}

// The chunk-info and binary message of one chunk arrive twice.
Tamper RepeatChunk(uint64_t which) {
    // The lambda's call operator is const and std::function copies its target, so the text lives
    // behind a pointer that the copies share.
    auto lastInfo = std::make_shared<std::string>();
    return [which, lastInfo](WireItem item, uint64_t index, int count) {
        std::vector<WireItem> out;
        if (!item.binary) {
            *lastInfo = item.text;
        }
        // Copied, because the item may go out again below, after the saved chunk-info. The
        // receiver then sees info, bytes, info, bytes.
        out.push_back(item);
        if (item.binary && index == which && count == 1) {
            WireItem info;
            info.text = *lastInfo;
            out.push_back(std::move(info));
            out.push_back(std::move(item));
        }
        return out;
    };
}

// GoogleTest finds this by argument lookup and prints the case by name; otherwise it would dump
// the bytes of the struct.
void PrintTo(const TamperCase& c, std::ostream* os) {
    *os << c.name;
}

class Tampering : public ::testing::TestWithParam<TamperCase> {};

TEST_P(Tampering, ChunksAreCheckedAndResent) {
    const TamperCase& c = GetParam();
    FileExchange exchange;
    const QString source = exchange.Dir() + "/data.bin";
    const auto bytes = vt::testing::RandomBytes(c.fileSize, 99);
    ASSERT_TRUE(coffrel::test::WriteFile(source, bytes));

    const Outcome out = exchange.Run(source, c.tamper);
    EXPECT_EQ(out.senderOk, c.ok) << out.senderError;
    EXPECT_EQ(out.senderError, c.senderError);
    for (const auto& [index, times] : c.announced) {
        EXPECT_EQ(exchange.tap().infos[index], times) << "chunk " << index;
    }
    const QString inbox = exchange.Dir() + "/inbox";
    if (c.ok) {
        ASSERT_TRUE(out.receiverOk) << out.receiverError;
        EXPECT_TRUE(vt::testing::ReadFile(QString::fromStdString(out.savedPath)) == bytes);
    } else {
        EXPECT_FALSE(out.receiverOk);
        // This text comes from the Abort in Run, so the receiver had not failed by itself but was
        // still waiting when the sender gave up.
        EXPECT_EQ(out.receiverError, "connection closed");
        // The failed receiver leaves nothing behind: no part file, no final file.
        EXPECT_TRUE(QDir(inbox).entryList(QDir::Files | QDir::Hidden).isEmpty());
    }
}

// The sender sends a chunk four times at most: three bad sendings and a good one recover, four bad
// ones end the transfer, and the tamper set for nine sees four. A refused chunk is resent alone,
// as the count of 1 for its neighbours shows. A size of 3 * 262144 + 5 makes four chunks, 0 to 3,
// the last of 5 bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, Tampering,
    ::testing::Values(
        TamperCase{"CorruptOnceIsResent",
                   3 * 262144 + 5,
                   CorruptChunk(1, 1),
                   true,
                   "",
                   {{0, 1}, {1, 2}, {2, 1}, {3, 1}}},
        TamperCase{
            "CorruptThreeTimesStillRecovers", 5 * 262144, CorruptChunk(3, 3), true, "", {{3, 4}}},
        TamperCase{"CorruptFourTimesAborts",
                   5 * 262144,
                   CorruptChunk(3, 4),
                   false,
                   "多个数据块校验失败，传输中止",
                   {{3, 4}, {2, 1}}},
        TamperCase{
            "EveryChunkInThreePieces", 3 * 262144 + 17, ThreePieces, true, "", {{0, 1}, {3, 1}}},
        TamperCase{"LongerChunkRejectedThenResent",
                   2 * 262144,
                   LengthenChunk(0, 1),
                   true,
                   "",
                   {{0, 2}, {1, 1}}},
        TamperCase{"LongerLastChunkAlwaysAborts",
                   262144 + 100,
                   LengthenChunk(1, 9),
                   false,
                   "多个数据块校验失败，传输中止",
                   {{1, 4}}},
        TamperCase{
            "ShortChunkRejectedAtNextChunk", 3 * 262144, ShortenChunk(0, 1), true, "", {{0, 2}}},
        TamperCase{
            "UppercaseChecksumFailsOnce", 3 * 262144, UppercaseChecksum(2), true, "", {{2, 2}}},
        TamperCase{"RepeatedChunkIsHarmless", 3 * 262144 + 1, RepeatChunk(1), true, "", {{1, 1}}}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
