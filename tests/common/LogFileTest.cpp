// The rule of the program's log files, with two writers of one log as the console that restarts
// itself and the one it replaces are: each one's rotation leaves the other's lines in place. Each
// log's own tests (tests/core/runtime/LoggerTest.cpp, tests/app/log/AppLogTest.cpp) check the
// bound, the previous file and the modes through the log itself.

#include "common/LogFile.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QList>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>
#include <ostream>
#include <string>

#include "tests/support/ScopedUmask.h"

namespace {

using vesta::LogFile;

// The numbers of the lines "<n> ..." of a file, in file order.
QList<int> lineNumbers(const QString& path) {
    QFile file(path);
    QList<int> out;
    if (!file.open(QIODevice::ReadOnly)) {
        return out;
    }
    static const QRegularExpression numbered(QStringLiteral("^(\\d+) [a-z]+$"));
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QRegularExpressionMatch m = numbered.match(QString::fromLatin1(line));
        if (m.hasMatch()) {
            out << m.captured(1).toInt();
        } else if (!line.isEmpty()) {
            ADD_FAILURE() << "not a whole line: " << line.toStdString();
        }
    }
    return out;
}

mode_t modeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Rows: how each writer holds its file. Two writers take turns (two lines of one, one of the
// other), many times past the bound; whichever of them rotates, the other's next line goes to the
// new file, so the two files hold the newest lines in order without a gap, and both files are the
// user's alone.
struct TwoWritersRow {
    const char* name;
    LogFile::Handle first;
    LogFile::Handle second;
};

void PrintTo(const TwoWritersRow& row, std::ostream* out) {
    *out << row.name;
}

class TwoWriters : public ::testing::TestWithParam<TwoWritersRow> {};

TEST_P(TwoWriters, NeitherLosesALineToTheOthersRotation) {
    const TwoWritersRow& row = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("shared.log"));
    const coffrel::test::ScopedUmask anyone(0);
    constexpr qint64 kBound = 500;
    LogFile first(row.first, kBound);
    LogFile second(row.second, kBound);
    first.SetPath(path);
    second.SetPath(path);

    // Some 6 kB: a dozen rotations, after a line of either writer, and after the first of two.
    constexpr int kLines = 600;
    for (int i = 0; i < kLines; ++i) {
        const bool byFirst = i % 3 != 2;
        LogFile& writer = byFirst ? first : second;
        ASSERT_TRUE(writer.Append(QByteArray::number(i) + (byFirst ? " first\n" : " second\n")));
    }

    // The current file is missing when the last line was one that reached the bound.
    QStringList files = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    files.removeAll(QStringLiteral("shared.log"));
    EXPECT_EQ(files, QStringList{"shared.log.1"});
    const QList<int> kept = lineNumbers(path + QStringLiteral(".1")) + lineNumbers(path);
    ASSERT_GE(kept.size(), int(kBound / 12));
    for (qsizetype i = 0; i < kept.size(); ++i) {
        EXPECT_EQ(kept[i], kLines - int(kept.size()) + int(i)) << "at " << i;
    }
    if (QFile::exists(path)) {
        EXPECT_EQ(modeOf(path), 0600u);
    }
    EXPECT_EQ(modeOf(path + QStringLiteral(".1")), 0600u);
}

// The user may remove the log at any moment: a handle kept open does not go on writing into the
// removed file, where its lines would be lost, but makes the file again, the user's alone.
TEST(LogFileRemoved, UnderAnOpenHandleTheNextLineMakesItAgain) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("console.log"));
    const coffrel::test::ScopedUmask anyone(0);
    LogFile log(LogFile::Handle::kKeptOpen);
    log.SetPath(path);
    ASSERT_TRUE(log.Append("0 before\n"));
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(log.Append("1 after\n"));
    ASSERT_TRUE(log.Append("2 after\n"));
    EXPECT_EQ(lineNumbers(path), (QList<int>{1, 2}));
    EXPECT_EQ(modeOf(path), 0600u);
}

INSTANTIATE_TEST_SUITE_P(
    Handles, TwoWriters,
    ::testing::Values(TwoWritersRow{"BothKeepTheirFileOpen", LogFile::Handle::kKeptOpen,
                                    LogFile::Handle::kKeptOpen},
                      TwoWritersRow{"OneOpensItForEachLine", LogFile::Handle::kKeptOpen,
                                    LogFile::Handle::kClosedAfterEachLine}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
