// Registration of the "marrow" URL scheme: the desktop entry, checked with the desktop file
// tools, and the default handler as xdg-mime reports it, in a private home.

#include <sys/stat.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "AuthTestSupport.h"
#include "app/auth/UrlScheme.h"
#include "tests/app/support/TestHome.h"
#include "tests/support/EventLoopWait.h"

namespace coffrel::test {
namespace {

// Runs a tool to its end; exit status (-1 when it could not run) and its output.
struct ToolRun {
    int status = -1;
    QString output;
};

ToolRun runTool(const QString& program, const QStringList& args) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    ToolRun run;
    if (process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit) {
        run.status = process.exitCode();
    }
    run.output = QString::fromUtf8(process.readAll()).trimmed();
    return run;
}

class UrlSchemeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_home.isValid());
        // xdg-mime picks a desktop's own tool when it sees one; the test wants the generic
        // mimeapps.list in the private home.
        for (const char* name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                                 "GNOME_DESKTOP_SESSION_ID"}) {
            if (qEnvironmentVariableIsSet(name)) {
                m_saved.append({name, qgetenv(name)});
                qunsetenv(name);
            }
        }
    }
    void TearDown() override {
        // The background xdg-mime ends before the home it writes to goes.
        EXPECT_TRUE(WaitFor(
            [] { return QCoreApplication::instance()->findChildren<QProcess*>().isEmpty(); }));
        for (const auto& [name, value] : m_saved) {
            qputenv(name, value);
        }
    }

    QString entryPath() const {
        return m_home.dataHome() + "/applications/" + QLatin1String(kUrlSchemeDesktopEntry);
    }
    QByteArray entryBytes() const {
        QFile file(entryPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QString defaultHandler() const {
        return runTool("xdg-mime", {"query", "default", "x-scheme-handler/marrow"}).output;
    }
    QStringList execArguments() const {
        QStringList args;
        for (const QJsonValue& arg : runAuthCheck({"exec", entryPath()}).value("exec").toArray()) {
            args << arg.toString();
        }
        return args;
    }

    TestHome m_home;
    QList<std::pair<const char*, QByteArray>> m_saved;
};

TEST_F(UrlSchemeTest, EntryIsValidStartsTheProgramAndBecomesTheDefault) {
    ASSERT_FALSE(QStandardPaths::findExecutable("desktop-file-validate").isEmpty());
    ASSERT_FALSE(QStandardPaths::findExecutable("xdg-mime").isEmpty());
    const QStringList programs{
        "/opt/coffrel/bin/Coffrel",
        "/opt/Coffrel Console/bin/Coffrel",
        R"(/home/u/my "$HOME" `id` back\slash 100%/Coffrel)",
    };
    for (const QString& program : programs) {
        SCOPED_TRACE(program.toStdString());
        QFile::remove(entryPath());
        QFile::remove(m_home.configHome() + "/mimeapps.list");
        ASSERT_EQ(registerUrlScheme(program), UrlSchemeRegistration::Written);

        const ToolRun validation = runTool("desktop-file-validate", {entryPath()});
        EXPECT_EQ(validation.status, 0) << validation.output.toStdString();
        EXPECT_TRUE(validation.output.isEmpty()) << validation.output.toStdString();
        EXPECT_EQ(execArguments(), QStringList({program, "%u"}));
        EXPECT_EQ(runAuthCheck({"exec", entryPath()}).value("mimeType").toString(),
                  "x-scheme-handler/marrow;");
        EXPECT_TRUE(WaitFor([&] { return defaultHandler() == kUrlSchemeDesktopEntry; }))
            << defaultHandler().toStdString();

        const QByteArray written = entryBytes();
        const QDateTime modified = QFileInfo(entryPath()).lastModified();
        EXPECT_EQ(registerUrlScheme(program), UrlSchemeRegistration::Unchanged);
        EXPECT_EQ(entryBytes(), written);
        EXPECT_EQ(QFileInfo(entryPath()).lastModified(), modified);
    }
}

TEST_F(UrlSchemeTest, EntryOfAnotherProgramIsTakenOver) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(entryPath()).absolutePath()));
    QFile foreign(entryPath());
    ASSERT_TRUE(foreign.open(QIODevice::WriteOnly));
    foreign.write(
        "[Desktop Entry]\nType=Application\nName=Other\nExec=/usr/bin/other %u\n"
        "MimeType=x-scheme-handler/marrow;\n");
    foreign.close();

    EXPECT_EQ(registerUrlScheme("/opt/old copy/Coffrel"), UrlSchemeRegistration::Written);
    EXPECT_EQ(execArguments(), QStringList({"/opt/old copy/Coffrel", "%u"}));
    EXPECT_EQ(registerUrlScheme("/opt/new/Coffrel"), UrlSchemeRegistration::Written);
    EXPECT_EQ(execArguments(), QStringList({"/opt/new/Coffrel", "%u"}));
    EXPECT_TRUE(WaitFor([&] { return defaultHandler() == kUrlSchemeDesktopEntry; }));
}

TEST_F(UrlSchemeTest, RunningProgramIsRegisteredOnce) {
    EXPECT_EQ(registerUrlScheme(), UrlSchemeRegistration::Written);
    EXPECT_EQ(execArguments(), QStringList({QCoreApplication::applicationFilePath(), "%u"}));
    EXPECT_EQ(registerUrlScheme(), UrlSchemeRegistration::Unchanged);
}

TEST_F(UrlSchemeTest, EntryIsWrittenWithoutXdgMime) {
    QTemporaryDir emptyPath;
    ASSERT_TRUE(emptyPath.isValid());
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", emptyPath.path().toUtf8());
    const UrlSchemeRegistration result = registerUrlScheme("/opt/coffrel/Coffrel");
    qputenv("PATH", path);
    EXPECT_EQ(result, UrlSchemeRegistration::Written);
    EXPECT_EQ(execArguments(), QStringList({"/opt/coffrel/Coffrel", "%u"}));
    EXPECT_FALSE(QFile::exists(m_home.configHome() + "/mimeapps.list"));
}

// The console creates its files for the user alone; the entry is the one the desktop reads, with
// the mode desktop entries have, whether it is new or replaces one of another program.
TEST_F(UrlSchemeTest, EntryKeepsTheDesktopEntryModeUnderTheConsolesMask) {
    const mode_t saved = ::umask(S_IRWXG | S_IRWXO);
    const UrlSchemeRegistration fresh = registerUrlScheme("/opt/coffrel/Coffrel");
    const QFileDevice::Permissions freshMode = QFileInfo(entryPath()).permissions();
    const UrlSchemeRegistration replaced = registerUrlScheme("/opt/other/Coffrel");
    const QFileDevice::Permissions replacedMode = QFileInfo(entryPath()).permissions();
    ::umask(saved);

    const QFileDevice::Permissions expected = QFileDevice::ReadOwner | QFileDevice::ReadUser |
                                              QFileDevice::WriteOwner | QFileDevice::WriteUser |
                                              QFileDevice::ReadGroup | QFileDevice::ReadOther;
    EXPECT_EQ(fresh, UrlSchemeRegistration::Written);
    EXPECT_EQ(freshMode, expected);
    EXPECT_EQ(replaced, UrlSchemeRegistration::Written);
    EXPECT_EQ(replacedMode, expected);
}

}  // namespace
}  // namespace coffrel::test
