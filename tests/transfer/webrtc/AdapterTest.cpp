// The adapter below the peer session: the low-water event that wakes the sender's buffered wait,
// the end of callbacks once a connection is closed, and which TCP candidates each side signals.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "LoopbackPair.h"
#include "transfer/webrtc/PeerConnection.h"
#include "transfer/webrtc/SdpText.h"

namespace vesta::transfer::webrtc {
namespace {

using transfer::testing::Pattern;
using transfer::testing::Relay;

void Route(Relay& relay, const std::shared_ptr<PeerConnection>& to) {
    std::weak_ptr<PeerConnection> weak = to;
    relay.Connect(
        [weak](const std::string& type, const std::string& sdp) {
            std::string error;
            if (auto pc = weak.lock()) {
                EXPECT_TRUE(pc->SetRemoteDescription(type, sdp, &error)) << error;
            }
        },
        [weak](const std::string& candidate, const std::string& mid) {
            std::string error;
            if (auto pc = weak.lock()) {
                (void)pc->AddRemoteCandidate(candidate, mid, &error);
            }
        });
}

struct Pair : ::testing::Test {
    static void SetUpTestSuite() { SetHostCandidateAddress("127.0.0.1"); }

    void SetUp() override {
        Configuration config;
        config.maxMessageSize = 524288;
        offerer = std::make_shared<PeerConnection>(config, nullptr);
        answerer = std::make_shared<PeerConnection>(config, nullptr);
        for (auto& [pc, relay] :
             {std::pair{offerer.get(), &toAnswerer}, std::pair{answerer.get(), &toOfferer}}) {
            pc->OnLocalDescription([relay = relay](const std::string& t, const std::string& s) {
                relay->SendDescription(t, s);
            });
            auto* sent = pc == offerer.get() ? &offeredCandidates : &answeredCandidates;
            pc->OnLocalCandidate(
                [this, sent, relay = relay](const std::string& c, const std::string& m) {
                    {
                        std::lock_guard lock(candidatesMutex);
                        sent->push_back(c);
                    }
                    candidatesChanged.notify_all();
                    relay->SendCandidate(c, m);
                });
        }
        Route(toAnswerer, answerer);
        Route(toOfferer, offerer);
        answerer->OnDataChannel([this](std::shared_ptr<DataChannel> incoming) {
            incoming->OnMessage(
                [this](const std::byte*, std::size_t length, bool) { received += length; });
            remote = incoming;
            remoteReady.set_value();
        });
        channel = offerer->CreateDataChannel("shared-channel");
        ASSERT_TRUE(channel);
        std::promise<void> opened;
        std::atomic<bool> once{false};
        channel->OnOpen([&] {
            if (!once.exchange(true)) {
                opened.set_value();
            }
        });
        ASSERT_EQ(opened.get_future().wait_for(std::chrono::seconds(20)),
                  std::future_status::ready);
        channel->OnOpen(nullptr);
        ASSERT_EQ(remoteReady.get_future().wait_for(std::chrono::seconds(20)),
                  std::future_status::ready);
    }

    void TearDown() override {
        for (auto& ch : {channel, remote}) {
            if (ch) {
                ch->ResetCallbacks();
            }
        }
        // Destroying the connections waits for their teardown; no callback runs afterwards.
        offerer.reset();
        answerer.reset();
    }

    // The tcptype of each TCP candidate one side signalled, once it has signalled a TCP
    // candidate ("" when none came within the bound).
    std::vector<std::string> TcpTypes(const std::vector<std::string>& sent) {
        std::unique_lock lock(candidatesMutex);
        const auto tcp = [&] {
            std::vector<std::string> types;
            for (const std::string& candidate : sent) {
                if (const std::string type = CandidateTcpType(candidate); !type.empty()) {
                    types.push_back(type);
                }
            }
            return types;
        };
        candidatesChanged.wait_for(lock, std::chrono::seconds(20), [&] { return !tcp().empty(); });
        return tcp();
    }

