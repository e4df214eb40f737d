#pragma once

// Per-operation scripted outcomes shared by the storage fakes: an operation succeeds unless a
// one-shot outcome is queued for it (used first, in order) or a standing outcome is set.
// Not thread-safe on its own; the fakes call it under their lock.

#include <deque>
#include <map>
#include <string>
#include <utility>

#include "common/Notification.h"

namespace vesta::fakes {

struct Outcome {
    bool ok = true;
    Notification notification;  // written to the caller's output when `ok` is false
    bool was_absent = false;    // kernel removals only
};

inline Outcome Failure(Notification notification, bool was_absent = false) {
    return Outcome{false, std::move(notification), was_absent};
}

class OutcomeScript {
public:
    void Always(const std::string& op, Outcome outcome) { always_[op] = std::move(outcome); }
    void Once(const std::string& op, Outcome outcome) { once_[op].push_back(std::move(outcome)); }
    void Clear() {
        always_.clear();
        once_.clear();
    }
    Outcome Next(const std::string& op) {
        auto queued = once_.find(op);
        if (queued != once_.end() && !queued->second.empty()) {
            Outcome outcome = std::move(queued->second.front());
            queued->second.pop_front();
            return outcome;
        }
        auto standing = always_.find(op);
        return standing != always_.end() ? standing->second : Outcome{};
    }

private:
    std::map<std::string, Outcome> always_;
    std::map<std::string, std::deque<Outcome>> once_;
};

}  // namespace vesta::fakes
