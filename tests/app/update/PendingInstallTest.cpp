// The pending install: what a start makes of ".pending_install", the file as another JSON
// reader sees it, and installUpdate with the platform's launcher and with a launcher that
// starts the installer.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QMap>
#include <QProcess>
#include <QTimer>

#include <string>

#include "UpdateTestSupport.h"
#include "tests/support/EventLoopWait.h"

namespace coffrel::test {
namespace {

// Where the row's installer is put. Parent spells a path that begins with the update folder but
// leaves it again through "..", so a plain comparison of prefixes would take it for an inside one.
enum class Where { Update, Outside, Parent };
// Kept means byte for byte what the test wrote, also in rows where the manager refuses the state
// in memory only.
enum class StateAfter { Kept, Rewritten, Removed };  // rewritten: nothing pending

// One start of the manager: what lies on disk before it, then what it must report, leave on disk
// and log.
struct RestoreCase {
    const char* name;
    const char* state;  // the state file's text; "%FILE%" is the installer's path
    Where where;
    // With "" the state still names a file, Gone-1.2.0.exe in the update folder, which is not
    // created.
    const char* fileName;  // the installer to create; "" for none
    bool pending;          // restored as pending
    const char* latest;    // latestVersion afterwards
    bool fileKept;
    StateAfter stateAfter;
    // Compared as the beginning of a line, so a row can stop before the path.
    const char* log;  // a line logged, "" for none
    QtMsgType level;
};

// GoogleTest finds this overload through the argument's namespace and prints the row's name
// instead of its raw bytes.
[[maybe_unused]] void PrintTo(const RestoreCase& row, std::ostream* os) {
    *os << row.name;
}

const char kMissing[] = "[PendingInstall] state exists but installer missing, cleared in memory";
// Ends at "file=" because the first table matches it as a prefix, while the damaged records append
// the exact path they gave.
const char kVoid[] =
    "[PendingInstall] state names no installer inside the update folder, state removed => file=";

// The running version is 1.1.4, as the stale row's log line shows. A version is reported without
// its "v" ("v1.2.0" gives "1.2.0"), and an empty one is taken from the file name. Only a stale
// installer inside the update folder is deleted. Outside it, 9.9.9 and 1.0.0 end alike: the file
// stays and the state goes, so the place counts before the version does.
const RestoreCase kCases[] = {
    {"NewerInsideTheUpdateFolder",
     R"({"hasPending": true, "filePath": "%FILE%", "version": "v1.2.0"})", Where::Update,
     "CoffrelSetup-1.2.0.exe", true, "1.2.0", true, StateAfter::Kept,
     "[PendingInstall] restored => file=", QtInfoMsg},
    {"VersionTakenFromTheName", R"({"hasPending": true, "filePath": "%FILE%", "version": ""})",
     Where::Update, "CoffrelSetup-1.3.0.exe", true, "1.3.0", true, StateAfter::Kept,
     "[PendingInstall] restored => file=", QtInfoMsg},
    {"NoVersionAnywhere", R"({"hasPending": true, "filePath": "%FILE%"})", Where::Update,
     "Setup.exe", true, "", true, StateAfter::Kept,
     "[PendingInstall] restored => file=", QtInfoMsg},
    {"CurrentVersionIsStale", R"({"hasPending": true, "filePath": "%FILE%", "version": "1.1.4"})",
     Where::Update, "CoffrelSetup-1.1.4.exe", false, "", false, StateAfter::Rewritten,
     "[PendingInstall] installer v1.1.4 not newer than current v1.1.4, clearing stale pending "
     "state",
     QtInfoMsg},
    {"InstallerMissing", R"({"hasPending": true, "filePath": "%FILE%", "version": "1.2.0"})",
     Where::Update, "", false, "", false, StateAfter::Kept, kMissing, QtWarningMsg},
    {"NewerOutsideTheFolder", R"({"hasPending": true, "filePath": "%FILE%", "version": "9.9.9"})",
     Where::Outside, "CoffrelSetup-9.9.9.exe", false, "", true, StateAfter::Removed, kVoid,
     QtWarningMsg},
    {"StaleOutsideTheFolder", R"({"hasPending": true, "filePath": "%FILE%", "version": "1.0.0"})",
     Where::Outside, "CoffrelSetup-1.0.0.exe", false, "", true, StateAfter::Removed, kVoid,
     QtWarningMsg},
    {"StaleThroughParentSegments",
     R"({"hasPending": true, "filePath": "%FILE%", "version": "1.0.0"})", Where::Parent,
     "CoffrelSetup-1.0.0.exe", false, "", true, StateAfter::Removed, kVoid, QtWarningMsg},
    {"NotPending", R"({"hasPending": false, "filePath": "%FILE%", "version": "2.0.0"})",
     Where::Update, "CoffrelSetup-2.0.0.exe", false, "", true, StateAfter::Kept, "", QtInfoMsg},
    {"NotJson", R"({"hasPending": true,)", Where::Update, "", false, "", false, StateAfter::Kept,
     "[PendingInstall] invalid state json", QtWarningMsg},
    {"JsonArray", R"([true])", Where::Update, "", false, "", false, StateAfter::Kept,
     "[PendingInstall] invalid state json", QtWarningMsg},
};

class PendingRestore : public UpdateTest, public ::testing::WithParamInterface<RestoreCase> {};

// Builds the disk state of the row, creates a manager and compares its view, the files and the
// log. Rows that restore nothing then also try to install.
TEST_P(PendingRestore, AStartReadsTheStateAsTheRowSays) {
    const RestoreCase& c = GetParam();
    QString folder = updateFolder();
    if (c.where == Where::Outside) {
        folder = m_home->root() + QStringLiteral("/elsewhere");
    } else if (c.where == Where::Parent) {
        folder = updateFolder() + QStringLiteral("/..");  // the cache directory itself
    }
    const QString file = folder + QLatin1Char('/') + QString::fromUtf8(c.fileName);
    // The path written into the state. It differs from file only when the row creates no
    // installer; file then ends in a slash and is not used.
    const QString named = *c.fileName ? file : updateFolder() + QStringLiteral("/Gone-1.2.0.exe");
    // Needed even when the installer lies elsewhere: on Linux a path through "update/.." resolves
    // only if the update folder exists.
    ASSERT_TRUE(QDir().mkpath(updateFolder()));
    if (*c.fileName) {
        ASSERT_TRUE(writeAll(file, "installer"));
    }
    // Kept as bytes, since the Kept rows compare the file with exactly this text afterwards. The
    // replacement does nothing in rows without the placeholder, such as NotJson.
    QByteArray state(c.state);
    state.replace("%FILE%", named.toUtf8());
    ASSERT_TRUE(writeAll(stateFile(), state));

    UpdateManager* m = makeManager();
    EXPECT_EQ(m->hasPendingInstall(), c.pending);
    EXPECT_EQ(m->latestVersion(), QString::fromUtf8(c.latest));
    // The path must come back spelled as the state gave it, and must be empty when nothing was
    // restored.
    EXPECT_EQ(m->installerPath(), c.pending ? named : QString());
    if (*c.fileName) {
        EXPECT_EQ(QFileInfo::exists(file), c.fileKept);
    }
    // A rewritten state is compared as parsed members, so its layout is free; an untouched one is
    // compared as bytes, so even a rewrite with equal members would fail.
    if (c.stateAfter == StateAfter::Rewritten) {
        const QJsonObject written = readState();
        EXPECT_EQ(written, (QJsonObject{{"hasPending", false}, {"filePath", ""}, {"version", ""}}));
    } else if (c.stateAfter == StateAfter::Removed) {
        EXPECT_FALSE(QFileInfo::exists(stateFile()));
    } else {
        EXPECT_EQ(readAll(stateFile()), state);
    }
    if (*c.log) {
        int seen = 0;
        // Counts matching lines by hand instead of using count(), because the level has to be
        // checked too and the text must stand at the start of the line.
        for (const LogCapture::Line& line : m_logs->lines()) {
            if (line.text.startsWith(QString::fromUtf8(c.log))) {
                EXPECT_EQ(line.type, c.level);
                ++seen;
            }
        }
        EXPECT_EQ(seen, 1) << m_logs->texts().join('\n').toStdString();
    }
    // Together with the count above this allows one tagged line per start and no second message
    // beside the expected one. NotPending must log none at all.
    EXPECT_EQ(m_logs->count("[PendingInstall]"), *c.log ? 1 : 0);

    // Nothing restored is ever handed to the launcher.
    if (!c.pending) {
        // Asking to install with nothing pending has to end in one failure message and must not
        // reach the launcher, even in rows where the named installer still exists on disk.
        m->installUpdate();
        EXPECT_TRUE(m_launches->empty());
        // Stops the test here if no signal came, because the next check reads the first one.
        ASSERT_EQ(m_spies->checkFailed.count(), 1);
        EXPECT_EQ(m_spies->checkFailed[0][0].toString(),
                  "Installer file not found, please download again");
    }
}

// The row's name becomes part of the test's name, so it must be unique and may hold only letters
// and digits.
INSTANTIATE_TEST_SUITE_P(Rows, PendingRestore, ::testing::ValuesIn(kCases),
                         [](const auto& row) { return std::string(row.param.name); });

// Damaged records, read from a working directory (and a parent) holding files of the names
// they give, and beside a folder outside the data that holds them too. The update folder holds
// both installers, a link leading out of it, a folder link leading out of it and a folder.
struct DamagedCase {
    const char* name;
    // A value with neither placeholder stays relative and would resolve against the working
    // directory that the fixture sets.
    const char* filePath;  // "%U%": the update folder, "%O%": the folder outside
    // Either side of the running 1.1.4: 1.0.0 tempts the manager to delete the file as stale,
    // 9.9.9 tempts it to offer the file.
    const char* version;
    bool voided;  // the record is removed; else it stays (the installer is only missing)
};

[[maybe_unused]] void PrintTo(const DamagedCase& row, std::ostream* os) {
    *os << row.name;
}

// A record is voided for how its path is written as well as for where it leads.
// ParentSegmentsLeadingBackIn names the 9.9.9 installer that really lies in the update folder, yet
// it is refused for its "..". Only MissingFile keeps its record: the path is a plain one inside
// the folder and just finds nothing there.
const DamagedCase kDamaged[] = {
    {"RelativeStale", "CoffrelSetup-1.0.0.exe", "1.0.0", true},
    {"RelativeNewer", "CoffrelSetup-9.9.9.exe", "9.9.9", true},
    {"RelativeIntoTheUpdateFolder", "update/CoffrelSetup-1.0.0.exe", "1.0.0", true},
    {"RelativeParentSegments", "../CoffrelSetup-1.0.0.exe", "1.0.0", true},
    {"ParentSegmentsLeadingOut", "%U%/../CoffrelSetup-1.0.0.exe", "1.0.0", true},
    {"ParentSegmentsLeadingBackIn", "%U%/../update/CoffrelSetup-9.9.9.exe", "9.9.9", true},
    {"OutsideTheFolder", "%O%/CoffrelSetup-1.0.0.exe", "1.0.0", true},
    {"LinkLeadingOutsideStale", "%U%/link-out.exe", "1.0.0", true},
    {"LinkLeadingOutsideNewer", "%U%/link-out.exe", "9.9.9", true},
    {"FolderLinkLeadingOutside", "%U%/sub/CoffrelSetup-1.0.0.exe", "1.0.0", true},
    {"AFolder", "%U%/dir.exe", "9.9.9", true},
    {"MissingFile", "%U%/CoffrelSetup-2.0.0.exe", "2.0.0", false},
};

// Surrounds the update folder with decoys, so that a path resolved the wrong way hits an existing
// file and the damage shows, instead of passing as a missing file.
class DamagedRecord : public UpdateTest, public ::testing::WithParamInterface<DamagedCase> {
protected:
    void SetUp() override {
        UpdateTest::SetUp();
        m_outside = m_home->root() + QStringLiteral("/outside");
        const QString cwd = m_home->root() + QStringLiteral("/cwd/inner");
        // These are the places a wrongly resolved path could reach: the working directory, its
        // parent, an "update" folder below it, the folder outside, and the cache and data
        // directories. Each decoy's text names its own folder, so a file moved or copied from one
        // place to another is noticed as well.
        for (const QString& folder :
             {cwd, QFileInfo(cwd).path(), m_outside, cwd + "/update", cacheDir(), dataRoot()}) {
            for (const char* name : {"CoffrelSetup-1.0.0.exe", "CoffrelSetup-9.9.9.exe"}) {
                ASSERT_TRUE(writeAll(folder + '/' + name, "not ours: " + folder.toUtf8()));
            }
        }
        // The real installers carry the same names as the decoys but another text, which tells
        // them apart when read back.
        for (const char* name : {"CoffrelSetup-1.0.0.exe", "CoffrelSetup-9.9.9.exe"}) {
            ASSERT_TRUE(writeAll(updateFolder() + '/' + name, "installer"));
        }
        // A folder with an installer's name: the path exists, so a check for existence alone would
        // accept it.
        ASSERT_TRUE(QDir().mkpath(updateFolder() + "/dir.exe"));
        // The link itself lies in the update folder and only its target is outside, so the path
        // has to be resolved to be refused.
        ASSERT_TRUE(
            QFile::link(m_outside + "/CoffrelSetup-1.0.0.exe", updateFolder() + "/link-out.exe"));
        // Here the last part of the path is an ordinary file and the link is the folder above it;
        // a look at the file alone would not find it.
        ASSERT_TRUE(QFile::link(m_outside, updateFolder() + "/sub"));
        // The working directory belongs to the whole process, so it is remembered before the
        // change and put back in TearDown for the tests that follow.
        m_savedCwd = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(cwd));
    }
    void TearDown() override {
        // Goes back before the base class cleans up, so that the process does not stand in a
        // folder of the test's home when that is removed.
        QDir::setCurrent(m_savedCwd);
        UpdateTest::TearDown();
    }

