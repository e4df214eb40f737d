#include "tessel/seal_file.h"

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "tessel/fixed_labels.h"
#include "tessel/toolkit.h"

namespace tessel {

namespace {

using buffer = internal::bytes<unsigned char, 0>;

// One chunk plus the ECC message overhead: the longest record a sealer writes.
constexpr std::uint64_t kMaxRecord = seal_chunk_size + 92;
constexpr std::size_t kLengthField = 8;

std::atomic<std::uint64_t> temp_counter{0};

// destination.tmp.<pid>.<thread id>.<counter>
std::string make_temp_path(const std::string& destination) {
    return destination + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(::gettid()) +
           "." + std::to_string(temp_counter.fetch_add(1));
}

// Removes the temporary file when it goes out of scope while armed, so that every exception
// and every cancellation leaves nothing behind. Armed only once the file is ours: a path that
// existed before is never removed.
class temp_guard {
public:
    explicit temp_guard(std::string path) : path_(std::move(path)) {}
    temp_guard(const temp_guard&) = delete;
    temp_guard& operator=(const temp_guard&) = delete;
    ~temp_guard() {
        if (armed_) {
            ::unlink(path_.c_str());
        }
    }
    void arm() { armed_ = true; }
    void disarm() { armed_ = false; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    bool armed_ = false;
};

// Write end of the temporary file. Created exclusively (never through a file or link that is
// already there); closed by its destructor when not closed explicitly.
class temp_file {
public:
    temp_file() = default;
    temp_file(const temp_file&) = delete;
    temp_file& operator=(const temp_file&) = delete;
    ~temp_file() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    bool create(const std::string& path) {
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        return fd_ >= 0;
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
    bool close() {
        const int fd = std::exchange(fd_, -1);
        return ::close(fd) == 0;
    }

private:
    int fd_ = -1;
};

// Moves the finished temporary file into place, refusing to replace an existing destination.
void move_into_place(const std::string& temp, const std::string& destination) {
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) != 0) {
        const int err = errno;
        throw std::runtime_error("rename " + temp +
                                 " failed: " + std::generic_category().message(err));
    }
}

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

// H(i+1) = Keccak-256(H(i) || data), through the pack.
buffer chain(crypto_pack_interface* pack, const buffer& previous, const unsigned char* data,
             std::size_t size) {
    buffer link(previous.size() + size);
    if (previous.size() > 0) {
        std::memcpy(link.data(), previous.data(), previous.size());
    }
    if (size > 0) {
        std::memcpy(link.data() + previous.size(), data, size);
    }
    return hash_256(pack, link);
}

buffer chain_start(crypto_pack_interface* pack) {
    return hash_256(pack, buffer(reinterpret_cast<const unsigned char*>(labels::integrity_seed),
                                 labels::integrity_seed_size));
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

}  // namespace

std::uint32_t seal_file(crypto_pack_interface* pack, const buffer& public_key,
                        const std::string& source, const std::string& destination,
                        buffer& integrity, const seal_file_options& options) {
    assert(pack != nullptr);
    std::ifstream in(source, std::ios::in | std::ios::binary);
    if (!in.is_open()) {
        throw std::invalid_argument("open file failed!");
    }
    if (destination.empty()) {
        throw std::invalid_argument("open sealed file failed!");
    }
    temp_guard guard(make_temp_path(destination));
    temp_file out;
    if (!out.create(guard.path())) {
        throw std::invalid_argument("open sealed file failed!");
    }
    guard.arm();

    integrity = chain_start(pack);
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

    buffer chunk(seal_chunk_size);
    while (processed < size) {
        if (cancelled(options, p)) {
            return 1;
        }
        const std::uint64_t want = std::min<std::uint64_t>(size - processed, seal_chunk_size);
        in.read(reinterpret_cast<char*>(chunk.data()), static_cast<std::streamsize>(want));
        const auto got = static_cast<std::size_t>(in.gcount());
        if (got == 0) {
            throw std::runtime_error("read file failed!");
        }
        const buffer message = got == chunk.size()
                                   ? ecc_encrypt(pack, chunk, public_key)
                                   : ecc_encrypt(pack, buffer(chunk.data(), got), public_key);
        integrity = chain(pack, integrity, chunk.data(), got);

        unsigned char length[kLengthField];
        put_le64(message.size(), length);
        if (!out.write_all(length, sizeof(length)) ||
            !out.write_all(message.data(), message.size())) {
            throw std::runtime_error("write sealed file failed!");
        }
        processed += got;
        p = progress_of(processed, size);
        report(options, p);
        if (cancelled(options, p)) {
            return 1;
        }
    }

    in.close();
    if (!out.close()) {
        throw std::runtime_error("close sealed file failed!");
    }
    move_into_place(guard.path(), destination);
    guard.disarm();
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
    temp_guard guard(make_temp_path(destination));
    temp_file out;
    if (!out.create(guard.path())) {
        std::cout << "Cannot open file " << destination << '\n' << std::flush;
        return unseal_damaged;
    }
    guard.arm();

    integrity = chain_start(pack);
    std::uint64_t processed = 0;
    seal_file_progress p = progress_of(0, size);
    report(options, p);
    if (cancelled(options, p)) {
        return 1;
    }

    for (;;) {
        if (cancelled(options, p)) {
            return 1;
        }
        unsigned char length[kLengthField];
        in.read(reinterpret_cast<char*>(length), sizeof(length));
        if (in.gcount() != static_cast<std::streamsize>(sizeof(length))) {
            break;  // the end of the records (stray bytes shorter than a length field included)
        }
        const std::uint64_t record = get_le64(length);
        if (record == 0 || record > kMaxRecord) {
            return unseal_damaged;
        }
        buffer message(record);
        in.read(reinterpret_cast<char*>(message.data()), static_cast<std::streamsize>(record));
        if (in.gcount() != static_cast<std::streamsize>(record)) {
            return unseal_damaged;
        }
        const buffer plain = ecc_decrypt(pack, message, secret_key);
        integrity = chain(pack, integrity, plain.data(), plain.size());
        if (!out.write_all(plain.data(), plain.size())) {
            throw std::runtime_error("write file failed!");
        }
        processed += record + kLengthField;
        p = progress_of(processed, size);
        report(options, p);
        if (cancelled(options, p)) {
            return 1;
        }
    }

    if (!out.close()) {
        throw std::runtime_error("close file failed!");
    }
    in.close();
    move_into_place(guard.path(), destination);
    guard.disarm();
    return 0;
}

std::uint32_t unseal_file(crypto_pack_interface* pack, const buffer& secret_key,
                          const std::string& source, const std::string& destination,
                          buffer& integrity) {
    return unseal_file(pack, secret_key, source, destination, integrity, unseal_file_options{});
}

}  // namespace tessel
