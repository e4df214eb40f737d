/*
 * Writes test input files, replacing existing content, and reports success only after the bytes
 * are accepted and flushed.
 */
#include "tests/support/TestFiles.h"

#include <QFile>
#include <algorithm>

namespace coffrel::test {

bool WriteFile(const QString& path, QByteArrayView bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    return file.write(bytes.data(), bytes.size()) == bytes.size() && file.flush();
}

bool WritePatternFile(const QString& path, std::uint64_t size, std::uint32_t seed) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    // Seed 0 gives state 1; setting the lowest bit keeps any seed's state nonzero.
    std::uint32_t state = (seed * 2654435761u) | 1u;  // xorshift32 must not start at 0
    QByteArray block(1 << 20, Qt::Uninitialized);
    // The state carries over between blocks. For 1500000 bytes, n is 1048576, then 451424; size 0
    // leaves an empty file.
    for (std::uint64_t left = size; left > 0;) {
        const auto n = static_cast<qsizetype>(std::min<std::uint64_t>(left, block.size()));
        for (qsizetype i = 0; i < n; ++i) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            block[i] = static_cast<char>(state);
        }
        if (file.write(block.constData(), n) != n) {
            return false;
        }
        left -= static_cast<std::uint64_t>(n);
    }
    return file.flush();
}

}  // namespace coffrel::test
