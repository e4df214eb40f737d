#ifndef COFFREL_KECCAK_SHA3_H
#define COFFREL_KECCAK_SHA3_H

/* Keccak / SHA-3 sponge over Keccak-f[1600] (C linkage).
 * The context is plain caller storage: no allocation, no shared state; one context belongs to one
 * thread at a time. With the Keccak flag (sha3_SetFlags(ctx, SHA3_FLAGS_KECCAK)) the padding is
 * Keccak's original domain byte 0x01 (the Keccak-256 of Ethereum); without it, FIPS 202 SHA-3
 * (0x06). Errors: only sha3_Init and sha3_HashBuffer can fail, returning 1 for an unsupported
 * size/flags. These objects are built into both tessel_vadeda and vesta_common (the object
 * library coffrel_keccak); tessel_vadeda exports these functions, vesta_common keeps its copy to
 * itself. */

#include <stddef.h>
#include <stdint.h>

/* Both libraries build with hidden visibility; the functions are marked for export, and each
 * library's export list decides: tessel_vadeda's lists them, vesta_common's does not. */
#if defined(__GNUC__)
#define COFFREL_SHA3_API __attribute__((visibility("default")))
#else
#define COFFREL_SHA3_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Top bit of capacity_words: Keccak padding selected. */
#define SHA3_KECCAK_FLAG 0x80000000u

enum sha3_flags { SHA3_FLAGS_NONE = 0, SHA3_FLAGS_KECCAK = 1 };

/* Start from all zeros (sha3_Init does this). */
typedef struct sha3_context {
    uint64_t pending; /* bytes absorbed since the last full word, least significant byte first */
    union {
        uint64_t words[25];
        uint8_t bytes[200]; /* little-endian view of the state */
    } state;
    uint32_t pending_count;  /* bytes held in `pending` (0..7) */
    uint32_t word_index;     /* next state word to absorb into */
    uint32_t capacity_words; /* 2 * digest bits / 64; top bit is SHA3_KECCAK_FLAG */
} sha3_context;

/* 0, or 1 (context untouched) when bit_size is not 256, 384 or 512. */
COFFREL_SHA3_API int sha3_Init(sha3_context* ctx, unsigned bit_size);
COFFREL_SHA3_API void sha3_Init256(sha3_context* ctx);
COFFREL_SHA3_API void sha3_Init384(sha3_context* ctx);
COFFREL_SHA3_API void sha3_Init512(sha3_context* ctx);
/* Bit 0 selects Keccak padding until the next init; other bits are ignored. Returns flags & 1. */
COFFREL_SHA3_API unsigned sha3_SetFlags(sha3_context* ctx, unsigned flags);
/* Any length and alignment; may be called any number of times before sha3_Finalize. */
COFFREL_SHA3_API void sha3_Update(sha3_context* ctx, const void* data, size_t length);
/* Pads and permutes; returns the state bytes, whose first bits/8 bytes are the digest. The pointer
 * points into ctx and is valid while ctx lives. */
COFFREL_SHA3_API const void* sha3_Finalize(sha3_context* ctx);
/* One call: copies min(bit_size / 8, out_length) digest bytes to out. Returns 0, or 1 (out
 * untouched) for a bad size or flags other than 0 and 1. */
COFFREL_SHA3_API int sha3_HashBuffer(unsigned bit_size, unsigned flags, const void* in,
                                     uint32_t in_length, void* out, uint32_t out_length);

#ifdef __cplusplus
}
#endif

#endif /* COFFREL_KECCAK_SHA3_H */
