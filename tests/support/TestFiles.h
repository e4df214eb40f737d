#pragma once
// Files that tests and benchmarks write as input. Any thread; errors are the return value.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <cstdint>

namespace coffrel::test {

// Writes `bytes` to `path`, replacing what was there; false when the file cannot be opened or
// written in full.
bool WriteFile(const QString& path, QByteArrayView bytes);

// Writes `size` pseudo-random bytes (the same bytes for the same seed) to `path`, a block at a
// time, so that a file of any size needs no more memory than one block.
bool WritePatternFile(const QString& path, std::uint64_t size, std::uint32_t seed = 1);

}  // namespace coffrel::test
