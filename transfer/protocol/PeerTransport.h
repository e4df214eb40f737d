#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace vesta::transfer {

// The data channel as the two ends of the file protocol see it: one text message, one binary
// message, and a wait for the send buffer to drain.
// Ownership: implementations are owned by the transfer; the file sender and receiver borrow them.
// Threading: every operation may be called from any thread. Errors: false, nothing throws.
class PeerTransport {
public:
    virtual ~PeerTransport() = default;

    // true: the message was handed to the channel (sent or queued).
    virtual bool SendText(const std::string& text) = 0;
    // true: the message was handed to the channel (sent or queued).
    virtual bool SendBinary(const std::byte* data, size_t length) = 0;
    // Blocks until the send buffer holds at most threshold bytes (true), or until timeoutSec
    // seconds have passed or the channel has failed (false).
    virtual bool WaitBufferedBelow(uint64_t threshold, int timeoutSec) = 0;
};

}  // namespace vesta::transfer
