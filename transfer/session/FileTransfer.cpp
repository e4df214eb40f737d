#include "transfer/api/FileTransfer.h"

#include <atomic>
#include <mutex>
#include <utility>

#include "transfer/protocol/FileReceiver.h"
#include "transfer/protocol/FileSender.h"
#include "transfer/session/TransferSession.h"
#include "transfer/signaling/RoomClient.h"
#include "transfer/signaling/SignalingClient.h"
#include "transfer/webrtc/PeerConnection.h"
#include "transfer/webrtc/PeerSession.h"

namespace vesta::transfer {

namespace {

constexpr const char* kCancelledText = "传输已取消";
constexpr const char* kSenderPeerTimeoutText = "等待对方取件超时";
constexpr const char* kUnknownCodeText = "取件码不存在或已过期";
constexpr const char* kCodeTakenText = "该取件码已有人在取件";
constexpr const char* kReceiverPeerTimeoutText = "与发送方建立连接超时";
constexpr const char* kSentText = "传输完成";
constexpr const char* kReceivedText = "接收完成";
constexpr const char* kSignalingClosedText = "信令连接被服务端关闭";
// Longest wait of a successful receiver for its last message to leave the send buffer.
constexpr int kReceiptDrainSec = 5;

Result FailureResult(const std::string& error) {
    Result result;
    result.error = error;
    return result;
}

void ReportStage(const Callbacks& callbacks, Stage stage) {
    if (callbacks.onStage) {
        callbacks.onStage(stage);
    }
}

void ReportOutcome(const Callbacks& callbacks, const Result& result) {
    if (callbacks.onOutcome) {
        callbacks.onOutcome(result);
    }
}

// The signalling handlers both roads share: descriptions and candidates go to the session's
// peer session, a disconnection or an error fails the transfer, and so does the loss of the
// service while the data channel is not open yet.
void WireSignalingToPeer(const std::shared_ptr<FileTransfer::Session>& session,
                         SignalingClient::Handlers* handlers, const Callbacks& callbacks) {
    handlers->onDescription = [session](const std::string& type, const std::string& sdp) {
        if (auto peer = session->peer()) {
            peer->OnRemoteDescription(type, sdp);
        }
    };
    handlers->onCandidate = [session](const std::string& candidate, const std::string& mid) {
        if (auto peer = session->peer()) {
            peer->OnRemoteCandidate(candidate, mid);
        }
    };
    handlers->onDisconnection = [session](const std::string& text) { session->Fail(text); };
    handlers->onError = [session](const std::string& text) { session->Fail(text); };
    // The service closing the connection, or dying with it, ends the room: a receiver can no
    // longer join or finish negotiating, so a road still waiting for its data channel fails at
    // once rather than wait out its limit. Once the channel is open it carries the transfer
    // without the service. Our own Close drops the handlers first, so this runs only for the
    // service's close or loss.
    handlers->onClosed = [session, onLog = callbacks.onLog] {
        const auto peer = session->peer();
        if (!peer) {
            return;  // shut down
        }
        const bool carried = peer->IsOpen();
        if (onLog) {
            onLog(carried ? "signaling: closed by the service; the open data channel carries on"
                          : "signaling: closed by the service before the data channel opened");
        }
        if (!carried) {
            session->Fail(kSignalingClosedText);
        }
    };
    if (callbacks.onLog) {
        handlers->onLog = callbacks.onLog;
    }
}

// Makes the road's session and registers it where Cancel finds it. Null when a Cancel came
// before the registration: that Cancel found no session to fail, and it must not be lost.
std::shared_ptr<FileTransfer::Session> RegisterSession(std::mutex& mutex,
                                                       std::shared_ptr<FileTransfer::Session>* slot,
                                                       const std::atomic<bool>& cancelled) {
    auto session = std::make_shared<FileTransfer::Session>();
    {
        std::lock_guard lock(mutex);
        *slot = session;
    }
    if (cancelled.load()) {
        return nullptr;
    }
    return session;
}

// The first error the session recorded, or fallback when there was none.
std::string FirstError(FileTransfer::Session& session, const std::string& fallback) {
    const std::string fatal = session.FatalError();
    return fatal.empty() ? fallback : fatal;
}

// Ends the session; returns the first error it recorded, or fallback when there was none.
std::string ShutdownWithError(FileTransfer::Session& session, const std::string& fallback) {
    const std::string error = FirstError(session, fallback);
    session.Shutdown();
    return error;
}

}  // namespace

FileTransfer::FileTransfer(Config config) : config_(std::move(config)) {
    if (config_.iceServers.empty()) {
        config_.iceServers = DefaultIceServers();
    }
}

FileTransfer::~FileTransfer() {
    Cancel();
    std::lock_guard lock(mutex_);
    session_.reset();
}

Result FileTransfer::SendFile(const std::string& path, const Callbacks& callbacks) {
    if (cancelled_.load()) {
        return FailureResult(kCancelledText);
    }
    ReportStage(callbacks, Stage::kRequestingCode);

    RoomClient room(config_.serverUrl, config_.insecure);
    room.SetLog(callbacks.onLog);
    room.SetCancelFlag(&cancelled_);
    std::string code;
    std::string error;
    if (!room.CreateRoom(&code, &error)) {
        return FailureResult(error);
    }
    Result result;
    result.code = code;
    if (callbacks.onCode) {
        callbacks.onCode(code);
    }

    auto session = RegisterSession(mutex_, &session_, cancelled_);
    if (!session) {
        result.error = kCancelledText;
        return result;
    }

    SignalingClient::Handlers signalingHandlers;
    WireSignalingToPeer(session, &signalingHandlers, callbacks);
    signalingHandlers.onPeerJoined = [session](const std::string& role) {
        if (role != "receiver") {
            return;
        }
        if (auto peer = session->peer()) {
            peer->StartOffer();
        }
    };
    auto signaling =
        std::make_shared<SignalingClient>(config_.serverUrl, code, SignalingClient::kSender,
                                          config_.insecure, std::move(signalingHandlers));

    PeerSession::Handlers peerHandlers;
    peerHandlers.onText = [session](const std::string& text) {
        if (auto sender = session->sender()) {
            sender->HandleMessage(text);
        }
    };
    peerHandlers.onFailure = [session](const std::string& text) { session->Fail(text); };
    peerHandlers.onLog = callbacks.onLog;
    auto peer = std::make_shared<PeerSession>(config_, PeerSession::kSender, signaling.get(),
                                              std::move(peerHandlers));
    auto sender = std::make_shared<FileSender>(config_, peer.get(), path, callbacks);
    session->Install(signaling, peer, sender, nullptr);

    ReportStage(callbacks, Stage::kWaitingForPeer);

    if (!signaling->Open(config_.signalingTimeoutSec, &error)) {
        result.error = error;
        ReportOutcome(callbacks, result);
        session->Shutdown();
        return result;
    }

    RoomStatus status;
    std::string queryError;
    if (room.QueryRoom(code, &status, &queryError) && status.receiverOnline) {
        peer->StartOffer();
    }

    if (!peer->WaitOpen(config_.peerTimeoutSec)) {
        result.error = FirstError(*session, kSenderPeerTimeoutText);
        ReportOutcome(callbacks, result);
        session->Shutdown();
        return result;
    }

    ReportStage(callbacks, Stage::kTransferring);
    sender->AnnounceFile();
    std::string sendError;
    const bool sent = sender->Await(config_.peerTimeoutSec, &sendError);
    if (sent) {
        signaling->SendDisconnection(kSentText);
    }
    result.ok = sent;
    result.path = path;
    if (sent) {
        result.size = sender->fileMeta().size;
    } else {
        result.error = FirstError(*session, sendError);
    }
    // The outcome is known: the caller hears it now, not once a connection to a vanished peer
    // has been released.
    ReportOutcome(callbacks, result);
    session->Shutdown();
    if (sent) {
        ReportStage(callbacks, Stage::kCompleted);
    }
    return result;
}

Result FileTransfer::ReceiveFile(const std::string& code, const std::string& saveDirectory,
                                 const Callbacks& callbacks) {
    Result result;
    result.code = code;
    if (cancelled_.load()) {
        result.error = kCancelledText;
        return result;
    }

    {
        RoomClient room(config_.serverUrl, config_.insecure);
        room.SetLog(callbacks.onLog);
        room.SetCancelFlag(&cancelled_);
        RoomStatus status;
        std::string error;
        if (!room.QueryRoom(code, &status, &error)) {
            result.error = error;
            return result;
        }
        if (!status.exists) {
            result.error = kUnknownCodeText;
            return result;
        }
        if (status.receiverOnline) {
            result.error = kCodeTakenText;
            return result;
        }
    }

    auto session = RegisterSession(mutex_, &session_, cancelled_);
    if (!session) {
        result.error = kCancelledText;
        return result;
    }

    SignalingClient::Handlers signalingHandlers;
    WireSignalingToPeer(session, &signalingHandlers, callbacks);
    auto signaling =
        std::make_shared<SignalingClient>(config_.serverUrl, code, SignalingClient::kReceiver,
                                          config_.insecure, std::move(signalingHandlers));

    PeerSession::Handlers peerHandlers;
    peerHandlers.onText = [session](const std::string& text) {
        if (auto receiver = session->receiver()) {
            receiver->HandleMessage(text);
        }
    };
    peerHandlers.onBinary = [session](const std::byte* data, size_t length) {
        if (auto receiver = session->receiver()) {
            receiver->HandleBinary(data, length);
        }
    };
    peerHandlers.onFailure = [session](const std::string& text) { session->Fail(text); };
    peerHandlers.onLog = callbacks.onLog;
    auto peer = std::make_shared<PeerSession>(config_, PeerSession::kReceiver, signaling.get(),
                                              std::move(peerHandlers));
    auto receiver = std::make_shared<FileReceiver>(config_, peer.get(), saveDirectory, callbacks);
    session->Install(signaling, peer, nullptr, receiver);

    ReportStage(callbacks, Stage::kConnecting);

    std::string error;
    if (!signaling->Open(config_.signalingTimeoutSec, &error)) {
        session->Shutdown();
        result.error = error;
        return result;
    }

    if (!peer->WaitOpen(config_.peerTimeoutSec)) {
        result.error = ShutdownWithError(*session, kReceiverPeerTimeoutText);
        return result;
    }

    ReportStage(callbacks, Stage::kTransferring);
    std::string savedPath;
    std::string receiveError;
    const bool received =
        receiver->Await(config_.peerTimeoutSec, config_.idleTimeoutSec, &savedPath, &receiveError);
    if (received) {
        // "file-received" is the receiver's last message: closing the connection while it still
        // sits in the send buffer would drop it. A short wait, ended at once by a failure of the
        // session (a Cancel); the transfer has succeeded whatever it returns.
        (void)peer->WaitBufferedBelow(0, kReceiptDrainSec);
        signaling->SendDisconnection(kReceivedText);
    }
    const std::string failure = ShutdownWithError(*session, receiveError);
    if (!received) {
        result.error = failure;
        return result;
    }
    result.ok = true;
    result.path = savedPath;
    result.size = receiver->fileMeta().size;
    ReportStage(callbacks, Stage::kCompleted);
    return result;
}

void FileTransfer::Cancel() {
    cancelled_.exchange(true);
    std::shared_ptr<Session> session;
    {
        std::lock_guard lock(mutex_);
        session = session_;
    }
    if (session) {
        session->Fail(kCancelledText);
    }
}

#ifdef VESTA_TRANSFER_HOST_CANDIDATE_SWITCH
void SetHostCandidateAddress(const std::string& address) {
    webrtc::SetHostCandidateAddress(address);
}
#endif

}  // namespace vesta::transfer
