// The start of the console's own program after a server switch, in process with other programs:
// a start that fails gives its reason as the error number the console's warning shows; one that
// succeeds runs the program with its arguments.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>

#include "app/startup/Restart_p.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/TestFiles.h"

namespace {

using coffrel::test::WaitFor;
using coffrel::test::WriteFile;

// Rows: what is at the program's path, and the error the start gives.
struct FailedStartRow {
    const char* name;
    const char* contents;  // nullptr: nothing at the path; "/": a folder
    QFile::Permissions permissions;
    int error;
};

void PrintTo(const FailedStartRow& row, std::ostream* out) {
    *out << row.name;
}

class FailedStart : public ::testing::TestWithParam<FailedStartRow> {};

TEST_P(FailedStart, GivesTheReasonAsItsErrorNumber) {
    const FailedStartRow& row = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString program = dir.filePath(QStringLiteral("console"));
    if (row.contents != nullptr && std::strcmp(row.contents, "/") == 0) {
        ASSERT_TRUE(QDir().mkdir(program));
    } else if (row.contents != nullptr) {
        ASSERT_TRUE(WriteFile(program, row.contents));
        ASSERT_TRUE(QFile::setPermissions(program, row.permissions));
    }
    const int error =
        startDetachedWithoutDescriptors(program, {QStringLiteral("--server-switched")});
    EXPECT_EQ(error, row.error) << "got: " << std::strerror(error);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, FailedStart,
    ::testing::Values(FailedStartRow{"NothingThere", nullptr, {}, ENOENT},
                      FailedStartRow{"AFolder", "/", {}, EACCES},
                      FailedStartRow{"NotExecutable", "#!/bin/sh\nexit 0\n",
                                     QFile::ReadOwner | QFile::WriteOwner, EACCES},
                      FailedStartRow{"NoProgramInside", "not a program\n",
                                     QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner,
                                     ENOEXEC}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(Start, RunsTheProgramWithItsArguments) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString out = dir.filePath(QStringLiteral("arguments"));
    // The script writes its arguments, one a line, and then moves the file into place whole.
    const QString program = dir.filePath(QStringLiteral("console"));
    ASSERT_TRUE(WriteFile(program,
                          "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$OUT.part\" && "
                          "mv \"$OUT.part\" \"$OUT\"\n"));
    ASSERT_TRUE(
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    qputenv("OUT", QFile::encodeName(out));
    const int error = startDetachedWithoutDescriptors(
        program, {QStringLiteral("--server-switched"), QStringLiteral("two words")});
    qunsetenv("OUT");
    ASSERT_EQ(error, 0) << std::strerror(error);
    ASSERT_TRUE(WaitFor([&] { return QFile::exists(out); }, 60000));
    QFile file(out);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("--server-switched\ntwo words\n"));
}

}  // namespace
