/*
 * Hashes bytes with Keccak-256, reads the clock in whole seconds, translates between pay types and
 * payers, and converts between text, blobs and hexadecimal. The functions share no state and do
 * not call one another.
 */
#include "common/Helpers.h"

#include <chrono>
#include <cstring>

#include "keccak/sha3.h"

namespace vesta {

std::uint32_t Hash256(const std::uint8_t* data, std::uint32_t length, std::uint8_t* out) {
    sha3_context context;
    sha3_Init256(&context);
    // Must follow sha3_Init256, which resets the context, and precede sha3_Finalize, where the
    // padding is chosen.
    sha3_SetFlags(&context, SHA3_FLAGS_KECCAK);
    sha3_Update(&context, data, length);
    std::memcpy(out, sha3_Finalize(&context), 32);
    return 0;
}

std::uint64_t CurrentTimestamp() {
    using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>;  // 100 ns
    const auto ticks =
        std::chrono::duration_cast<Ticks>(std::chrono::system_clock::now().time_since_epoch());
    return static_cast<std::uint64_t>(ticks.count() / 10000000);
}

bool IsSupportedPayType(int pay_type) {
    return pay_type >= 0 && pay_type <= 2;
}

int PayTypeFromPayer(std::uint32_t payer) {
    // Payer 2 and unknown payers both give 0, so the result does not show whether the payer was
    // valid.
    switch (payer) {
        case 0:
            return 1;
        case 1:
            return 2;
        default:
            return 0;
    }
}

std::uint32_t PayerFromPayType(int pay_type) {
    switch (pay_type) {
        case 0:
            return 2;
        case 2:
            return 1;
        default:
            return 0;
    }
}

std::vector<std::uint8_t> ToBlob(const std::string& text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

std::string ToString(const std::vector<std::uint8_t>& blob) {
    return std::string(blob.begin(), blob.end());
}

std::string ToHex(const std::string& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        // Without the cast a byte such as 0xe9 could be negative and index outside the table; it
        // gives "e9".
        const auto byte = static_cast<unsigned char>(c);
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0x0f];
    }
    return hex;
}

}  // namespace vesta
