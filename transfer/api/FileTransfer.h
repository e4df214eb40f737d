#pragma once
// Public face of the peer-to-peer transfer library: the value types shared by every component,
// the stage texts, the built-in ICE servers and FileTransfer, which runs one whole transfer.
// Every text crossing this API is UTF-8; user-facing texts are Chinese. Nothing here throws:
// failures come back as a Result with ok false and a user text.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vesta_transfer_export.h"

namespace vesta::transfer {

// One STUN or TURN server. A non-empty username makes the peer session hand username and
// credential on to the ICE agent; with an empty username the credential is ignored.
struct IceServer {
    std::string url;  // "stun:host:port" or "turn:..."
    std::string username;
    std::string credential;
};

// Settings of one transfer, passed by value to FileTransfer and kept by it.
struct Config {
    // Base address of the transfer service: "http://", "https://", "ws://", "wss://" or no
    // scheme; the room client and the signalling client each derive their own form of it.
    std::string serverUrl;
    // Empty: replaced by DefaultIceServers() in FileTransfer's constructor.
    std::vector<IceServer> iceServers;
    // Flow-control ceiling of the data channel in bytes; half of it is the low-water mark.
    std::uint64_t maxBufferedAmount = 0;
    // Wait for the data channel to open and for the peer to start the file exchange.
    std::int32_t peerTimeoutSec = 0;
    // Wait for the signalling WebSocket to open.
    std::int32_t signalingTimeoutSec = 0;
    // No-progress limit of the receiver; the sender's limit for drains and acknowledgements.
    std::int32_t idleTimeoutSec = 0;
    // True only by an explicit setting: then neither the room client nor the signalling client
    // verifies TLS certificates. False verifies them against the system's trusted authorities.
    bool insecure = false;
};

// Description of the file being moved; the protocol fixes the id format and the chunk size.
struct FileMeta {
    std::string id;
    std::string name;  // file name without directory
    std::string mimeType;
    std::uint64_t size = 0;  // bytes
    std::uint64_t totalChunks = 0;
};

// The stages a transfer passes through; StageText gives each its user text.
enum class Stage : int {
    kRequestingCode = 0,
    kWaitingForPeer = 1,
    kConnecting = 2,
    kTransferring = 3,
    kCompleted = 4,
};

// Callbacks of one transfer; any member may be empty and is then not called. onCode and onStage
// run on the thread that called SendFile/ReceiveFile; onFileMeta, onProgress and onLog may run
// on that thread or on the connection's own threads, so they must be safe from any thread.
struct Callbacks {
    std::function<void(const std::string& code)> onCode;
    std::function<void(Stage stage)> onStage;
    std::function<void(const FileMeta& meta)> onFileMeta;
    std::function<void(std::uint64_t doneBytes, std::uint64_t totalBytes)> onProgress;
    std::function<void(const std::string& line)> onLog;
};

// Outcome of one transfer. A fresh Result is a failure with empty texts and size 0.
struct Result {
    bool ok = false;
    std::string error;  // user-facing failure text; empty on success
    std::string code;   // the pickup code
    std::string path;   // sender: the source path; receiver: the final saved path
    std::uint64_t size = 0;
};

// The static UTF-8 user text of a stage; the empty string for any value outside the enumeration.
VESTA_TRANSFER_EXPORT const char* StageText(Stage stage);

// A new list of the five built-in STUN servers (two on port 19302, then three on port 3478).
VESTA_TRANSFER_EXPORT std::vector<IceServer> DefaultIceServers();

// One file transfer, sending or receiving. Ownership: the caller creates it with new and deletes
// it once SendFile/ReceiveFile has returned (never while another thread is inside one of them).
// Threading: one SendFile or ReceiveFile at a time, blocking its calling thread for the whole
// transfer; Cancel may be called from any thread at any time, and the cancelled state is never
// cleared. Errors: every failure is a Result with ok false and a user text.
class VESTA_TRANSFER_EXPORT FileTransfer {
public:
    // The per-transfer state holding the working components and the first error.
    class Session;

    // An empty iceServers list is replaced by DefaultIceServers().
    explicit FileTransfer(Config config);
    // Calls Cancel, then releases everything.
    ~FileTransfer();

    FileTransfer(const FileTransfer&) = delete;
    FileTransfer& operator=(const FileTransfer&) = delete;

    // Offers the file at path under a new pickup code; blocks until it has been received, has
    // failed or was cancelled.
    Result SendFile(const std::string& path, const Callbacks& callbacks);
    // Fetches the file offered under code into saveDirectory; blocks likewise.
    Result ReceiveFile(const std::string& code, const std::string& saveDirectory,
                       const Callbacks& callbacks);
    // Stops the running transfer, which then ends with "传输已取消" (a send that has already
    // completed its file exchange still succeeds); every later transfer on this object returns
    // that text at once.
    void Cancel();

    // The configuration in use (iceServers already defaulted).
    const Config& config() const { return config_; }

private:
    Config config_;
    std::mutex mutex_;  // guards session_
    std::shared_ptr<Session> session_;
    std::atomic<bool> cancelled_{false};
};

}  // namespace vesta::transfer
