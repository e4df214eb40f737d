#pragma once
// The value types every component of the transfer library shares and a consumer of FileTransfer
// passes in or gets back, the stage texts and the built-in ICE servers. Every text is UTF-8;
// user-facing texts are Chinese. Plain values: copy them freely; the two functions are
// callable from any thread and throw nothing.

#include <cstdint>
#include <functional>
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

struct Result;

// Callbacks of one transfer; any member may be empty and is then not called. onCode, onStage and
// onOutcome run on the thread that called SendFile/ReceiveFile; onFileMeta, onProgress and onLog
// may run on that thread or on the connection's own threads, so they must be safe from any
// thread.
struct Callbacks {
    std::function<void(const std::string& code)> onCode;
    std::function<void(Stage stage)> onStage;
    std::function<void(const FileMeta& meta)> onFileMeta;
    std::function<void(std::uint64_t doneBytes, std::uint64_t totalBytes)> onProgress;
    std::function<void(const std::string& line)> onLog;
    // SendFile only, once it has tried to open its signalling connection: the Result it will
    // return, as soon as the outcome is known and before the connection is released (which can
    // take seconds when the peer has vanished). Called at most once; SendFile still returns that
    // Result afterwards.
    std::function<void(const Result& result)> onOutcome;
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

}  // namespace vesta::transfer
