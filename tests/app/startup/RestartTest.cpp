// The start of the console's own program after a server switch, in process with other programs.
//
// The process a server switch starts owes the console nothing of its signals: it leads a session
// of its own (a Ctrl+C meant for the old console's terminal does not reach it) and starts with
// every signal at its default and none blocked, whatever the console had when it switched: started
// under nohup, as a shell's background job, or switching on a thread that blocks signals.
//
// A start that fails gives its reason as the error number the console's warning shows; one that
// succeeds runs the program with its arguments.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "app/startup/Restart_p.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/TestFiles.h"

namespace {

// What the switching console has: signals it ignores, and signals its switching thread blocks.
struct SwitchingState {
    const char* name;
    std::vector<int> ignored;
    std::vector<int> blocked;
};

// The process's and the calling thread's signals as `state` has them while this lives; as
// before when it goes.
class ScopedSignalState {
public:
    explicit ScopedSignalState(const SwitchingState& state) {
        for (const int signal : state.ignored) {
            struct sigaction ignore {};
            ignore.sa_handler = SIG_IGN;
            sigemptyset(&ignore.sa_mask);
            struct sigaction before {};
            ::sigaction(signal, &ignore, &before);
            dispositions_.emplace_back(signal, before);
        }
        sigset_t block;
        sigemptyset(&block);
        for (const int signal : state.blocked) {
            sigaddset(&block, signal);
        }
        ::pthread_sigmask(SIG_BLOCK, &block, &mask_);
    }
    ~ScopedSignalState() {
        ::pthread_sigmask(SIG_SETMASK, &mask_, nullptr);
        for (auto it = dispositions_.rbegin(); it != dispositions_.rend(); ++it) {
            ::sigaction(it->first, &it->second, nullptr);
        }
    }
    ScopedSignalState(const ScopedSignalState&) = delete;
    ScopedSignalState& operator=(const ScopedSignalState&) = delete;

private:
    std::vector<std::pair<int, struct sigaction>> dispositions_;
    sigset_t mask_{};
};

// The probe's report (RestartProbe.cpp) once it is in place, by name; empty when none came
// within a minute.
std::map<std::string, std::string> awaitReport(const QString& path) {
    const QDeadlineTimer deadline(60000);
    while (!QFile::exists(path) && !deadline.hasExpired()) {
        QThread::msleep(10);
    }
    QFile file(path);
    std::map<std::string, std::string> report;
    if (!file.open(QIODevice::ReadOnly)) {
        return report;
    }
    for (const QByteArray& line : file.readAll().split('\n')) {
        const qsizetype blank = line.indexOf(' ');
        if (blank > 0) {
            report.emplace(line.left(blank).toStdString(), line.mid(blank + 1).toStdString());
        }
    }
    return report;
}

// The kernel's mask (bit n - 1 for signal n) of the signals a program can handle, ignore or
// block: the C library keeps a few of its own from programs, and its process start ignores them.
std::uint64_t programSignals() {
    std::uint64_t mask = 0;
    for (int signal = 1; signal <= 64; ++signal) {
        struct sigaction now {};
        if (::sigaction(signal, nullptr, &now) == 0) {
            mask |= std::uint64_t{1} << (signal - 1);
        }
    }
    return mask;
}

class ServerSwitchRestart : public testing::TestWithParam<SwitchingState> {};

TEST_P(ServerSwitchRestart, NewProcessLeadsASessionOfItsOwnWithEverySignalAtItsDefault) {
    const SwitchingState& state = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString reportPath = dir.filePath(QStringLiteral("report"));
    int startError = 0;
    {
        const ScopedSignalState switching(state);
        // The switching console really has what the new process must not get.
        for (const int signal : state.ignored) {
            struct sigaction now {};
            ASSERT_EQ(::sigaction(signal, nullptr, &now), 0);
            ASSERT_EQ(now.sa_handler, SIG_IGN) << ::strsignal(signal);
        }
        sigset_t mask;
        ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, nullptr, &mask), 0);
        for (const int signal : state.blocked) {
            ASSERT_EQ(sigismember(&mask, signal), 1) << ::strsignal(signal);
        }
        startError =
            startDetachedWithoutDescriptors(QStringLiteral(COFFREL_RESTART_PROBE), {reportPath});
    }
    ASSERT_EQ(startError, 0) << ::strerror(startError);

    const std::map<std::string, std::string> report = awaitReport(reportPath);
    ASSERT_EQ(report.size(), 4u) << "no whole report from the new process";
    const pid_t child = static_cast<pid_t>(std::stol(report.at("pid")));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    EXPECT_EQ(report.at("session"), report.at("pid")) << "the new process leads no session";
    EXPECT_NE(std::stol(report.at("session")), static_cast<long>(::getsid(0)));
    const std::uint64_t visible = programSignals();
    ASSERT_NE(visible & (std::uint64_t{1} << (SIGHUP - 1)), 0u);
    EXPECT_EQ(std::stoull(report.at("ignored"), nullptr, 16) & visible, 0u)
        << "ignored signals: " << report.at("ignored");
    EXPECT_EQ(std::stoull(report.at("blocked"), nullptr, 16) & visible, 0u)
        << "blocked signals: " << report.at("blocked");
}

INSTANTIATE_TEST_SUITE_P(
    Switching, ServerSwitchRestart,
    testing::Values(SwitchingState{"UnderNohup", {SIGHUP}, {}},
                    SwitchingState{"AsABackgroundJob", {SIGINT, SIGQUIT}, {}},
                    SwitchingState{"OnAThreadThatBlocksSignals", {}, {SIGTERM, SIGUSR1}},
                    SwitchingState{"IgnoringAndBlocking", {SIGPIPE, SIGUSR2}, {SIGINT, SIGHUP}}),
    [](const testing::TestParamInfo<SwitchingState>& row) { return row.param.name; });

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
