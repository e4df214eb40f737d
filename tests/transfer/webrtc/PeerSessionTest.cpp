// Two peer sessions in one process on loopback (no STUN reachable): the channel opens, messages
// cross both ways in order, closes and failures reach the right side with the right texts.

#include "transfer/webrtc/PeerSession.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "LoopbackPair.h"
#include "transfer/webrtc/PeerConnection.h"

namespace vesta::transfer {
namespace {

using testing::Pattern;
using testing::Recorder;
using testing::Relay;

constexpr std::size_t kChunk = 262144;
constexpr int kOpenTimeoutSec = 20;
const std::string kDescriptionFailed = "处理对方的连接描述失败: ";
const std::string kInvalidCandidate = "忽略无效 ICE 候选: ";

Config LoopbackConfig() {
    Config config;
    // A STUN server on a closed loopback port: nothing leaves the machine, no reflexive address.
    config.iceServers = {{"stun:127.0.0.1:9", "", ""}};
    config.maxBufferedAmount = 1048576;
    config.peerTimeoutSec = kOpenTimeoutSec;
    return config;
}

PeerSession::Handlers HandlersFor(Recorder& r) {
    PeerSession::Handlers h;
    h.onOpen = [&r] { r.OnOpen(); };
    h.onText = [&r](const std::string& text) { r.OnText(text); };
    h.onBinary = [&r](const std::byte* data, size_t length) { r.OnBinary(data, length); };
    h.onFailure = [&r](const std::string& text) { r.OnFailure(text); };
    h.onLog = [&r](const std::string& line) { r.OnLog(line); };
    return h;
}

void Route(Relay& relay, const std::shared_ptr<PeerSession>& target) {
    std::weak_ptr<PeerSession> weak = target;
    relay.Connect(
        [weak](const std::string& type, const std::string& sdp) {
            if (auto session = weak.lock()) {
                session->OnRemoteDescription(type, sdp);
            }
        },
        [weak](const std::string& candidate, const std::string& mid) {
            if (auto session = weak.lock()) {
                session->OnRemoteCandidate(candidate, mid);
            }
        });
}

// Changes one hex digit of every a=fingerprint line.
std::string TamperFingerprint(const std::string& sdp) {
    std::string out = sdp;
    for (std::size_t at = out.find("a=fingerprint:"); at != std::string::npos;
         at = out.find("a=fingerprint:", at + 1)) {
        const std::size_t digit = out.find(' ', at) + 1;
        out[digit] = out[digit] == '0' ? '1' : '0';
    }
    return out;
}

class PeerSessionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { webrtc::SetHostCandidateAddress("127.0.0.1"); }

    void Build() {
        sender_ = std::make_shared<PeerSession>(LoopbackConfig(), PeerSession::kSender,
                                                &toReceiver_, HandlersFor(senderLog_));
        receiver_ = std::make_shared<PeerSession>(LoopbackConfig(), PeerSession::kReceiver,
                                                  &toSender_, HandlersFor(receiverLog_));
        Route(toReceiver_, receiver_);
        Route(toSender_, sender_);
    }

    void Open() {
        Build();
        sender_->StartOffer();
        ASSERT_TRUE(sender_->WaitOpen(kOpenTimeoutSec)) << Dump();
        ASSERT_TRUE(receiver_->WaitOpen(kOpenTimeoutSec)) << Dump();
    }

    std::string Dump() {
        std::string out;
        for (auto* r : {&senderLog_, &receiverLog_}) {
            out += r == &senderLog_ ? "sender:\n" : "receiver:\n";
            for (const auto& line : r->logs()) {
                out += "  log " + line + "\n";
            }
            for (const auto& line : r->failures()) {
                out += "  failure " + line + "\n";
            }
        }
        return out;
    }

