// The rule of the program's log files, with two writers of one log as the console that restarts
// itself and the one it replaces are: each one's rotation leaves the other's lines in place, also
// when the two are processes that rotate at once (common_log_file_writer, LogFileWriter.cpp). Each
// log's own tests (tests/core/runtime/LoggerTest.cpp, tests/app/log/AppLogTest.cpp) check the
// bound, the previous file and the modes through the log itself.

#include "common/LogFile.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QList>
#include <QMap>
#include <QProcess>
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

// Two processes write one log at once, and both find it at the bound: one has measured the file
// when the other comes to it, and waits until the other has written all its lines (the writer
// program holds its first rename of the log, or its first lock of it, until then). The one that
// rotates second must not move the other's new file over the previous one: every line of both,
// and of an earlier run's full file, is in the log or its previous file, each writer's in the
// order written. Rows: how each process holds its file, whether the file was left at the bound
// by an earlier run (then the hold is in the rotation on opening, else in the one after a line),
// and where the first one is held.
struct TwoProcessesRow {
    const char* name;
    const char* holderHandle;  // kept-open | each-line
    const char* otherHandle;
    bool leftFullByAnEarlierRun;
    const char* holderPart;  // holds-rename | holds-lock
};

void PrintTo(const TwoProcessesRow& row, std::ostream* out) {
    *out << row.name;
}

class TwoProcesses : public ::testing::TestWithParam<TwoProcessesRow> {};

constexpr qint64 kProcessBound = 16384;
constexpr int kProcessLineBytes = 64;  // as the writer program writes them
constexpr int kLinesPerBound = int(kProcessBound / kProcessLineBytes);

// The line numbers of each writer ("<n> <name> ...", dots to 64 bytes) in a file, in file order.
void collectLines(const QString& path, QMap<QString, QList<int>>& byWriter) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return;
    }
    static const QRegularExpression numbered(QStringLiteral("^(\\d+) ([a-z]+) \\.+$"));
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QRegularExpressionMatch m = numbered.match(QString::fromLatin1(line));
        if (m.hasMatch() && line.size() == kProcessLineBytes - 1) {
            byWriter[m.captured(2)] << m.captured(1).toInt();
        } else if (!line.isEmpty()) {
            ADD_FAILURE() << "not a whole line: " << line.toStdString();
        }
    }
}

QList<int> upTo(int count) {
    QList<int> out;
    for (int n = 0; n < count; ++n) {
        out << n;
    }
    return out;
}

TEST_P(TwoProcesses, TheSecondRotationLeavesTheFirstOnesFile) {
    const TwoProcessesRow& row = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("shared.log"));
    const QString sync = dir.filePath(QStringLiteral("sync"));
    ASSERT_TRUE(QDir().mkpath(sync));

    // Without an earlier file the holder fills one bound and rotates after its line. All lines
    // together make less than two bounds: whichever file the lines after the first bound go to,
    // no second rotation drops a file.
    const int earlier = row.leftFullByAnEarlierRun ? kLinesPerBound : 0;
    const int holderLines = row.leftFullByAnEarlierRun ? 100 : kLinesPerBound + 56;
    const int otherLines = 150;
    ASSERT_LT(earlier + holderLines + otherLines, 2 * kLinesPerBound);
    if (earlier > 0) {
        LogFile run(LogFile::Handle::kKeptOpen, kProcessBound * 2);
        run.SetPath(path);
        for (int n = 0; n < earlier; ++n) {
            QByteArray text = QByteArray::number(n) + " earlier ";
            text += QByteArray(kProcessLineBytes - 1 - text.size(), '.');
            ASSERT_TRUE(run.Append(text + '\n'));
        }
    }

    const auto start = [&](QProcess& process, const char* handle, const char* name, int lines,
                           const char* part) {
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(
            QStringLiteral(COFFREL_LOG_FILE_WRITER),
            {path, QString::number(kProcessBound), QString::fromLatin1(handle),
             QString::fromLatin1(name), QString::number(lines), sync, QString::fromLatin1(part)});
    };
    QProcess holder;
    QProcess other;
    start(holder, row.holderHandle, "holder", holderLines, row.holderPart);
    start(other, row.otherHandle, "other", otherLines, "waits");
    for (QProcess* process : {&holder, &other}) {
        ASSERT_TRUE(process->waitForFinished(120000)) << process->errorString().toStdString();
        EXPECT_EQ(process->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process->exitCode(), 0) << "(3: a line not appended, 4: no hold)";
    }

    QStringList files = QDir(dir.path()).entryList(QDir::Files, QDir::Name);
    EXPECT_EQ(files, (QStringList{"shared.log", "shared.log.1"}));
    QMap<QString, QList<int>> byWriter;
    collectLines(path + QStringLiteral(".1"), byWriter);
    collectLines(path, byWriter);
    EXPECT_EQ(byWriter.value(QStringLiteral("earlier")), upTo(earlier));
    EXPECT_EQ(byWriter.value(QStringLiteral("holder")), upTo(holderLines));
    EXPECT_EQ(byWriter.value(QStringLiteral("other")), upTo(otherLines));
}

INSTANTIATE_TEST_SUITE_P(
    Handles, TwoProcesses,
    ::testing::Values(
        TwoProcessesRow{"BothKeepTheirFileOpen", "kept-open", "kept-open", false, "holds-rename"},
        TwoProcessesRow{"BothOpenItForEachLine", "each-line", "each-line", false, "holds-rename"},
        TwoProcessesRow{"TheHolderOpensItForEachLine", "each-line", "kept-open", false,
                        "holds-rename"},
        TwoProcessesRow{"AnEarlierRunLeftItFull", "kept-open", "each-line", true, "holds-rename"},
        TwoProcessesRow{"HeldBeforeItsLock", "kept-open", "kept-open", false, "holds-lock"},
        TwoProcessesRow{"HeldBeforeItsLockOnOpening", "each-line", "kept-open", true,
                        "holds-lock"}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
