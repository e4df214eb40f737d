#pragma once
// Toolkit functions over a crypto pack that the caller passes (never null) and keeps alive for
// the call. The toolkit knows no algorithm and holds no state: any thread, concurrently.
// Every ECC message made or opened here carries the additional-data prefix 2.
// Errors: exceptions of the pack propagate unchanged; verify_message_signature answers false.

#include <cstdint>

#include "tessel/bytes.h"
#include "tessel/crypto_pack_interface.h"
#include "tessel_toolkit_export.h"

namespace tessel {

inline constexpr std::uint32_t toolkit_message_prefix = 2;

TESSEL_TOOLKIT_EXPORT internal::bytes<unsigned char, 0> ecc_encrypt(
    crypto_pack_interface* pack, const internal::bytes<unsigned char, 0>& plaintext,
    const internal::bytes<unsigned char, 0>& public_key);

TESSEL_TOOLKIT_EXPORT internal::bytes<unsigned char, 0> ecc_decrypt(
    crypto_pack_interface* pack, const internal::bytes<unsigned char, 0>& message,
    const internal::bytes<unsigned char, 0>& private_key);

// Fills both outputs with a new key pair and returns 0. On an exception from the pack both
// outputs are left as they were.
TESSEL_TOOLKIT_EXPORT std::uint32_t generate_ecc_private_key_and_public_key(
    crypto_pack_interface* pack, internal::bytes<unsigned char, 0>& private_key,
    internal::bytes<unsigned char, 0>& public_key);

TESSEL_TOOLKIT_EXPORT internal::bytes<unsigned char, 0> hash_256(
    crypto_pack_interface* pack, const internal::bytes<unsigned char, 0>& data);

TESSEL_TOOLKIT_EXPORT internal::bytes<unsigned char, 0> sign_message(
    crypto_pack_interface* pack, const internal::bytes<unsigned char, 0>& message,
    const internal::bytes<unsigned char, 0>& private_key);

TESSEL_TOOLKIT_EXPORT bool verify_message_signature(
    crypto_pack_interface* pack, const internal::bytes<unsigned char, 0>& signature,
    const internal::bytes<unsigned char, 0>& message,
    const internal::bytes<unsigned char, 0>& public_key);

}  // namespace tessel