    // Every file outside the update folder (the record aside) with its content.
    QMap<QString, QByteArray> filesOutside() const {
        // Maps each path below the home to its content, so comparing two snapshots finds files
        // added, removed or altered.
        QMap<QString, QByteArray> files;
        const QString root = m_home->root();
        for (const QString& file : filesBelow(root)) {
            const QString path = root + '/' + file;
            // The record is left out because a start may remove it. The slash after the update
            // folder keeps a neighbour whose name merely begins the same way in the snapshot.
            if (path != stateFile() && !path.startsWith(updateFolder() + '/')) {
                files.insert(file, readAll(path));
            }
        }
        return files;
    }

    QString m_outside;
    QString m_savedCwd;
};

// Starts on the damaged record and then asks to install: nothing may be restored, launched,
// deleted or changed, apart from the record itself.
TEST_P(DamagedRecord, IsNeverHonouredAndTouchesNothingOutsideTheUpdateFolder) {
    const DamagedCase& c = GetParam();
    QString filePath = QString::fromUtf8(c.filePath);
    filePath.replace("%U%", updateFolder()).replace("%O%", m_outside);
    // Built through QJsonDocument, so the record is valid JSON whatever the path holds; what is
    // damaged is the path, not the format.
    const QByteArray record =
        QJsonDocument(
            QJsonObject{{"hasPending", true}, {"filePath", filePath}, {"version", c.version}})
            .toJson();
    ASSERT_TRUE(writeAll(stateFile(), record));
    const QMap<QString, QByteArray> before = filesOutside();
    // Six folders with two decoys each make 12. Without this check an empty snapshot would equal
    // another empty one and the comparison below would prove nothing.
    ASSERT_GE(before.size(), 12);

    UpdateManager* m = makeManager();
    EXPECT_FALSE(m->hasPendingInstall());
    EXPECT_TRUE(m->installerPath().isEmpty());
    EXPECT_TRUE(m->latestVersion().isEmpty());
    m->installUpdate();
    // GoogleTest evaluates the streamed part only when the check fails, and then the list has a
    // first element.
    EXPECT_TRUE(m_launches->empty()) << m_launches->front().path.toStdString();
    ASSERT_EQ(m_spies->checkFailed.count(), 1);
    EXPECT_EQ(m_spies->checkFailed[0][0].toString(),
              "Installer file not found, please download again");

    EXPECT_EQ(filesOutside(), before);
    // The snapshot skips the update folder, so the link and the installer in it are checked here.
    // Deleting a "stale" link-out.exe would leave its target intact and go unnoticed otherwise.
    EXPECT_TRUE(QFileInfo(updateFolder() + "/link-out.exe").isSymLink());
    EXPECT_EQ(readAll(updateFolder() + "/CoffrelSetup-1.0.0.exe"), "installer");
    if (c.voided) {
        EXPECT_FALSE(QFileInfo::exists(stateFile()));
        // The log has to repeat the path as the record spelled it, not a resolved form of it.
        EXPECT_EQ(m_logs->count(QString::fromUtf8(kVoid) + filePath), 1)
            << m_logs->texts().join('\n').toStdString();
    } else {
        // A missing file may be a passing state, so the record stays byte for byte and only a
        // warning is logged.
        EXPECT_EQ(readAll(stateFile()), record);
        EXPECT_EQ(m_logs->count(kMissing), 1);
    }
    for (const LogCapture::Line& line : m_logs->lines()) {
        if (line.text.startsWith("[PendingInstall]")) {
            EXPECT_EQ(line.type, QtWarningMsg);
        }
    }
    // One message for the whole run: the failed install adds no tagged line of its own.
    EXPECT_EQ(m_logs->count("[PendingInstall]"), 1);
}

INSTANTIATE_TEST_SUITE_P(Rows, DamagedRecord, ::testing::ValuesIn(kDamaged),
                         [](const auto& row) { return std::string(row.param.name); });

// The record our own download wrote, read from that same working directory: the installer it
// names is the one handed to the launcher, and nothing else moves.
TEST_F(DamagedRecord, OurOwnRecordIsHonouredFromAnyWorkingDirectory) {
    ASSERT_TRUE(QFile::remove(updateFolder() + "/CoffrelSetup-9.9.9.exe"));  // else resumed
    // The size scripted here and the "64B" in the version record agree, and 9.9.9 is newer than
    // the running version, so check and download both go through.
    addDownload("/download/CoffrelSetup-9.9.9.exe", QJsonObject{{"size", 64}});
    setVersionRecord(
        QJsonObject{{"versionNo", "9.9.9"},
                    {"needForceUpdate", false},
                    {"downloadWin", standinAddress("/download/CoffrelSetup-9.9.9.exe")},
                    {"sizeWin", "64B"}});
    // The first manager plays the run that downloads. The check has to come first, because it
    // supplies the address and the installer's path for the download.
    makeManager();
    ASSERT_TRUE(check(false));
    ASSERT_TRUE(download());
    const QString installer = m_manager->installerPath();
    ASSERT_EQ(installer, updateFolder() + "/CoffrelSetup-9.9.9.exe");
    ASSERT_TRUE(m_manager->hasPendingInstall());
    // Taken after the download, so both the record and the snapshot describe what the next start
    // finds.
    const QByteArray record = readAll(stateFile());
    const QMap<QString, QByteArray> before = filesOutside();

    // Stands for the next start of the program, which knows the installer only from the record.
    UpdateManager* m = makeManager();
    EXPECT_TRUE(m->hasPendingInstall());
    EXPECT_EQ(m->installerPath(), installer);
    EXPECT_EQ(m->latestVersion(), "9.9.9");
    EXPECT_EQ(readAll(stateFile()), record);
    // Exactly one, since the first manager started without a record and had nothing to restore.
    EXPECT_EQ(m_logs->count("[PendingInstall] restored => file=" + installer), 1);
    m->installUpdate();  // the launcher refuses: the folder is shown instead
    // First the refused start, then the request to the desktop, both with the installer's own
    // path.
    ASSERT_EQ(m_launches->size(), 2u);
    EXPECT_EQ((*m_launches)[0].path, installer);
    EXPECT_EQ((*m_launches)[1].path, installer);
    // The installer still holds the 64 bytes that were downloaded: a refused launch must not touch
    // it.
    EXPECT_EQ(readAll(installer), filePattern(0, 64));
    EXPECT_EQ(filesOutside(), before);
}

using PendingInstall = UpdateTest;

// Reads the state file with Python's json module: its members as "name=type:value" lines.
QString pythonView(const QString& path) {
    QProcess python;
    // The interpreter can be chosen through the environment. With -c the path arrives as argv[1].
    // The keys are sorted to give a fixed order, and the type is printed so that the text "True"
    // and the value True do not look the same.
    python.start(qEnvironmentVariable("COFFREL_PYTHON", "/usr/bin/python3"),
                 {"-c",
                  "import json, sys\n"
                  "d = json.load(open(sys.argv[1], encoding='utf-8'))\n"
                  "for k in sorted(d): print(f'{k}={type(d[k]).__name__}:{d[k]}')\n",
                  path});
    // The wait also fails when Python cannot be started, and the exit code is not zero when the
    // file is missing or no valid JSON. ADD_FAILURE is used because the ASSERT macros cannot
    // return from a function with a result.
    if (!python.waitForFinished(30000) || python.exitCode() != 0) {
        ADD_FAILURE() << python.readAllStandardError().toStdString();
        return {};
    }
    return QString::fromUtf8(python.readAllStandardOutput()).trimmed();
}

// The whole output is compared, so a fourth member or a changed type would fail, both after a
// download and after clearing.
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
    // One signal from the finished download, one from clearing.
    EXPECT_EQ(m_spies->pending.count(), 2);
    EXPECT_EQ(pythonView(stateFile()), "filePath=str:\nhasPending=bool:False\nversion=str:");
    EXPECT_EQ(m_logs->count("[PendingInstall] cleared"), 1);
    EXPECT_TRUE(QFileInfo::exists(path));  // forgetting is not deleting
}

