#pragma once
// Helpers of the file import tests: files written and read whole, a sealed file made by the
// toolkit directly, a domain key forwarded the way an instance approval forwards it, and the
// count of the file managers' worker threads still alive in this process.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <cstdint>

#include "core/crypto/CryptoHelpers.h"
#include "core/crypto/CryptoPack.h"
#include "tessel/bytes.h"
#include "tessel/seal_file.h"

namespace vesta::test {

inline bool WriteWhole(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

inline QByteArray ReadWhole(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// `size` bytes that differ from one position and one seed to the next.
inline QByteArray Pattern(qsizetype size, std::uint32_t seed) {
    QByteArray bytes(size, '\0');
    std::uint32_t x = seed * 2654435761u + 1u;
    for (qsizetype i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        bytes[i] = static_cast<char>(x >> 24);
    }
    return bytes;
}

// Seals `source` into `target` for the 128-digit public key, through the toolkit itself.
inline void SealFile(const QString& source, const QString& target, const QString& public_key) {
    using RawBytes = tessel::internal::bytes<unsigned char, 0>;
    const QByteArray hex = public_key.toLatin1();
    const RawBytes key = tessel::internal::bytes<unsigned char, 1>(
                             reinterpret_cast<const unsigned char*>(hex.constData()),
                             static_cast<std::uint64_t>(hex.size()))
                             .as<RawBytes>();
    tessel::default_crypto_pack pack;
    RawBytes integrity;
    ASSERT_EQ(tessel::seal_file(&pack, key, source.toStdString(), target.toStdString(), integrity),
              0u);
}

// The private key encrypted for `seed` (the user id followed by the domain code), as an
// approval forwards it to the instance's creator; empty on failure.
inline QString ForwardKey(const QString& private_key_hex, const QString& seed) {
    QByteArray key;
    QString forwarded;
    QString error;
    if (!crypto::DecodeHexBytes(private_key_hex, &key, &error) ||
        !crypto::EncryptBytesForAuthUserId(key, seed, &forwarded, &error)) {
        return {};
    }
    return forwarded;
}

// Threads of this process whose name is "QThread": the worker threads of the file managers
// (the engine's thread has a name of its own).
inline int ManagerThreads() {
    int count = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "QThread") {
            ++count;
        }
    }
    return count;
}

}  // namespace vesta::test
