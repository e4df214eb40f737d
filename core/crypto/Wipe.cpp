#include "core/crypto/Wipe.h"

#include <openssl/crypto.h>

namespace vesta::crypto {

void WipeBytes(std::vector<std::uint8_t>& bytes) {
    OPENSSL_cleanse(bytes.data(), bytes.size());
    bytes.clear();
}

void WipeBytes(QByteArray& bytes) {
    // A shared buffer (or a literal's, which is never written) stays for its other holders.
    if (bytes.isDetached()) {
        OPENSSL_cleanse(bytes.data(), static_cast<std::size_t>(bytes.capacity()));
    }
    bytes = QByteArray();
}

void WipeText(QString& text) {
    if (text.isDetached()) {
        OPENSSL_cleanse(text.data(), static_cast<std::size_t>(text.capacity()) * sizeof(QChar));
    }
    text = QString();
}

}  // namespace vesta::crypto
