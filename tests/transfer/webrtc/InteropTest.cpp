// Our peer session against an independent implementation (aiortc, run as a Python process and
// signalled over its stdin/stdout), with either side offering.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackPair.h"
#include "transfer/webrtc/PeerConnection.h"
#include "transfer/webrtc/PeerSession.h"

namespace vesta::transfer {
namespace {

using testing::Pattern;
using testing::Recorder;

// Half of the 524288 that the exchange test lets the peer advertise, and four times the 65536 of
// the refusal test.
constexpr std::size_t kChunk = 262144;
constexpr int kCount = 2;
// Chunk i is Pattern(seed + i), so we send patterns 100 and 101 and expect 300 and 301. The ranges
// must not overlap, or one of our own chunks coming back could pass for the peer's.
constexpr unsigned kOurSeed = 100;
constexpr unsigned kPeerSeed = 300;

// A variable that is set but empty counts as unset.
std::string EnvOr(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : fallback;
}

// The Python peer: a child process with a line-reading thread on its standard output.
class PythonPeer : public SignalingSink {
public:
    // advertised: the a=max-message-size the peer's descriptions carry.
    PythonPeer(const std::string& role, int advertised) {
        const std::string python = EnvOr("COFFREL_PYTHON", "/usr/bin/python3");
        const std::string script =
            EnvOr("COFFREL_STANDINS_DIR", COFFREL_STANDINS_FALLBACK) + "/webrtc_aiortc_peer.py";
        int in[2];
        int out[2];
        // O_CLOEXEC keeps the child from inheriting the parent's pipe ends. If it held a copy of
        // in[1], closing stdin_ here would never give it an end of file.
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
            return;
        }
        // The numbers become strings before the fork: in the child of a process with several
        // threads, only async-signal-safe calls are allowed until exec, and building a string
        // allocates. The seeds are swapped because they are named from the peer's side.
        const std::string seed = std::to_string(kPeerSeed);
        const std::string peerSeed = std::to_string(kOurSeed);
        const std::string count = std::to_string(kCount);
        const std::string limit = std::to_string(advertised);
        pid_ = fork();
        if (pid_ == 0) {
            // The copies made by dup2 do not carry O_CLOEXEC, so descriptors 0 and 1 stay open
            // across the exec.
            dup2(in[0], 0);
            dup2(out[1], 1);
            execl(python.c_str(), python.c_str(), "-B", script.c_str(), "--role", role.c_str(),
                  "--seed", seed.c_str(), "--peer-seed", peerSeed.c_str(), "--count", count.c_str(),
                  "--max-message-size", limit.c_str(), static_cast<char*>(nullptr));
            // Reached only if execl failed. _exit skips the exit handlers and stdio buffers that
            // the child copied from the test process.
            _exit(127);
        }
        // The parent drops the child's ends. With out[1] still open here, Read would never see the
        // end of file when the child exits.
        close(in[0]);
        close(out[1]);
        stdin_ = in[1];
        stdout_ = out[0];
        reader_ = std::thread([this] { Read(); });
    }

    ~PythonPeer() override {
        // Shutdown goes in a fixed order: say bye, close the child's input, wait for it to exit,
        // join the reader, close its output.
        Write(QJsonObject{{"type", "bye"}});
        if (stdin_ >= 0) {
            close(stdin_);
        }
        if (pid_ > 0) {
            int status = 0;
            // Polls for up to about 5 seconds (50 times 100 ms) for the child to leave by itself.
            for (int i = 0; i < 50 && waitpid(pid_, &status, WNOHANG) == 0; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            // Returns 0 only while the child still runs. If the loop above already reaped it, the
            // result is -1 and nothing is killed.
            if (waitpid(pid_, &status, WNOHANG) == 0) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
            }
        }
        // The child is gone by now, so the reader's blocking read() ends. stdout_ is closed only
        // after the join, so that the reader never uses a closed descriptor.
        if (reader_.joinable()) {
            reader_.join();
        }
        if (stdout_ >= 0) {
            close(stdout_);
        }
    }

    // Where the peer's descriptions go (called on the reading thread). An offering peer may
    // send its offer before the session exists (the peer starts first, and a process's first
    // session also starts GStreamer): what came before is handed over here.
    void Route(const std::shared_ptr<PeerSession>& session) {
        std::vector<QJsonObject> early;
        {
            // Setting routed_ and taking the early messages under one lock means that each message
            // is either queued before this point or seen by Dispatch with the session set.
            // Delivery happens after the unlock, so the session's work does not hold up WaitFor or
            // the reader.
            std::lock_guard lock(mutex_);
            session_ = session;
            routed_ = true;
            early.swap(unrouted_);
        }
        for (const auto& message : early) {
            Deliver(*session, message);
        }
    }

