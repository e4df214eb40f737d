/*
 * Computes SHA-3 digests of 256, 384 or 512 bits, or their Keccak variants, which differ here only
 * in the padding byte. Input bytes gather into 64-bit words, each word is XORed into the state,
 * and keccak_f1600 runs whenever the rate part is full. A context goes through sha3_Init,
 * optionally sha3_SetFlags, any number of sha3_Update calls and one sha3_Finalize; sha3_HashBuffer
 * does the whole sequence for one buffer.
 */
#include "tessel/sha3.h"

#include <string.h>

#define KECCAK_ROUNDS 24

static const uint64_t round_constants[KECCAK_ROUNDS] = {
    0x0000000000000001ull, 0x0000000000008082ull, 0x800000000000808Aull, 0x8000000080008000ull,
    0x000000000000808Bull, 0x0000000080000001ull, 0x8000000080008081ull, 0x8000000000008009ull,
    0x000000000000008Aull, 0x0000000000000088ull, 0x0000000080008009ull, 0x000000008000000Aull,
    0x000000008000808Bull, 0x800000000000008Bull, 0x8000000000008089ull, 0x8000000000008003ull,
    0x8000000000008002ull, 0x8000000000000080ull, 0x000000000000800Aull, 0x800000008000000Aull,
    0x8000000080008081ull, 0x8000000000008080ull, 0x0000000080000001ull, 0x8000000080008008ull};

/* rho offsets and pi destinations, walked along the pi cycle starting at lane 1. */
static const unsigned rho_offsets[24] = {1,  3,  6,  10, 15, 21, 28, 36, 45, 55, 2,  14,
                                         27, 41, 56, 8,  25, 43, 62, 18, 39, 61, 20, 44};
static const unsigned pi_lanes[24] = {10, 7,  11, 17, 18, 3, 5,  16, 8,  21, 24, 4,
                                      15, 23, 19, 13, 12, 2, 20, 14, 22, 9,  6,  1};

/* n must be 1 to 63: with 0 the right shift would be by 64, which is undefined in C. The callers
   pass 1 or a rho offset, at most 62. */
static uint64_t rotl64(uint64_t x, unsigned n) {
    return (x << n) | (x >> (64 - n));
}

static void keccak_f1600(uint64_t s[25]) {
    uint64_t c[5];
    for (int round = 0; round < KECCAK_ROUNDS; ++round) {
        /* theta */
        for (int x = 0; x < 5; ++x)
            c[x] = s[x] ^ s[x + 5] ^ s[x + 10] ^ s[x + 15] ^ s[x + 20];
        for (int x = 0; x < 5; ++x) {
            /* (x + 4) % 5 is the column to the left, written so that the index never goes
               negative. */
            const uint64_t d = c[(x + 4) % 5] ^ rotl64(c[(x + 1) % 5], 1);
            for (int y = 0; y < 25; y += 5)
                s[y + x] ^= d;
        }
        /* rho and pi */
        uint64_t carry = s[1];
        /* Moves lanes in place along one cycle: old lane 1 goes rotated by 1 to lane 10, old lane
           10 rotated by 3 to lane 7, until the last step fills lane 1. Lane 0 is not moved. */
        for (int i = 0; i < 24; ++i) {
            const unsigned j = pi_lanes[i];
            const uint64_t next = s[j];
            s[j] = rotl64(carry, rho_offsets[i]);
            carry = next;
        }
        /* chi */
        for (int y = 0; y < 25; y += 5) {
            /* The row is copied first because each new lane needs the old values of the next two,
               which the loop below overwrites. */
            for (int x = 0; x < 5; ++x)
                c[x] = s[y + x];
            for (int x = 0; x < 5; ++x)
                s[y + x] ^= (~c[(x + 1) % 5]) & c[(x + 2) % 5];
        }
        /* iota */
        s[0] ^= round_constants[round];
    }
}

/* Assembling byte by byte gives the same word on any host and needs no alignment: bytes 01 02
   followed by zeros give 0x0201. */
static uint64_t load64_le(const uint8_t* p) {
    uint64_t w = 0;
    for (int i = 7; i >= 0; --i)
        w = (w << 8) | p[i];
    return w;
}

/* The Keccak flag shares a field with the capacity, so it is masked off. For 256 bits the capacity
   is 2 * 256 / 64 = 8 words and the rate 25 - 8 = 17 words, or 136 bytes. */
static uint32_t rate_words(const sha3_context* ctx) {
    return 25u - (ctx->capacity_words & ~SHA3_KECCAK_FLAG);
}

static void absorb_word(sha3_context* ctx, uint64_t word) {
    ctx->state.words[ctx->word_index] ^= word;
    /* Permuting as soon as the block is full keeps word_index below the rate between calls, so
       sha3_Finalize always has room for its padding. */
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

/* Can set the Keccak flag but not clear it. sha3_Init wipes it, so this call belongs after Init
   and before Finalize, where the flag is read. */
unsigned sha3_SetFlags(sha3_context* ctx, unsigned flags) {
    flags &= SHA3_FLAGS_KECCAK;
    if (flags)
        ctx->capacity_words |= SHA3_KECCAK_FLAG;
    return flags;
}

void sha3_Update(sha3_context* ctx, const void* data, size_t length) {
    const uint8_t* p = (const uint8_t*)data;
    /* Completes a word left over from an earlier call. After 5 bytes, an update of 12 uses 3 here,
       absorbs 8 as a whole word and leaves 1 pending. */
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
    for (; length >= 8; p += 8, length -= 8)
        absorb_word(ctx, load64_le(p));
    while (length > 0) {
        ctx->pending |= (uint64_t)*p++ << (8u * ctx->pending_count++);
        --length;
    }
}

const void* sha3_Finalize(sha3_context* ctx) {
    const uint64_t domain = (ctx->capacity_words & SHA3_KECCAK_FLAG) ? 0x01u : 0x06u;
    /* The domain byte follows the last message byte; pending_count is at most 7, so the shift is
       at most 56. If that lands in the last rate byte, the XOR below merges both marks, 0x06 and
       0x80 into 0x86. */
    ctx->state.words[ctx->word_index] ^= ctx->pending ^ (domain << (8u * ctx->pending_count));
    ctx->state.words[rate_words(ctx) - 1] ^= 0x8000000000000000ull;
    keccak_f1600(ctx->state.words);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    for (int i = 0; i < 25; ++i)
        ctx->state.words[i] = __builtin_bswap64(ctx->state.words[i]);
#endif
    /* Points into ctx, so the digest must be copied out before ctx is reused or goes away. The
       state is now padded and permuted, so another message needs sha3_Init first. */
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
    /* A short out gets a truncated digest; in a longer one the bytes past the digest stay
       untouched. */
    memcpy(out, digest, out_length < digest_length ? out_length : digest_length);
    return 0;
}
