/*
 * Computes the CRC-32 of a buffer, as a number or as hex text, and converts between JSON message
 * text and its type and payload. The hex form calls the numeric one, which reads the shared lookup
 * tables. MakeWireMessage wraps a payload for sending; ParseWireMessage takes the text apart
 * again, and the two Read functions then pick fields out of the payload, giving a substitute for a
 * missing or mistyped value.
 */
#include "transfer/FileProtocol.h"

#include <array>
#include <cmath>
#include <cstring>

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
            // The loop above must have filled t[0] completely, since prev & 0xff can select any of
            // its entries; k ascends because each table is derived from the one before it.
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

}  // namespace

uint32_t Crc32(const void* data, size_t length) {
    const auto& t = Tables().t;
    const auto* p = static_cast<const unsigned char*>(data);
    uint32_t crc = 0xffffffffU;
    while (length >= 16) {
        // The running CRC is 32 bits wide, so it mixes into the first four bytes only. Each byte
        // uses the table numbered by how many bytes follow it in the block: the first t[15], the
        // last t[0].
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
    // Takes the 0 to 15 bytes left over: length 35 makes two block steps and three here. With
    // length 0 neither loop runs and the result is 0.
    while (length-- > 0) {
        crc = t[0][(crc ^ *p++) & 0xffU] ^ (crc >> 8);
    }
    return ~crc;
}

std::string Crc32Hex(const void* data, size_t length) {
    static constexpr char kDigits[] = "0123456789abcdef";
    const uint32_t crc = Crc32(data, length);
    std::string hex(8, '0');
    for (int i = 0; i < 8; ++i) {
        // Low digits go to the end: 0x1a puts 'a' at index 7 and '1' at index 6, giving
        // "0000001a".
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
    // Malformed JSON and a top-level array both end here, with the outputs untouched.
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
    // Rounds toward zero, so 3.9 gives 3 and -3.9 gives -3; the fallback is returned unrounded.
    return std::trunc(value.toDouble());
}

QString ReadWireString(const QJsonValue& payload, const QString& key) {
    return payload.toObject().value(key).toString();
}

}  // namespace vesta::transfer
