// The one streamed file hash of the core, checked against the system's sha256sum over sizes around
// its read size, from a descriptor the caller keeps, and on the failures a caller must see.

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <cstdint>

#include <fcntl.h>
#include <unistd.h>

#include "Sha256Tool.h"
#include "core/storage/FileHash.h"
#include "core/storage/InstanceApply.h"
#include "tests/support/TestFiles.h"

namespace vesta {
namespace {

class FileHashTest : public ::testing::Test {
protected:
    QString Pattern(const char* name, std::uint64_t size) {
        const QString path = dir_.filePath(QString::fromLatin1(name));
        EXPECT_TRUE(coffrel::test::WritePatternFile(path, size, static_cast<std::uint32_t>(size)));
        return path;
    }
    QTemporaryDir dir_;
};

TEST_F(FileHashTest, MatchesTheSystemToolAcrossTheReadSize) {
    constexpr std::uint64_t kRead = storage::kFileHashReadBytes;
    const std::uint64_t sizes[] = {0,         1,         kRead - 1,     kRead,
                                   kRead + 1, 3 * kRead, 3 * kRead + 5, (1u << 20) + 3};
    for (const std::uint64_t size : sizes) {
        SCOPED_TRACE(size);
        const QString path = Pattern("pattern", size);
        const QString tool = testing::Sha256SumOfFile(path);
        ASSERT_EQ(tool.size(), 64);
        EXPECT_EQ(storage::HashFileSha256(path), tool);
        // The whitelist code's own file hash is the same stream.
        EXPECT_EQ(instance_apply::Sha256File(path), tool);
    }
}

// The descriptor is the caller's: hashed from its position to the end, left open.
TEST_F(FileHashTest, DescriptorIsHashedFromItsPositionAndStaysOpen) {
    const QString whole = Pattern("whole", 20000);
    const QByteArray bytes = [&] {
        QFile file(whole);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return file.readAll();
    }();
    const QString tail = dir_.filePath(QStringLiteral("tail"));
    ASSERT_TRUE(coffrel::test::WriteFile(tail, bytes.mid(100)));

    const int fd = ::open(QFile::encodeName(whole).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::lseek(fd, 100, SEEK_SET), 100);
    EXPECT_EQ(storage::HashDescriptorSha256(fd), testing::Sha256SumOfFile(tail));
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 20000);  // still open, read to its end
    EXPECT_EQ(::close(fd), 0);
}

TEST_F(FileHashTest, WhatCannotBeReadGivesNothing) {
    EXPECT_FALSE(storage::HashFileSha256(dir_.filePath(QStringLiteral("missing"))));
    EXPECT_FALSE(storage::HashFileSha256(QString()));
    // A folder opens but every read fails.
    EXPECT_FALSE(storage::HashFileSha256(dir_.path()));
    EXPECT_FALSE(storage::HashDescriptorSha256(-1));
    const int fd = ::open(QFile::encodeName(dir_.path()).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(storage::HashDescriptorSha256(fd));
    ::close(fd);
}

}  // namespace
}  // namespace vesta
