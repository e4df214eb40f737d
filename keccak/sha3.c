#include "keccak/sha3.h"

#include <string.h>

#define KECCAK_ROUNDS 24

static const uint64_t round_constants[KECCAK_ROUNDS] = {
    0x0000000000000001ull, 0x0000000000008082ull, 0x800000000000808Aull, 0x8000000080008000ull,
    0x000000000000808Bull, 0x0000000080000001ull, 0x8000000080008081ull, 0x8000000000008009ull,
    0x000000000000008Aull, 0x0000000000000088ull, 0x0000000080008009ull, 0x000000008000000Aull,
    0x000000008000808Bull, 0x800000000000008Bull, 0x8000000000008089ull, 0x8000000000008003ull,
    0x8000000000008002ull, 0x8000000000000080ull, 0x000000000000800Aull, 0x800000008000000Aull,
    0x8000000080008081ull, 0x8000000000008080ull, 0x0000000080000001ull, 0x8000000080008008ull};

/* n in 1..63; compilers turn this into a single rotate. */
#define ROL64(x, n) (((x) << (n)) | ((x) >> (64 - (n))))

/* Lanes live in locals named <prefix><x><y> (state word x + 5y). One round reads the lanes of A
 * and writes those of E. theta's column parities give d0..d4; rho and pi are folded into the
 * gather of each output row: output lane (X, Y) comes from input lane ((X + 3Y) mod 5, X), turned
 * by that lane's rotation offset; chi then mixes the row, and iota touches lane (0, 0).
 *
 * Between entry and exit of the permutation six lanes are held complemented: state words 1, 2, 8,
 * 12, 17 and 20 (a10, a20, a31, a22, a23, a04). Theta (through the column parities) and the
 * rotations keep every gathered b at a known polarity, so chi's b ^ (~p & q) can be written
 * as b ^ (p & q) or b ^ (p | q) (the latter inverting the result) for all but one term per row.
 * The AND/OR choice of every term below brings the same six lanes out complemented again, and the
 * round costs five NOTs instead of twenty-five. */
