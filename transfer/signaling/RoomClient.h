#pragma once
// Synchronous client of the transfer service's room endpoints: create a room (the pickup code)
// and read a room's state.
// Ownership: plain value; each call makes and releases its own network access manager.
// Threading: each call runs wholly on the calling thread, which needs no running event loop (a
// QCoreApplication must exist for a request to reach the service); the call waits in a nested
// event loop for at most the reply time limit, also when the application object goes meanwhile,
// and no longer than a tenth of a second once the cancellation flag is set (from any thread).
// Two clients on two threads are independent. Errors: false plus a user text.

#include <QByteArray>
#include <QNetworkReply>
#include <QString>
#include <atomic>
#include <functional>
#include <string>
#include <utility>

namespace vesta::transfer {

// Flags of one room as the service reports them.
struct RoomStatus {
    bool exists = false;          // "exists"
    bool senderOnline = false;    // "sender_online"
    bool receiverOnline = false;  // "receiver_online"
    bool roomFull = false;        // "is_room_full"
};

class RoomClient {
public:
    // Time limit of one room request.
    static constexpr int kReplyTimeoutMs = 15000;
    // Largest reply body read; a reply that announces or brings more is aborted at once. The
    // service's replies are a few hundred bytes.
    static constexpr qint64 kMaxReplyBytes = 1048576;

    // insecure: true turns TLS peer verification off for this client's requests.
    RoomClient(std::string baseAddress, bool insecure);

    // POST "/api/create-room": true with the new pickup code, or false with a user text.
    [[nodiscard]] bool CreateRoom(std::string* code, std::string* error);
    // GET "/api/room-info" for code: true with the room's flags, or false with a user text.
    [[nodiscard]] bool QueryRoom(const std::string& code, RoomStatus* status, std::string* error);

    // The normalised base address (UTF-8).
    const std::string& baseAddress() const { return baseAddress_; }
    // Test seam: shortens the reply time limit (milliseconds).
    void SetReplyTimeoutMsForTesting(int ms) { replyTimeoutMs_ = ms; }
    // The transfer's cancellation: once *cancelled is true, a request under way ends, and a
    // later one fails at once, with "传输已取消". The flag must outlive the client; null: none.
    void SetCancelFlag(const std::atomic<bool>* cancelled) { cancelled_ = cancelled; }
    // Diagnostic lines (a reply aborted for its size, a request the cancellation stopped); may
    // be empty.
    void SetLog(std::function<void(const std::string& line)> log) { log_ = std::move(log); }
    // Test seam: lowers the reply size cap (bytes).
    void SetMaxReplyBytesForTesting(qint64 bytes) { maxReplyBytes_ = bytes; }

private:
    QByteArray WaitReply(QNetworkReply* reply, QString* error) const;
    bool Cancelled() const;

    std::string baseAddress_;
    bool insecure_;
    int replyTimeoutMs_ = kReplyTimeoutMs;
    qint64 maxReplyBytes_ = kMaxReplyBytes;
    std::function<void(const std::string&)> log_;
    const std::atomic<bool>* cancelled_ = nullptr;
};

// The service's HTTP(S) base address: "ws://"/"wss://" become "http://"/"https://", an address
// without a scheme gets "http://", every trailing "/" goes.
QString NormalizeHttpBase(std::string address);

// User text of a finished reply's network error; empty when there is none. The aborted request
// (what the time limit produces) is the time-out text; a reply aborted for its size is reported
// apart, by WaitReply.
QString RoomReplyErrorText(QNetworkReply::NetworkError code, const QString& qtErrorText);

}  // namespace vesta::transfer
