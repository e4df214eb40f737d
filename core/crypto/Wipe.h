#pragma once
// Wiping a secret (a key text, a derived key, their bytes) as its holder lets it go, so that the
// freed memory does not keep it.
//
// Qt's texts share one buffer between copies: the buffer is cleared only by the last holder that
// lets it go, so every holder of a secret text lets it go through WipeText (or holds it in a
// SecretText); a holder that still shares the buffer only drops its share. A conversion
// (toUtf8, toHex, a concatenation) makes a new buffer, which its own holder wipes.
// Threading: any thread, on objects no other thread is using.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <utility>
#include <vector>

namespace vesta::crypto {

// Zeroes the bytes and leaves `bytes` empty.
void WipeBytes(std::vector<std::uint8_t>& bytes);
// Zeroes the buffer when `bytes` is its only holder, and leaves `bytes` null either way. The whole
// block is zeroed, also what was removed from its front (remove(0, n) only moves data() on), and
// nothing outside it.
void WipeBytes(QByteArray& bytes);
// The same for a text.
void WipeText(QString& text);

// A secret text wiped when it goes; not copyable, so that it is let go exactly once.
struct SecretText {
    SecretText() = default;
    explicit SecretText(QString secret) : text(std::move(secret)) {}
    ~SecretText() { WipeText(text); }
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;

    QString text;
};

}  // namespace vesta::crypto