    Recorder senderLog_{kChunk};
    Recorder receiverLog_{kChunk};
    Relay toReceiver_;  // the sender's sink
    Relay toSender_;    // the receiver's sink
    std::shared_ptr<PeerSession> sender_;
    std::shared_ptr<PeerSession> receiver_;
};

// Texts keep their order, and so do chunks (gathered from their pieces). A text may overtake the
// last piece of the chunk sent just before it: webrtcbin's SCTP stack hands a complete message
// over while the tail of a partly delivered larger one is still pending.
TEST_F(PeerSessionTest, OpensAndCarriesChunksAndTextsBothWaysInOrder) {
    Open();
    // onOpen runs right after WaitOpen's flag is set.
    EXPECT_TRUE(senderLog_.WaitFor([&] { return senderLog_.opensUnlocked() == 1; }));
    EXPECT_TRUE(receiverLog_.WaitFor([&] { return receiverLog_.opensUnlocked() == 1; }));
    EXPECT_EQ(toSender_.DescriptionTypes(), std::vector<std::string>{"answer"});
    EXPECT_EQ(toReceiver_.DescriptionTypes(), std::vector<std::string>{"offer"});
    EXPECT_FALSE(toReceiver_.CandidateMids().empty());
    EXPECT_FALSE(senderLog_.LogsStartingWith("peer state -> 2").empty());
    EXPECT_FALSE(senderLog_.LogsStartingWith("ICE: STUN server stun://127.0.0.1:9").empty());

    constexpr unsigned kRounds = 3;
    struct Direction {
        PeerSession* from;
        Recorder* to;
        unsigned seed;
    } directions[] = {{sender_.get(), &receiverLog_, 100}, {receiver_.get(), &senderLog_, 200}};
    for (unsigned i = 0; i < kRounds; ++i) {
        for (auto& d : directions) {
            const auto bytes = Pattern(d.seed + i);
            ASSERT_TRUE(d.from->WaitBufferedBelow(1048576, 10));
            ASSERT_TRUE(d.from->SendBinary(bytes.data(), bytes.size()));
            ASSERT_TRUE(d.from->SendText("after chunk " + std::to_string(i)));
        }
    }
    for (auto& d : directions) {
        ASSERT_TRUE(d.to->WaitForEvents(2 * kRounds)) << Dump();
        std::vector<std::string> texts;
        std::vector<std::string> expected;
        for (const auto& event : d.to->events()) {
            if (event.rfind("text:", 0) == 0) {
                texts.push_back(event);
            }
        }
        for (unsigned i = 0; i < kRounds; ++i) {
            expected.push_back("text:after chunk " + std::to_string(i));
        }
        EXPECT_EQ(texts, expected);
        const auto received = d.to->binaries();
        ASSERT_EQ(received.size(), kRounds);
        for (unsigned i = 0; i < kRounds; ++i) {
            EXPECT_TRUE(received[i] == Pattern(d.seed + i)) << "chunk " << i;
        }
    }
    EXPECT_TRUE(senderLog_.failures().empty()) << Dump();
    EXPECT_TRUE(receiverLog_.failures().empty()) << Dump();
}

TEST_F(PeerSessionTest, CloseReachesThePeerAndIsSilentLocally) {
    Open();
    sender_->Close();
    ASSERT_TRUE(receiverLog_.WaitForFailure()) << Dump();
    const auto failure = receiverLog_.failures().front();
    EXPECT_TRUE(failure == "数据通道已被对方关闭" || failure == "P2P 连接已断开") << failure;
    EXPECT_FALSE(receiver_->IsOpen());

    // The closed side: nothing reported, every operation refused at once, a second Close inert.
    const std::byte byte{1};
    EXPECT_FALSE(sender_->WaitOpen(5));
    EXPECT_FALSE(sender_->WaitBufferedBelow(0, 5));
    EXPECT_FALSE(sender_->SendText("late"));
    EXPECT_FALSE(sender_->SendBinary(&byte, 1));
    EXPECT_FALSE(sender_->IsOpen());
    sender_->Close();
    sender_->StartOffer();
    EXPECT_TRUE(senderLog_.failures().empty()) << Dump();
}

TEST_F(PeerSessionTest, OnlyTheFirstFailureIsReported) {
    Open();
    sender_->Abort("first");
    sender_->Abort("second");
    receiver_->Close();  // the sender now sees its channel closed too
    ASSERT_TRUE(senderLog_.WaitForFailure());
    EXPECT_EQ(senderLog_.failures(), std::vector<std::string>{"first"});
    EXPECT_FALSE(sender_->WaitOpen(1));
}

TEST_F(PeerSessionTest, SecondStartOfferMakesNoSecondOffer) {
    Open();
    sender_->StartOffer();
    // A probe queued behind anything the second call might have sent.
    std::promise<void> drained;
    toReceiver_.Post([&drained] { drained.set_value(); });
    drained.get_future().wait();
    EXPECT_EQ(toReceiver_.DescriptionTypes(), std::vector<std::string>{"offer"});
    // One channel, opened once on each side (onOpen follows WaitOpen's flag closely).
    for (auto* log : {&senderLog_, &receiverLog_}) {
        EXPECT_TRUE(log->WaitFor([log] { return log->opensUnlocked() >= 1; }));
        EXPECT_EQ(log->opens(), 1);
    }
}

// The sender's side of the flow control: a backlog above the threshold is waited out, woken by
// the channel's low-water event.
TEST_F(PeerSessionTest, BufferedWaitReturnsOnceTheBacklogDrains) {
    Open();
    constexpr unsigned kBacklog = 16;  // 4 MiB, well above the 512 KiB low-water mark
    for (unsigned i = 0; i < kBacklog; ++i) {
        const auto bytes = Pattern(i);
        ASSERT_TRUE(sender_->SendBinary(bytes.data(), bytes.size()));
    }
    EXPECT_TRUE(sender_->WaitBufferedBelow(524288, 30));
    EXPECT_TRUE(sender_->WaitBufferedBelow(0, 30));
    ASSERT_TRUE(receiverLog_.WaitForEvents(kBacklog)) << Dump();
    // Back-to-back chunks arrive whole and in order once their pieces are gathered.
    const auto received = receiverLog_.binaries();
    for (unsigned i = 0; i < kBacklog; ++i) {
        EXPECT_TRUE(received[i] == Pattern(i)) << "chunk " << i;
    }
}

// Both descriptions advertise 512 KiB; a message above the peer's advertised size is refused
// before it reaches webrtcbin and fails the session with the send text.
TEST_F(PeerSessionTest, AdvertisesAndEnforcesTheMessageSize) {
    std::mutex mutex;
    std::vector<std::string> seen;
    auto capture = [&](const std::string& sdp) {
        std::lock_guard lock(mutex);
        seen.push_back(sdp);
        return sdp;
    };
    toReceiver_.SetDescriptionFilter(capture);
    toSender_.SetDescriptionFilter(capture);
    Open();
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(seen.size(), 2u);
        for (const auto& sdp : seen) {
            EXPECT_NE(sdp.find("a=max-message-size:524288\r\n"), std::string::npos) << sdp;
        }
    }
    const std::vector<std::byte> limit(524288, std::byte{1});
    EXPECT_TRUE(sender_->SendBinary(limit.data(), limit.size()));
    const std::vector<std::byte> over(524289, std::byte{2});
    EXPECT_FALSE(sender_->SendBinary(over.data(), over.size()));
    ASSERT_TRUE(senderLog_.WaitForFailure());
    EXPECT_EQ(senderLog_.failures().front(),
              "发送失败: message larger than the peer's maximum message size");
}

