#pragma once
// Sealed files: a file encrypted to one public key as a run of records, one per 64 KiB chunk:
// an 8-byte little-endian length L, then the ECC message (prefix 2) of the chunk, L bytes.
// Both functions stream through the pack the caller passes (never null) and write to a file
// that gets the destination's name only at the end: an unnamed file in the destination's folder
// (a named temporary beside it where the file system refuses that). An existing destination is
// refused before any input is read and is never replaced. Unsealed output is created with mode
// 0600 (before the umask); sealed output with 0666. The integrity output receives a Keccak-256
// chain over the plaintext.
// Threading: called on any thread; the callbacks run synchronously on the calling thread, in
// file order. Large inputs spread their records over a pool of threads that ends before the
// call returns (seal_file_pool.h). Several operations may run at once on different threads.
// Errors: exceptions with fixed texts (see the .cpp); unseal_file returns 0xFFFFFFFF for an
// unwritable destination or a damaged file. After any failure or cancellation no temporary
// file remains and the destination is untouched; a process that dies leaves no unnamed output.

#include <cstdint>
#include <functional>
#include <string>

#include "tessel/bytes.h"
#include "tessel/crypto_pack_interface.h"
#include "tessel_toolkit_export.h"

namespace tessel {

struct seal_file_progress {
    std::uint64_t processed = 0;  // plaintext bytes read (sealing) / sealed bytes consumed
    std::uint64_t total = 0;      // size of the input file
    double ratio = 0.0;           // processed / total, at most 1.0; 1.0 when total is 0
};

struct seal_file_options {
    std::function<void(const seal_file_progress&)> on_progress;    // empty: no reports
    std::function<bool(const seal_file_progress&)> should_cancel;  // true stops with result 1
};

struct unseal_file_options {
    std::function<void(const seal_file_progress&)> on_progress;
    std::function<bool(const seal_file_progress&)> should_cancel;
};

inline constexpr std::uint32_t seal_chunk_size = 65536;
inline constexpr std::uint32_t unseal_damaged = 0xFFFFFFFF;

// 0 done, 1 cancelled; errors are exceptions.
[[nodiscard]] TESSEL_TOOLKIT_EXPORT std::uint32_t seal_file(
    crypto_pack_interface* pack, const internal::bytes<unsigned char, 0>& public_key,
    const std::string& source, const std::string& destination,
    internal::bytes<unsigned char, 0>& integrity, const seal_file_options& options);
[[nodiscard]] TESSEL_TOOLKIT_EXPORT std::uint32_t seal_file(
    crypto_pack_interface* pack, const internal::bytes<unsigned char, 0>& public_key,
    const std::string& source, const std::string& destination,
    internal::bytes<unsigned char, 0>& integrity);

// 0 done, 1 cancelled, 0xFFFFFFFF destination not writable or file damaged; other errors
// (including a wrong key or a changed byte, from the pack) are exceptions.
[[nodiscard]] TESSEL_TOOLKIT_EXPORT std::uint32_t unseal_file(
    crypto_pack_interface* pack, const internal::bytes<unsigned char, 0>& secret_key,
    const std::string& source, const std::string& destination,
    internal::bytes<unsigned char, 0>& integrity, const unseal_file_options& options);
[[nodiscard]] TESSEL_TOOLKIT_EXPORT std::uint32_t unseal_file(
    crypto_pack_interface* pack, const internal::bytes<unsigned char, 0>& secret_key,
    const std::string& source, const std::string& destination,
    internal::bytes<unsigned char, 0>& integrity);

}  // namespace tessel
