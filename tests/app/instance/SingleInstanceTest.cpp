// The single instance with real processes (the test program started again as a console
// instance, InstanceChild.h) in a private runtime folder, and the "marrow://" addresses it
// hands over to the running instance's sign-in.

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cerrno>
#include <cstring>
#include <functional>
#include <tuple>
#include <vector>

#include "InstanceChild.h"
#include "app/instance/SingleApplication.h"
#include "tests/app/support/TestHome.h"

namespace coffrel::test {
namespace {

// The defaults describe a path where nothing was found.
struct FileState {
    bool exists = false;
    bool isSocket = false;
    bool isDir = false;
    // Which file it is: a file system may give a new file the number of one just removed,
    // never also its change time to the nanosecond.
    std::tuple<ino_t, time_t, long> identity{};
    uid_t owner = 0;
    mode_t permissions = 0;
};

// lstat() does not follow a symbolic link, so a link is reported as itself and not as its target.
// A failure of any kind gives the default state, with exists false.
FileState fileState(const QString& path) {
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
        return {};
    }
    // The values follow the field order of FileState. The mask drops the file type from the mode:
    // a socket's 0140600 becomes 0600.
    return {true,
            S_ISSOCK(info.st_mode),
            S_ISDIR(info.st_mode),
            {info.st_ino, info.st_ctim.tv_sec, info.st_ctim.tv_nsec},
            info.st_uid,
            static_cast<mode_t>(info.st_mode & 07777)};
}

QString defaultSocketIn(const QString& folder) {
    return folder + QLatin1Char('/') + QLatin1String(SingleApplication::kDefaultServerName);
}

class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_home.isValid()); }

    // Starts a primary instance and checks it listens on the runtime folder's socket.
    void startPrimary(
        InstanceProcess& primary, const QStringList& args = {},
        const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
        // The ASSERT macros return without a value, so this helper must be void and takes the
        // process by reference.
        ASSERT_TRUE(primary.start(args, environment));
        // Takes the "primary" event. A child that became secondary ends by itself, which cuts this
        // wait short with an empty event.
        const QJsonObject event = primary.waitForEvent("primary");
        ASSERT_FALSE(event.isEmpty()) << "no primary instance";
        ASSERT_TRUE(event.value("listening").toBool());
    }

    // Runs a second start to its end; its "secondary" event (empty when it became primary).
    QJsonObject runSecondary(
        const QStringList& args = {},
        const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
        InstanceProcess second;
        EXPECT_TRUE(second.start(args, environment));
        // Waits for either role, so a start that wrongly became primary is noticed at once and not
        // after the full time-out.
        const QJsonObject event = second.waitForAnyEvent({"secondary", "primary"});
        // A secondary ends on its own, but a primary would run on and hold up the wait for its
        // exit.
        if (event.value("event") != "secondary") {
            second.command("quit");
        }
        EXPECT_EQ(second.waitForExit(), 0);
        return event.value("event") == "secondary" ? event : QJsonObject();
    }

    // Ends `primary` and returns every event it reported. Call it once the last expected
    // event has been seen: whatever that event's handler reported comes with it.
    QList<QJsonObject> drain(InstanceProcess& primary) {
        // waitForExit() reads the rest of the output, so the list returned holds the events up to
        // the child's end, including those already taken by a wait.
        primary.command("quit");
        EXPECT_EQ(primary.waitForExit(), 0);
        return primary.events();
    }

    QString runtimeSocket() const { return defaultSocketIn(m_home.runtimeDir()); }

    TestHome m_home;
};

