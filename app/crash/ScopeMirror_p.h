#pragma once
// Internal to the reporting layer: a copy of the scope, kept as JSON text, that a fatal-signal
// handler can write out without taking a lock or allocating.
//
// The text is kept in immutable blocks: one for the members before the breadcrumbs (release,
// environment, tags, contexts, user) and one per breadcrumb slot. A change builds a new block
// and swaps it in through an atomic pointer; the block it replaces is freed by its owner,
// unless a crash report is being written, in which case it is left alone (the handler may be
// reading it, and the process is about to end anyway).
// Threading: setHead from any thread; setBreadcrumb and clearBreadcrumbs under the lock that
// orders the breadcrumbs (the scope's mutex); writeTo is async-signal-safe and reads only
// what the atomic pointers show at that moment.

#include <QByteArray>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

namespace coffrel::crash::detail {

// One immutable piece of text; `size` bytes of it follow the header in the same allocation.
struct TextBlock {
    std::uint64_t order;  // the breadcrumbs' order; set before the block is published
    std::size_t size;
    const char* data() const { return reinterpret_cast<const char*>(this + 1); }
    char* data() { return reinterpret_cast<char*>(this + 1); }  // until it is published
};

struct TextBlockDeleter {
    void operator()(TextBlock* block) const;  // leaves the block alone while a crash is written
};
using Text = std::unique_ptr<TextBlock, TextBlockDeleter>;

Text makeText(const QByteArray& bytes);
Text makeText(std::size_t size);  // its bytes still to be written

// Async-signal-safe: from now on no text block is freed. Called once by the crash handler
// before it reads the mirror.
void beginCrashWriting();

class ScopeMirror {
public:
    static constexpr std::size_t kSlots = 100;  // the scope's breadcrumb capacity

    ScopeMirror() = default;
    ~ScopeMirror();
    ScopeMirror(const ScopeMirror&) = delete;
    ScopeMirror& operator=(const ScopeMirror&) = delete;

    // `members`: the JSON members before "breadcrumbs", without braces. A version older than
    // the one shown is dropped, so concurrent writers cannot bring back an older head.
    void setHead(std::uint64_t version, const QByteArray& members);
    // Shows `text` in `slot`; returns the text it replaced, to be released after the lock.
    Text setBreadcrumb(std::size_t slot, Text text);
    // Empties every slot and drops the head; returns nothing to free later (frees here).
    void clear();

    // Async-signal-safe: writes {<head>,"breadcrumbs":{"values":[...]}} (breadcrumbs oldest
    // first, left out when there are none) to fd with write(2). Nothing when there is no head.
    void writeTo(int fd) const;

private:
    std::mutex headMutex_;  // orders setHead calls; never taken by writeTo
    std::uint64_t headVersion_ = 0;
    std::atomic<TextBlock*> head_{nullptr};
    std::array<std::atomic<TextBlock*>, kSlots> slots_{};
};

// Async-signal-safe: writes all of data to fd, retrying on EINTR and short writes.
// False when write fails.
bool writeAll(int fd, const char* data, std::size_t size);

}  // namespace coffrel::crash::detail