// The check fills in the installer's path but nothing is downloaded, so marking meets a path
// without a file.
TEST_F(PendingInstall, MarkingWithoutTheInstallerOnDiskOnlyWarns) {
    offerUpdate(standinAddress("/download/CoffrelSetup-1.2.0.exe"), "64B");
    UpdateManager* m = makeManager();
    ASSERT_TRUE(check(false));
    m->markPendingInstall();
    EXPECT_FALSE(m->hasPendingInstall());
    EXPECT_EQ(m_spies->pending.count(), 0);
    EXPECT_FALSE(QFileInfo::exists(stateFile()));
    // Built after the check, since the path is empty before an update was offered.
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
    // Lies in the test's home but outside the update folder, and is created only if the script
    // runs.
    const QString marker = m_home->root() + QStringLiteral("/installer-ran");
    // The quotes keep the path one word for the shell.
    const QByteArray script = "#!/bin/sh\ntouch '" + marker.toUtf8() + "'\n";
    addDownload("/download/CoffrelSetup-1.2.0.exe",
                QJsonObject{{"content_base64", QString::fromLatin1(script.toBase64())}});
    offerUpdate(standinAddress("/download/CoffrelSetup-1.2.0.exe"),
                QStringLiteral("%1B").arg(script.size()));
    // Wraps the platform's own launcher, so the recorded answers are the ones the program would
    // really get.
    UpdateManager* m = makeManager(false, false, /*platformLauncher=*/true);
    ASSERT_TRUE(check(false));
    ASSERT_TRUE(download());
    const QString path = m->installerPath();
    ASSERT_EQ(readAll(path), script);
    // Made executable on purpose: otherwise an attempt to run it would fail for lack of permission
    // and the absent marker would prove nothing.
    ASSERT_TRUE(QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner));
    ASSERT_TRUE(m->hasPendingInstall());

    m->installUpdate();
    // A detached process would run on its own, so it gets half a second to leave the marker; its
    // absence gives no event to wait for.
    QTest::qWait(500);
    EXPECT_FALSE(QFileInfo::exists(marker));
    ASSERT_EQ(m_launches->size(), 2u);
    EXPECT_EQ((*m_launches)[0].kind, LaunchCall::Start);
    EXPECT_FALSE((*m_launches)[0].result);
    EXPECT_EQ((*m_launches)[1].kind, LaunchCall::Open);
    // Must be false although a folder was opened: a true answer would count as a started install,
    // clear the pending state and quit, as the OpenedByTheDesktop row below shows.
    EXPECT_FALSE((*m_launches)[1].result);
    // The whole list is compared, so opening the installer itself in addition would fail too.
    EXPECT_EQ(desktopRecorder().opened(), QList<QUrl>{QUrl::fromLocalFile(updateFolder())});
    ASSERT_EQ(m_spies->checkFailed.count(), 1);
    EXPECT_EQ(m_spies->checkFailed[0][0].toString(),
              "Cannot launch installer, please install manually.\nLocation: " + path);
    // The program keeps running with the install still pending.
    EXPECT_TRUE(m->hasPendingInstall());
    EXPECT_TRUE(readState()["hasPending"].toBool());
    EXPECT_TRUE(QFileInfo::exists(path));
}

