// Crash capture: a child program (app_crash_child) starts reporting, fills the scope and
// crashes the way a test asks; the next start, in this process, sends what its handler wrote.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include "CrashTestSupport.h"
#include "app/crash/CrashHandler_p.h"
#include "app/crash/CrashReport_p.h"
#include "app/crash/Envelope_p.h"
#include "app/crash/SentryReporting.h"
#include "app/crash/SentryTesting.h"
#include "app/crash/Transport_p.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <algorithm>
#include <atomic>
#include <csignal>
#include <exception>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

// Spawns a helper program that crashes on request and checks, from this process, both the crash
// file it leaves and the event that a later start sends for it. Most cases follow one path: start
// the collector, run the child with runChild, read its file through crashFiles, call init(), then
// examine what the collector received. The file must be examined before init(), because a
// delivered report is deleted. Other cases write crash files by hand, or compare the process's
// signal handlers before and after a start. The fixture keeps the children's output, which
// TearDown searches for the DSN key.
extern char** environ;

namespace crash = coffrel::crash;
using coffrel::test::CrashReportTest;

namespace {

constexpr int kFlushMs = 15000;
// Upper limit for one child run. runChild polls for the end, so a child that crashes quickly costs
// little of it, and one that hangs is killed and reported as a failure.
constexpr int kChildTimeoutMs = 120000;
// The sanitizers leave the fatal signals to the program (in place of the suite's options).
constexpr char kChildAsanOptions[] =
    "ASAN_OPTIONS=handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:"
    "handle_abort=0:use_sigaltstack=0";
// The position in this array is also the index into Handlers::actions, so saving, comparing and
// restoring handlers must loop over it in the same order.
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// How one child run ended. The defaults describe a run without a result: runChild returns them
// when the spawn fails or the time runs out, so finished has to be checked before the other fields
// mean anything.
struct ChildEnd {
    bool finished = false;
    bool signaled = false;
    int signal = 0;
    // Stays -1 when a signal ended the child, just as signal stays 0 when it exited by itself. A
    // child killed by SIGSEGV gives signaled true, signal 11 and exitCode -1.
    int exitCode = -1;
    // Counted from just after the spawn to the poll that noticed the end, so it can be one sleep
    // of about 20 ms too long.
    qint64 milliseconds = 0;
    QByteArray output;
};

// Functions of the child program among an event's frames, innermost first.
struct ChildFrames {
    // False when the signal was raised outside the child's own code, as with abort(), where the
    // innermost frame lies in a library.
    bool innermostIsChild = false;
    // Frames in other images are left out, so two neighbours here need not be neighbours on the
    // stack.
    QStringList functions;
};

// A file that is missing or cannot be opened gives the same empty array as an empty file, so
// callers that care must test for existence themselves.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces a file that is already there. Empty content still creates the file and returns true,
// because 0 bytes written equals size 0; the "empty" case of the cut reports depends on that.
bool writeFile(const QString& path, const QByteArray& content) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// Drops the first two characters, the "0x", and reads the rest as hexadecimal: "0x1f" gives 31. A
// missing value or text that is no number gives 0.
quint64 hexAddress(const QJsonValue& value) {
    return value.toString().mid(2).toULongLong(nullptr, 16);
}

// The function of a frame as the source names it: an optimised build may run a clone of it, which
// addr2line names with the compiler's suffix ("main.cold", "f(int) [clone .isra.0]").
QString withoutCloneSuffix(QString function) {
    // Two alternatives, one for each style of suffix, both anchored at the end and repeatable:
    // "main.constprop.0.cold" becomes "main" in one go. An ending that is not in the list stays,
    // so an ordinary name with a point in it is not shortened.
    static const QRegularExpression suffix(
        QStringLiteral(R"((?: \[clone \.[^\]]+\])+$)") + '|' +
        QStringLiteral(R"((?:\.(?:cold|isra|constprop|part|lto_priv|clone)(?:\.[0-9]+)?)+$)"));
    return function.remove(suffix);
}

// The index of the first frame in `name` or one of its clones; -1 when there is none.
qsizetype indexOfFunction(const QStringList& functions, const QString& name) {
    // The whole name has to match once the suffix is gone, so "main" does not match "mainLoop".
    // With the list ordered innermost first, the lowest index is the call nearest the crash.
    for (qsizetype i = 0; i < functions.size(); ++i) {
        if (withoutCloneSuffix(functions[i]) == name) {
            return i;
        }
    }
    return -1;
}

// The frames run from the oldest call to the innermost, so the crashing one is last. A step
// missing on the way yields an undefined JSON value and in the end an empty array, which lets
// tests check the size without testing each level.
QJsonArray framesOf(const QJsonObject& event) {
    return event["exception"]["values"][0]["stacktrace"]["frames"].toArray();
}

QJsonArray imagesOf(const QJsonObject& event) {
    return event["debug_meta"]["images"].toArray();
}

// Adds to the inherited collector and reporting helpers a way to run the crashing program, find
// its crash files and turn frame addresses back into function names.
class CrashCaptureTest : public CrashReportTest {
protected:
    // Runs after each case, before the base class's own teardown, so it sees the crash folder as
    // the test left it, including reports that were not delivered.
    void TearDown() override {
        // The DSN's key is in no crash file and in no line the children wrote.
        for (const QByteArray& output : childOutputs_) {
            EXPECT_FALSE(output.contains(key_.toLatin1())) << output.toStdString();
        }
        // Takes files of every name, not just *.crash, so a temporary or renamed file would be
        // searched as well. A folder that does not exist lists nothing and the loop is skipped.
        for (const QString& name : QDir(crashDir()).entryList(QDir::Files)) {
            EXPECT_FALSE(readAll(QDir(crashDir()).filePath(name)).contains(key_.toLatin1()));
        }
        CrashReportTest::TearDown();
    }