TEST_F(SingleInstanceTest, SecondStartWithoutArgumentsSendsWakeupOnce) {
    InstanceProcess primary;
    startPrimary(primary);
    // Returns after the second process has ended, so its sending is over before the primary's
    // events are looked at.
    const QJsonObject second = runSecondary();
    ASSERT_FALSE(second.isEmpty()) << "the second start became primary";
    EXPECT_TRUE(second.value("sent").toBool());
    ASSERT_FALSE(primary.waitForEvent("message").isEmpty());
    // Each wait takes one event, so two waits need two separate connections. Seeing both before
    // the quit keeps the count below from missing a late one.
    ASSERT_FALSE(primary.waitForEvent("connection").isEmpty());
    ASSERT_FALSE(primary.waitForEvent("connection").isEmpty());

    QStringList messages;
    int connections = 0;
    for (const QJsonObject& event : drain(primary)) {
        const QString name = event.value("event").toString();
        connections += name == "connection" ? 1 : 0;
        if (name == "message") {
            messages << event.value("text").toString();
        }
        // "wakeup" is no address, so the sign-in must hear nothing of it.
        EXPECT_NE(name, "authCode");
    }
    EXPECT_EQ(connections, 2) << "the probe and the message";
    EXPECT_EQ(messages, QStringList{"wakeup"}) << "the probe carried nothing";
}

TEST_F(SingleInstanceTest, HandedOverAddressesReachTheSignInDecoded) {
    struct Row {
        const char* name;
        QStringList args;
        QString message;  // what the running instance receives
        bool handsOver;
        QString code;
        QString state;
    };
    // The message is expected exactly as typed, since decoding happens in the receiving instance.
    // In the first row %20, %2B and %2F of the code become a space, "+" and "/", and %26, %3D and
    // %25 of the state become "&", "=" and "%". An address with its scheme in upper case is not
    // recognised by the sender, which falls back to "wakeup".
    const QList<Row> rows{
        {"percent_encoded",
         {"marrow://callback/?code=a%20b%2Bc%2F&state=s%26t%3D1%25"},
         "marrow://callback/?code=a%20b%2Bc%2F&state=s%26t%3D1%25",
         true,
         "a b+c/",
         "s&t=1%"},
        {"no_state", {"marrow://callback?code=c-1"}, "marrow://callback?code=c-1", true, "c-1", ""},
        {"empty_state",
         {"marrow://callback?code=c-2&state="},
         "marrow://callback?code=c-2&state=",
         true,
         "c-2",
         ""},
        {"no_code", {"marrow://callback?state=s"}, "marrow://callback?state=s", false, "", ""},
        {"empty_code",
         {"marrow://callback?code=&state=s"},
         "marrow://callback?code=&state=s",
         false,
         "",
         ""},
        {"upper_case_scheme", {"MARROW://callback?code=c-3&state=s"}, "wakeup", false, "", ""},
        {"first_of_two",
         {"--flag", "marrow://cb?code=first", "marrow://cb?code=second"},
         "marrow://cb?code=first",
         true,
         "first",
         ""},
    };
    // One primary serves all rows. Every second start sends one message and every pass takes one,
    // so rows and messages stay in step.
    InstanceProcess primary;
    startPrimary(primary);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QJsonObject second = runSecondary(row.args);
        ASSERT_TRUE(second.value("sent").toBool());
        const QJsonObject message = primary.waitForEvent("message");
        EXPECT_EQ(message.value("text").toString(), row.message);
        // The other rows do not wait for an "authCode" that should never come, which would cost
        // the full time-out; the count at the end catches a surplus one.
        if (row.handsOver) {
            const QJsonObject code = primary.waitForEvent("authCode");
            EXPECT_EQ(code.value("code").toString(), row.code);
            EXPECT_EQ(code.value("state").toString(), row.state);
        }
    }
    // The four are percent_encoded, no_state, empty_state and first_of_two.
    int handedOver = 0;
    for (const QJsonObject& event : drain(primary)) {
        handedOver += event.value("event").toString() == "authCode" ? 1 : 0;
    }
    EXPECT_EQ(handedOver, 4) << "only the rows with a code";
}

TEST_F(SingleInstanceTest, PrimaryStartedWithAnAddressHandsItOverOnce) {
    InstanceProcess primary;
    // Two addresses on the command line: the first is handed over and the second is ignored.
    startPrimary(primary,
                 {"marrow://callback?code=at-start&state=st", "marrow://callback?code=later"});
    const QJsonObject code = primary.waitForEvent("authCode");
    EXPECT_EQ(code.value("code").toString(), "at-start");
    EXPECT_EQ(code.value("state").toString(), "st");
    // Counts over the complete output, so a hand-over of the second address would show as 2.
    int handedOver = 0;
    for (const QJsonObject& event : drain(primary)) {
        handedOver += event.value("event").toString() == "authCode" ? 1 : 0;
    }
    EXPECT_EQ(handedOver, 1);
}

