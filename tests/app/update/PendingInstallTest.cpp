// The pending install: what a start makes of ".pending_install", the file as another JSON
// reader sees it, and installUpdate with the platform's launcher and with a launcher that
// starts the installer.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QTimer>

#include <string>

#include "UpdateTestSupport.h"
#include "tests/support/EventLoopWait.h"

namespace coffrel::test {
namespace {

enum class Where { Update, Outside, Parent };

struct RestoreCase {
    const char* name;
    const char* state;  // the state file's text; "%FILE%" is the installer's path
    Where where;
    const char* fileName;  // the installer to create; "" for none
    bool pending;          // restored as pending
    const char* latest;    // latestVersion afterwards
    bool fileKept;
    bool stateRewritten;  // to {"hasPending": false, "filePath": "", "version": ""}
    const char* log;      // a line logged, "" for none
    QtMsgType level;
};

[[maybe_unused]] void PrintTo(const RestoreCase& row, std::ostream* os) {
    *os << row.name;
}

const char kMissing[] = "[PendingInstall] state exists but installer missing, cleared in memory";

const RestoreCase kCases[] = {
    {"NewerInsideTheUpdateFolder",
     R"({"hasPending": true, "filePath": "%FILE%", "version": "v1.2.0"})", Where::Update,
     "CoffrelSetup-1.2.0.exe", true, "1.2.0", true, false,
     "[PendingInstall] restored => file=", QtInfoMsg},
    {"VersionTakenFromTheName", R"({"hasPending": true, "filePath": "%FILE%", "version": ""})",
     Where::Update, "CoffrelSetup-1.3.0.exe", true, "1.3.0", true, false,
     "[PendingInstall] restored => file=", QtInfoMsg},
    {"NoVersionAnywhere", R"({"hasPending": true, "filePath": "%FILE%"})", Where::Update,
     "Setup.exe", true, "", true, false, "[PendingInstall] restored => file=", QtInfoMsg},
    {"CurrentVersionIsStale", R"({"hasPending": true, "filePath": "%FILE%", "version": "1.1.4"})",
     Where::Update, "CoffrelSetup-1.1.4.exe", false, "", false, true,
     "[PendingInstall] installer v1.1.4 not newer than current v1.1.4, clearing stale pending "
     "state",
     QtInfoMsg},
    {"InstallerMissing", R"({"hasPending": true, "filePath": "%FILE%", "version": "1.2.0"})",
     Where::Update, "", false, "", false, false, kMissing, QtWarningMsg},
    {"NewerOutsideTheFolder", R"({"hasPending": true, "filePath": "%FILE%", "version": "9.9.9"})",
     Where::Outside, "CoffrelSetup-9.9.9.exe", false, "", true, false, kMissing, QtWarningMsg},
    {"StaleOutsideTheFolder", R"({"hasPending": true, "filePath": "%FILE%", "version": "1.0.0"})",
     Where::Outside, "CoffrelSetup-1.0.0.exe", false, "", true, false, kMissing, QtWarningMsg},
    {"StaleThroughParentSegments",
     R"({"hasPending": true, "filePath": "%FILE%", "version": "1.0.0"})", Where::Parent,
     "CoffrelSetup-1.0.0.exe", false, "", true, false, kMissing, QtWarningMsg},
    {"NotPending", R"({"hasPending": false, "filePath": "%FILE%", "version": "2.0.0"})",
     Where::Update, "CoffrelSetup-2.0.0.exe", false, "", true, false, "", QtInfoMsg},
    {"NotJson", R"({"hasPending": true,)", Where::Update, "", false, "", false, false,
     "[PendingInstall] invalid state json", QtWarningMsg},
    {"JsonArray", R"([true])", Where::Update, "", false, "", false, false,
     "[PendingInstall] invalid state json", QtWarningMsg},
};

class PendingRestore : public UpdateTest, public ::testing::WithParamInterface<RestoreCase> {};

TEST_P(PendingRestore, AStartReadsTheStateAsTheRowSays) {
    const RestoreCase& c = GetParam();
    QString folder = updateFolder();
    if (c.where == Where::Outside) {
        folder = m_home->root() + QStringLiteral("/elsewhere");
    } else if (c.where == Where::Parent) {
        folder = updateFolder() + QStringLiteral("/..");  // the cache directory itself
    }
    const QString file = folder + QLatin1Char('/') + QString::fromUtf8(c.fileName);
    const QString named = *c.fileName ? file : updateFolder() + QStringLiteral("/Gone-1.2.0.exe");
    ASSERT_TRUE(QDir().mkpath(updateFolder()));
    if (*c.fileName) {
        ASSERT_TRUE(writeAll(file, "installer"));
    }
    QByteArray state(c.state);
    state.replace("%FILE%", named.toUtf8());
    ASSERT_TRUE(writeAll(stateFile(), state));

    UpdateManager* m = makeManager();
    EXPECT_EQ(m->hasPendingInstall(), c.pending);
    EXPECT_EQ(m->latestVersion(), QString::fromUtf8(c.latest));
    EXPECT_EQ(m->installerPath(), c.pending ? named : QString());
    if (*c.fileName) {
        EXPECT_EQ(QFileInfo::exists(file), c.fileKept);
    }
    if (c.stateRewritten) {
        const QJsonObject written = readState();
        EXPECT_EQ(written, (QJsonObject{{"hasPending", false}, {"filePath", ""}, {"version", ""}}));
    } else {
        EXPECT_EQ(readAll(stateFile()), state);
    }
    if (*c.log) {
        int seen = 0;
        for (const LogCapture::Line& line : m_logs->lines()) {
            if (line.text.startsWith(QString::fromUtf8(c.log))) {
                EXPECT_EQ(line.type, c.level);
                ++seen;
            }
        }
        EXPECT_EQ(seen, 1) << m_logs->texts().join('\n').toStdString();
    }
    EXPECT_EQ(m_logs->count("[PendingInstall]"), *c.log ? 1 : 0);

    // Nothing restored is ever handed to the launcher.
    if (!c.pending) {
        m->installUpdate();
        EXPECT_TRUE(m_launches->empty());
        ASSERT_EQ(m_spies->checkFailed.count(), 1);
        EXPECT_EQ(m_spies->checkFailed[0][0].toString(),
                  "Installer file not found, please download again");
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, PendingRestore, ::testing::ValuesIn(kCases),
                         [](const auto& row) { return std::string(row.param.name); });

using PendingInstall = UpdateTest;

// Reads the state file with Python's json module: its members as "name=type:value" lines.
QString pythonView(const QString& path) {
    QProcess python;
    python.start(qEnvironmentVariable("COFFREL_PYTHON", "/usr/bin/python3"),
                 {"-c",
                  "import json, sys\n"
                  "d = json.load(open(sys.argv[1], encoding='utf-8'))\n"
                  "for k in sorted(d): print(f'{k}={type(d[k]).__name__}:{d[k]}')\n",
                  path});
    if (!python.waitForFinished(30000) || python.exitCode() != 0) {
        ADD_FAILURE() << python.readAllStandardError().toStdString();
        return {};
    }
    return QString::fromUtf8(python.readAllStandardOutput()).trimmed();
}

TEST_F(PendingInstall, TheStateFileHoldsExactlyThreeMembers) {
    addDownload("/download/CoffrelSetup-1.2.0.exe", QJsonObject{{"size", 64}});
    offerUpdate(standinAddress("/download/CoffrelSetup-1.2.0.exe"), "64B");
    UpdateManager* m = makeManager();
    ASSERT_TRUE(check(false));
    ASSERT_TRUE(download());
    const QString path = m->installerPath();
    EXPECT_EQ(pythonView(stateFile()),
              QStringLiteral("filePath=str:%1\nhasPending=bool:True\nversion=str:1.2.0").arg(path));

    m->clearPendingInstall();
    EXPECT_FALSE(m->hasPendingInstall());
    EXPECT_EQ(m_spies->pending.count(), 2);
    EXPECT_EQ(pythonView(stateFile()), "filePath=str:\nhasPending=bool:False\nversion=str:");
    EXPECT_EQ(m_logs->count("[PendingInstall] cleared"), 1);
    EXPECT_TRUE(QFileInfo::exists(path));  // forgetting is not deleting
}

TEST_F(PendingInstall, MarkingWithoutTheInstallerOnDiskOnlyWarns) {
    offerUpdate(standinAddress("/download/CoffrelSetup-1.2.0.exe"), "64B");
    UpdateManager* m = makeManager();
    ASSERT_TRUE(check(false));
    m->markPendingInstall();
    EXPECT_FALSE(m->hasPendingInstall());
    EXPECT_EQ(m_spies->pending.count(), 0);
    EXPECT_FALSE(QFileInfo::exists(stateFile()));
    const QString warning =
        "[PendingInstall] skip mark: installer not found => " + m->installerPath();
    ASSERT_EQ(m_logs->count(warning), 1);
    for (const LogCapture::Line& line : m_logs->lines()) {
        if (line.text == warning) {
            EXPECT_EQ(line.type, QtWarningMsg);
        }
    }
}

// The downloaded "installer" would leave a marker file if anything ran it.
TEST_F(PendingInstall, OnLinuxTheInstallerIsNeverRunAndItsFolderIsOpened) {
    const QString marker = m_home->root() + QStringLiteral("/installer-ran");
    const QByteArray script = "#!/bin/sh\ntouch '" + marker.toUtf8() + "'\n";
    addDownload("/download/CoffrelSetup-1.2.0.exe",
                QJsonObject{{"content_base64", QString::fromLatin1(script.toBase64())}});
    offerUpdate(standinAddress("/download/CoffrelSetup-1.2.0.exe"),
                QStringLiteral("%1B").arg(script.size()));
    UpdateManager* m = makeManager(false, false, /*platformLauncher=*/true);
    ASSERT_TRUE(check(false));
    ASSERT_TRUE(download());
    const QString path = m->installerPath();
    ASSERT_EQ(readAll(path), script);
    ASSERT_TRUE(QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner));
    ASSERT_TRUE(m->hasPendingInstall());

    m->installUpdate();
    QTest::qWait(500);
    EXPECT_FALSE(QFileInfo::exists(marker));
    ASSERT_EQ(m_launches->size(), 2u);
    EXPECT_EQ((*m_launches)[0].kind, LaunchCall::Start);
    EXPECT_FALSE((*m_launches)[0].result);
    EXPECT_EQ((*m_launches)[1].kind, LaunchCall::Open);
    EXPECT_FALSE((*m_launches)[1].result);
    EXPECT_EQ(desktopRecorder().opened(), QList<QUrl>{QUrl::fromLocalFile(updateFolder())});
    ASSERT_EQ(m_spies->checkFailed.count(), 1);
    EXPECT_EQ(m_spies->checkFailed[0][0].toString(),
              "Cannot launch installer, please install manually.\nLocation: " + path);
    // The program keeps running with the install still pending.
    EXPECT_TRUE(m->hasPendingInstall());
    EXPECT_TRUE(readState()["hasPending"].toBool());
    EXPECT_TRUE(QFileInfo::exists(path));
}

struct LaunchAnswer {
    const char* name;
    bool start, open;
    int calls;
};

[[maybe_unused]] void PrintTo(const LaunchAnswer& row, std::ostream* os) {
    *os << row.name;
}

class InstallStarted : public UpdateTest, public ::testing::WithParamInterface<LaunchAnswer> {};

// A launcher that took the installer: the pending install ends and the application quits.
TEST_P(InstallStarted, ClearsThePendingInstallAndQuits) {
    const LaunchAnswer& a = GetParam();
    const QString installer = updateFolder() + QStringLiteral("/CoffrelSetup-1.2.0.exe");
    ASSERT_TRUE(writeAll(installer, "installer"));
    ASSERT_TRUE(writeAll(stateFile(), QJsonDocument(QJsonObject{{"hasPending", true},
                                                                {"filePath", installer},
                                                                {"version", "1.2.0"}})
                                          .toJson()));
    UpdateManager* m = makeManager(a.start, a.open);
    ASSERT_TRUE(m->hasPendingInstall());

    QTimer::singleShot(0, m, &UpdateManager::installUpdate);
    QTimer safety;  // ends the loop should the quit never come; gone with the test
    safety.setSingleShot(true);
    QObject::connect(&safety, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    safety.start(20000);
    EXPECT_EQ(QCoreApplication::exec(), 0);  // quit, not the safety exit

    ASSERT_EQ(m_launches->size(), static_cast<std::size_t>(a.calls));
    EXPECT_EQ(m_launches->front().path, installer);
    EXPECT_FALSE(m->hasPendingInstall());
    EXPECT_EQ(m_spies->pending.count(), 1);
    EXPECT_EQ(readState(), (QJsonObject{{"hasPending", false}, {"filePath", ""}, {"version", ""}}));
    EXPECT_EQ(m_logs->count("[PendingInstall] cleared"), 1);
    EXPECT_EQ(m_spies->checkFailed.count(), 0);
    EXPECT_TRUE(desktopRecorder().opened().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Answers, InstallStarted,
                         ::testing::Values(LaunchAnswer{"Started", true, false, 1},
                                           LaunchAnswer{"OpenedByTheDesktop", false, true, 2}),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace coffrel::test