#define KECCAK_ROUND(A, E, rc)                                     \
    do {                                                           \
        const uint64_t c0 = A##00 ^ A##01 ^ A##02 ^ A##03 ^ A##04; \
        const uint64_t c1 = A##10 ^ A##11 ^ A##12 ^ A##13 ^ A##14; \
        const uint64_t c2 = A##20 ^ A##21 ^ A##22 ^ A##23 ^ A##24; \
        const uint64_t c3 = A##30 ^ A##31 ^ A##32 ^ A##33 ^ A##34; \
        const uint64_t c4 = A##40 ^ A##41 ^ A##42 ^ A##43 ^ A##44; \
        const uint64_t d0 = c4 ^ ROL64(c1, 1);                     \
        const uint64_t d1 = c0 ^ ROL64(c2, 1);                     \
        const uint64_t d2 = c1 ^ ROL64(c3, 1);                     \
        const uint64_t d3 = c2 ^ ROL64(c4, 1);                     \
        const uint64_t d4 = c3 ^ ROL64(c0, 1);                     \
        uint64_t b0, b1, b2, b3, b4;                               \
        b0 = A##00 ^ d0;                                           \
        b1 = A##11 ^ d1, b1 = ROL64(b1, 44);                       \
        b2 = A##22 ^ d2, b2 = ROL64(b2, 43);                       \
        b3 = A##33 ^ d3, b3 = ROL64(b3, 21);                       \
        b4 = A##44 ^ d4, b4 = ROL64(b4, 14);                       \
        E##00 = b0 ^ (b1 | b2);                                    \
        E##10 = b1 ^ (~b2 | b3);                                   \
        E##20 = b2 ^ (b3 & b4);                                    \
        E##30 = b3 ^ (b4 | b0);                                    \
        E##40 = b4 ^ (b0 & b1);                                    \
        E##00 ^= (rc);                                             \
        b0 = A##30 ^ d3, b0 = ROL64(b0, 28);                       \
        b1 = A##41 ^ d4, b1 = ROL64(b1, 20);                       \
        b2 = A##02 ^ d0, b2 = ROL64(b2, 3);                        \
        b3 = A##13 ^ d1, b3 = ROL64(b3, 45);                       \
        b4 = A##24 ^ d2, b4 = ROL64(b4, 61);                       \
        E##01 = b0 ^ (b1 | b2);                                    \
        E##11 = b1 ^ (b2 & b3);                                    \
        E##21 = b2 ^ (b3 | ~b4);                                   \
        E##31 = b3 ^ (b4 | b0);                                    \
        E##41 = b4 ^ (b0 & b1);                                    \
        b0 = A##10 ^ d1, b0 = ROL64(b0, 1);                        \
        b1 = A##21 ^ d2, b1 = ROL64(b1, 6);                        \
        b2 = A##32 ^ d3, b2 = ROL64(b2, 25);                       \
        b3 = A##43 ^ d4, b3 = ROL64(b3, 8);                        \
        b4 = A##04 ^ d0, b4 = ROL64(b4, 18);                       \
        E##02 = b0 ^ (b1 | b2);                                    \
        E##12 = b1 ^ (b2 & b3);                                    \
        E##22 = b2 ^ (~b3 & b4);                                   \
        E##32 = ~b3 ^ (b4 | b0);                                   \
        E##42 = b4 ^ (b0 & b1);                                    \
        b0 = A##40 ^ d4, b0 = ROL64(b0, 27);                       \
        b1 = A##01 ^ d0, b1 = ROL64(b1, 36);                       \
        b2 = A##12 ^ d1, b2 = ROL64(b2, 10);                       \
        b3 = A##23 ^ d2, b3 = ROL64(b3, 15);                       \
        b4 = A##34 ^ d3, b4 = ROL64(b4, 56);                       \
        E##03 = b0 ^ (b1 & b2);                                    \
        E##13 = b1 ^ (b2 | b3);                                    \
        E##23 = b2 ^ (~b3 | b4);                                   \
        E##33 = ~b3 ^ (b4 & b0);                                   \
        E##43 = b4 ^ (b0 | b1);                                    \
        b0 = A##20 ^ d2, b0 = ROL64(b0, 62);                       \
        b1 = A##31 ^ d3, b1 = ROL64(b1, 55);                       \
        b2 = A##42 ^ d4, b2 = ROL64(b2, 39);                       \
        b3 = A##03 ^ d0, b3 = ROL64(b3, 41);                       \
        b4 = A##14 ^ d1, b4 = ROL64(b4, 2);                        \
        E##04 = b0 ^ (~b1 & b2);                                   \
        E##14 = ~b1 ^ (b2 | b3);                                   \
        E##24 = b2 ^ (b3 & b4);                                    \
        E##34 = b3 ^ (b4 | b0);                                    \
        E##44 = b4 ^ (b0 & b1);                                    \
    } while (0)

#define KECCAK_LANES(P)                                                                          \
    uint64_t P##00, P##10, P##20, P##30, P##40, P##01, P##11, P##21, P##31, P##41, P##02, P##12, \
        P##22, P##32, P##42, P##03, P##13, P##23, P##33, P##43, P##04, P##14, P##24, P##34, P##44

/* The context always holds the plain state; the complemented lanes are flipped on load and store.
 */
static void keccak_f1600(uint64_t s[25]) {
    KECCAK_LANES(a);
    KECCAK_LANES(e);
    a00 = s[0];
    a10 = ~s[1];
    a20 = ~s[2];
    a30 = s[3];
    a40 = s[4];
    a01 = s[5];
    a11 = s[6];
    a21 = s[7];
    a31 = ~s[8];
    a41 = s[9];
    a02 = s[10];
    a12 = s[11];
    a22 = ~s[12];
    a32 = s[13];
    a42 = s[14];
    a03 = s[15];
    a13 = s[16];
    a23 = ~s[17];
    a33 = s[18];
    a43 = s[19];
    a04 = ~s[20];
    a14 = s[21];
    a24 = s[22];
    a34 = s[23];
    a44 = s[24];
    for (int round = 0; round < KECCAK_ROUNDS; round += 2) {
        KECCAK_ROUND(a, e, round_constants[round]);
        KECCAK_ROUND(e, a, round_constants[round + 1]);
    }
    s[0] = a00;
    s[1] = ~a10;
    s[2] = ~a20;
    s[3] = a30;
    s[4] = a40;
    s[5] = a01;
    s[6] = a11;
    s[7] = a21;
    s[8] = ~a31;
    s[9] = a41;
    s[10] = a02;
    s[11] = a12;
    s[12] = ~a22;
    s[13] = a32;
    s[14] = a42;
    s[15] = a03;
    s[16] = a13;
    s[17] = ~a23;
    s[18] = a33;
    s[19] = a43;
    s[20] = ~a04;
    s[21] = a14;
    s[22] = a24;
    s[23] = a34;
    s[24] = a44;
}