    std::mutex candidatesMutex;
    std::condition_variable candidatesChanged;
    std::vector<std::string> offeredCandidates;   // as the offerer signalled them
    std::vector<std::string> answeredCandidates;  // as the answerer signalled them
    Relay toAnswerer;
    Relay toOfferer;
    std::shared_ptr<PeerConnection> offerer;
    std::shared_ptr<PeerConnection> answerer;
    std::shared_ptr<DataChannel> channel;
    std::shared_ptr<DataChannel> remote;  // set once, before remoteReady
    std::promise<void> remoteReady;
    std::atomic<std::size_t> received{0};
};

TEST_F(Pair, LowWaterEventFiresWhenTheBacklogDrainsBelowTheThreshold) {
    constexpr std::uint64_t kThreshold = 524288;
    // The backlog is queued first: the event may fire whenever the amount crosses the threshold
    // downwards, so sends racing it would let it report an amount that grew again since.
    const auto bytes = Pattern(3);
    std::string error;
    for (int i = 0; i < 16; ++i) {
        ASSERT_TRUE(channel->SendBinary(bytes.data(), bytes.size(), &error)) << error;
    }
    std::promise<std::uint64_t> low;
    std::atomic<bool> once{false};
    channel->OnBufferedAmountLow([&] {
        if (!once.exchange(true)) {
            low.set_value(channel->BufferedAmount());
        }
    });
    channel->SetBufferedAmountLowThreshold(kThreshold);
    EXPECT_GT(channel->BufferedAmount(), kThreshold);
    auto fired = low.get_future();
    ASSERT_EQ(fired.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_LE(fired.get(), kThreshold);
    channel->OnBufferedAmountLow(nullptr);  // its captures live on this stack
}

// ICE-TCP runs from the answerer to the offerer over one connection (PeerConnection.cpp,
// "ICE-TCP"): the offerer signals only passive TCP candidates, the answerer only active ones.
TEST_F(Pair, TcpCandidatesAreSignalledForOneDirectionOnly) {
    EXPECT_THAT(TcpTypes(offeredCandidates), ::testing::Each(::testing::Eq("passive")));
    EXPECT_THAT(TcpTypes(offeredCandidates), ::testing::Not(::testing::IsEmpty()));
    EXPECT_THAT(TcpTypes(answeredCandidates), ::testing::Each(::testing::Eq("active")));
    EXPECT_THAT(TcpTypes(answeredCandidates), ::testing::Not(::testing::IsEmpty()));
}

// Messages that nobody takes yet are kept, within bounds: past them the channel reports the
// overflow and closes instead of growing without end.
TEST_F(Pair, MessagesKeptForALateCallbackAreBounded) {
    std::promise<std::string> failed;
    std::atomic<bool> once{false};
    remote->OnMessage(nullptr);  // from now on messages wait for a callback
    remote->OnError([&](const std::string& text) {
        if (!once.exchange(true)) {
            failed.set_value(text);
        }
    });
    std::promise<void> closed;
    std::atomic<bool> closedOnce{false};
    channel->OnClosed([&] {
        if (!closedOnce.exchange(true)) {
            closed.set_value();
        }
    });
    // Many small texts pass the count before the bytes; large binaries pass the bytes.
    const auto bytes = Pattern(5);
    std::string error;
    for (std::size_t i = 0; i <= kMaxKeptMessages; ++i) {
        ASSERT_TRUE(channel->SendText("m", &error)) << error;
    }
    auto overflow = failed.get_future();
    ASSERT_EQ(overflow.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(overflow.get(), kQueueOverflowError);
    // The peer sees its channel closed.
    EXPECT_EQ(closed.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    channel->OnClosed(nullptr);
    remote->OnError(nullptr);
    EXPECT_FALSE(remote->IsOpen());
    EXPECT_EQ(received, 0U);
}

TEST_F(Pair, NoCallbackRunsAfterClose) {
    std::atomic<int> after{0};
    std::atomic<bool> closed{false};
    remote->OnMessage([&](const std::byte*, std::size_t, bool) {
        if (closed) {
            ++after;
        }
    });
    const auto bytes = Pattern(4);
    std::string error;
    for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(channel->SendBinary(bytes.data(), bytes.size(), &error)) << error;
    }
    remote->ResetCallbacks();
    answerer->Close();
    closed = true;
    answerer.reset();  // waits for the teardown
    EXPECT_EQ(after, 0);
}

}  // namespace
}  // namespace vesta::transfer::webrtc
