#include "tessel/seal_file.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "tessel/fixed_labels.h"
#include "tessel/record_pipeline.h"
#include "tessel/seal_file_pool.h"
#include "tessel/toolkit.h"

namespace tessel {

namespace {

using buffer = internal::bytes<unsigned char, 0>;
using internal::chain_value;
using internal::chain_value_size;
using internal::read_outcome;
using internal::record_pipeline;
using internal::record_slot;

// One chunk plus the ECC message overhead: the longest record a sealer writes.
constexpr std::uint64_t kMessageOverhead = 92;
constexpr std::uint64_t kMaxRecord = seal_chunk_size + kMessageOverhead;
constexpr std::size_t kLengthField = 8;

std::mutex tuning_mutex;
seal_file_tuning tuning_value;

std::atomic<std::uint64_t> temp_counter{0};

// destination.tmp.<pid>.<thread id>.<counter>
std::string make_temp_path(const std::string& destination) {
    return destination + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(::gettid()) +
           "." + std::to_string(temp_counter.fetch_add(1));
}

// The one text for a destination that cannot be put in place, whichever way the output was
// written: it names the temporary path (also when the output had no name).
[[noreturn]] void throw_rename_error(const std::string& temp, int err) {
    throw std::runtime_error("rename " + temp + " failed: " + std::generic_category().message(err));
}

// Refuses an existing destination (a dangling link included) before any input is read, with
// the error that moving into place would give at the end. The final move checks again.
void refuse_existing(const std::string& destination, const std::string& temp) {
    struct stat st {};
    if (::fstatat(AT_FDCWD, destination.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        throw_rename_error(temp, EEXIST);
    }
}

std::string folder_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string fd_path(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

// Where a seal or unseal writes before its output is put in place under the destination.
// Preferably an unnamed file (O_TMPFILE) in the destination's folder: it gets a name only when
// it is linked under the destination at the end, so a process that dies leaves nothing, and a
// failure or cancellation only has to close it. Where the file system (or a missing /proc)
// refuses that, a named temporary beside the destination, removed on every failure path while
// the process lives. Either way an existing destination is never replaced.
class sealed_output {
public:
    sealed_output(std::string destination, std::string temp)
        : destination_(std::move(destination)), temp_(std::move(temp)) {}
    sealed_output(const sealed_output&) = delete;
    sealed_output& operator=(const sealed_output&) = delete;
    ~sealed_output() {
        close_fd(fd_);
        close_fd(link_fd_);
        if (named_) {
            ::unlink(temp_.c_str());
        }
    }

    // Creates the output with `mode` (before the umask); false when neither form can be made.
    bool create(mode_t mode, bool allow_unnamed) {
        if (allow_unnamed && create_unnamed(mode)) {
            return true;
        }
        // Created exclusively: never through a file or link that is already there.
        fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        named_ = fd_ >= 0;
        return named_;
    }

    bool write_all(const void* data, std::size_t size) {
        const auto* p = static_cast<const char*>(data);
        while (size > 0) {
            const ssize_t n = ::write(fd_, p, size);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return false;
            }
            p += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }

    // Closes the write end; a late write error (a network file system) shows here.
    bool close() {
        const int fd = std::exchange(fd_, -1);
        return ::close(fd) == 0;
    }

    // Puts the closed output in place under the destination; throws the rename error when the
    // destination exists or the move fails otherwise.
    void publish() {
        if (named_) {
            if (::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, destination_.c_str(),
                            RENAME_NOREPLACE) != 0) {
                throw_rename_error(temp_, errno);
            }
            named_ = false;
            return;
        }
        // linkat fails with EEXIST rather than replace; linking by the descriptor's /proc path
        // needs no privilege, unlike AT_EMPTY_PATH.
        if (::linkat(AT_FDCWD, fd_path(link_fd_).c_str(), AT_FDCWD, destination_.c_str(),
                     AT_SYMLINK_FOLLOW) != 0) {
            throw_rename_error(temp_, errno);
        }
    }

private:
    static void close_fd(int fd) {
        if (fd >= 0) {
            ::close(fd);
        }
    }

    bool create_unnamed(mode_t mode) {
        fd_ = ::open(folder_of(destination_).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
        if (fd_ < 0) {
            return false;
        }
        // A second descriptor keeps the file reachable for the link after the write end is
        // closed; the link goes through /proc, so check now that it can.
        link_fd_ = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
        if (link_fd_ >= 0 && ::access(fd_path(link_fd_).c_str(), F_OK) == 0) {
            return true;
        }
        close_fd(std::exchange(fd_, -1));
        close_fd(std::exchange(link_fd_, -1));
        return false;
    }

    std::string destination_;
    std::string temp_;
    int fd_ = -1;         // write end
    int link_fd_ = -1;    // unnamed output: kept open until the output is linked
    bool named_ = false;  // a named temporary exists and is ours to remove
};

seal_file_progress progress_of(std::uint64_t processed, std::uint64_t total) {
    seal_file_progress p;
    p.processed = processed;
    p.total = total;
    p.ratio = total == 0 ? 1.0
                         : (processed >= total
                                ? 1.0
                                : static_cast<double>(processed) / static_cast<double>(total));
    return p;
}

template <typename Options>
void report(const Options& options, const seal_file_progress& p) {
    if (options.on_progress) {
        options.on_progress(p);
    }
}

template <typename Options>
bool cancelled(const Options& options, const seal_file_progress& p) {
    return options.should_cancel && options.should_cancel(p);
}

// Size of an open stream, read by seeking to its end; the stream is left at its start.
std::streamoff stream_size(std::ifstream& in) {
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    in.seekg(0, std::ios::beg);
    return size;
}

// H0 into `integrity`, and as the chain's start.
chain_value chain_start(crypto_pack_interface* pack, buffer& integrity) {
    integrity =
        hash_256(pack, buffer(reinterpret_cast<const unsigned char*>(labels::integrity_seed),
                              labels::integrity_seed_size));
    if (integrity.size() != chain_value_size) {
        throw std::runtime_error("lantern lib hash_256 fail");
    }
    chain_value start;
    std::memcpy(start.data(), integrity.data(), chain_value_size);
    return start;
}

void put_le64(std::uint64_t v, unsigned char* out) {
    for (std::size_t i = 0; i < kLengthField; ++i) {
        out[i] = static_cast<unsigned char>(v >> (8 * i));
    }
}

std::uint64_t get_le64(const unsigned char* in) {
    std::uint64_t v = 0;
    for (std::size_t i = kLengthField; i > 0; --i) {
        v = (v << 8) | in[i - 1];
    }
    return v;
}

// Pool threads for an input of `records` records: none (the single-thread road) below the
// tuning's threshold.
unsigned workers_for(const seal_file_tuning& tuning, std::uint64_t records) {
    if (records < tuning.pool_min_records) {
        return 0;
    }
    return tuning.pool_size == 0 ? seal_pool_default_size()
                                 : std::min(tuning.pool_size, seal_pool_ceiling);
}

// The records of one file; the single-thread road when the pool cannot be started.
void start_records(std::optional<record_pipeline>& records, crypto_pack_interface* pack,
                   const chain_value& start, unsigned workers,
                   const record_pipeline::steps& steps) {
    try {
        records.emplace(pack, start, workers, steps);
    } catch (const std::system_error&) {
        records.emplace(pack, start, 0u, steps);
    }
}

[[noreturn]] void rethrow_failure(const record_slot& slot) {
    std::rethrow_exception(slot.work_error ? slot.work_error : slot.chain_error);
}

void copy_chain(const record_slot& slot, buffer& integrity) {
    std::memcpy(integrity.data(), slot.chain.data(), chain_value_size);
}

}  // namespace

void set_seal_file_tuning(const seal_file_tuning& tuning) {
    std::lock_guard<std::mutex> lock(tuning_mutex);
    tuning_value = tuning;
}

seal_file_tuning seal_file_tuning_in_effect() {
    std::lock_guard<std::mutex> lock(tuning_mutex);
    return tuning_value;
}

unsigned seal_pool_default_size() {
    // The processors this process may run on (a container's or a task set's share), else the
    // machine's.
    unsigned processors = std::thread::hardware_concurrency();
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof(allowed), &allowed) == 0 && CPU_COUNT(&allowed) > 0) {
        processors = static_cast<unsigned>(CPU_COUNT(&allowed));
    }
    // The chain's thread takes one processor of its own.
    const unsigned workers = processors > 1 ? processors - 1 : 1;
    return std::min(workers, seal_pool_ceiling);
}

std::uint32_t seal_file(crypto_pack_interface* pack, const buffer& public_key,
                        const std::string& source, const std::string& destination,
                        buffer& integrity, const seal_file_options& options) {
    assert(pack != nullptr);
    const seal_file_tuning tuning = seal_file_tuning_in_effect();
    std::ifstream in(source, std::ios::in | std::ios::binary);
    if (!in.is_open()) {
        throw std::invalid_argument("open file failed!");
    }
    if (destination.empty()) {
        throw std::invalid_argument("open sealed file failed!");
    }
    const std::string temp = make_temp_path(destination);
    refuse_existing(destination, temp);
    sealed_output out(destination, temp);
    if (!out.create(0666, tuning.unnamed_temporary)) {
        throw std::invalid_argument("open sealed file failed!");
    }

    const chain_value start = chain_start(pack, integrity);
    const std::streamoff size_pos = stream_size(in);
    if (size_pos < 0) {
        throw std::runtime_error("get file size failed!");
    }
    const auto size = static_cast<std::uint64_t>(size_pos);

    std::uint64_t processed = 0;
    seal_file_progress p = progress_of(0, size);
    report(options, p);
    if (cancelled(options, p)) {
        return 1;
    }

    std::uint64_t read_pos = 0;
    record_pipeline::steps steps;
    steps.read = [&](record_slot& slot) {
        if (read_pos >= size) {
            return read_outcome::end;
        }
        const std::uint64_t want = std::min<std::uint64_t>(size - read_pos, seal_chunk_size);
        internal::fit(slot.link, chain_value_size + want);
        in.read(reinterpret_cast<char*>(slot.plain_data()), static_cast<std::streamsize>(want));
        const auto got = static_cast<std::uint64_t>(in.gcount());
        if (got == 0) {
            return read_outcome::failed;
        }
        if (got < want) {  // the file ended early: the record holds what was there
            buffer shorter(chain_value_size + got);
            std::memcpy(shorter.data(), slot.link.data(), shorter.size());
            slot.link = std::move(shorter);
        }
        slot.consumed = got;
        read_pos += got;
        return read_outcome::record;
    };
    // The pack takes the plaintext as a buffer of its own; the chain keeps the slot's. The
    // pack's new message is copied into the slot's own buffer and released at once, on the
    // thread that made it: released later from another thread, such blocks keep the thread
    // arenas of the allocator shrinking and growing again (measured: forty times the page faults
    // and six times the system time of the single-thread road).
    steps.work = [pack, &public_key](record_slot& slot, buffer& plain) {
        internal::fit(plain, slot.plain_size());
        std::memcpy(plain.data(), slot.plain_data(), slot.plain_size());
        const buffer message = ecc_encrypt(pack, plain, public_key);
        internal::fit(slot.message, message.size());
        std::memcpy(slot.message.data(), message.data(), message.size());
    };
    steps.chain_after_work = false;

    {
        std::optional<record_pipeline> records;
        const std::uint64_t chunks = (size + seal_chunk_size - 1) / seal_chunk_size;
        start_records(records, pack, start, workers_for(tuning, chunks), steps);
        while (processed < size) {
            if (cancelled(options, p)) {
                return 1;
            }
            const record_pipeline::item item = records->next();
            if (item.outcome != read_outcome::record) {
                throw std::runtime_error("read file failed!");
            }
            const record_slot& slot = *item.slot;
            if (slot.work_error || slot.chain_error) {
                rethrow_failure(slot);
            }
            copy_chain(slot, integrity);
            unsigned char length[kLengthField];
            put_le64(slot.message.size(), length);
            if (!out.write_all(length, sizeof(length)) ||
                !out.write_all(slot.message.data(), slot.message.size())) {
                throw std::runtime_error("write sealed file failed!");
            }
            processed += slot.consumed;
            records->release();
            p = progress_of(processed, size);
            report(options, p);
            if (cancelled(options, p)) {
                return 1;
            }
        }
    }

    in.close();
    if (!out.close()) {
        throw std::runtime_error("close sealed file failed!");
    }
    out.publish();
    return 0;
}

std::uint32_t seal_file(crypto_pack_interface* pack, const buffer& public_key,
                        const std::string& source, const std::string& destination,
                        buffer& integrity) {
    return seal_file(pack, public_key, source, destination, integrity, seal_file_options{});
}

std::uint32_t unseal_file(crypto_pack_interface* pack, const buffer& secret_key,
                          const std::string& source, const std::string& destination,
                          buffer& integrity, const unseal_file_options& options) {
    assert(pack != nullptr);
    const seal_file_tuning tuning = seal_file_tuning_in_effect();
    std::ifstream in(source, std::ios::in | std::ios::binary);
    if (!in.is_open()) {
        throw std::invalid_argument("open file failed!");
    }
    const std::streamoff size_pos = stream_size(in);
    if (size_pos < 0) {
        throw std::runtime_error("get sealed file size failed!");
    }
    const auto size = static_cast<std::uint64_t>(size_pos);
    if (destination.empty()) {
        std::cout << "Cannot open file " << destination << '\n' << std::flush;
        return unseal_damaged;
    }
    const std::string temp = make_temp_path(destination);
    refuse_existing(destination, temp);
    sealed_output out(destination, temp);
    // Decrypted plaintext is readable by its owner only.
    if (!out.create(0600, tuning.unnamed_temporary)) {
        std::cout << "Cannot open file " << destination << '\n' << std::flush;
        return unseal_damaged;
    }

    const chain_value start = chain_start(pack, integrity);
    std::uint64_t processed = 0;
    seal_file_progress p = progress_of(0, size);
    report(options, p);
    if (cancelled(options, p)) {
        return 1;
    }

    record_pipeline::steps steps;
    steps.read = [&in](record_slot& slot) {
        unsigned char length[kLengthField];
        in.read(reinterpret_cast<char*>(length), sizeof(length));
        if (in.gcount() != static_cast<std::streamsize>(sizeof(length))) {
            return read_outcome::end;  // stray bytes shorter than a length field included
        }
        const std::uint64_t record = get_le64(length);
        if (record == 0 || record > kMaxRecord) {
            return read_outcome::damaged;
        }
        internal::fit(slot.message, record);
        in.read(reinterpret_cast<char*>(slot.message.data()), static_cast<std::streamsize>(record));
        if (in.gcount() != static_cast<std::streamsize>(record)) {
            return read_outcome::damaged;
        }
        slot.consumed = record + kLengthField;
        return read_outcome::record;
    };
    steps.work = [pack, &secret_key](record_slot& slot, buffer&) {
        const buffer plain = ecc_decrypt(pack, slot.message, secret_key);
        internal::fit(slot.link, chain_value_size + plain.size());
        if (plain.size() > 0) {
            std::memcpy(slot.plain_data(), plain.data(), plain.size());
        }
    };
    steps.chain_after_work = true;

    {
        std::optional<record_pipeline> records;
        const std::uint64_t estimate = (size + seal_chunk_size + 99) / (seal_chunk_size + 100);
        start_records(records, pack, start, workers_for(tuning, estimate), steps);
        for (;;) {
            if (cancelled(options, p)) {
                return 1;
            }
            const record_pipeline::item item = records->next();
            if (item.outcome == read_outcome::end) {
                break;
            }
            if (item.outcome != read_outcome::record) {
                return unseal_damaged;
            }
            const record_slot& slot = *item.slot;
            if (slot.work_error || slot.chain_error) {
                rethrow_failure(slot);
            }
            copy_chain(slot, integrity);
            if (!out.write_all(slot.plain_data(), slot.plain_size())) {
                throw std::runtime_error("write file failed!");
            }
            processed += slot.consumed;
            records->release();
            p = progress_of(processed, size);
            report(options, p);
            if (cancelled(options, p)) {
                return 1;
            }
        }
    }

    if (!out.close()) {
        throw std::runtime_error("close file failed!");
    }
    in.close();
    out.publish();
    return 0;
}

std::uint32_t unseal_file(crypto_pack_interface* pack, const buffer& secret_key,
                          const std::string& source, const std::string& destination,
                          buffer& integrity) {
    return unseal_file(pack, secret_key, source, destination, integrity, unseal_file_options{});
}

}  // namespace tessel
