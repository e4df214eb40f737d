#pragma once
// Fixture of the update manager tests: one service stand-in for the whole program (its address
// is the installed profile's API address), a private home per test, a cache directory, the
// recording launcher and captured log lines.

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QSignalSpy>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>

#include "RecordingInstallerLauncher.h"
#include "app/update/UpdateManager.h"
#include "tests/app/support/LogCapture.h"
#include "tests/app/support/TestHome.h"
#include "tests/app/support/UrlOpenRecorder.h"
#include "tests/common/QtPrint.h"
#include "tests/support/Standin.h"

namespace coffrel::test {

// Set up by the test program's main before anything reads the active profile.
Standin& serviceStandin();
UrlOpenRecorder& desktopRecorder();

inline constexpr char kCheckPath[] = "/api/appVersion/latest/info";

// Byte i of a file the stand-in generates is i % 251.
QByteArray filePattern(qint64 start, qint64 count);
QByteArray readAll(const QString& path);
bool writeAll(const QString& path, const QByteArray& content);
// Relative paths of every file below `dir`, hidden ones included, sorted.
QStringList filesBelow(const QString& dir);

// Every signal of one UpdateManager, recorded from its creation.
struct UpdateSpies {
    explicit UpdateSpies(UpdateManager* m);
    QSignalSpy available, none, checkFailed, downloading, progress, finished, downloadFailed,
        checking, pending, reminder;
};

class UpdateTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A manager with the recording launcher (answers: start, open) and the cache directory
    // set, or with the platform's launcher wrapped when `platformLauncher`.
    UpdateManager* makeManager(bool startResult = false, bool openResult = false,
                               bool platformLauncher = false);

    // The version record the stand-in sends from now on.
    void setVersionRecord(const QJsonObject& data);
    // A newer version "1.2.0" whose installer is at `downloadWin`, of size text `sizeWin`.
    void offerUpdate(const QString& downloadWin, const QString& sizeWin);
    // Registers an installer file at the decoded stand-in path `path` (options as the stand-in
    // documents them; "size" or "content_base64" among them).
    void addDownload(const QString& path, QJsonObject options);
    // http://127.0.0.1:<port><encodedPath>
    QString standinAddress(const QString& encodedPath) const;

    // Runs a check and waits for its end; false after a recorded failure.
    bool check(bool manual);
    // Starts a download and waits until it is no longer running.
    bool download();

    QString dataRoot() const;
    QString cacheDir() const { return m_cacheDir; }
    QString updateFolder() const { return m_cacheDir + QStringLiteral("/update"); }
    QString stateFile() const;
    QJsonObject readState() const;
    // GET requests the stand-in logged (download paths), in order.
    QJsonArray downloadRequests();

    std::unique_ptr<TestHome> m_home;
    std::unique_ptr<LogCapture> m_logs;
    LaunchLog m_launches = std::make_shared<std::vector<LaunchCall>>();
    UpdateManager* m_manager = nullptr;  // the last made; owned by the fixture
    std::unique_ptr<UpdateSpies> m_spies;

private:
    std::vector<std::unique_ptr<UpdateManager>> m_managers;
    QString m_cacheDir;
};

}  // namespace coffrel::test
