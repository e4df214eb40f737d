/*
 * Cuts the base64 text between the first BEGIN and END markers out of the PEM string, decodes it
 * to DER and hashes those bytes with GLib.
 */
#include "transfer/webrtc/CertificateDigest.h"

#include "transfer/webrtc/GstHandles.h"

namespace vesta::transfer::webrtc {

bool CertificateDigest(const std::string& pem, const std::string& algorithm,
                       std::vector<std::uint8_t>* digest) {
    const std::string begin = "-----BEGIN CERTIFICATE-----";
    const std::string end = "-----END CERTIFICATE-----";
    const auto from = pem.find(begin);
    const auto to = pem.find(end);
    if (from == std::string::npos || to == std::string::npos || to < from) {
        return false;
    }
    const std::string body = pem.substr(from + begin.size(), to - from - begin.size());
    gsize derLength = 0;
    // body still holds the PEM's line breaks; g_base64_decode skips them.
    const GFree<guchar> der(g_base64_decode(body.c_str(), &derLength));
    GChecksumType type = G_CHECKSUM_SHA256;
    if (algorithm == "sha-1") {
        type = G_CHECKSUM_SHA1;
    } else if (algorithm == "sha-384") {
        type = G_CHECKSUM_SHA384;
    } else if (algorithm == "sha-512") {
        type = G_CHECKSUM_SHA512;
    }
    const Checksum checksum(g_checksum_new(type));
    g_checksum_update(checksum.get(), der.get(), static_cast<gssize>(derLength));
    // 64 bytes hold the longest digest, SHA-512; outLength goes in as the room in out and comes
    // back as the bytes written, 32 for SHA-256.
    guint8 out[64];
    gsize outLength = sizeof out;
    g_checksum_get_digest(checksum.get(), out, &outLength);
    digest->assign(out, out + outLength);
    return derLength > 0;
}

}  // namespace vesta::transfer::webrtc
