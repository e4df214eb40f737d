#include "transfer/protocol/FileProtocol.h"

#include <array>
#include <cmath>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VESTA_CRC_CLMUL 1
#endif

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>

namespace vesta::transfer {

namespace {

// Sixteen tables for slicing by 16: table[0] is the classic byte table of the reflected
// polynomial; table[k] advances a byte through k further zero bytes, so sixteen input bytes
// are folded per step instead of one.
struct CrcTables {
    std::array<std::array<uint32_t, 256>, 16> t{};
    CrcTables() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int bit = 0; bit < 8; ++bit) {
                c = (c & 1U) != 0 ? 0xedb88320U ^ (c >> 1) : c >> 1;
            }
            t[0][i] = c;
        }
        for (uint32_t i = 0; i < 256; ++i) {
            for (size_t k = 1; k < t.size(); ++k) {
                const uint32_t prev = t[k - 1][i];
                t[k][i] = (prev >> 8) ^ t[0][prev & 0xffU];
            }
        }
    }
};

const CrcTables& Tables() {
    static const CrcTables tables;  // built once, on first use; thread-safe
    return tables;
}

inline uint32_t LoadLe32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Table-driven CRC of length bytes on the running register crc (not complemented).
uint32_t CrcTable(uint32_t crc, const unsigned char* p, size_t length) {
    const auto& t = Tables().t;
    while (length >= 16) {
        const uint32_t a = LoadLe32(p) ^ crc;
        const uint32_t b = LoadLe32(p + 4);
        const uint32_t c = LoadLe32(p + 8);
        const uint32_t d = LoadLe32(p + 12);
        crc = t[15][a & 0xffU] ^ t[14][(a >> 8) & 0xffU] ^ t[13][(a >> 16) & 0xffU] ^
              t[12][a >> 24] ^ t[11][b & 0xffU] ^ t[10][(b >> 8) & 0xffU] ^
              t[9][(b >> 16) & 0xffU] ^ t[8][b >> 24] ^ t[7][c & 0xffU] ^ t[6][(c >> 8) & 0xffU] ^
              t[5][(c >> 16) & 0xffU] ^ t[4][c >> 24] ^ t[3][d & 0xffU] ^ t[2][(d >> 8) & 0xffU] ^
              t[1][(d >> 16) & 0xffU] ^ t[0][d >> 24];
        p += 16;
        length -= 16;
    }
    while (length-- > 0) {
        crc = t[0][(crc ^ *p++) & 0xffU] ^ (crc >> 8);
    }
    return crc;
}

#ifdef VESTA_CRC_CLMUL
#define VESTA_CLMUL_TARGET __attribute__((target("pclmul,sse4.1")))

