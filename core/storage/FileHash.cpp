/*
 * Computes the SHA-256 of a file as lowercase hex. HashFileSha256 opens the path and passes the
 * descriptor to HashDescriptorSha256, which feeds each block it reads to OpenSSL until the end of
 * the file. A failed step gives nullopt, never the hash of a part.
 */
#include "core/storage/FileHash.h"

#include <openssl/evp.h>

#include <QFile>
#include <array>
#include <cerrno>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

namespace vesta::storage {

namespace {

// Lets unique_ptr free the OpenSSL context on each of the early returns.
struct DigestContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

QString LowerHex(const unsigned char* bytes, unsigned int size) {
    static constexpr char kDigits[] = "0123456789abcdef";
    // Left uninitialised because the loop writes both digits of each byte: 32 bytes fill 64
    // characters, and 0xaf becomes "af".
    QString text(static_cast<qsizetype>(size) * 2, Qt::Uninitialized);
    QChar* out = text.data();
    for (unsigned int i = 0; i < size; ++i) {
        *out++ = QLatin1Char(kDigits[bytes[i] >> 4]);
        *out++ = QLatin1Char(kDigits[bytes[i] & 0x0f]);
    }
    return text;
}

}  // namespace

std::optional<QString> HashDescriptorSha256(int fd) {
    if (fd < 0) {
        return std::nullopt;
    }
    const std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        return std::nullopt;
    }
    std::array<unsigned char, kFileHashReadBytes> buffer;
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n == 0) {
            break;
        }
        if (n < 0) {
            // A signal that interrupts the read has consumed no bytes, so the read is simply
            // repeated.
            if (errno == EINTR) {
                continue;
            }
            return std::nullopt;
        }
        // Only the first n bytes are hashed; after a short read the rest of the buffer is stale or
        // uninitialised.
        if (EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(n)) != 1) {
            return std::nullopt;
        }
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest;
    // Set by the final call to the digest's real length, since the array has room for OpenSSL's
    // largest digest.
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(context.get(), digest.data(), &size) != 1) {
        return std::nullopt;
    }
    return LowerHex(digest.data(), size);
}

std::optional<QString> HashFileSha256(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    if (native.isEmpty()) {
        return std::nullopt;
    }
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    // Held in a local so that the descriptor is closed whether hashing worked or not.
    std::optional<QString> hash = HashDescriptorSha256(fd);
    ::close(fd);
    return hash;
}

}  // namespace vesta::storage