TEST_F(SingleInstanceTest, AfterCloseServerTheNextStartIsPrimaryAtOnce) {
    InstanceProcess first;
    startPrimary(first);
    first.command("close");
    // "closed" is reported after closeServer() has returned, so the socket file can be checked
    // without a race.
    ASSERT_FALSE(first.waitForEvent("closed").isEmpty());
    EXPECT_FALSE(fileState(runtimeSocket()).exists);

    // The first process still runs at this point; only its server is gone, and that is enough for
    // the next start to become primary.
    InstanceProcess next;
    startPrimary(next);
    EXPECT_TRUE(fileState(runtimeSocket()).isSocket);
    const QJsonObject second = runSecondary();
    EXPECT_TRUE(second.value("sent").toBool());
    EXPECT_EQ(next.waitForEvent("message").value("text").toString(), "wakeup");
    // count() reads what has arrived first, and the message has by now been seen at the other
    // instance.
    EXPECT_EQ(first.count("message"), 0) << "the closed instance hears nothing";
}

// On Linux the kernel completes a connection to a listening socket while the primary's event
// loop stands still, so the busy primary still counts as running.
TEST_F(SingleInstanceTest, BusyPrimaryKeepsItsSocketAndGetsTheMessageLater) {
    InstanceProcess primary;
    startPrimary(primary);
    // Taken before the second start, to show later that the socket file was neither removed nor
    // made anew.
    const FileState before = fileState(runtimeSocket());
    ASSERT_TRUE(before.isSocket);
    QTemporaryDir gates;
    ASSERT_TRUE(gates.isValid());
    // Only the path is chosen here. The file must not exist yet, or the primary would not stand
    // still.
    const QString gate = gates.filePath("resume");
    primary.command("block " + gate.toUtf8());
    // The child reports this just before it stops its event loop, so the second start below is
    // sure to meet a busy primary.
    ASSERT_FALSE(primary.waitForEvent("blocking").isEmpty());

    const QJsonObject second = runSecondary({"marrow://callback?code=busy&state=s-busy"});
    EXPECT_TRUE(second.value("sent").toBool());
    const FileState after = fileState(runtimeSocket());
    EXPECT_TRUE(after.isSocket);
    EXPECT_EQ(after.identity, before.identity) << "the running instance's socket stays";
    // Without this check the test could pass with a primary that had resumed early and answered in
    // the normal way.
    EXPECT_EQ(primary.count("resumed"), 0) << "the second start ended while the loop stood still";

    // The gate is tested for existence alone, so an empty file is enough.
    QFile(gate).open(QIODevice::WriteOnly);
    ASSERT_FALSE(primary.waitForEvent("resumed").isEmpty());
    // The hand-over waited with the connection and is handled once the event loop turns again.
    const QJsonObject code = primary.waitForEvent("authCode");
    EXPECT_EQ(code.value("code").toString(), "busy");
    EXPECT_EQ(code.value("state").toString(), "s-busy");
}

TEST_F(SingleInstanceTest, SocketOfAKilledPrimaryIsReplaced) {
    InstanceProcess killed;
    startPrimary(killed);
    // Kept for comparison with the socket the next primary makes.
    const FileState left = fileState(runtimeSocket());
    // An abrupt end: no destructor runs in the child, so nothing removes the socket.
    killed.kill();
    ASSERT_TRUE(fileState(runtimeSocket()).isSocket) << "a killed process leaves its socket file";

    InstanceProcess next;
    startPrimary(next);
    const FileState fresh = fileState(runtimeSocket());
    EXPECT_TRUE(fresh.isSocket);
    // Shows that the path holds a new socket file and not the one left behind.
    EXPECT_NE(fresh.identity, left.identity);
    // The new socket must also work, so a message is sent through it.
    EXPECT_TRUE(runSecondary().value("sent").toBool());
    EXPECT_EQ(next.waitForEvent("message").value("text").toString(), "wakeup");
}