struct TamperCase {
    const char* name;
    bool tamperOffer;  // else the answer
};

class FingerprintTest : public PeerSessionTest, public ::testing::WithParamInterface<TamperCase> {};

TEST_P(FingerprintTest, MismatchFailsTheConnectionBeforeOpen) {
    Build();
    Relay& tampered = GetParam().tamperOffer ? toReceiver_ : toSender_;
    Recorder& victim = GetParam().tamperOffer ? receiverLog_ : senderLog_;
    PeerSession* victimSession = GetParam().tamperOffer ? receiver_.get() : sender_.get();
    tampered.SetDescriptionFilter(TamperFingerprint);
    sender_->StartOffer();
    ASSERT_TRUE(victim.WaitForFailure()) << Dump();
    EXPECT_EQ(victim.failures().front(), "P2P 连接建立失败（可能需要 TURN 中继）");
    EXPECT_FALSE(victim.LogsStartingWith("peer state -> 4").empty());
    EXPECT_EQ(victim.opens(), 0);
    EXPECT_FALSE(victimSession->WaitOpen(1));
    EXPECT_FALSE(victimSession->SendText("to whom?"));
}

INSTANTIATE_TEST_SUITE_P(Rows, FingerprintTest,
                         ::testing::Values(TamperCase{"offer", true}, TamperCase{"answer", false}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(PeerSessionTest, InvalidCandidatesAreLoggedAndIgnored) {
    Build();
    const std::vector<std::pair<std::string, std::string>> invalid = {
        {"garbage", "0"},
        {"candidate:1 1 udp 2122260223 127.0.0.1 70000 typ host", "0"},
        {"candidate:1 1 sctp 2122260223 127.0.0.1 5000 typ host", "0"},
        {"candidate:1 1 udp 2122260223 127.0.0.1 5000 typ relayed", "0"},
        {"candidate:1 1 udp 2122260223 127.0.0.1 5000 typ host", "no-such-mid"},
        {"", "0"},
        // A line end or NUL would put text of the peer's choosing into the description.
        {"candidate:1 1 udp 2122260223 127.0.0.1 5000 typ host\r\na=ice-lite", "0"},
        {"candidate:1 1 udp 2122260223 127.0.0.1 5000 typ host\na=setup:active", "0"},
        {std::string("candidate:1 1 udp 2122260223 127.0.0.1\0 5000 typ host", 53), "0"},
    };
    // Half before the remote description (kept, then checked), half after it.
    for (std::size_t i = 0; i < invalid.size() / 2; ++i) {
        receiver_->OnRemoteCandidate(invalid[i].first, invalid[i].second);
    }
    sender_->StartOffer();
    ASSERT_TRUE(sender_->WaitOpen(kOpenTimeoutSec)) << Dump();
    ASSERT_TRUE(receiver_->WaitOpen(kOpenTimeoutSec)) << Dump();
    for (std::size_t i = invalid.size() / 2; i < invalid.size(); ++i) {
        receiver_->OnRemoteCandidate(invalid[i].first, invalid[i].second);
    }
    const auto lines = receiverLog_.LogsStartingWith(kInvalidCandidate);
    EXPECT_EQ(lines.size(), invalid.size()) << Dump();
    EXPECT_TRUE(receiverLog_.failures().empty());
    EXPECT_TRUE(receiver_->IsOpen());
}

TEST_F(PeerSessionTest, RemoteCandidatesBeforeTheDescriptionAreBounded) {
    Build();
    const std::string candidate = "candidate:1 1 udp 2122260223 127.0.0.1 5000 typ host";
    for (int i = 0; i < 256; ++i) {
        receiver_->OnRemoteCandidate(candidate, "0");
    }
    EXPECT_TRUE(receiverLog_.failures().empty());
    receiver_->OnRemoteCandidate(candidate, "0");
    EXPECT_EQ(receiverLog_.failures(),
              std::vector<std::string>{"无法连接文件传输服务: too many remote candidates"});
    EXPECT_EQ(receiverLog_.LogsStartingWith("more than 256 remote candidates").size(), 1U);
}

struct BadDescriptionCase {
    const char* name;
    const char* type;
    std::string (*make)(const std::string& offer);
    const char* reason;
};

std::string Garbage(const std::string&) {
    return "this is not SDP";
}
std::string NoDataSection(const std::string& offer) {
    return std::regex_replace(offer, std::regex("m=application[^\\r]*"), "m=audio 9 RTP/AVP 0");
}
std::string NoFingerprint(const std::string& offer) {
    return std::regex_replace(offer, std::regex("a=fingerprint:[^\\r]*\\r\\n"), "");
}
std::string Unchanged(const std::string& offer) {
    return offer;
}

class BadDescriptionTest : public PeerSessionTest,
                           public ::testing::WithParamInterface<BadDescriptionCase> {};

TEST_P(BadDescriptionTest, FailsWithTheDescriptionText) {
    Build();
    const auto& row = GetParam();
    toReceiver_.SetDescriptionFilter(row.make);
    std::weak_ptr<PeerSession> weak = receiver_;
    toReceiver_.Connect(
        [weak, type = std::string(row.type)](const std::string&, const std::string& sdp) {
            if (auto session = weak.lock()) {
                session->OnRemoteDescription(type, sdp);
            }
        },
        [](const std::string&, const std::string&) {});
    sender_->StartOffer();
    ASSERT_TRUE(receiverLog_.WaitForFailure()) << Dump();
    EXPECT_EQ(receiverLog_.failures(), std::vector<std::string>{kDescriptionFailed + row.reason});
    EXPECT_FALSE(receiver_->WaitOpen(1));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, BadDescriptionTest,
    ::testing::Values(BadDescriptionCase{"garbage", "offer", Garbage, "not a session description"},
                      BadDescriptionCase{"no_data_section", "offer", NoDataSection,
                                         "no data channel section"},
                      BadDescriptionCase{"no_fingerprint", "offer", NoFingerprint,
                                         "missing or unusable DTLS fingerprint"},
                      BadDescriptionCase{"offer_as_answer", "answer", Unchanged,
                                         "an answer without an offer of ours"},
                      BadDescriptionCase{"unknown_type", "pranswer", Unchanged,
                                         "unsupported description type: pranswer"}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace vesta::transfer
