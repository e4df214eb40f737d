#pragma once
// The result of every asynchronous SDK call: the number its later result signals carry first,
// and a one-shot start action that sets the work going. The action runs exactly once, at the
// first explicit Start or at the first destruction of any copy (not the last), synchronously on
// that thread. Copies share one state; a moved-from handle, like a default one, has no state:
// operation id 0 and nothing to start. Producers return handles by value (a prvalue or a local
// that is moved), so that no intermediate copy is dropped on the way and starts the work early.
// Threading: copies may be started and dropped on different threads at the same time; the
// action still runs once. Errors: none reported; the start action must not throw (it may run
// inside a destructor, where an exception ends the program).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "vesta_core_export.h"

namespace vesta {

class VESTA_CORE_EXPORT Handle {
public:
    // Created once per handle, with its reference count in the same block, and never replaced.
    struct State {
        State(std::uint32_t id, std::function<void()> action)
            : operation_id(id), start(std::move(action)) {}
        const std::uint32_t operation_id;
        std::atomic<bool> started{false};  // set once by exchange, never cleared
        std::function<void()> start;       // may be empty
    };

    Handle() = default;
    Handle(std::uint32_t operation_id, std::function<void()> start);
    Handle(const Handle& other) = default;
    Handle(Handle&& other) noexcept = default;
    // Assigning over a handle drops its previous state as destruction would: that state's work
    // starts if this was the first of its copies to go.
    Handle& operator=(const Handle& other);
    Handle& operator=(Handle&& other) noexcept;
    ~Handle();

    std::uint32_t OperationId() const;
    void Start();

private:
    std::shared_ptr<State> state_;
};

}  // namespace vesta