// A listener whose queue is full lets the probe run into its time limit: the socket file is
// left to its owner, and the start becomes secondary instead of taking the name.
TEST_F(SingleInstanceTest, ProbeTimeOutLeavesTheSocketFile) {
    const QByteArray path = QFile::encodeName(runtimeSocket());
    // The test itself plays the running instance with a bare socket that never accepts, which a
    // real primary would not do.
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Strictly less, so that the zeroed array keeps a terminating zero after the path.
    ASSERT_LT(static_cast<size_t>(path.size()), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The smallest backlog, so a few connections fill the queue.
    ASSERT_EQ(::listen(listener, 0), 0);
    std::vector<int> queued;
    // Connects without blocking until the kernel answers EAGAIN, its sign on Linux that the queue
    // of a local socket is full. The 64 is only an upper bound for the loop. Clients that got in
    // are kept and closed at the end.
    for (int i = 0; i < 64; ++i) {
        const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ASSERT_EQ(errno, EAGAIN) << std::strerror(errno);
            ::close(client);
            break;
        }
        queued.push_back(client);
    }
    // Taken after the listener is set up, so only the second start could change the identity from
    // here on.
    const FileState before = fileState(runtimeSocket());

    const QJsonObject second = runSecondary();
    // An empty result means the start became primary, that is, it treated the silent listener as
    // dead.
    ASSERT_FALSE(second.isEmpty()) << "the start took the name of a live listener";
    EXPECT_FALSE(second.value("sent").toBool()) << "nobody accepted the message";
    const FileState after = fileState(runtimeSocket());
    EXPECT_TRUE(after.isSocket);
    EXPECT_EQ(after.identity, before.identity);

    for (const int client : queued) {
        ::close(client);
    }
    ::close(listener);
}

TEST_F(SingleInstanceTest, SocketAndItsFolderAreForTheUserOnly) {
    InstanceProcess primary;
    startPrimary(primary);
    // lstat() gives the mode of the socket file itself: 0600 is read and write for the owner, with
    // nothing for group or others. The folder needs 0700, as its owner must also be able to enter
    // it.
    const FileState socket = fileState(runtimeSocket());
    EXPECT_TRUE(socket.isSocket);
    EXPECT_EQ(socket.permissions, 0600u);
    EXPECT_EQ(socket.owner, ::geteuid());
    EXPECT_EQ(fileState(m_home.runtimeDir()).permissions, 0700u);
}

// Without a runtime folder of its own the instance uses <temp>/coffrel-<uid>, which it makes
// for the user alone, and refuses one that someone else could have prepared.
class SocketFallbackTest : public SingleInstanceTest {
protected:
    // The changes go into a copy of the environment that is passed to the children; the test
    // process keeps its own. Without XDG_RUNTIME_DIR an instance has to fall back, and TMPDIR
    // moves the fallback into a folder private to this test.
    void SetUp() override {
        SingleInstanceTest::SetUp();
        ASSERT_TRUE(m_temp.isValid());
        m_environment = QProcessEnvironment::systemEnvironment();
        m_environment.remove("XDG_RUNTIME_DIR");
        m_environment.insert("TMPDIR", m_temp.path());
    }
    // Builds the path the instance is expected to choose: for user id 1000 it ends in
    // "/coffrel-1000".
    QString fallbackFolder() const {
        return m_temp.path() + QStringLiteral("/coffrel-") + QString::number(::geteuid());
    }

    QTemporaryDir m_temp;
    QProcessEnvironment m_environment;
};

