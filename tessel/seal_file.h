#pragma once
// Sealed files: a file encrypted to one public key as a run of records, one per 64 KiB chunk:
// an 8-byte little-endian length L, then the ECC message (prefix 2) of the chunk, L bytes.
// Both functions stream through the pack the caller passes (never null), write a temporary
// file beside the destination and move it into place only at the end, never replacing an
// existing destination. The integrity output receives a Keccak-256 chain over the plaintext.
// Threading: runs on the calling thread, callbacks synchronously on it; several operations
// may run at once on different threads.
// Errors: exceptions with fixed texts (see the .cpp); unseal_file returns 0xFFFFFFFF for an
// unwritable destination or a damaged file. After any failure or cancellation no temporary
// file remains and the destination is untouched.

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