VESTA_CLMUL_TARGET inline __m128i Load(const unsigned char* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// x moved forward by the distance that k encodes.
VESTA_CLMUL_TARGET inline __m128i Fold(__m128i x, __m128i k) {
    return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

// Carry-less multiplication folding (the method of Intel's "Fast CRC Computation for Generic
// Polynomials Using PCLMULQDQ"): four 128-bit lanes are folded forward 512 bits at a time, then
// into one lane, and reduced to 32 bits by Barrett reduction. The constants are powers of x
// modulo the reflected polynomial. length must be at least 64 and a multiple of 16.
VESTA_CLMUL_TARGET uint32_t CrcClmul(uint32_t crc, const unsigned char* p, size_t length) {
    const __m128i k1k2 = _mm_set_epi64x(0x1c6e41596LL, 0x154442bd4LL);
    const __m128i k3k4 = _mm_set_epi64x(0x0ccaa009eLL, 0x1751997d0LL);
    const __m128i k5 = _mm_set_epi64x(0, 0x163cd6124LL);
    const __m128i poly = _mm_set_epi64x(0x1f7011641LL, 0x1db710641LL);
    const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);

    __m128i x1 = _mm_xor_si128(Load(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x2 = Load(p + 16);
    __m128i x3 = Load(p + 32);
    __m128i x4 = Load(p + 48);
    p += 64;
    length -= 64;
    while (length >= 64) {
        x1 = _mm_xor_si128(Fold(x1, k1k2), Load(p));
        x2 = _mm_xor_si128(Fold(x2, k1k2), Load(p + 16));
        x3 = _mm_xor_si128(Fold(x3, k1k2), Load(p + 32));
        x4 = _mm_xor_si128(Fold(x4, k1k2), Load(p + 48));
        p += 64;
        length -= 64;
    }
    x1 = _mm_xor_si128(Fold(x1, k3k4), x2);
    x1 = _mm_xor_si128(Fold(x1, k3k4), x3);
    x1 = _mm_xor_si128(Fold(x1, k3k4), x4);
    while (length >= 16) {
        x1 = _mm_xor_si128(Fold(x1, k3k4), Load(p));
        p += 16;
        length -= 16;
    }
    // 128 -> 64 bits, then -> 32 bits of remainder, then Barrett reduction.
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(k3k4, x1, 0x01));
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 4),
                       _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), k5, 0x00));
    __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), poly, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, mask32), poly, 0x00);
    x1 = _mm_xor_si128(x1, t);
    return static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
}

bool HasClmul() {
    static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return has;
}
#endif

}  // namespace

namespace detail {
uint32_t Crc32Portable(const void* data, size_t length) {
    return ~CrcTable(0xffffffffU, static_cast<const unsigned char*>(data), length);
}
}  // namespace detail

uint32_t Crc32(const void* data, size_t length) {
    const auto* p = static_cast<const unsigned char*>(data);
    uint32_t crc = 0xffffffffU;
#ifdef VESTA_CRC_CLMUL
    if (length >= 64 && HasClmul()) {
        const size_t whole = length & ~size_t{15};
        crc = CrcClmul(crc, p, whole);
        p += whole;
        length -= whole;
    }
#endif
    return ~CrcTable(crc, p, length);
}

std::string Crc32Hex(const void* data, size_t length) {
    static constexpr char kDigits[] = "0123456789abcdef";
    const uint32_t crc = Crc32(data, length);
    std::string hex(8, '0');
    for (int i = 0; i < 8; ++i) {
        hex[static_cast<size_t>(7 - i)] = kDigits[(crc >> (4 * i)) & 0xfU];
    }
    return hex;
}

std::string MakeWireMessage(const QString& type, const QJsonValue& payload) {
    // QJsonObject keeps its members sorted by key, which gives the ascending order the peers
    // expect in the envelope and in every payload object.
    QJsonObject envelope;
    envelope.insert(QStringLiteral("type"), type);
    envelope.insert(QStringLiteral("payload"), payload);
    envelope.insert(QStringLiteral("channel"), QStringLiteral("file-transfer"));
    return QJsonDocument(envelope).toJson(QJsonDocument::Compact).toStdString();
}

bool ParseWireMessage(const std::string& text, QString* type, QJsonValue* payload) {
    const QJsonDocument doc = QJsonDocument::fromJson(
        QByteArray::fromRawData(text.data(), static_cast<qsizetype>(text.size())));
    if (!doc.isObject()) {
        return false;
    }
    const QJsonObject envelope = doc.object();
    *type = envelope.value(QStringLiteral("type")).toString();
    *payload = envelope.value(QStringLiteral("payload"));
    return true;
}

double ReadWireNumber(const QJsonValue& payload, const QString& key, double fallback) {
    const QJsonValue value = payload.toObject().value(key);
    if (!value.isDouble()) {
        return fallback;
    }
    return std::trunc(value.toDouble());
}

QString ReadWireString(const QJsonValue& payload, const QString& key) {
    return payload.toObject().value(key).toString();
}

}  // namespace vesta::transfer
