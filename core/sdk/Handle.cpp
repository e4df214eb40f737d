#include "core/sdk/Handle.h"

#include <utility>

namespace vesta {

Handle::Handle(std::uint32_t operation_id, std::function<void()> start)
    : state_(std::make_shared<State>(operation_id, std::move(start))) {}

Handle& Handle::operator=(const Handle& other) {
    if (state_ != other.state_) {
        Start();
        state_ = other.state_;
    }
    return *this;
}

Handle& Handle::operator=(Handle&& other) noexcept {
    if (this != &other) {
        if (state_ != other.state_) {
            Start();
        }
        state_ = std::move(other.state_);
    }
    return *this;
}

Handle::~Handle() {
    Start();
}

std::uint32_t Handle::OperationId() const {
    return state_ ? state_->operation_id : 0;
}

void Handle::Start() {
    // Only the caller that turns `started` from false to true runs the action; every other
    // Start or drop of any copy just passes.
    if (state_ && !state_->started.exchange(true) && state_->start) {
        state_->start();
    }
}

}  // namespace vesta
