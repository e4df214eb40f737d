#pragma once
// Text-level helpers of the peer connection adapter: the parts of session descriptions and ICE
// candidates that webrtcbin leaves to us (maximum message size, fingerprints, mids, candidate
// checks) and the conversion of our ICE server list into webrtcbin's URI forms.
// Pure functions without shared state; callable from any thread. Errors: false plus a short
// English reason; nothing throws.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "transfer/api/TransferTypes.h"

namespace vesta::transfer::webrtc {

// What the adapter needs to know of a remote description.
struct RemoteSdpInfo {
    std::vector<std::string> mids;  // a=mid of each m-line, "" where absent, in m-line order
    int applicationIndex = -1;      // index of the first m=application line
    // "a=fingerprint" of the data m-line, else of the session: algorithm (lower case) and the
    // digest bytes.
    std::string fingerprintAlgorithm;
    std::vector<std::uint8_t> fingerprint;
    // The peer's a=max-message-size; absent means 65536, 0 means no limit.
    std::optional<std::uint64_t> maxMessageSize;
};

// Checks the shape a data-channel description must have (version line, an application m-line
// with its ICE credentials and a usable fingerprint) and extracts the adapter's facts.
[[nodiscard]] bool ParseRemoteSdp(const std::string& sdp, RemoteSdpInfo* info, std::string* error);

// Writes "a=max-message-size:<size>" into every m=application section (replacing an existing
// one). Line ends become CRLF.
std::string SetMaxMessageSize(const std::string& sdp, std::uint64_t size);

// The a=mid of each m-line of a description, "" where absent.
std::vector<std::string> SdpMids(const std::string& sdp);

// Validates one ICE candidate line ("candidate:..." or "a=candidate:...") field by field and
// gives it back without the "a=" prefix or trailing line end. A CR, LF or NUL anywhere else
// refuses it.
[[nodiscard]] bool NormalizeCandidate(const std::string& candidate, std::string* normalized,
                                      std::string* error);

// The tcptype of a TCP candidate ("active", "passive", "so", lower case); "" for a UDP candidate
// or one without the extension.
std::string CandidateTcpType(const std::string& candidate);

// Parses "sha-256 AB:CD:..." into lower-case algorithm and digest bytes.
[[nodiscard]] bool ParseFingerprint(const std::string& value, std::string* algorithm,
                                    std::vector<std::uint8_t>* digest);

// webrtcbin's ICE server settings: one STUN URI and any number of TURN URIs.
struct GstIceServers {
    std::string stun;                // "stun://host:port" or empty
    std::vector<std::string> turns;  // "turn(s)://user:pass@host:port[?transport=...]"
    std::vector<std::string> log;    // lines saying what was used, skipped or dropped
};
GstIceServers ConvertIceServers(const std::vector<IceServer>& servers);

}  // namespace vesta::transfer::webrtc