    QString crashDir() const { return sentryDir() + "/db/crashes"; }

    // Crash files of the children (this process's own, while started, left out).
    QStringList crashFiles() const {
        // While reporting runs here, this process has a crash file of its own in the same folder,
        // and counting it would upset the tests' sizes. With no file installed the name is empty
        // and equals no entry.
        const QString own = QFileInfo(crash::detail::installedCrashFile()).fileName();
        QStringList out;
        for (const QString& name : QDir(crashDir()).entryList({"*.crash"}, QDir::Files)) {
            if (name != own) {
                out << QDir(crashDir()).filePath(name);
            }
        }
        return out;
    }

    // The file name carries the event id after the first dash and before the first point:
    // "1700000000000-ab12.crash" gives "ab12". The folder is removed first, so a dash in its path
    // does no harm.
    static QString eventIdOf(const QString& crashFile) {
        return QFileInfo(crashFile).fileName().section('-', 1).section('.', 0, 0);
    }

    // Runs the child to its end and blocks until then. The child gets the DSN, the database folder
    // and the kind of crash as arguments, and its output goes to a numbered log: child-0.log for
    // the first run, child-1.log for the second.
    ChildEnd runChild(const QString& kind) {
        ChildEnd end;
        const QByteArray outPath =
            dir_->filePath(QStringLiteral("child-%1.log").arg(childOutputs_.size())).toUtf8();
        std::vector<std::string> args = {COFFREL_CRASH_CHILD, dsn().toStdString(),
                                         sentryDir().toStdString(), kind.toStdString()};
        std::vector<std::string> env;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            // rfind at position 0 is a prefix test. The inherited entry has to go and not merely
            // be followed by ours: with two entries of one name, which of them the child reads is
            // not defined.
            if (std::string(*entry).rfind("ASAN_OPTIONS=", 0) != 0) {
                env.emplace_back(*entry);
            }
        }
        env.emplace_back(kChildAsanOptions);
        // argv and envp hold bare pointers into the strings of args and env. Both vectors must be
        // complete before the pointers are taken, since adding an entry later could move the
        // strings and leave the pointers dangling. The spawn call needs both lists to end in a
        // null pointer.
        std::vector<char*> argv;
        for (std::string& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& entry : env) {
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The order counts: descriptor 1 is opened on the log first and then copied to 2. The
        // other way round, the child's error output would go to this process's standard output and
        // miss the key check in TearDown.
        posix_spawn_file_actions_addopen(&actions, 1, outPath.constData(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        pid_t pid = 0;
        // posix_spawn returns the error number itself, with 0 for success, and takes argv[0] as a
        // path without searching PATH.
        const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            ADD_FAILURE() << "posix_spawn: " << spawned;
            return end;
        }
        // QProcess would only say that it crashed: waitpid tells the signal.
        int status = 0;
        QElapsedTimer timer;
        timer.start();
        // With WNOHANG, waitpid returns 0 as long as the child runs, so the loop can watch the
        // clock between polls instead of blocking on a child that hangs.
        while (::waitpid(pid, &status, WNOHANG) == 0) {
            // Past the limit the child is killed and then reaped by a blocking waitpid, so no
            // zombie stays behind. The caller gets finished still false.
            if (timer.elapsed() > kChildTimeoutMs) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                ADD_FAILURE() << "the child did not end: " << kind.toStdString();
                return end;
            }
            QThread::msleep(20);
        }
        end.finished = true;
        end.milliseconds = timer.elapsed();
        // WTERMSIG and WEXITSTATUS have a meaning only after their matching test, hence the
        // fallback values. A child whose handler swallowed the crash and exited would show here as
        // signaled false with an exit code.
        end.signaled = WIFSIGNALED(status);
        end.signal = end.signaled ? WTERMSIG(status) : 0;
        end.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        end.output = readAll(QString::fromUtf8(outPath));
        childOutputs_ << end.output;
        return end;
    }

