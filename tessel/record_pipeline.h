#pragma once
// Private to tessel_toolkit: the records of one sealed file in flight.
//
// A record_slot carries one record through its three steps: the calling thread reads it, a pool
// thread makes or opens its ECC message (the "work"), and the chain thread folds its plaintext
// into the integrity chain. record_pipeline runs these steps over a ring of slots and hands the
// records back to the calling thread in file order; the same step functions also run inline on
// the single-thread road, so both roads produce the same bytes.
//
// A thread that would otherwise wait for a record's work does it itself: the caller takes any
// record nobody works on yet, and the chain thread (unsealing) the one it needs next. On a busy
// machine the threads that get a processor keep the records moving. With no pool threads (the
// single-thread road) next() reads, works and chains each record itself, one slot at a time.
//
// Ownership: the pipeline owns its slots and threads; the pack and the step functions must
// outlive it. Threading: construct, next() and release() on one thread (the caller's); the
// destructor stops the pool (each thread ends after its current step) and joins it.
// Errors: a step's exception is kept in its slot and met by the caller when that record comes up
// in order; an exception from the read step propagates out of next().

#include <array>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "tessel/bytes.h"
#include "tessel/crypto_pack_interface.h"

namespace tessel::internal {

using seal_buffer = bytes<unsigned char, 0>;

// Keccak-256 output, and the room before the plaintext in a slot's chain input.
inline constexpr std::size_t chain_value_size = 32;
using chain_value = std::array<unsigned char, chain_value_size>;

struct record_slot {
    // Chain input: the previous chain value, then the record's plaintext. Reused from record to
    // record; reallocated only when a record's size differs from the last one in this slot.
    seal_buffer link;
    // Sealing: a copy of the ECC message made by the pack. Unsealing: the message as read.
    // Reused like link.
    seal_buffer message;
    // Input bytes this record accounts for in the progress reports.
    std::uint64_t consumed = 0;
    // The chain value after this record.
    chain_value chain{};
    std::exception_ptr work_error;
    std::exception_ptr chain_error;
    bool worked = false;
    bool chained = false;

    std::uint64_t plain_size() const { return link.size() - chain_value_size; }
    unsigned char* plain_data() { return link.data() + chain_value_size; }
    const unsigned char* plain_data() const { return link.data() + chain_value_size; }
};

// Gives `b` exactly `size` bytes, keeping its array when it already has that size.
void fit(seal_buffer& b, std::uint64_t size);

// Folds the slot's plaintext into the chain: link = current || plaintext, current = Keccak-256 of
// it (through the pack), copied to the slot. Throws what the pack throws.
void chain_record(crypto_pack_interface* pack, chain_value& current, record_slot& slot);

enum class read_outcome {
    record,   // the slot holds the next record
    end,      // no more records
    damaged,  // the input is damaged here (unsealing)
    failed,   // the input could not be read here (sealing)
};

class record_pipeline {
public:
    struct steps {
        // Calling thread: fills the slot with the next record's input.
        std::function<read_outcome(record_slot&)> read;
        // Pool thread: makes or opens the slot's ECC message; throws on failure. The scratch
        // buffer belongs to the thread and keeps what the step leaves in it for its next record.
        std::function<void(record_slot&, seal_buffer& scratch)> work;
        // Whether the chain runs over the work's output (unsealing) or the input (sealing).
        bool chain_after_work = false;
    };

    struct item {
        read_outcome outcome;
        record_slot* slot;  // the record when outcome is record, else null
    };

    // Starts `workers` pool threads and the chain thread (none for 0 workers); throws
    // std::system_error when a thread cannot be started (none is left running then).
    record_pipeline(crypto_pack_interface* pack, const chain_value& start, unsigned workers,
                    steps record_steps);
    record_pipeline(const record_pipeline&) = delete;
    record_pipeline& operator=(const record_pipeline&) = delete;
    ~record_pipeline();

    // Records in flight at most with `workers` pool threads.
    static std::size_t ring_size(unsigned workers) { return workers == 0 ? 1u : 2u * workers + 4u; }

    // The next item in file order, blocking until its record is worked and chained; reads ahead
    // while the ring has room. A record stays the caller's until release().
    item next();
    // Hands the record last returned by next() back to the ring.
    void release();

private:
    record_slot& at(std::uint64_t seq) { return slots_[seq % slots_.size()]; }
    item next_inline();
    bool chain_ready(std::uint64_t seq);
    bool work_one(std::unique_lock<std::mutex>& lock, seal_buffer& scratch);
    bool chain_can_take_work();
    void work_loop(seal_buffer& scratch);
    void chain_loop();
    void stop_and_join() noexcept;

    crypto_pack_interface* pack_;
    steps steps_;
    chain_value current_;  // chain thread only, after the start

    std::vector<record_slot> slots_;
    // The caller's (also on the single-thread road), the chain thread's, then one per worker.
    std::vector<seal_buffer> scratch_;
    std::mutex mutex_;
    std::condition_variable work_cv_;   // pool threads wait here for records to work on
    std::condition_variable chain_cv_;  // the chain thread waits here
    std::condition_variable next_cv_;   // the calling thread waits here for the next record
    // Sequence numbers of records, guarded by mutex_: read_ records have been read, work_ taken
    // by a pool thread, chain_ chained, next_ handed back to the caller. next_ <= chain_ <= read_,
    // work_ <= read_, read_ - next_ <= slot count.
    std::uint64_t read_ = 0;
    std::uint64_t work_ = 0;
    std::uint64_t chain_ = 0;
    std::uint64_t next_ = 0;
    bool read_done_ = false;  // the reader met the end (end_ holds its sequence number)
    std::uint64_t end_ = 0;
    read_outcome end_outcome_ = read_outcome::end;
    bool stop_ = false;

    std::vector<std::thread> threads_;
};

}  // namespace tessel::internal
