#include "core/db/DatabaseMove.h"

#include <chrono>
#include <utility>

#include "core/db/DatabaseFile.h"

namespace vesta::db {

namespace {

// How often a wait for the gate looks at `stop`.
constexpr std::chrono::milliseconds kStopPoll{50};

bool LockExclusive(std::shared_timed_mutex& gate, const std::function<bool()>& stop) {
    while (!gate.try_lock_for(kStopPoll)) {
        if (stop && stop()) {
            return false;
        }
    }
    return true;
}

}  // namespace

DatabaseMove::DatabaseMove(const std::string& path) : file_(detail::AcquireDatabaseFile(path)) {}

DatabaseMove::~DatabaseMove() {
    if (held_) {
        file_->gate.unlock();
    }
    if (watching_) {
        file_->watched = false;
        const std::lock_guard lock(file_->changes_mutex);
        file_->changes.clear();
    }
}

bool DatabaseMove::Watch(const std::function<bool()>& stop) {
    if (file_->watched.exchange(true)) {
        return false;
    }
    watching_ = true;
    // A call under way may have changed rows before the recording began and commit them later:
    // once it has ended, its rows are in the file for any read that starts afterwards.
    if (!LockExclusive(file_->gate, stop)) {
        return false;
    }
    file_->gate.unlock();
    return true;
}

bool DatabaseMove::Hold(const std::function<bool()>& stop) {
    if (!held_ && LockExclusive(file_->gate, stop)) {
        held_ = true;
    }
    return held_;
}

ChangedRows DatabaseMove::TakeChangedRows() {
    const std::lock_guard lock(file_->changes_mutex);
    return std::exchange(file_->changes, {});
}

void DatabaseMove::MoveTo(const std::string& new_path) {
    file_->CloseConnections();
    file_->moved_to = new_path;
    file_->moved = true;
    // A Database opened on the old path from now on is a database of its own, not this one.
    detail::ForgetDatabaseFile(*file_);
    if (held_) {
        file_->gate.unlock();
        held_ = false;
    }
}

}  // namespace vesta::db
