// Reads any bytes as the pending-install record ".pending_install" at a start, then asks for
// the install. In the input "$U" stands for the update folder and "$O" for a folder beside the
// data root, so that the fuzzer reaches real paths. The update folder holds installers, links
// leading out of it and back in, a folder and a pipe; the working directory and the folders
// around the update folder hold files of the same names. Whatever the record says, no file
// outside the update folder is removed, changed or added (the record itself aside), and only a
// regular file inside the update folder is handed to the launcher.

#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/config/AppPaths.h"
#include "app/config/ServerProfile.h"
#include "app/update/UpdateManager.h"
#include "app/update/UpdateRules.h"
#include "tests/app/update/RecordingInstallerLauncher.h"

namespace {

[[noreturn]] void fail(const char* what, const QString& detail = {}) {
    std::fprintf(stderr, "pending install fuzz: %s %s\n", what, qPrintable(detail));
    std::abort();
}

struct Places {
    QString base;     // everything of this run
    QString outside;  // "$O"
    QString update;   // "$U"
    QString state;    // the record
};

Places& places() {
    static Places p;
    return p;
}

void write(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) {
        fail("cannot write", path);
    }
}

using Look = std::array<std::int64_t, 6>;

// What an entry is: kind, inode, size, the times of its last change and its links; nothing
// (all zero) when it is gone. The data root holds the record, which comes and goes: of it
// only kind and inode count.
Look look(const std::string& path, bool holdsTheRecord) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        return {};
    }
    const auto ns = [](const timespec& t) { return t.tv_sec * 1000000000 + t.tv_nsec; };
    if (holdsTheRecord) {
        return {st.st_mode, static_cast<std::int64_t>(st.st_ino), 0, 0, 0, 0};
    }
    return {st.st_mode,     static_cast<std::int64_t>(st.st_ino),  st.st_size, ns(st.st_mtim),
            ns(st.st_ctim), static_cast<std::int64_t>(st.st_nlink)};
}

// Every entry below base outside the update folder, as it is now. A file written, replaced or
// removed changes its own look, an entry added or removed the look of its folder.
std::map<std::string, Look> entriesOutside() {
    namespace fs = std::filesystem;
    const Places& p = places();
    static std::vector<std::pair<std::string, bool>> watched;
    if (watched.empty()) {
        const std::string update = QFile::encodeName(p.update).toStdString();
        const std::string state = QFile::encodeName(p.state).toStdString();
        const std::string root = QFile::encodeName(QFileInfo(p.state).path()).toStdString();
        for (const fs::directory_entry& entry :
             fs::recursive_directory_iterator(QFile::encodeName(p.base).toStdString())) {
            const std::string path = entry.path().string();
            if (path != state && path != update && path.rfind(update + '/', 0) != 0) {
                watched.emplace_back(path, path == root);
            }
        }
    }
    std::map<std::string, Look> entries;
    for (const auto& [path, holdsTheRecord] : watched) {
        entries[path] = look(path, holdsTheRecord);
    }
    return entries;
}

const char* const kNames[] = {"CoffrelSetup-1.0.0.exe", "CoffrelSetup-9.9.9.exe", "victim.exe",
                              "Setup.exe"};

// The update folder as every input finds it: only what an input removed is laid again.
void layUpdateFolder() {
    const Places& p = places();
    const QByteArray u = QFile::encodeName(p.update);
    const QByteArray o = QFile::encodeName(p.outside);
    struct stat st {};
    QDir().mkpath(p.update + QStringLiteral("/dir.exe"));
    for (const char* name : kNames) {
        const QString path = p.update + QLatin1Char('/') + QLatin1String(name);
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
            write(path, "installer");
        }
    }
    const QString nested = p.update + QStringLiteral("/dir.exe/CoffrelSetup-9.9.9.exe");
    if (::lstat(QFile::encodeName(nested).constData(), &st) != 0) {
        write(nested, "installer");
    }
    const std::pair<QByteArray, QByteArray> links[] = {
        {o + "/victim.exe", u + "/link-out.exe"},
        {u + "/CoffrelSetup-9.9.9.exe", u + "/link-in.exe"},
        {o, u + "/sub"},
        {u + "/gone.exe", u + "/dangling.exe"},
    };
    for (const auto& [target, link] : links) {
        if (::lstat(link.constData(), &st) != 0 &&
            ::symlink(target.constData(), link.constData()) != 0) {
            fail("cannot lay a link", QFile::decodeName(link));
        }
    }
    const QByteArray pipe = u + "/pipe.exe";
    if (::lstat(pipe.constData(), &st) != 0 && ::mkfifo(pipe.constData(), 0600) != 0) {
        fail("cannot lay the pipe");
    }
}

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

void removeBase() {
    QDir(places().base).removeRecursively();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static QCoreApplication app(*argc, *argv);
    qInstallMessageHandler(quiet);
    Places& p = places();
    QByteArray base = QFile::encodeName(QDir::tempPath()) + "/coffrel-pending-fuzz-XXXXXX";
    if (::mkdtemp(base.data()) == nullptr) {
        fail("no temporary folder");
    }
    p.base = QFile::decodeName(base);
    std::atexit(removeBase);
    qputenv("XDG_DATA_HOME", QFile::encodeName(p.base + QStringLiteral("/data")));
    const QString root = serverDataRoot();
    if (root.isEmpty()) {
        fail("no data root");
    }
    p.state = root + QLatin1Char('/') + QLatin1String(UpdateManager::kPendingStateFileName);
    p.update = resolveCacheDir(root) + QLatin1Char('/') + QLatin1String(kUpdateFolderName);
    p.outside = p.base + QStringLiteral("/outside");

    // Files of the named names everywhere a path may lead: the working directory and its
    // parent, a folder beside everything, the data root and the cache folder.
    const QString cwd = p.base + QStringLiteral("/cwd");
    for (const QString& folder : {cwd, p.base, p.outside, root, QFileInfo(p.update).path(),
                                  cwd + QStringLiteral("/update")}) {
        for (const char* name : kNames) {
            write(folder + QLatin1Char('/') + QLatin1String(name), "keep " + folder.toUtf8());
        }
    }
    if (!QDir::setCurrent(cwd)) {
        fail("cannot enter", cwd);
    }
    layUpdateFolder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Places& p = places();
    static const auto before = entriesOutside();
    layUpdateFolder();
    QFile::remove(p.state);
    QByteArray record(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    record.replace("$U", QFile::encodeName(p.update));
    record.replace("$O", QFile::encodeName(p.outside));
    write(p.state, record);

    const coffrel::test::LaunchLog launches =
        std::make_shared<std::vector<coffrel::test::LaunchCall>>();
    {
        UpdateManager manager(
            std::make_unique<coffrel::test::RecordingInstallerLauncher>(launches, true, false));
        manager.installUpdate();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    const QString realUpdate = QFileInfo(p.update).canonicalFilePath();
    for (const coffrel::test::LaunchCall& call : *launches) {
        const QFileInfo handed(call.path);
        if (!handed.isAbsolute() || handed.isSymLink() || !handed.isFile() ||
            !isPathInsideFolder(handed.canonicalFilePath(), realUpdate)) {
            fail("handed to the launcher:", call.path);
        }
    }
    if (entriesOutside() != before) {
        fail("a file outside the update folder changed; record:", QString::fromUtf8(record));
    }
    return 0;
}
