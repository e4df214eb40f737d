#include "UpdateTestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include "app/config/AppPaths.h"
#include "app/config/ServerProfile.h"
#include "tests/support/EventLoopWait.h"

namespace coffrel::test {

// `start` is the offset within the whole file, so the expected bytes of a resumed or partial
// transfer can be built alone: filePattern(250, 3) gives 250, 0, 1.
QByteArray filePattern(qint64 start, qint64 count) {
    QByteArray bytes(count, Qt::Uninitialized);
    for (qint64 i = 0; i < count; ++i) {
        bytes[i] = static_cast<char>((start + i) % 251);
    }
    return bytes;
}

// A file that cannot be opened reads as empty, so the result alone does not tell a missing file
// from an empty one.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeAll(const QString& path, const QByteArray& content) {
    // The result of mkpath is not looked at, because a folder that could not be made shows up as a
    // failed open below.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(content) == content.size();
}

QStringList filesBelow(const QString& dir) {
    QStringList files;
    // Without the Hidden flag, dot files such as the ".pending_install" state file would not be
    // listed.
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        files << QDir(dir).relativeFilePath(it.next());
    }
    // The iterator promises no order, so sorting is what lets a test compare with a fixed list.
    files.sort();
    return files;
}

UpdateSpies::UpdateSpies(UpdateManager* m)
    : available(m, &UpdateManager::updateAvailable),
      none(m, &UpdateManager::noUpdateAvailable),
      checkFailed(m, &UpdateManager::checkUpdateFailed),
      downloading(m, &UpdateManager::downloadingChanged),
      progress(m, &UpdateManager::downloadProgressChanged),
      finished(m, &UpdateManager::downloadFinished),
      downloadFailed(m, &UpdateManager::downloadFailed),
      checking(m, &UpdateManager::checkStatusChanged),
      pending(m, &UpdateManager::pendingInstallChanged),
      reminder(m, &UpdateManager::pendingInstallReminder) {}

void UpdateTest::SetUp() {
    m_home = std::make_unique<TestHome>();
    ASSERT_TRUE(m_home->isValid());
    m_logs = std::make_unique<LogCapture>();
    m_cacheDir = resolveCacheDir(serverDataRoot());
    ASSERT_TRUE(QDir().mkpath(m_cacheDir));
    Standin& svc = serviceStandin();
    ASSERT_TRUE(svc.clearScript());
    ASSERT_TRUE(svc.clearRequests());
    ASSERT_EQ(svc.control("DELETE", "/__control/downloads").status, 200);
    setVersionRecord(QJsonObject{
        {"versionNo", "1.1.4"}, {"needForceUpdate", false}, {"downloadWin", ""}, {"sizeWin", ""}});
    desktopRecorder().clear();
}

// Also runs after a failed ASSERT in SetUp, when some members are still null. The spies go before
// the managers they listen to, and Settle runs while the log capture and the home still exist.
void UpdateTest::TearDown() {
    m_spies.reset();
    m_managers.clear();
    m_manager = nullptr;
    Settle();
    m_logs.reset();
    m_home.reset();
}

// Earlier managers stay alive until TearDown, but m_manager and m_spies follow the newest one. All
// launchers write to the same m_launches; startResult and openResult have no effect with
// platformLauncher.
UpdateManager* UpdateTest::makeManager(bool startResult, bool openResult, bool platformLauncher) {
    std::unique_ptr<InstallerLauncher> launcher =
        platformLauncher
            ? std::make_unique<RecordingInstallerLauncher>(m_launches, makeInstallerLauncher())
            : std::make_unique<RecordingInstallerLauncher>(m_launches, startResult, openResult);
    m_spies.reset();
    m_managers.push_back(std::make_unique<UpdateManager>(std::move(launcher)));
    m_manager = m_managers.back().get();
    m_manager->setCacheDirectory(m_cacheDir);
    m_spies = std::make_unique<UpdateSpies>(m_manager);
    return m_manager;
}

// A failed ASSERT leaves only this function; the caller goes on with its next line in a test
// already marked as failed.
void UpdateTest::setVersionRecord(const QJsonObject& data) {
    ASSERT_EQ(serviceStandin().control("PUT", "/__control/appVersion", data).status, 200);
}

void UpdateTest::offerUpdate(const QString& downloadWin, const QString& sizeWin) {
    setVersionRecord(QJsonObject{{"versionNo", "1.2.0"},
                                 {"needForceUpdate", false},
                                 {"downloadWin", downloadWin},
                                 {"sizeWin", sizeWin}});
}

void UpdateTest::addDownload(const QString& path, QJsonObject options) {
    options.insert("path", path);
    const Standin::Reply reply = serviceStandin().control("POST", "/__control/downloads", options);
    ASSERT_EQ(reply.status, 200) << reply.body.toStdString();
}

QString UpdateTest::standinAddress(const QString& encodedPath) const {
    // The path is filled in last: an encoded "%20" inserted earlier would be taken for a place
    // marker by the next arg call.
    return QStringLiteral("http://127.0.0.1:%1%2").arg(serviceStandin().port()).arg(encodedPath);
}

// True means only that no check is running any more, not that it succeeded. EXPECT is used since
// ASSERT needs a function returning void.
bool UpdateTest::check(bool manual) {
    m_manager->checkUpdate(manual);
    const bool done = WaitFor([&] { return !m_manager->isChecking(); }, 30000);
    EXPECT_TRUE(done) << "the check did not end";
    Settle();
    return done;
}

bool UpdateTest::download() {
    m_manager->startDownload();
    const bool done = WaitFor([&] { return !m_manager->isDownloading(); }, 60000);
    EXPECT_TRUE(done) << "the download did not end";
    Settle();
    return done;
}

QString UpdateTest::dataRoot() const {
    return serverDataRoot();
}

QString UpdateTest::stateFile() const {
    return dataRoot() + QStringLiteral("/.pending_install");
}

// A missing or malformed state file gives an empty object.
QJsonObject UpdateTest::readState() const {
    return QJsonDocument::fromJson(readAll(stateFile())).object();
}

QJsonArray UpdateTest::downloadRequests() {
    QJsonArray gets;
    for (const QJsonValue& entry : serviceStandin().requests()) {
        if (entry.toObject().value("method").toString() == QLatin1String("GET")) {
            gets.append(entry);
        }
    }
    return gets;
}

}  // namespace coffrel::test
