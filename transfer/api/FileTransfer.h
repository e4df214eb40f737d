#pragma once
// Public face of the peer-to-peer transfer library: FileTransfer, which runs one whole transfer,
// with the value types, stage texts and built-in ICE servers of TransferTypes.h. Every text
// crossing this API is UTF-8; user-facing texts are Chinese. Nothing here throws: failures come
// back as a Result with ok false and a user text.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "transfer/api/TransferTypes.h"
#include "vesta_transfer_export.h"

namespace vesta::transfer {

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
    // Stops the running transfer, which then ends soon with "传输已取消" from whichever wait it is
    // in (a room request, the signalling socket's opening, the peer, the file exchange), also
    // once the application object is gone; a send that has already completed its file exchange
    // still succeeds. Every later transfer on this object returns that text at once.
    void Cancel();

    // The configuration in use (iceServers already defaulted).
    const Config& config() const { return config_; }

private:
    Config config_;
    std::mutex mutex_;  // guards session_
    std::shared_ptr<Session> session_;
    std::atomic<bool> cancelled_{false};
};

#ifdef VESTA_TRANSFER_HOST_CANDIDATE_SWITCH
// Only in builds with the test driver (COFFREL_TEST_DRIVER): restricts the host candidates of
// transfers started afterwards to one local address, "127.0.0.1" keeping them on loopback where
// that is the only interface; empty: every interface. Process-wide; call it before the first
// transfer.
VESTA_TRANSFER_EXPORT void SetHostCandidateAddress(const std::string& address);
#endif

}  // namespace vesta::transfer