    // addr2line, with the load address from the event's image list, for each frame in the
    // child program. The crashing frame is an exact address; the others are return
    // addresses, looked up one byte back (a call to a noreturn function may end a function).
    static ChildFrames childFrames(const QJsonObject& event) {
        ChildFrames out;
        // The image list is compared by whole path, so symbolic links are resolved first; a linked
        // build folder would otherwise match no image.
        const QString child = QFileInfo(COFFREL_CRASH_CHILD).canonicalFilePath();
        quint64 base = 0;
        quint64 size = 0;
        for (const QJsonValue& image : event["debug_meta"]["images"].toArray()) {
            if (image["code_file"].toString() == child) {
                base = hexAddress(image["image_addr"]);
                size = static_cast<quint64>(image["image_size"].toDouble());
            }
        }
        // Without the image there is no load address, and the range test below would reject each
        // frame. Failing here names the cause instead of leaving an empty function list to puzzle
        // over.
        if (size == 0) {
            ADD_FAILURE() << "the child program is not among the images";
            return out;
        }
        const QJsonArray frames = framesOf(event);
        QStringList offsets;
        // Walks backwards because the event lists the oldest call first, while ChildFrames
        // promises the innermost first.
        for (qsizetype i = frames.size() - 1; i >= 0; --i) {
            const quint64 address = hexAddress(frames[i]["instruction_addr"]);
            const bool inChild = address >= base && address < base + size;
            if (i == frames.size() - 1) {
                out.innermostIsChild = inChild;
            }
            if (inChild) {
                // With base 0x400000, a return address 0x401234 becomes offset 0x1233, inside the
                // call instruction. The same address in the innermost frame stays 0x1234, as it is
                // the crashing instruction itself.
                const quint64 exact = i == frames.size() - 1 ? 0 : 1;
                offsets << QStringLiteral("0x%1").arg(address - base - exact, 0, 16);
            }
        }
        QProcess addr2line;
        // -f prints the function name before the source position and -C demangles it. The offsets
        // count from the load address, which suits a position-independent executable.
        addr2line.start("addr2line", QStringList{"-f", "-C", "-e", child} + offsets);
        if (!addr2line.waitForFinished(60000)) {
            ADD_FAILURE() << "addr2line did not finish";
            return out;
        }
        const QStringList lines =
            QString::fromUtf8(addr2line.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        for (qsizetype i = 0; i + 1 < lines.size(); i += 2) {
            out.functions << lines[i];  // function, then file:line
        }
        return out;
    }

    // Output of the children that ended within the time limit. Its size also numbers the next
    // child's log, so entries must not be removed during a test.
    QByteArrayList childOutputs_;
};

// A breadcrumb without a message still adds an empty string, so the list's size is the number of
// breadcrumbs. An event without breadcrumbs gives an empty list.
QStringList breadcrumbMessages(const QJsonObject& event) {
    QStringList out;
    for (const QJsonValue& b : event["breadcrumbs"]["values"].toArray()) {
        out << b["message"].toString();
    }
    return out;
}

// One way to crash: the word passed to the child and what its end and its event must then show.
// valuePrefix is only the start of the exception text, since in some rows the fault address behind
// it differs from run to run.
struct CrashKind {
    const char* kind;
    int signal;
    const char* type;
    const char* valuePrefix;
    std::vector<const char*> functions;  // the child's frames, innermost first
    bool crashesInChild;                 // the crashing frame itself is in the child program
    bool reachesMain;                    // the stack goes down to main (not when it overflowed)
};

// GoogleTest finds this overload by its argument and uses it in messages. Without it the row would
// be printed as raw bytes, pointers included.
void PrintTo(const CrashKind& row, std::ostream* out) {
    *out << row.kind;
}

class CrashKinds : public CrashCaptureTest, public ::testing::WithParamInterface<CrashKind> {};

// Follows one crash from the child's end to the delivered event. The crash file's mode, content
// and name are taken before init(), since the last check expects it to be gone; its path is kept
// to compare the event id and to test that removal.
TEST_P(CrashKinds, EndTheRunByTheirSignalAndTheNextStartSendsOneFatalEvent) {
    const CrashKind& row = GetParam();
    ASSERT_TRUE(startCollector());
    // This time and childEnded enclose the crash. A timestamp taken when the report is read would
    // lie after childEnded and fail the upper bound; the lower bound gives way by one millisecond.
    const QDateTime startedAt = QDateTime::currentDateTimeUtc();
    const ChildEnd end = runChild(row.kind);
    const QDateTime childEnded = QDateTime::currentDateTimeUtc();
    ASSERT_TRUE(end.finished);
    EXPECT_TRUE(end.signaled) << "exit " << end.exitCode << "\n" << end.output.toStdString();
    EXPECT_EQ(end.signal, row.signal) << end.output.toStdString();
    EXPECT_EQ(events().size(), 0) << "the crash itself sends no event";

    const QStringList files = crashFiles();
    ASSERT_EQ(files.size(), 1);
    const QString file = files.front();
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &info), 0);
    // The mask removes the file type and leaves the permission bits: a mode of 0100600 gives 0600.
    // The report holds the user's name and e-mail address, so only the owner may read it, and the
    // folder is checked for 0700 likewise.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(crashDir()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    const QByteArray report = readAll(file);
    EXPECT_TRUE(report.startsWith("coffrel-crash 1\nsignal ")) << report.left(200).toStdString();
    // The closing line shows that the handler got through the entire report. A report cut short
    // lacks it.
    EXPECT_TRUE(report.endsWith("\nend\n"));
    EXPECT_FALSE(report.contains(key_.toLatin1()));

    init();  // the next start with the same database folder
    ASSERT_TRUE(waitForEvents(1));
    ASSERT_TRUE(flushSentry(kFlushMs));
    const QJsonObject event = onlyEvent();
    // The id comes from the file name, so a report sent again by a later start carries the same
    // id.
    EXPECT_EQ(event["event_id"].toString(), eventIdOf(file));
    EXPECT_EQ(event["level"].toString(), "fatal");
    EXPECT_EQ(event["platform"].toString(), "native");
    // The time of the crash, not of this start.
    const QDateTime crashed =
        QDateTime::fromString(event["timestamp"].toString(), Qt::ISODateWithMs);
    EXPECT_TRUE(crashed.isValid()) << event["timestamp"].toString().toStdString();
    EXPECT_GE(crashed, startedAt.addMSecs(-1));
    EXPECT_LE(crashed, childEnded);
    const QJsonObject exception = event["exception"]["values"][0].toObject();
    EXPECT_EQ(exception["type"].toString(), row.type);
    EXPECT_TRUE(exception["value"].toString().startsWith(row.valuePrefix))
        << exception["value"].toString().toStdString();
    EXPECT_TRUE(exception["value"].toString().contains(", fault address 0x"));
    EXPECT_EQ(exception["mechanism"].toObject(),
              (QJsonObject{{"type", "signalhandler"}, {"handled", false}}));

