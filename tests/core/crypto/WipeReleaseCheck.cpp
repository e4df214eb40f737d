// The wiping of secrets as their holders let them go: the block a wiped buffer was in holds only
// zeros when it goes back to the allocator, the bytes before its data (what remove(0, n) dropped)
// and the free room after them included. The program has a `free` of its own, which looks at the
// one block a case watches as it is released and then hands every block on to the C library's.
// The sanitizers' allocator would take `free` from it, so the program is built without them. A
// first case releases a secret without the wipe and must see its bytes: the look is real.
#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <type_traits>
#include <vector>

#include "core/crypto/Wipe.h"

extern "C" void __libc_free(void* pointer) noexcept;

namespace {

// The block being watched: the pointer that free() gets for it, and the bytes of it that held
// the secret's buffer.
struct Watch {
    const void* block = nullptr;
    const unsigned char* begin = nullptr;
    std::size_t size = 0;
    bool released = false;
    bool zero = false;
};

Watch g_watch;

void Look(const void* pointer) {
    if (pointer == nullptr || pointer != g_watch.block) {
        return;
    }
    g_watch.block = nullptr;
    g_watch.released = true;
    g_watch.zero = true;
    for (std::size_t i = 0; i < g_watch.size; ++i) {
        if (g_watch.begin[i] != 0) {
            g_watch.zero = false;
            break;
        }
    }
}

// Watches the block behind a Qt buffer: all of the room it has for elements, before data() and
// after the contents too, as Qt itself counts it.
template <typename Buffer>
void WatchBlock(Buffer& buffer) {
    auto& data = buffer.data_ptr();
    using Element = std::remove_pointer_t<decltype(data.data())>;
    g_watch = Watch{};
    g_watch.block = data.d_ptr();
    g_watch.begin = reinterpret_cast<const unsigned char*>(data.data() - data.freeSpaceAtBegin());
    g_watch.size = static_cast<std::size_t>(data.constAllocatedCapacity()) * sizeof(Element);
}

void WatchBlock(std::vector<std::uint8_t>& bytes) {
    g_watch = Watch{};
    g_watch.block = bytes.data();
    g_watch.begin = bytes.data();
    g_watch.size = bytes.capacity();
}

QByteArray SecretBytes(int length) {
    return QByteArray(length, 's');
}

QString SecretChars(int length) {
    return QString(length, QLatin1Char('s'));
}

struct Case {
    const char* name;
    std::function<void()> run;  // watches the secret's block and lets the secret go
    bool zero;                  // the block must be all zeros when released
};

}  // namespace

// Every release of the program and of the libraries it loads comes here.
extern "C" void free(void* pointer) noexcept {
    Look(pointer);
    __libc_free(pointer);
}

int main() {
    using vesta::crypto::SecretText;
    using vesta::crypto::WipeBytes;
    using vesta::crypto::WipeText;
    const Case cases[] = {
        {"bytes let go without a wipe (the look sees a secret)",
         [] {
             QByteArray bytes = SecretBytes(300);
             WatchBlock(bytes);
             bytes = QByteArray();
         },
         false},
        {"bytes",
         [] {
             QByteArray bytes = SecretBytes(300);
             WatchBlock(bytes);
             WipeBytes(bytes);
         },
         true},
        {"bytes after remove(0, n)",
         [] {
             QByteArray bytes = SecretBytes(600);
             bytes.remove(0, 500);
             WatchBlock(bytes);
             WipeBytes(bytes);
         },
         true},
        {"text",
         [] {
             QString text = SecretChars(300);
             WatchBlock(text);
             WipeText(text);
         },
         true},
        {"text after remove(0, n)",
         [] {
             QString text = SecretChars(600);
             text.remove(0, 500);
             WatchBlock(text);
             WipeText(text);
         },
         true},
        {"secret text going out of scope",
         [] {
             SecretText secret(SecretChars(300));
             WatchBlock(secret.text);
         },
         true},
        {"byte vector, released when the vector goes",
         [] {
             std::vector<std::uint8_t> bytes(300, 's');
             WatchBlock(bytes);
             WipeBytes(bytes);
         },
         true},
    };
    int failed = 0;
    for (const Case& c : cases) {
        c.run();
        const bool passed = g_watch.released && g_watch.zero == c.zero;
        if (!g_watch.released) {
            std::fprintf(stderr, "%s: the watched block was never released\n", c.name);
        } else if (!passed) {
            std::fprintf(stderr, "%s: the released block %s\n", c.name,
                         g_watch.zero ? "was all zeros" : "still held non-zero bytes");
        }
        std::printf("%s: %s\n", c.name, passed ? "passed" : "FAILED");
        failed += passed ? 0 : 1;
        g_watch = Watch{};
    }
    return failed == 0 ? 0 : 1;
}
