#pragma once
// The peer session's way out to the other side: its own session descriptions and ICE candidates.
// Ownership: borrowed by the peer session; the implementation outlives it.
// Threading: both operations may be called from any thread. Errors: none reported; a message
// that cannot be sent is dropped.

#include <string>

namespace vesta::transfer {

class SignalingSink {
public:
    virtual ~SignalingSink() = default;
    // type is "offer" or "answer".
    virtual void SendDescription(const std::string& type, const std::string& sdp) = 0;
    virtual void SendCandidate(const std::string& candidate, const std::string& mid) = 0;
};

}  // namespace vesta::transfer
