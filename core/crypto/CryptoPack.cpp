#include "core/crypto/CryptoPack.h"

// Compiled once here so that the pack is checked with the library's warnings.
template class tessel::crypto_pack_t<tessel::crypto_pack<
    tessel::secp256k1, tessel::eth_hash, tessel::rijndael128GCM, tessel::secp256k1_ecdh_key, 1>>;
