#include "tessel/record_pipeline.h"

#include <cstring>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "tessel/toolkit.h"

namespace tessel::internal {

void fit(seal_buffer& b, std::uint64_t size) {
    if (b.size() != size) {
        b = seal_buffer(size);
    }
}

void chain_record(crypto_pack_interface* pack, chain_value& current, record_slot& slot) {
    std::memcpy(slot.link.data(), current.data(), current.size());
    const seal_buffer next = hash_256(pack, slot.link);
    // The chain input keeps exactly 32 bytes for the chain value; a pack that answers otherwise
    // breaks its contract, and its hash cannot be carried on.
    if (next.size() != chain_value_size) {
        throw std::runtime_error("lantern lib hash_256 fail");
    }
    std::memcpy(current.data(), next.data(), chain_value_size);
    slot.chain = current;
}

record_pipeline::record_pipeline(crypto_pack_interface* pack, const chain_value& start,
                                 unsigned workers, steps record_steps)
    : pack_(pack),
      steps_(std::move(record_steps)),
      current_(start),
      slots_(ring_size(workers)),
      scratch_(workers == 0 ? 1u : workers + 2u) {
    if (workers == 0) {
        return;
    }
    try {
        threads_.reserve(workers + 1u);
        threads_.emplace_back([this] { chain_loop(); });
        for (unsigned i = 0; i < workers; ++i) {
            seal_buffer& scratch = scratch_[2u + i];
            threads_.emplace_back([this, &scratch] { work_loop(scratch); });
        }
    } catch (...) {
        stop_and_join();
        throw;
    }
}

record_pipeline::~record_pipeline() {
    stop_and_join();
}

void record_pipeline::stop_and_join() noexcept {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    work_cv_.notify_all();
    chain_cv_.notify_all();
    for (std::thread& t : threads_) {
        t.join();
    }
    threads_.clear();
}

record_pipeline::item record_pipeline::next_inline() {
    record_slot& slot = slots_.front();
    slot.work_error = nullptr;
    slot.chain_error = nullptr;
    const read_outcome outcome = steps_.read(slot);
    if (outcome != read_outcome::record) {
        return {outcome, nullptr};
    }
    try {
        steps_.work(slot, scratch_.front());
    } catch (...) {
        slot.work_error = std::current_exception();
    }
    if (!(steps_.chain_after_work && slot.work_error)) {
        try {
            chain_record(pack_, current_, slot);
        } catch (...) {
            slot.chain_error = std::current_exception();
        }
    }
    slot.worked = slot.chained = true;
    return {read_outcome::record, &slot};
}

record_pipeline::item record_pipeline::next() {
    if (threads_.empty()) {
        return next_inline();
    }
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // Fill the ring first: a read is cheap next to the work on a record, and records waiting
        // in the ring keep the pool busy while the caller writes.
        while (!read_done_ && read_ < next_ + slots_.size()) {
            record_slot& slot = at(read_);
            // The slot is out of everyone's reach until read_ moves past it.
            lock.unlock();
            slot.work_error = nullptr;
            slot.chain_error = nullptr;
            slot.worked = false;
            slot.chained = false;
            const read_outcome outcome = steps_.read(slot);
            lock.lock();
            if (outcome == read_outcome::record) {
                ++read_;
                work_cv_.notify_one();
                chain_cv_.notify_one();
            } else {
                read_done_ = true;
                end_ = read_;
                end_outcome_ = outcome;
                work_cv_.notify_all();
                chain_cv_.notify_all();
            }
        }
        if (read_done_ && next_ == end_) {
            return {end_outcome_, nullptr};
        }
        record_slot& slot = at(next_);
        if (next_ < read_ && slot.worked && slot.chained) {
            return {read_outcome::record, &slot};
        }
        if (!work_one(lock, scratch_.front())) {
            next_cv_.wait(lock);
        }
    }
}

void record_pipeline::release() {
    if (threads_.empty()) {
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    ++next_;
}

bool record_pipeline::chain_ready(std::uint64_t seq) {
    return seq < read_ && (!steps_.chain_after_work || at(seq).worked);
}

// Works the oldest record nobody has taken yet on this thread; false when there is none.
// Called, and returns, with the lock held.
bool record_pipeline::work_one(std::unique_lock<std::mutex>& lock, seal_buffer& scratch) {
    if (work_ >= read_) {
        return false;
    }
    record_slot& slot = at(work_++);
    lock.unlock();
    try {
        steps_.work(slot, scratch);
    } catch (...) {
        slot.work_error = std::current_exception();
    }
    lock.lock();
    slot.worked = true;
    if (steps_.chain_after_work) {
        chain_cv_.notify_one();
    }
    next_cv_.notify_one();
    return true;
}

// Unsealing: the record the chain needs next has been read but no thread works on it yet.
bool record_pipeline::chain_can_take_work() {
    return steps_.chain_after_work && chain_ < read_ && work_ == chain_;
}

void record_pipeline::work_loop(seal_buffer& scratch) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        work_cv_.wait(lock, [this] { return stop_ || work_ < read_ || read_done_; });
        if (stop_ || !work_one(lock, scratch)) {
            return;  // stopped, or every record there will be is taken
        }
    }
}

void record_pipeline::chain_loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        chain_cv_.wait(lock, [this] {
            return stop_ || chain_ready(chain_) || chain_can_take_work() ||
                   (read_done_ && chain_ >= end_);
        });
        if (!stop_ && chain_can_take_work()) {
            work_one(lock, scratch_[1]);
        }
        if (stop_ || !chain_ready(chain_)) {
            if (stop_ || (read_done_ && chain_ >= end_)) {
                return;  // stopped, or every record there will be is chained
            }
            continue;  // another thread is still working on the record
        }
        record_slot& slot = at(chain_);
        // Unsealing: a record that did not open has no plaintext, and the chain cannot go past
        // it. The caller stops at that record with the work's error.
        if (steps_.chain_after_work && slot.work_error) {
            slot.chained = true;
            next_cv_.notify_one();
            return;
        }
        lock.unlock();
        try {
            chain_record(pack_, current_, slot);
        } catch (...) {
            slot.chain_error = std::current_exception();
        }
        lock.lock();
        slot.chained = true;
        ++chain_;
        next_cv_.notify_one();
        if (slot.chain_error) {
            return;
        }
    }
}

}  // namespace tessel::internal
