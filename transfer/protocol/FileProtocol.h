#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

namespace vesta::transfer {

// The data-channel file protocol: CRC-32 of chunks, chunk arithmetic and the JSON envelope of
// every text message. Free functions without state except the CRC tables, which are built once
// on first use (thread-safe); callable from any thread. Nothing throws.

// Bytes per chunk; only the last chunk of a file may be shorter.
inline constexpr uint64_t kChunkSize = 262144;
// Largest file size a receiver accepts (2^40 bytes), inclusive.
inline constexpr uint64_t kMaxDeclaredSize = 1099511627776ULL;

// User text of a failure on the way to or from the peer or the transfer service: a network
// error, or input from them past a size or count this library accepts. A reason may follow
// after ": ".
inline constexpr const char* kNetworkErrorText = "无法连接文件传输服务";

// Number of chunks of a file of the given size (0 for an empty file).
constexpr uint64_t ChunkCount(uint64_t size) {
    return (size + kChunkSize - 1) / kChunkSize;
}
// Length of chunk index of a file of the given size; index must be below ChunkCount(size).
constexpr uint64_t ChunkLength(uint64_t size, uint64_t index) {
    const uint64_t rest = size - index * kChunkSize;
    return rest < kChunkSize ? rest : kChunkSize;
}

// CRC-32 of IEEE 802.3, the value zlib's crc32 returns.
[[nodiscard]] uint32_t Crc32(const void* data, size_t length);
namespace detail {
// The same CRC without processor-specific instructions, for tests and the benchmark.
[[nodiscard]] uint32_t Crc32Portable(const void* data, size_t length);
}  // namespace detail
// Crc32 as exactly 8 lowercase hexadecimal digits; no bytes give "00000000".
[[nodiscard]] std::string Crc32Hex(const void* data, size_t length);

// One text message of the protocol: compact UTF-8 JSON {"channel":"file-transfer",
// "payload":payload,"type":type}, every object's members in ascending key order.
[[nodiscard]] std::string MakeWireMessage(const QString& type, const QJsonValue& payload);

// A received text message split into its type and payload. false when the text is not a JSON
// object; a missing or non-string "type" reads as empty.
[[nodiscard]] bool ParseWireMessage(const std::string& text, QString* type, QJsonValue* payload);

// A payload member read as a whole number: a JSON number truncated towards zero, else
// fallback. A missing or non-object payload gives fallback too.
[[nodiscard]] double ReadWireNumber(const QJsonValue& payload, const QString& key, double fallback);
// A payload member read as a string; missing or not a string gives "".
[[nodiscard]] QString ReadWireString(const QJsonValue& payload, const QString& key);

}  // namespace vesta::transfer