    // The scope as the crashed run left it.
    EXPECT_EQ(event["user"].toObject(),
              (QJsonObject{
                  {"id", "u-crash"}, {"username", "carol"}, {"email", "carol@example.invalid"}}));
    EXPECT_EQ(event["tags"]["language"].toString(), "de_DE");
    // The kind went to the child on its command line, so this match ties the event to the scope of
    // the crashed run.
    EXPECT_EQ(event["tags"]["crash_kind"].toString(), row.kind);
    EXPECT_EQ(event["release"].toString(), "coffrel-client@1.1.4");
    EXPECT_TRUE(event["contexts"].toObject().contains("device"));
    const QStringList crumbs = breadcrumbMessages(event);
    // Steps 5 to 104 make 100 entries, so the list ends with the newest one, at index 99. The size
    // is an ASSERT because front() and back() need a list that is not empty.
    ASSERT_EQ(crumbs.size(), 100);
    EXPECT_EQ(crumbs.front(), "step 5");
    EXPECT_EQ(crumbs.back(), "step 104");
    EXPECT_EQ(event["breadcrumbs"]["values"][99]["data"]["i"].toInt(), 104);

    const ChildFrames frames = childFrames(event);
    EXPECT_EQ(frames.innermostIsChild, row.crashesInChild);
    // Has to stop the test when too few frames were resolved, because the loop below indexes the
    // list by the row's size.
    ASSERT_GE(frames.functions.size(), qsizetype(row.functions.size()))
        << frames.functions.join(" < ").toStdString();
    // The expected functions must head the list in this order. In the "throw" row, onTerminate is
    // at 0 and crashByThrow at 1, although library frames lie between them on the stack, as
    // childFrames dropped those. contains() allows for parameter lists and clone suffixes.
    for (std::size_t i = 0; i < row.functions.size(); ++i) {
        EXPECT_TRUE(frames.functions[qsizetype(i)].contains(row.functions[i]))
            << frames.functions.join(" < ").toStdString();
    }
    // For "throw", with two functions, main must be at index 2 or higher. An absent main gives -1
    // and fails too, which needs the cast: the comparison has to stay signed. After an overflow
    // the captured frames are expected to show just the recursing function.
    if (row.reachesMain) {
        // Oldest first: main lies beyond the crash functions, towards the start.
        EXPECT_GT(indexOfFunction(frames.functions, "main"), qsizetype(row.functions.size()) - 1)
            << frames.functions.join(" < ").toStdString();
    } else {
        for (const QString& function : frames.functions) {
            EXPECT_TRUE(function.contains(row.functions.front())) << function.toStdString();
        }
    }

    EXPECT_FALSE(QFile::exists(file)) << "the crash file goes once the collector has the event";
}

