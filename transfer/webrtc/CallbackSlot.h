#pragma once
// One callback slot of an object whose slots share one recursive lock: Set, Reset and the call
// all hold that lock, so once Set or Reset has returned the callback it replaced does not run
// any more, except on a thread that is inside it (which may set or reset slots of the same
// object: the lock is recursive). An owner that keeps state along with its slots (events held
// until a callback is set) takes the same lock around both.
// Ownership: borrows the lock, which must outlive the slot. Threading: any thread.
// Errors: none; calling an empty slot does nothing.

#include <functional>
#include <mutex>
#include <utility>

namespace vesta::transfer::webrtc {

template <typename Signature>
class CallbackSlot;

template <typename... Args>
class CallbackSlot<void(Args...)> {
public:
    explicit CallbackSlot(std::recursive_mutex& mutex) : mutex_(mutex) {}
    CallbackSlot(const CallbackSlot&) = delete;
    CallbackSlot& operator=(const CallbackSlot&) = delete;

    void Set(std::function<void(Args...)> callback) {
        std::lock_guard lock(mutex_);
        callback_ = std::move(callback);
    }
    void Reset() { Set(nullptr); }
    bool IsSet() const {
        std::lock_guard lock(mutex_);
        return static_cast<bool>(callback_);
    }
    // Calls the callback with the lock held; false when the slot is empty.
    bool operator()(Args... args) {
        std::lock_guard lock(mutex_);
        if (!callback_) {
            return false;
        }
        callback_(std::forward<Args>(args)...);
        return true;
    }

private:
    std::recursive_mutex& mutex_;
    std::function<void(Args...)> callback_;
};

}  // namespace vesta::transfer::webrtc
