#pragma once
// One side (sender or receiver) of a room on the transfer service's signalling WebSocket: relays
// the peer session's descriptions and candidates and turns the service's messages into calls of
// a handler set.
// Ownership: owns its WebSocket, which lives on a thread of its own with its own event loop; the
// handlers are moved in. Threading: Open blocks its caller (up to its time limit, or until
// AbortOpen); every handler runs on the socket's thread; the sends, AbortOpen and Close may be
// called from any thread, Close also from inside a handler. Once Close has returned no handler
// starts any more. Close returns within the close's grace time (2 s, plus a margin) whatever the
// socket's state, also once the application object is gone. Errors: Open returns false plus a
// user text; sends that cannot go out are dropped silently.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "transfer/webrtc/SignalingSink.h"

class QString;

namespace vesta::transfer {

class SignalingClient : public SignalingSink {
public:
    enum Role : int { kSender = 0, kReceiver = 1 };

    // Any member may be empty and is then not called.
    struct Handlers {
        std::function<void(const std::string& role)> onPeerJoined;
        std::function<void(const std::string& type, const std::string& sdp)> onDescription;
        std::function<void(const std::string& candidate, const std::string& mid)> onCandidate;
        std::function<void(const std::string& text)> onDisconnection;
        // A service "error" message, every error of the socket while it opens, and a frame or
        // message from the service past the size cap (1 MiB).
        std::function<void(const std::string& text)> onError;
        // The connection ended without our Close: the service closed it, or it broke once open
        // (the service died); the socket's text of such a break goes to onLog only.
        std::function<void()> onClosed;
        std::function<void(const std::string& line)> onLog;
    };

    // Builds the URL and the socket; does not connect.
    SignalingClient(const std::string& baseAddress, const std::string& code, Role role,
                    bool insecure, Handlers handlers);
    // Close if it has not run, then releases the socket and the handlers.
    ~SignalingClient() override;

    SignalingClient(const SignalingClient&) = delete;
    SignalingClient& operator=(const SignalingClient&) = delete;

    // Starts connecting and waits until the socket is open (true), has failed, was aborted
    // (AbortOpen), or timeoutSec seconds have passed (false with the reason; for an error of the
    // socket "无法连接信令服务: " and the socket's text). timeoutSec <= 0 does not wait. A failed
    // Open leaves the socket to Close.
    [[nodiscard]] bool Open(int timeoutSec, std::string* error);
    // From any thread: ends an Open under way, or one still to come, with false and text (the
    // opening's own text when it had already failed). Does nothing once the socket has
    // opened, and never closes it: Close does.
    void AbortOpen(const std::string& text);

    // type "offer" or "answer".
    void SendDescription(const std::string& type, const std::string& sdp) override;
    void SendCandidate(const std::string& candidate, const std::string& mid) override;
    void SendDisconnection(const std::string& text);
    // Sends text unchanged as one text frame.
    void SendRaw(const std::string& text);
    // Once: drops the socket's callbacks and closes it (an open socket gracefully, within the
    // grace time). Later calls do nothing.
    void Close();

    // The full signalling URL (UTF-8).
    const std::string& url() const { return url_; }

private:
    class Socket;

    void HandleText(const std::string& text);
    void OnSocketOpen();
    void OnSocketError(const std::string& text);
    // An error of the opening, or one the service caused: settles Open, then onError.
    void ReportError(const std::string& text);
    void OnSocketClosed();
    void OnSocketTooLarge();
    void Send(const std::string& text);

    std::string url_;
    Handlers handlers_;
    std::shared_ptr<Socket> socket_;
    std::mutex mutex_;  // guards opened_, settled_ and error_
    std::condition_variable condition_;
    bool opened_ = false;
    bool settled_ = false;
    std::string error_;
    std::atomic<bool> closed_{false};
};

// The signalling URL of a room: "http(s)://" become "ws(s)://", an address without a scheme gets
// "ws://", trailing "/" go, then "/api/ws/webrtc?code=<code>&role=<role>&channel=shared" with the
// code percent-encoded from UTF-8.
QString BuildSignalingUrl(std::string baseAddress, std::string code, SignalingClient::Role role);

// Path of the process-wide PEM file of the system's trusted CA certificates, written once;
// empty when there are none or the file could not be written.
const std::string& SystemCaBundlePath();

}  // namespace vesta::transfer
