#pragma once
// The digest of a peer's DTLS certificate, to compare with the a=fingerprint of its session
// description. A pure function; callable from any thread. Errors: false; nothing throws.

#include <cstdint>
#include <string>
#include <vector>

namespace vesta::transfer::webrtc {

// Digest of the first certificate in pem by the fingerprint's algorithm name ("sha-1",
// "sha-256", "sha-384", "sha-512"; any other name reads as "sha-256"). false when pem holds no
// certificate block or the block decodes to nothing; digest is set in every case once a block
// was found.
[[nodiscard]] bool CertificateDigest(const std::string& pem, const std::string& algorithm,
                                     std::vector<std::uint8_t>* digest);

}  // namespace vesta::transfer::webrtc