    void SendDescription(const std::string& type, const std::string& sdp) override {
        Write(QJsonObject{{"type", "description"},
                          {"sdpType", QString::fromStdString(type)},
                          {"sdp", QString::fromStdString(sdp)}});
    }
    void SendCandidate(const std::string& candidate, const std::string& mid) override {
        Write(QJsonObject{{"type", "candidate"},
                          {"candidate", QString::fromStdString(candidate)},
                          {"mid", QString::fromStdString(mid)}});
    }

    // The first message of the type, within the limit.
    QJsonObject WaitFor(const QString& type, std::chrono::seconds limit) {
        // Searches everything received so far, so a message that came before the call is found as
        // well. Messages are not removed: asking again for a type gives the same first one. The
        // result is empty on timeout or once the peer's output has ended.
        std::unique_lock lock(mutex_);
        QJsonObject found;
        changed_.wait_for(lock, limit, [&] {
            for (const auto& message : messages_) {
                if (message.value("type").toString() == type) {
                    found = message;
                    return true;
                }
            }
            return ended_;
        });
        return found;
    }

private:
    void Write(const QJsonObject& message) {
        // Compact JSON escapes the line breaks inside an SDP, so the newline added here is the
        // only one and marks the end of the message.
        const QByteArray line = QJsonDocument(message).toJson(QJsonDocument::Compact) + "\n";
        // Keeps each line whole when several threads send at once.
        std::lock_guard lock(writeMutex_);
        const char* data = line.constData();
        std::size_t left = static_cast<std::size_t>(line.size());
        // write() may take only part of a long line, so the rest is sent in further rounds. An
        // error drops what is left.
        while (stdin_ >= 0 && left > 0) {
            const ssize_t n = write(stdin_, data, left);
            if (n <= 0) {
                return;
            }
            data += n;
            left -= static_cast<std::size_t>(n);
        }
    }

    void Read() {
        std::string buffer;
        char chunk[65536];
        for (;;) {
            const ssize_t n = read(stdout_, chunk, sizeof chunk);
            if (n <= 0) {
                break;
            }
            buffer.append(chunk, static_cast<std::size_t>(n));
            // One read may hold several lines or end inside one. Given two lines and half of a
            // third, the loop dispatches two and keeps the half in buffer for the next read.
            for (auto end = buffer.find('\n'); end != std::string::npos; end = buffer.find('\n')) {
                // A line that is not a JSON object becomes an empty one, which has no type and so
                // is recorded but not delivered.
                const auto message =
                    QJsonDocument::fromJson(QByteArray::fromStdString(buffer.substr(0, end)))
                        .object();
                buffer.erase(0, end + 1);
                Dispatch(message);
            }
        }
        std::lock_guard lock(mutex_);
        // Wakes a WaitFor in progress, so that it does not sit out its limit once the peer can
        // send nothing more.
        ended_ = true;
        changed_.notify_all();
    }

    void Dispatch(const QJsonObject& message) {
        std::shared_ptr<PeerSession> session;
        {
            std::lock_guard lock(mutex_);
            messages_.push_back(message);
            session = session_.lock();
            // Queues only before Route. If the session has been routed and is gone since, the
            // message is just recorded.
            if (!session && !routed_) {
                unrouted_.push_back(message);
            }
            changed_.notify_all();
        }
        // The shared pointer keeps the session alive during the call, which is made without mutex_
        // held.
        if (session) {
            Deliver(*session, message);
        }
    }

