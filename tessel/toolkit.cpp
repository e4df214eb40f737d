/*
 * Forwards each toolkit call to the crypto pack the caller passes, adding only the fixed message
 * prefix for ECC messages and the all-or-nothing handover of a new key pair. A null pack is caught
 * by the asserts, which vanish when NDEBUG is defined.
 */
#include "tessel/toolkit.h"

#include <cassert>
#include <utility>

namespace tessel {

using buffer = internal::bytes<unsigned char, 0>;

buffer ecc_encrypt(crypto_pack_interface* pack, const buffer& plaintext, const buffer& public_key) {
    assert(pack != nullptr);
    return pack->ecc_encrypt(plaintext, public_key, toolkit_message_prefix);
}

buffer ecc_decrypt(crypto_pack_interface* pack, const buffer& message, const buffer& private_key) {
    assert(pack != nullptr);
    // Must be the same prefix as in ecc_encrypt, since it is part of what the message was made
    // with.
    return pack->ecc_decrypt(message, private_key, toolkit_message_prefix);
}

std::uint32_t generate_ecc_private_key_and_public_key(crypto_pack_interface* pack,
                                                      buffer& private_key, buffer& public_key) {
    assert(pack != nullptr);
    // Both keys are made in locals first, because either pack call may throw; the outputs are
    // assigned only once the pair is complete.
    buffer new_private = pack->gen_ecc_private_key();
    buffer new_public = pack->gen_ecc_public_key_from_private_key(new_private);
    private_key = std::move(new_private);
    public_key = std::move(new_public);
    return 0;
}

buffer hash_256(crypto_pack_interface* pack, const buffer& data) {
    assert(pack != nullptr);
    return pack->hash_256(data);
}

buffer sign_message(crypto_pack_interface* pack, const buffer& message, const buffer& private_key) {
    assert(pack != nullptr);
    return pack->sign_message(message, private_key);
}

bool verify_message_signature(crypto_pack_interface* pack, const buffer& signature,
                              const buffer& message, const buffer& public_key) {
    assert(pack != nullptr);
    return pack->verify_message_signature(signature, message, public_key);
}

}  // namespace tessel
