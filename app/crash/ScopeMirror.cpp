#include "app/crash/ScopeMirror_p.h"

#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

namespace coffrel::crash::detail {
namespace {

// Sequentially consistent on both sides: a writer that still sees false after its swap knows
// that a handler starting later reads the new pointer, never the one being freed.
std::atomic<bool> crashWriting{false};

}  // namespace

void TextBlockDeleter::operator()(TextBlock* block) const {
    if (block != nullptr && !crashWriting.load()) {
        std::free(block);
    }
}

Text makeText(std::size_t size) {
    void* memory = std::malloc(sizeof(TextBlock) + size);
    if (memory == nullptr) {
        throw std::bad_alloc();
    }
    return Text(new (memory) TextBlock{0, size});
}

Text makeText(const QByteArray& bytes) {
    Text text = makeText(static_cast<std::size_t>(bytes.size()));
    std::memcpy(text->data(), bytes.constData(), text->size);
    return text;
}

void beginCrashWriting() {
    crashWriting.store(true);
}

ScopeMirror::~ScopeMirror() {
    clear();
}

void ScopeMirror::setHead(std::uint64_t version, const QByteArray& members) {
    Text text = makeText(members);
    std::lock_guard lock(headMutex_);
    if (version < headVersion_) {
        return;  // a newer head is already shown
    }
    headVersion_ = version;
    Text old(head_.exchange(text.release()));
}

Text ScopeMirror::setBreadcrumb(std::size_t slot, Text text) {
    return Text(slots_[slot % kSlots].exchange(text.release()));
}

void ScopeMirror::clear() {
    {
        std::lock_guard lock(headMutex_);
        Text old(head_.exchange(nullptr));
    }
    for (std::atomic<TextBlock*>& slot : slots_) {
        Text old(slot.exchange(nullptr));
    }
}

void ScopeMirror::writeTo(int fd) const {
    const TextBlock* head = head_.load();
    if (head == nullptr) {
        return;
    }
    // Oldest first by the order the scope gave each breadcrumb (an insertion sort of at most
    // kSlots pointers: no allocation, nothing that is not safe in a signal handler).
    std::array<const TextBlock*, kSlots> crumbs{};
    std::size_t count = 0;
    for (const std::atomic<TextBlock*>& slot : slots_) {
        const TextBlock* block = slot.load();
        if (block == nullptr) {
            continue;
        }
        std::size_t at = count++;
        while (at > 0 && crumbs[at - 1]->order > block->order) {
            crumbs[at] = crumbs[at - 1];
            --at;
        }
        crumbs[at] = block;
    }
    writeAll(fd, "{", 1);
    writeAll(fd, head->data(), head->size);
    if (count > 0) {
        static constexpr char kOpen[] = ",\"breadcrumbs\":{\"values\":[";
        writeAll(fd, kOpen, sizeof kOpen - 1);
        for (std::size_t i = 0; i < count; ++i) {
            if (i > 0) {
                writeAll(fd, ",", 1);
            }
            writeAll(fd, crumbs[i]->data(), crumbs[i]->size);
        }
        writeAll(fd, "]}", 2);
    }
    writeAll(fd, "}", 1);
}

bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace coffrel::crash::detail
