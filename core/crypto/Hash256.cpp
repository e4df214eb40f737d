#include "core/crypto/Hash256.h"

#include "keccak/sha3.h"

namespace vesta {

std::string Hash256(const std::string& data) {
    // The steps of the pointer overload, whose length is 32-bit, with the string's full length.
    sha3_context context;
    sha3_Init256(&context);
    sha3_SetFlags(&context, SHA3_FLAGS_KECCAK);
    sha3_Update(&context, data.data(), data.size());
    return std::string(static_cast<const char*>(sha3_Finalize(&context)), 32);
}

}  // namespace vesta
