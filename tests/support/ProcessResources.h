#pragma once
// What this process holds at a moment: its open descriptors (/proc/self/fd) and its threads
// (/proc/self/task), counted, and listed by kind for a failure message (each descriptor's target,
// sockets and anonymous files by their kind; each thread by the name the kernel keeps). For
// tests that a piece of work gives back what it took once it has ended. Linux only. The waits
// run the calling thread's event loop (QTest::qWaitFor), so that stand-ins it serves go on.

#include <dirent.h>
#include <unistd.h>

#include <QTest>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <map>
#include <string>

namespace coffrel::test {

struct ProcessResources {
    int descriptors = 0;
    int threads = 0;

    // Neither count above limit's.
    bool NoMoreThan(const ProcessResources& limit) const {
        return descriptors <= limit.descriptors && threads <= limit.threads;
    }
    bool operator==(const ProcessResources& other) const {
        return descriptors == other.descriptors && threads == other.threads;
    }
};

namespace detail {

// Calls visit(name) for each numeric entry of folder, leaving out the descriptor that reads it.
template <typename Visit>
void ForEachEntry(const char* folder, Visit visit) {
    DIR* dir = ::opendir(folder);
    if (dir == nullptr) {
        return;
    }
    const std::string own = std::to_string(::dirfd(dir));
    const bool descriptors = std::string(folder) == "/proc/self/fd";
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos ||
            (descriptors && name == own)) {
            continue;
        }
        visit(name);
    }
    ::closedir(dir);
}

inline std::string ReadLink(const std::string& path) {
    char target[4096];
    const ssize_t length = ::readlink(path.c_str(), target, sizeof target - 1);
    return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : std::string("?");
}

inline std::string ThreadName(const std::string& tid) {
    std::string name;
    if (FILE* comm = std::fopen(("/proc/self/task/" + tid + "/comm").c_str(), "r")) {
        char line[64] = {};
        if (std::fgets(line, sizeof line, comm) != nullptr) {
            name = line;
        }
        std::fclose(comm);
    }
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) {
        name.pop_back();
    }
    return name.empty() ? std::string("?") : name;
}

}  // namespace detail

inline ProcessResources CurrentResources() {
    ProcessResources now;
    detail::ForEachEntry("/proc/self/fd", [&](const std::string&) { ++now.descriptors; });
    detail::ForEachEntry("/proc/self/task", [&](const std::string&) { ++now.threads; });
    return now;
}

// One line per kind: "fd socket:[] x3", "fd /dev/null x1", "thread webrtcbin0:ice x1". A
// socket's or anonymous file's inode is left out, so that equal kinds count together.
inline std::string DescribeResources() {
    std::map<std::string, int> kinds;
    detail::ForEachEntry("/proc/self/fd", [&](const std::string& fd) {
        std::string target = detail::ReadLink("/proc/self/fd/" + fd);
        if (const auto open = target.find(":["); open != std::string::npos) {
            target = target.substr(0, open) + ":[]";
        }
        ++kinds["fd " + target];
    });
    detail::ForEachEntry("/proc/self/task", [&](const std::string& tid) {
        ++kinds["thread " + detail::ThreadName(tid)];
    });
    std::string text;
    for (const auto& [kind, count] : kinds) {
        text += kind + " x" + std::to_string(count) + "\n";
    }
    return text;
}

// Waits (with a generous limit) until the process holds no more than limit; true when it does.
// Threads of finished work end, and libraries release their sockets, a moment after the work
// returned, sooner or later on a busy machine.
inline bool ResourcesFallTo(const ProcessResources& limit, int timeoutMs = 60000) {
    return QTest::qWaitFor([&] { return CurrentResources().NoMoreThan(limit); }, timeoutMs);
}

// What the process holds once its counts have stopped changing: the same for stableMs in a row,
// or whatever it holds after timeoutMs. A baseline for ResourcesFallTo; a busy machine can only
// make it larger, never fail it.
inline ProcessResources SettledResources(int stableMs = 2000, int timeoutMs = 30000) {
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    ProcessResources last = CurrentResources();
    auto since = Clock::now();
    while (Clock::now() < end) {
        QTest::qWait(100);
        const ProcessResources now = CurrentResources();
        if (!(now == last)) {
            last = now;
            since = Clock::now();
        } else if (Clock::now() - since >= std::chrono::milliseconds(stableMs)) {
            break;
        }
    }
    return last;
}

}  // namespace coffrel::test