    // Only descriptions reach the session; other types, such as "open" and "received", are there
    // for WaitFor.
    static void Deliver(PeerSession& session, const QJsonObject& message) {
        if (message.value("type").toString() == "description") {
            session.OnRemoteDescription(message.value("sdpType").toString().toStdString(),
                                        message.value("sdp").toString().toStdString());
        }
    }

    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
    std::thread reader_;
    // writeMutex_ covers writing to the child; mutex_ covers the message lists, session_, routed_
    // and ended_.
    std::mutex writeMutex_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<QJsonObject> messages_;
    // Weak, so that the peer does not prolong the life of a session that itself uses the peer as
    // its sink.
    std::weak_ptr<PeerSession> session_;
    bool routed_ = false;
    std::vector<QJsonObject> unrouted_;  // what came before Route
    bool ended_ = false;
};

struct InteropCase {
    const char* name;
    PeerSession::Role ourRole;
};

class AiortcInterop : public ::testing::TestWithParam<InteropCase> {
protected:
    static void SetUpTestSuite() { webrtc::SetHostCandidateAddress("127.0.0.1"); }
};

TEST_P(AiortcInterop, OpensAndExchangesChunksBothWays) {
    const auto& row = GetParam();
    // Declared before the peer and the session, and so destroyed after them: the handlers hold a
    // reference to it.
    Recorder ours(kChunk);
    PythonPeer peer(row.ourRole == PeerSession::kSender ? "answer" : "offer", 524288);

    Config config;
    config.iceServers = {{"stun:127.0.0.1:9", "", ""}};
    config.maxBufferedAmount = 1048576;
    PeerSession::Handlers handlers;
    handlers.onOpen = [&ours] { ours.OnOpen(); };
    handlers.onText = [&ours](const std::string& text) { ours.OnText(text); };
    handlers.onBinary = [&ours](const std::byte* data, size_t length) {
        ours.OnBinary(data, length);
    };
    handlers.onFailure = [&ours](const std::string& text) { ours.OnFailure(text); };
    handlers.onLog = [&ours](const std::string& line) { ours.OnLog(line); };
    auto session = std::make_shared<PeerSession>(config, row.ourRole, &peer, handlers);
    // Comes before StartOffer so that the answer finds its session. When the peer offers, an offer
    // already received is handed over here.
    peer.Route(session);
    if (row.ourRole == PeerSession::kSender) {
        session->StartOffer();
    }

    ASSERT_TRUE(session->WaitOpen(30)) << (ours.failures().empty() ? "" : ours.failures()[0]);
    EXPECT_EQ(peer.WaitFor("open", std::chrono::seconds(30)).value("label").toString(),
              "shared-channel");
    for (int i = 0; i < kCount; ++i) {
        const auto bytes = Pattern(kOurSeed + static_cast<unsigned>(i));
        // The limit of 1048576 equals four chunks of 262144; each send waits until the backlog is
        // below it.
        ASSERT_TRUE(session->WaitBufferedBelow(config.maxBufferedAmount, 30));
        ASSERT_TRUE(session->SendBinary(bytes.data(), bytes.size()));
    }
    ASSERT_TRUE(session->SendText("done"));

    const QJsonObject report = peer.WaitFor("received", std::chrono::seconds(60));
    ASSERT_FALSE(report.isEmpty()) << "the peer reported nothing";
    EXPECT_EQ(report.value("binaries").toInt(), kCount);
    EXPECT_TRUE(report.value("match").toBool());
    // Three events: the peer's two chunks and its closing text.
    ASSERT_TRUE(ours.WaitForEvents(kCount + 1));
    const auto events = ours.events();
    // Not checked: where the text falls among the chunks' pieces. With aiortc sending, webrtcbin's
    // SCTP stack sometimes hands over a text before the last piece of the chunk sent ahead of it.
    EXPECT_NE(std::find(events.begin(), events.end(), "text:py-done"), events.end());
    const auto received = ours.binaries();
    ASSERT_EQ(received.size(), static_cast<std::size_t>(kCount));
    for (int i = 0; i < kCount; ++i) {
        // A plain comparison, so that a mismatch names the chunk and does not print its bytes.
        EXPECT_TRUE(received[static_cast<std::size_t>(i)] ==
                    Pattern(kPeerSeed + static_cast<unsigned>(i)))
            << "chunk " << i;
    }
    EXPECT_TRUE(ours.failures().empty()) << ours.failures()[0];
    session->Close();
}

// aiortc as it is: its description says 65536, so our chunks are refused before they leave.
TEST_F(AiortcInterop, ChunksAboveThePeersAdvertisedSizeAreRefused) {
    Recorder ours(kChunk);
    PythonPeer peer("offer", 65536);
    Config config;
    config.iceServers = {{"stun:127.0.0.1:9", "", ""}};
    config.maxBufferedAmount = 1048576;
    PeerSession::Handlers handlers;
    handlers.onFailure = [&ours](const std::string& text) { ours.OnFailure(text); };
    auto session = std::make_shared<PeerSession>(config, PeerSession::kReceiver, &peer, handlers);
    peer.Route(session);
    ASSERT_TRUE(session->WaitOpen(30));
    // Exactly the advertised size, which must still pass: the limit is inclusive.
    const std::vector<std::byte> fits(65536, std::byte{1});
    EXPECT_TRUE(session->SendBinary(fits.data(), fits.size()));
    const auto chunk = Pattern(kOurSeed);
    // The refusal shows twice: at once in the return value, and through onFailure with the text
    // checked below.
    EXPECT_FALSE(session->SendBinary(chunk.data(), chunk.size()));
    ASSERT_TRUE(ours.WaitForFailure());
    EXPECT_EQ(ours.failures().front(),
              "发送失败: message larger than the peer's maximum message size");
    session->Close();
}

// Runs the TEST_P once per role, with the row's name ending the test name; the TEST_F above takes
// no parameter and runs once.
INSTANTIATE_TEST_SUITE_P(Rows, AiortcInterop,
                         ::testing::Values(InteropCase{"we_offer", PeerSession::kSender},
                                           InteropCase{"aiortc_offers", PeerSession::kReceiver}),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace vesta::transfer