// The fields are in the order of CrashKind. The two SIGABRT rows have crashesInChild false because
// the signal is raised inside the C library, so the child's first function is a caller and not the
// crashing frame.
INSTANTIATE_TEST_SUITE_P(
    Rows, CrashKinds,
    ::testing::Values(
        CrashKind{"null-write",
                  SIGSEGV,
                  "SIGSEGV",
                  "code 1, fault address 0x0",
                  {"crashByNullWrite"},
                  true,
                  true},
        CrashKind{"abort",
                  SIGABRT,
                  "SIGABRT",
                  "code -6, fault address 0x0",
                  {"crashByAbort"},
                  false,
                  true},
        // The uncaught exception: the terminate handler, then SIGABRT.
        CrashKind{"throw",
                  SIGABRT,
                  "SIGABRT",
                  "code -6, fault address 0x0",
                  {"onTerminate", "crashByThrow"},
                  false,
                  true},
        // Only the alternate stack leaves room to report it.
        CrashKind{"overflow", SIGSEGV, "SIGSEGV", "code ", {"crashByOverflow"}, true, false},
        CrashKind{"divide", SIGFPE, "SIGFPE", "code 1,", {"crashByDivision"}, true, true},
        CrashKind{"illegal", SIGILL, "SIGILL", "code ", {"crashByIllegalInstruction"}, true, true},
        CrashKind{"bus", SIGBUS, "SIGBUS", "code 2,", {"crashByBusError"}, true, true}),
    [](const auto& row) {
        // GoogleTest accepts only letters, digits and underscores in these names, so "null-write"
        // becomes "null_write".
        std::string name = row.param.kind;
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

TEST_F(CrashCaptureTest, TwoCrashedRunsGiveTwoEventsInTheirOrder) {
    ASSERT_TRUE(startCollector());
    EXPECT_EQ(runChild("null-write").signal, SIGSEGV);
    QThread::msleep(5);  // distinct milliseconds in the file names
    EXPECT_EQ(runChild("abort").signal, SIGABRT);
    const QStringList files = crashFiles();
    ASSERT_EQ(files.size(), 2);

    init();
    ASSERT_TRUE(waitForEvents(2));
    ASSERT_TRUE(flushSentry(kFlushMs));
    const QJsonArray all = events();
    ASSERT_EQ(all.size(), 2);
    // The type and the tag are both checked, so a mix-up in which one event got the other crash's
    // scope would show even if the order were right.
    EXPECT_EQ(all[0]["exception"]["values"][0]["type"].toString(), "SIGSEGV");
    EXPECT_EQ(all[1]["exception"]["values"][0]["type"].toString(), "SIGABRT");
    EXPECT_EQ(all[0]["tags"]["crash_kind"].toString(), "null-write");
    EXPECT_EQ(all[1]["tags"]["crash_kind"].toString(), "abort");
    EXPECT_TRUE(crashFiles().isEmpty());
}

// Takes one real report and puts shortened copies beside it, each under a new id, so a single
// start has to deal with complete, cut and useless files together.
TEST_F(CrashCaptureTest, CutAndEmptyCrashFilesGiveWhatCanBeReadOrAreDroppedWithAWarning) {
    ASSERT_TRUE(startCollector());
    ASSERT_EQ(runChild("null-write").signal, SIGSEGV);
    ASSERT_EQ(crashFiles().size(), 1);
    const QByteArray full = readAll(crashFiles().front());
    // The searches begin with a newline so that they match at the start of a line; the index is
    // that of the newline. The checks below fix the order maps, scope, frames, on which the cuts
    // rely, and also catch a -1 for a section that was not found.
    const qsizetype maps = full.indexOf("\nmaps\n");
    const qsizetype scope = full.indexOf("\nscope ");
    const qsizetype frame = full.indexOf("\nframe ");
    ASSERT_GT(maps, 0);
    ASSERT_GT(scope, maps);
    ASSERT_GT(frame, scope);

    struct Cut {
        const char* name;
        QByteArray content;
        bool sent;
    };
    // In the maps, just after the child program's own lines.
    const QByteArray child = QFileInfo(COFFREL_CRASH_CHILD).canonicalFilePath().toUtf8();
    // Searches backwards from the scope, so it finds the last mapping of the child. Cutting before
    // that line could lose part of the image that childFrames needs.
    const qsizetype childInMaps = full.lastIndexOf(child, scope);
    ASSERT_GT(childInMaps, maps);
    // The numbers leave a broken piece behind. In the maps, 20 keeps the newline and 19 characters
    // of the next line; in the frames, 12 keeps "\nframe " and 5 characters of the address; before
    // the signal, 4 keeps "\nsig".
    const std::vector<Cut> cuts = {
        {"in_maps", full.left(full.indexOf('\n', childInMaps) + 20), true},
        {"in_scope", full.left(scope + 200), true},
        {"in_frames", full.left(frame + 12), true},
        {"before_signal", full.left(full.indexOf("\nsignal") + 4), false},
        {"empty", QByteArray(), false},
        {"not_a_report", QByteArray("signal 11\n"), false},
    };
    std::map<QString, const Cut*> byId;
    // Counts up so that each file gets its own time in its name, the first 1700000000000 and the
    // next one more.
    qint64 ms = 1700000000000;
    for (const Cut& cut : cuts) {
        const QByteArray id = crash::detail::newEventId();
        const QString path = QDir(crashDir()).filePath(crash::detail::crashFileName(ms++, id));
        ASSERT_TRUE(writeFile(path, cut.content));
        byId[QString::fromLatin1(id)] = &cut;
    }

    init();
    ASSERT_TRUE(waitForEvents(4));  // the original and the three cut ones that hold a signal
    ASSERT_TRUE(flushSentry(kFlushMs));
    const QJsonArray all = events();
    ASSERT_EQ(all.size(), 4);
    std::map<QString, QJsonObject> sent;
    for (const QJsonValue& event : all) {
        const QString id = event["event_id"].toString();
        // An id that is not in byId belongs to the child's own file, which was left in the folder
        // untouched. The lookup comes after count(), so it adds no empty entry to the map.
        sent[byId.count(id) != 0 ? byId[id]->name : "original"] = event.toObject();
    }
    for (const Cut& cut : cuts) {
        EXPECT_EQ(sent.count(cut.name), cut.sent ? 1u : 0u) << cut.name;
    }
    for (const auto& [name, event] : sent) {
        const std::string what = name.toStdString();
        EXPECT_EQ(event["exception"]["values"][0]["type"].toString(), "SIGSEGV") << what;
        EXPECT_EQ(event["exception"]["values"][0]["value"].toString(), "code 1, fault address 0x0")
            << what;
        EXPECT_EQ(event["level"].toString(), "fatal") << what;
        // Whatever was cut, the crashing instruction is known and names the function.
        const QStringList functions = childFrames(event).functions;
        ASSERT_FALSE(functions.isEmpty()) << what;
        EXPECT_TRUE(functions.front().contains("crashByNullWrite")) << what;
    }
    const QJsonObject original = sent["original"];
    const QJsonObject inMaps = sent["in_maps"];
    const QJsonObject inScope = sent["in_scope"];
    const QJsonObject inFrames = sent["in_frames"];
    // Cut in the maps: the maps read so far, no scope, only the crashing frame.
    EXPECT_FALSE(inMaps.contains("user"));
    EXPECT_FALSE(inMaps.contains("breadcrumbs"));
    // The frame lines are lost with the rest, so this one frame has to come from the lines above
    // the maps.
    EXPECT_EQ(framesOf(inMaps).size(), 1);
    EXPECT_LT(imagesOf(inMaps).size(), imagesOf(original).size());
    // Cut in the scope: every image, still no scope.
    EXPECT_FALSE(inScope.contains("user"));
    EXPECT_EQ(imagesOf(inScope), imagesOf(original));
    // Cut in the frames: the scope is there.
    EXPECT_EQ(inFrames["user"]["id"].toString(), "u-crash");
    EXPECT_EQ(breadcrumbMessages(inFrames).size(), 100);
    EXPECT_GT(framesOf(original).size(), 2);

    // The three messages account for the six written files: in_maps, in_scope and in_frames are
    // cut short, "empty" is empty, and before_signal and not_a_report are unreadable. The dropped
    // ones are deleted as well, or each start would meet them again.
    EXPECT_EQ(logs_->count("[Config] Sentry crash report cut short, sent as far as it goes:"), 3);
    EXPECT_EQ(logs_->count("[Config] Sentry crash report empty, dropped:"), 1);
    EXPECT_EQ(logs_->count("[Config] Sentry crash report unreadable, dropped:"), 2);
    EXPECT_TRUE(crashFiles().isEmpty()) << crashFiles().join(' ').toStdString();
    EXPECT_TRUE(crash::isStarted());
}

// Scope lines that a damaged crash file may carry: blanks around or inside the braces, and
// text that only a lenient reader takes for JSON. Each crash still gives one event, which the
// collector takes and Debian's Sentry envelope reader reads alike; a scope that is no JSON
// object of its own is left out, one with blanks around it is kept.
TEST_F(CrashCaptureTest, DamagedScopeLinesStillGiveEventsTheCollectorTakes) {
    struct ScopeForm {
        const char* name;
        QByteArray line;
        const char* userId;  // the event's user, "" for none
    };
    // An empty userId has two reasons. The first two forms are objects without a user; the last
    // two name one, but a raw control character and the number "1." are not valid JSON, so the
    // whole scope is left out.
    const std::vector<ScopeForm> forms = {
        {"two_blanks_before_the_braces", "scope  {}", ""},
        {"blank_inside_the_braces", "scope { }", ""},
        {"trailing_blank",
         R"(scope {"release":"coffrel-client@1.1.4","user":{"id":"u-trailing"}} )", "u-trailing"},
        {"blanks_around_members", "scope \t { \"user\" : {\"id\":\"u-around\"} }  ", "u-around"},
        {"control_character_in_a_string", "scope {\"user\":{\"id\":\"u-\x01\"}}", ""},
        {"number_ending_in_a_point", R"(scope {"user":{"id":"u-point","n":1.}})", ""},
    };
    ASSERT_TRUE(startCollector());
    // No child has run in this test, so the folder is made here.
    ASSERT_TRUE(QDir().mkpath(crashDir()));
    std::map<QString, const ScopeForm*> byId;
    qint64 ms = 1700000000000;
    for (const ScopeForm& form : forms) {
        const QByteArray id = crash::detail::newEventId();
        // A complete report in which only the scope line varies. The one mapping, 1000-2000,
        // covers the address 0x1234, so the frame lies in a known image. The time is written
        // before ms++ below, which keeps it equal to the one in the file name.
        const QByteArray content =
            "coffrel-crash 1\nsignal 11\ncode 1\naddress 0x0\npc 0x1234\ntime " +
            QByteArray::number(ms) + "\nmaps\n1000-2000 r-xp 00000000 fd:01 1 /bin/x\n\n" +
            form.line + "\nframe 0x1234\nend\n";
        ASSERT_TRUE(
            writeFile(QDir(crashDir()).filePath(crash::detail::crashFileName(ms++, id)), content));
        byId[QString::fromLatin1(id)] = &form;
    }

    init();
    ASSERT_TRUE(waitForEvents(static_cast<int>(forms.size())));
    ASSERT_TRUE(flushSentry(kFlushMs));
    for (const QJsonValue& entry : collector_->requests()) {
        EXPECT_NE(entry["kind"].toString(), "rejected") << entry["reason"].toString().toStdString();
    }
    for (const QJsonValue& envelope : envelopes()) {
        EXPECT_TRUE(envelope["sdk_agrees"].toBool())
            << envelope["sdk_error"].toString().toStdString();
    }
    std::set<std::string> seen;
    for (const QJsonValue& value : events()) {
        const QJsonObject event = value.toObject();
        const auto form = byId.find(event["event_id"].toString());
        ASSERT_NE(form, byId.end());
        const std::string name = form->second->name;
        seen.insert(name);
        EXPECT_EQ(event["level"].toString(), "fatal") << name;
        EXPECT_EQ(event["exception"]["values"][0]["type"].toString(), "SIGSEGV") << name;
        if (*form->second->userId) {
            EXPECT_EQ(event["user"]["id"].toString(), form->second->userId) << name;
        } else {
            EXPECT_FALSE(event.contains("user")) << name;
        }
    }
    // A set counts an event that came twice only once, so equal sizes mean that each form got
    // through.
    EXPECT_EQ(seen.size(), forms.size());
    EXPECT_TRUE(crashFiles().isEmpty()) << crashFiles().join(' ').toStdString();
}

TEST_F(CrashCaptureTest, SecondFaultInsideTheHandlerEndsTheRunWithTheDefaultAction) {
    ASSERT_TRUE(startCollector());
    const ChildEnd end = runChild("handler-fault");  // abort, then a fault in the handler
    ASSERT_TRUE(end.finished);
    EXPECT_TRUE(end.signaled);
    EXPECT_EQ(end.signal, SIGSEGV) << "the second fault's default action, not the first signal";
    ASSERT_EQ(crashFiles().size(), 1);

    init();
    ASSERT_TRUE(waitForEvents(1));
    ASSERT_TRUE(flushSentry(kFlushMs));
    const QJsonObject event = onlyEvent();
    // The run ended by SIGSEGV but the event names SIGABRT: the lines for the first signal were
    // already in the file when the second fault struck.
    EXPECT_EQ(event["exception"]["values"][0]["type"].toString(), "SIGABRT");
    EXPECT_EQ(framesOf(event).size(), 1);  // the interrupted instruction only
    EXPECT_FALSE(event.contains("user"));
    EXPECT_EQ(logs_->count("[Config] Sentry crash report cut short"), 1);
    EXPECT_TRUE(crashFiles().isEmpty());
}

// Crashes while other threads are changing the scope. The closing line and the full set of
// breadcrumbs show that the handler wrote a consistent state and did not stop halfway.
TEST_F(CrashCaptureTest, CrashWhileOtherThreadsAddBreadcrumbsWritesAWholeScope) {
    ASSERT_TRUE(startCollector());
    const ChildEnd end = runChild("busy-null-write");
    EXPECT_EQ(end.signal, SIGSEGV) << "exit " << end.exitCode << "\n" << end.output.toStdString();
    ASSERT_EQ(crashFiles().size(), 1);
    EXPECT_TRUE(readAll(crashFiles().front()).endsWith("\nend\n"));

    init();
    ASSERT_TRUE(waitForEvents(1));
    ASSERT_TRUE(flushSentry(kFlushMs));
    const QJsonObject event = onlyEvent();
    EXPECT_EQ(event["user"]["id"].toString(), "u-crash");
    const QJsonArray crumbs = event["breadcrumbs"]["values"].toArray();
    EXPECT_EQ(crumbs.size(), 100);
    // Each thread's breadcrumbs keep their order.
    std::map<QString, int> lastOf;
    for (const QJsonValue& crumb : crumbs) {
        const QStringList parts = crumb["message"].toString().split(':');
        if (crumb["category"].toString() != "busy" || parts.size() != 2) {
            continue;
        }
        const int n = parts[1].toInt();
        if (lastOf.count(parts[0]) != 0) {
            EXPECT_GT(n, lastOf[parts[0]]) << crumb["message"].toString().toStdString();
        }
        lastOf[parts[0]] = n;
    }
    // Without this, a run in which no busy breadcrumb was recorded would pass with nothing
    // compared.
    EXPECT_FALSE(lastOf.empty());
}

TEST_F(CrashCaptureTest, UndeliveredCrashReportStaysForTheStartAfter) {
    ASSERT_TRUE(startCollector());
    ASSERT_EQ(runChild("null-write").signal, SIGSEGV);
    ASSERT_EQ(crashFiles().size(), 1);
    const QString file = crashFiles().front();
    // Must come before init(), so that the first start finds the report but nobody to take it.
    stopCollector();

    init();  // the collector is down
    EXPECT_TRUE(crash::isStarted());
    EXPECT_FALSE(flushSentry(kFlushMs));
    closeSentry();
    EXPECT_TRUE(QFile::exists(file));
    EXPECT_TRUE(outboxFiles().isEmpty()) << "the crash file is the only copy";

    crash::testing::reset();
    ASSERT_TRUE(startCollector());
    init();
    ASSERT_TRUE(waitForEvents(1));
    ASSERT_TRUE(flushSentry(kFlushMs));
    EXPECT_EQ(onlyEvent()["event_id"].toString(), eventIdOf(file));  // the same event again
    EXPECT_EQ(onlyEvent()["exception"]["values"][0]["type"].toString(), "SIGSEGV");
    EXPECT_FALSE(QFile::exists(file));
}

// A snapshot of the crash-related state that a start changes: the action for each of
// kFatalSignals, by index, the terminate handler and the alternate stack.
struct Handlers {
    struct sigaction actions[std::size(kFatalSignals)];
    std::terminate_handler terminate;
    stack_t altStack;
};

// Changes nothing: a null new action or stack makes both calls report the current one. The
// alternate stack belongs to the calling thread, so snapshots to be compared must be taken on the
// same thread.
Handlers currentHandlers() {
    Handlers h{};
    for (std::size_t i = 0; i < std::size(kFatalSignals); ++i) {
        sigaction(kFatalSignals[i], nullptr, &h.actions[i]);
    }
    h.terminate = std::get_terminate();
    sigaltstack(nullptr, &h.altStack);
    return h;
}

TEST_F(CrashCaptureTest, UncreatableCrashFileLeavesReportingOffAndInstallsNothing) {
    ASSERT_TRUE(startCollector());
    // Something is waiting to be sent: a start would send it.
    ASSERT_TRUE(QDir().mkpath(outboxDir()));
    const QByteArray id = crash::detail::newEventId();
    ASSERT_TRUE(crash::detail::Transport::writeOutbox(
        outboxDir(), {id, crash::detail::envelopeItem("event", "{\"level\":\"error\"}"), {}}));
    // A plain file in the folder's place makes it impossible to create the crash file, whatever
    // rights the test runs with.
    ASSERT_TRUE(writeFile(crashDir(), "a file where the crash folder should be"));
    const Handlers before = currentHandlers();

    init();
    EXPECT_FALSE(crash::isStarted());
    EXPECT_EQ(logs_->count(QStringLiteral(
                               "[Config] Sentry crashpad_handler not found at: \"%1/db\" - Sentry "
                               "crash reporting disabled")
                               .arg(sentryDir())),
              1);
    const Handlers after = currentHandlers();
    for (std::size_t i = 0; i < std::size(kFatalSignals); ++i) {
        // sa_sigaction and sa_handler share storage on Linux, so comparing one covers handlers of
        // either form.
        EXPECT_EQ(after.actions[i].sa_sigaction, before.actions[i].sa_sigaction);
        EXPECT_EQ(after.actions[i].sa_flags, before.actions[i].sa_flags);
    }
    EXPECT_EQ(after.terminate, before.terminate);
    EXPECT_EQ(after.altStack.ss_sp, before.altStack.ss_sp);
    EXPECT_EQ(after.altStack.ss_flags, before.altStack.ss_flags);

    addSentryBreadcrumb("a", "error", "b");
    captureCriticalEvent("test.no_crash_file", "x");
    closeSentry();
    // Nothing signals that no request came, so the test waits half a second for a stray one. The
    // outbox must then still hold just the envelope written above: neither sent nor joined by the
    // new event.
    QThread::msleep(500);
    EXPECT_EQ(collector_->requests().size(), 0);
    EXPECT_EQ(outboxFiles().size(), 1);
}

// Counts by signal number. The entries are atomic because a signal handler changes them while the
// test reads them.
std::atomic<int> recorded[NSIG];

// Returns normally, so the test goes on after raise() instead of ending as it would under the
// default action.
void recordSignal(int signal) {
    recorded[signal].fetch_add(1);
}

// Serves as a recognisable address to compare with the installed terminate handler. A terminate
// handler must not return, hence the abort.
[[noreturn]] void recordingTerminate() {
    std::abort();
}

TEST_F(CrashCaptureTest, CloseRestoresTheHandlersThatWereThereBefore) {
    // A recording handler for each signal, a terminate handler and an alternate stack of
    // this test, in place of the process's own (put back at the end).
    Handlers original{};
    struct sigaction recorder {};
    recorder.sa_handler = &recordSignal;
    sigemptyset(&recorder.sa_mask);
    for (std::size_t i = 0; i < std::size(kFatalSignals); ++i) {
        // Reset before the handler is installed, so a repeated run of the test in one process
        // starts from 0 again.
        recorded[kFatalSignals[i]] = 0;
        ASSERT_EQ(sigaction(kFatalSignals[i], &recorder, &original.actions[i]), 0);
    }
    original.terminate = std::set_terminate(&recordingTerminate);
    // Must outlive its registration as the alternate stack; the last line of the test puts the
    // original back before this memory is freed.
    std::vector<char> ownStackMemory(64 * 1024);
    stack_t ownStack{};
    ownStack.ss_sp = ownStackMemory.data();
    ownStack.ss_size = ownStackMemory.size();
    ASSERT_EQ(sigaltstack(&ownStack, &original.altStack), 0);

    ASSERT_TRUE(startCollector());
    init();
    init();  // a second start replaces the first: the handlers it keeps are still the test's
    ASSERT_TRUE(crash::isStarted());
    const Handlers during = currentHandlers();
    for (std::size_t i = 0; i < std::size(kFatalSignals); ++i) {
        EXPECT_NE(during.actions[i].sa_handler, &recordSignal);
        // SA_SIGINFO gives the handler the fault's details, and SA_ONSTACK runs it on the
        // alternate stack, without which an overflowed stack could not be reported. The mask lets
        // further flags be set.
        EXPECT_EQ(during.actions[i].sa_flags & (SA_SIGINFO | SA_ONSTACK), SA_SIGINFO | SA_ONSTACK);
    }
    EXPECT_NE(during.terminate, &recordingTerminate);
    EXPECT_NE(during.altStack.ss_sp, ownStack.ss_sp);
    EXPECT_GE(during.altStack.ss_size, 64u * 1024u);
    const QString file = crash::detail::installedCrashFile();
    ASSERT_FALSE(file.isEmpty());
    // The file is created at the start and not at the crash, so it is there, still empty, while
    // the program runs normally.
    EXPECT_EQ(QFileInfo(file).size(), 0);
    EXPECT_EQ(QDir(crashDir()).entryList(QDir::Files).size(), 1) << "one crash file per run";
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    closeSentry();
    EXPECT_FALSE(QFile::exists(file)) << "an empty crash file goes at close";
    const Handlers after = currentHandlers();
    EXPECT_EQ(after.terminate, &recordingTerminate);
    EXPECT_EQ(after.altStack.ss_sp, ownStack.ss_sp);
    // raise() returns only after the handler has run in this thread, so the count is already
    // exact. Had closing left another handler or the default action in place, the count would stay
    // 0 or the process would end here.
    for (const int signal : kFatalSignals) {
        raise(signal);
        EXPECT_EQ(recorded[signal].load(), 1) << signal;
    }

    // Puts the process's own state back, as later tests share it. The alternate stack has to be
    // replaced before ownStackMemory goes out of scope, or the kernel would keep pointing at freed
    // memory.
    for (std::size_t i = 0; i < std::size(kFatalSignals); ++i) {
        sigaction(kFatalSignals[i], &original.actions[i], nullptr);
    }
    std::set_terminate(original.terminate);
    sigaltstack(&original.altStack, nullptr);
}

}  // namespace