TEST_F(SocketFallbackTest, FolderIsMadeForTheUserAlone) {
    InstanceProcess primary;
    // The folder does not exist before this start, so its mode and owner below are the instance's
    // own doing.
    startPrimary(primary, {}, m_environment);
    const FileState folder = fileState(fallbackFolder());
    EXPECT_TRUE(folder.isDir);
    EXPECT_EQ(folder.permissions, 0700u);
    EXPECT_EQ(folder.owner, ::geteuid());
    const FileState socket = fileState(defaultSocketIn(fallbackFolder()));
    EXPECT_TRUE(socket.isSocket);
    EXPECT_EQ(socket.permissions, 0600u);
    // The second start needs the same environment; with another one it would look for the socket
    // elsewhere and not find this primary.
    EXPECT_TRUE(runSecondary({}, m_environment).value("sent").toBool());
    EXPECT_EQ(primary.waitForEvent("message").value("text").toString(), "wakeup");
}

TEST_F(SocketFallbackTest, RuntimeFolderOpenToOthersIsPassedOver) {
    const QString shared = m_temp.path() + "/shared-runtime";
    ASSERT_TRUE(QDir().mkpath(shared));
    // An explicit chmod() sets the exact mode, as the umask would take bits away from a mode given
    // at creation.
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 0777), 0);
    // Puts back the variable SetUp() removed, now naming a folder that others can write to.
    m_environment.insert("XDG_RUNTIME_DIR", shared);
    InstanceProcess primary;
    startPrimary(primary, {}, m_environment);
    // The instance still listens, only in the fallback folder, and leaves no socket in the open
    // one.
    EXPECT_TRUE(fileState(defaultSocketIn(fallbackFolder())).isSocket);
    EXPECT_FALSE(fileState(defaultSocketIn(shared)).exists);
}

TEST_F(SocketFallbackTest, PreparedFoldersAreRefused) {
    const QString folder = fallbackFolder();
    const QString elsewhere = m_temp.path() + "/elsewhere";
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    // `prepare` sets up the fallback path before the start and returns false when it cannot.
    // `watched` is where a socket would land if the instance used that path after all; for the
    // link that is the link's target.
    struct Row {
        const char* name;
        std::function<bool()> prepare;
        QString watched;  // a folder that must stay empty
    };
    const QList<Row> rows{
        {"another_users_folder",
         [&] {
             // Giving the folder away is the step that needs root. Its mode stays 0700, so the
             // owner is the only thing wrong with it.
             return ::mkdir(QFile::encodeName(folder).constData(), 0700) == 0 &&
                    ::chown(QFile::encodeName(folder).constData(), 65534, 65534) == 0;
         },
         folder},
        {"symbolic_link", [&] { return QFile::link(elsewhere, folder); }, elsewhere},
        {"open_to_others",
         [&] {
             // Here the owner is right and only the mode is wrong. The chmod() is needed because
             // mkdir() obeys the umask: with 022, a request for 0777 would give 0755.
             return ::mkdir(QFile::encodeName(folder).constData(), 0700) == 0 &&
                    ::chmod(QFile::encodeName(folder).constData(), 0777) == 0;
         },
         folder},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Clears what the row before left. The order matters: remove() deletes a symbolic link
        // itself and fails on a real folder, which the next line then deletes. With the link still
        // there, the recursive removal would work on the folder it points to.
        QFile::remove(folder);
        QDir(folder).removeRecursively();
        if (!row.prepare()) {
            ADD_FAILURE() << "cannot prepare the folder (" << std::strerror(errno)
                          << "); changing a folder's owner needs root";
            // The failure is recorded, but the remaining rows are still tried.
            continue;
        }
        InstanceProcess instance;
        ASSERT_TRUE(instance.start({}, m_environment));
        // Refusing the folder does not stop the instance: it still runs as primary, but without a
        // server and with an empty socket path.
        const QJsonObject event = instance.waitForEvent("primary");
        ASSERT_FALSE(event.isEmpty());
        EXPECT_FALSE(event.value("listening").toBool());
        EXPECT_TRUE(event.value("socket").toString().isEmpty());
        // QDir leaves sockets and hidden files out unless asked, so both filters are needed for a
        // stray socket to be noticed.
        EXPECT_TRUE(
            QDir(row.watched)
                .isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
        // Nothing else ends this instance in the normal way, and the next row needs the fallback
        // path free of a running process.
        instance.command("quit");
        EXPECT_EQ(instance.waitForExit(), 0);
    }
}

}  // namespace
}  // namespace coffrel::test
