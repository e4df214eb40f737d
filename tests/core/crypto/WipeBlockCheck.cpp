// The wiping of texts and byte arrays whose data() lies inside their block (after remove(0, n),
// a prepend or an insert at the front): the wipe writes nothing outside the block. The clearing
// runs inside libcrypto, where the address sanitizer does not look, so this program is built
// without sanitizers and run under valgrind, which reports any write outside a block (and fails
// the test). On its own it also checks that blocks allocated next to the wiped one keep their
// bytes and that each case really has free space before data(), so that it tests what it says.
#include <QByteArray>
#include <QString>
#include <cstdio>
#include <functional>
#include <utility>
#include <vector>

#include "core/crypto/Wipe.h"

namespace {

constexpr unsigned char kGuardByte = 0xA5;
constexpr int kGuards = 32;
constexpr std::size_t kGuardSize = 1024;

// Blocks allocated right after the wiped buffer's, so that an overrun of the wipe lands in them.
std::vector<std::vector<unsigned char>> MakeGuards() {
    std::vector<std::vector<unsigned char>> guards;
    guards.reserve(kGuards);
    for (int i = 0; i < kGuards; ++i) {
        guards.emplace_back(kGuardSize, kGuardByte);
    }
    return guards;
}

bool GuardsIntact(const std::vector<std::vector<unsigned char>>& guards) {
    for (const auto& guard : guards) {
        for (unsigned char byte : guard) {
            if (byte != kGuardByte) {
                return false;
            }
        }
    }
    return true;
}

QByteArray SecretBytes(int length) {
    return QByteArray(length, 's');
}

QString SecretText(int length) {
    return QString(length, QLatin1Char('s'));
}

struct Case {
    const char* name;
    std::function<bool(const char* name)> run;  // false when the case failed
};

template <typename Buffer, typename Wipe>
bool WipeInside(const char* name, Buffer buffer, Wipe wipe) {
    if (buffer.data_ptr().freeSpaceAtBegin() <= 0) {
        std::fprintf(stderr, "%s: the buffer has no free space before its data\n", name);
        return false;
    }
    const auto guards = MakeGuards();
    wipe(buffer);
    if (!buffer.isNull()) {
        std::fprintf(stderr, "%s: the holder kept its buffer\n", name);
        return false;
    }
    if (!GuardsIntact(guards)) {
        std::fprintf(stderr, "%s: a neighbouring block was written\n", name);
        return false;
    }
    return true;
}

bool WipeBytesInside(const char* name, QByteArray bytes) {
    return WipeInside(name, std::move(bytes), [](QByteArray& b) { vesta::crypto::WipeBytes(b); });
}

bool WipeTextInside(const char* name, QString text) {
    return WipeInside(name, std::move(text), [](QString& t) { vesta::crypto::WipeText(t); });
}

}  // namespace

int main() {
    const Case cases[] = {
        {"bytes after remove(0, n)",
         [](const char* name) {
             QByteArray bytes = SecretBytes(600);
             bytes.remove(0, 500);
             return WipeBytesInside(name, std::move(bytes));
         }},
        {"bytes after a prepend",
         [](const char* name) {
             QByteArray bytes = SecretBytes(300);
             bytes.prepend(QByteArray(200, 'p'));
             return WipeBytesInside(name, std::move(bytes));
         }},
        {"bytes after an insert at the front",
         [](const char* name) {
             QByteArray bytes = SecretBytes(300);
             bytes.insert(0, QByteArray(200, 'i'));
             return WipeBytesInside(name, std::move(bytes));
         }},
        {"text after remove(0, n)",
         [](const char* name) {
             QString text = SecretText(600);
             text.remove(0, 500);
             return WipeTextInside(name, std::move(text));
         }},
        {"text after a prepend",
         [](const char* name) {
             QString text = SecretText(300);
             text.prepend(QString(200, QLatin1Char('p')));
             return WipeTextInside(name, std::move(text));
         }},
        {"text after an insert at the front",
         [](const char* name) {
             QString text = SecretText(300);
             text.insert(0, QString(200, QLatin1Char('i')));
             return WipeTextInside(name, std::move(text));
         }},
    };
    int failed = 0;
    for (const Case& c : cases) {
        const bool passed = c.run(c.name);
        std::printf("%s: %s\n", c.name, passed ? "passed" : "FAILED");
        failed += passed ? 0 : 1;
    }
    return failed == 0 ? 0 : 1;
}
