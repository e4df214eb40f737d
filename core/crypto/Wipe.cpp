#include "core/crypto/Wipe.h"

#include <openssl/crypto.h>

#include <type_traits>

namespace vesta::crypto {

namespace {

// Zeroes the whole block behind a Qt buffer held by one holder: the free space before data()
// (what remove(0, n) dropped, or room a prepend keeps), the contents and the free space after
// them. capacity() counts from the block's start, and data() may lie further in, so the block
// is measured around data() and nothing past its end is written.
template <typename DataPointer>
void CleanseBlock(DataPointer& buffer) {
    using Element = std::remove_pointer_t<decltype(buffer.data())>;
    Element* const start = buffer.data() - buffer.freeSpaceAtBegin();
    const qsizetype elements = buffer.freeSpaceAtBegin() + buffer.size + buffer.freeSpaceAtEnd();
    OPENSSL_cleanse(start, static_cast<std::size_t>(elements) * sizeof(Element));
}

}  // namespace

void WipeBytes(std::vector<std::uint8_t>& bytes) {
    OPENSSL_cleanse(bytes.data(), bytes.size());
    bytes.clear();
}

void WipeBytes(QByteArray& bytes) {
    // A shared buffer (or a literal's, which is never written) stays for its other holders.
    if (bytes.isDetached()) {
        CleanseBlock(bytes.data_ptr());
    }
    bytes = QByteArray();
}

void WipeText(QString& text) {
    if (text.isDetached()) {
        CleanseBlock(text.data_ptr());
    }
    text = QString();
}

}  // namespace vesta::crypto