// The launcher's fixed answers and the number of requests they lead to: a start that succeeds is
// the only call, while a refused one is followed by the request to the desktop, which makes two.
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
    // Written by hand rather than through a download, so the only pending signal counted below is
    // the one from clearing.
    ASSERT_TRUE(writeAll(stateFile(), QJsonDocument(QJsonObject{{"hasPending", true},
                                                                {"filePath", installer},
                                                                {"version", "1.2.0"}})
                                          .toJson()));
    UpdateManager* m = makeManager(a.start, a.open);
    ASSERT_TRUE(m->hasPendingInstall());

    // Posted to run inside exec(): a quit requested before the event loop has started has no
    // effect, and the loop would then run until the safety timer.
    QTimer::singleShot(0, m, &UpdateManager::installUpdate);
    QTimer safety;  // ends the loop should the quit never come; gone with the test
    safety.setSingleShot(true);
    QObject::connect(&safety, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    safety.start(20000);
    EXPECT_EQ(QCoreApplication::exec(), 0);  // quit, not the safety exit

    // Stops here on a wrong count, so front() is not called on an empty list.
    ASSERT_EQ(m_launches->size(), static_cast<std::size_t>(a.calls));
    EXPECT_EQ(m_launches->front().path, installer);
    EXPECT_FALSE(m->hasPendingInstall());
    EXPECT_EQ(m_spies->pending.count(), 1);
    EXPECT_EQ(readState(), (QJsonObject{{"hasPending", false}, {"filePath", ""}, {"version", ""}}));
    EXPECT_EQ(m_logs->count("[PendingInstall] cleared"), 1);
    EXPECT_EQ(m_spies->checkFailed.count(), 0);
    // The launcher gives fixed answers and wraps no real one, and after a success the program must
    // not open the folder by itself.
    EXPECT_TRUE(desktopRecorder().opened().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Answers, InstallStarted,
                         ::testing::Values(LaunchAnswer{"Started", true, false, 1},
                                           LaunchAnswer{"OpenedByTheDesktop", false, true, 2}),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace coffrel::test