static uint64_t load64_le(const uint8_t* p) {
    uint64_t w;
    memcpy(&w, p, sizeof w);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    w = __builtin_bswap64(w);
#endif
    return w;
}

static uint32_t rate_words(const sha3_context* ctx) {
    return 25u - (ctx->capacity_words & ~SHA3_KECCAK_FLAG);
}

static void absorb_word(sha3_context* ctx, uint64_t word) {
    ctx->state.words[ctx->word_index] ^= word;
    if (++ctx->word_index == rate_words(ctx)) {
        keccak_f1600(ctx->state.words);
        ctx->word_index = 0;
    }
}

int sha3_Init(sha3_context* ctx, unsigned bit_size) {
    if (bit_size != 256 && bit_size != 384 && bit_size != 512)
        return 1;
    memset(ctx, 0, sizeof *ctx);
    ctx->capacity_words = 2u * bit_size / 64u;
    return 0;
}

void sha3_Init256(sha3_context* ctx) {
    (void)sha3_Init(ctx, 256);
}
void sha3_Init384(sha3_context* ctx) {
    (void)sha3_Init(ctx, 384);
}
void sha3_Init512(sha3_context* ctx) {
    (void)sha3_Init(ctx, 512);
}

unsigned sha3_SetFlags(sha3_context* ctx, unsigned flags) {
    flags &= SHA3_FLAGS_KECCAK;
    if (flags)
        ctx->capacity_words |= SHA3_KECCAK_FLAG;
    return flags;
}

void sha3_Update(sha3_context* ctx, const void* data, size_t length) {
    const uint8_t* p = (const uint8_t*)data;
    if (ctx->pending_count != 0) {
        while (length > 0 && ctx->pending_count < 8) {
            ctx->pending |= (uint64_t)*p++ << (8u * ctx->pending_count++);
            --length;
        }
        if (ctx->pending_count < 8)
            return;
        absorb_word(ctx, ctx->pending);
        ctx->pending = 0;
        ctx->pending_count = 0;
    }

    /* No pending bytes from here on: whole words go straight from the input into the state. */
    uint64_t* s = ctx->state.words;
    const uint32_t rate = rate_words(ctx);
    uint32_t index = ctx->word_index;
    if (index != 0) {
        for (; length >= 8 && index < rate; p += 8, length -= 8)
            s[index++] ^= load64_le(p);
        if (index == rate) {
            keccak_f1600(s);
            index = 0;
        }
    }
    const size_t block_bytes = 8u * (size_t)rate;
    if (index == 0) {
        for (; length >= block_bytes; p += block_bytes, length -= block_bytes) {
            for (uint32_t i = 0; i < rate; ++i)
                s[i] ^= load64_le(p + 8u * i);
            keccak_f1600(s);
        }
    }
    /* Less than a block is left (or less than a word when the block is still open), so the index
     * stays below the rate. */
    for (; length >= 8; p += 8, length -= 8)
        s[index++] ^= load64_le(p);
    ctx->word_index = index;

    while (length > 0) {
        ctx->pending |= (uint64_t)*p++ << (8u * ctx->pending_count++);
        --length;
    }
}

const void* sha3_Finalize(sha3_context* ctx) {
    const uint64_t domain = (ctx->capacity_words & SHA3_KECCAK_FLAG) ? 0x01u : 0x06u;
    ctx->state.words[ctx->word_index] ^= ctx->pending ^ (domain << (8u * ctx->pending_count));
    ctx->state.words[rate_words(ctx) - 1] ^= 0x8000000000000000ull;
    keccak_f1600(ctx->state.words);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    for (int i = 0; i < 25; ++i)
        ctx->state.words[i] = __builtin_bswap64(ctx->state.words[i]);
#endif
    return ctx->state.bytes;
}

int sha3_HashBuffer(unsigned bit_size, unsigned flags, const void* in, uint32_t in_length,
                    void* out, uint32_t out_length) {
    if (flags > SHA3_FLAGS_KECCAK)
        return 1;
    sha3_context ctx;
    if (sha3_Init(&ctx, bit_size) != 0)
        return 1;
    sha3_SetFlags(&ctx, flags);
    sha3_Update(&ctx, in, in_length);
    const void* digest = sha3_Finalize(&ctx);
    const uint32_t digest_length = bit_size / 8u;
    memcpy(out, digest, out_length < digest_length ? out_length : digest_length);
    return 0;
}
