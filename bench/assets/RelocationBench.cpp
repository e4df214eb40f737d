// Relocation of a keyed user database of 100 000 rows spread over its nine tables, against the
// same copy made with raw statements on the same file in the same run (a new keyed file given the
// domain schema, the old file attached with its key after the page-size pragma, one
// INSERT ... SELECT per table in one transaction). Prints the best of three rounds of each, the
// ratio raw / relocation (1.0: as fast as the raw copy), and the time ChangeUserDBPath takes to
// return for a database of 90 rows and for the large one (it must not grow with the rows). Then
// a session's writes to the large database, one row each on a thread of their own, during one
// more relocation: the longest of them against the longest with no relocation (how long the
// moment in which the relocation holds the session's calls lasts).

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "common/Helpers.h"
#include "core/assets/AppAssets.h"
#include "core/db/Database.h"
#include "core/db/DomainRecords.h"
#include "tests/core/assets/DomainDbFill.h"

namespace {

using vesta::Utf8;
using vesta::db::Database;

const QString kServer = QStringLiteral("https://api.example.test");
const QString kUser = QStringLiteral("u-bench");
const QString kKey = QStringLiteral("YmVuY2gta2V5LWZvci10aGUtcmVsb2NhdGlvbg==");
constexpr int kRounds = 3;

std::vector<std::uint8_t> KeyBytes() {
    const QByteArray key = kKey.toUtf8();
    return {key.begin(), key.end()};
}

// A keyed database file with about `rows` rows spread evenly over its tables.
bool MakeTemplate(const QString& path, int rows) {
    Database database(Utf8(path));
    database.SetCipherKey(KeyBytes(), 4096);
    if (!vesta::db::CreateDomainDbSchema(database)) {
        return false;
    }
    const std::size_t tables = vesta::test::UserTables(database).size();
    const int per_table = rows / static_cast<int>(tables);
    const int extra = rows % static_cast<int>(tables);
    const bool ok = vesta::test::FillEveryTable(
        database, [&](std::size_t t) { return per_table + (static_cast<int>(t) < extra ? 1 : 0); });
    (void)database.Execute("PRAGMA wal_checkpoint(TRUNCATE)");
    return ok;
}

bool CopyFresh(const QString& from, const QString& to) {
    for (const char* suffix : {"", "-wal", "-shm"}) {
        QFile::remove(to + QLatin1String(suffix));
    }
    return QFile::copy(from, to);
}

struct RelocationTimes {
    double returned_ms = -1;
    double finished_ms = -1;
};

RelocationTimes Relocate(const QString& meta_path, const QString& old_path,
                         const QString& new_path) {
    vesta::AppAssets assets(meta_path);
    assets.AddUser(kServer, kUser, {}, old_path, QStringLiteral("c"));
    QEventLoop loop;
    bool ok = false;
    QObject::connect(&assets, &vesta::AppAssets::UserDBPathChanged, &loop, [&] {
        ok = true;
        loop.quit();
    });
    QObject::connect(&assets, &vesta::AppAssets::UserDBPathChangeFailed, &loop,
                     [&] { loop.quit(); });
    QTimer::singleShot(600000, &loop, &QEventLoop::quit);
    RelocationTimes times;
    QElapsedTimer timer;
    timer.start();
    assets.ChangeUserDBPath(kServer, kUser, new_path, kKey);
    times.returned_ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    loop.exec();
    if (ok) {
        times.finished_ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    }
    return times;
}

double RawCopy(const QString& old_path, const QString& new_path) {
    QElapsedTimer timer;
    timer.start();
    Database target(Utf8(new_path));
    target.SetCipherKey(KeyBytes(), 4096);
    if (!vesta::db::CreateDomainDbSchema(target) ||
        !target.Execute("PRAGMA cipher_default_page_size = 4096") ||
        !target.Execute("ATTACH DATABASE ?1 AS old KEY ?2", {Utf8(old_path), Utf8(kKey)})) {
        return -1;
    }
    const std::vector<std::string> tables = vesta::test::UserTables(target);
    const bool ok = target.RunTransaction([&] {
        for (const std::string& table : tables) {
            const auto columns = target.Query("PRAGMA table_info(\"" + table + "\")");
            if (!columns) {
                return false;
            }
            std::string list;
            for (std::size_t c = 0; c < columns->size(); ++c) {
                list += (c ? ", \"" : "\"") + columns->at(c).at(1).Text() + "\"";
            }
            if (!target.Execute("INSERT INTO main.\"" + table + "\" (" + list + ") SELECT " + list +
                                " FROM old.\"" + table + "\"")) {
                return false;
            }
        }
        return true;
    });
    if (!ok || !target.Execute("DETACH DATABASE old")) {
        return -1;
    }
    target.Close();
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

struct WriterLoad {
    double longest_ms = 0;
    int writes = 0;
};

// One row at a time into the keyed database at `path` until `stop`, on the calling thread.
WriterLoad WriteUntil(const QString& path, const std::atomic<bool>& stop) {
    WriterLoad load;
    Database database(Utf8(path));
    database.SetCipherKey(KeyBytes(), 4096);
    while (!stop) {
        QElapsedTimer timer;
        timer.start();
        if (!database.Execute("INSERT INTO encrypt_record (src_path) VALUES (?1)",
                              {vesta::db::Value("bench-" + std::to_string(load.writes))})) {
            break;
        }
        load.longest_ms =
            std::max(load.longest_ms, static_cast<double>(timer.nsecsElapsed()) / 1e6);
        ++load.writes;
    }
    return load;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid()) {
        return 1;
    }
    const QString large = dir.filePath(QStringLiteral("large.db"));
    const QString small = dir.filePath(QStringLiteral("small.db"));
    if (!MakeTemplate(large, 100000) || !MakeTemplate(small, 90)) {
        std::fprintf(stderr, "could not build the template databases\n");
        return 1;
    }
    const QString meta = dir.filePath(QStringLiteral("meta.db"));
    const QString old_path = dir.filePath(QStringLiteral("old/domain.db"));
    const QString new_path = dir.filePath(QStringLiteral("new/domain.db"));
    QDir().mkpath(dir.filePath(QStringLiteral("old")));
    QDir().mkpath(dir.filePath(QStringLiteral("new")));

    double best_raw = 1e18;
    double best_relocation = 1e18;
    double best_return_large = 1e18;
    double best_return_small = 1e18;
    for (int round = 0; round < kRounds; ++round) {
        // Raw copy, then relocation, from the same fresh copy of the template each time.
        if (!CopyFresh(large, old_path)) {
            return 1;
        }
        const double raw = RawCopy(old_path, new_path);
        if (raw < 0) {
            std::fprintf(stderr, "raw copy failed\n");
            return 1;
        }
        best_raw = std::min(best_raw, raw);
        for (const char* suffix : {"", "-wal", "-shm"}) {
            QFile::remove(new_path + QLatin1String(suffix));
        }
        const RelocationTimes moved = Relocate(meta, old_path, new_path);
        if (moved.finished_ms < 0) {
            std::fprintf(stderr, "relocation failed\n");
            return 1;
        }
        best_relocation = std::min(best_relocation, moved.finished_ms);
        best_return_large = std::min(best_return_large, moved.returned_ms);
        for (const char* suffix : {"", "-wal", "-shm"}) {
            QFile::remove(new_path + QLatin1String(suffix));
        }

        if (!CopyFresh(small, old_path)) {
            return 1;
        }
        const RelocationTimes small_moved = Relocate(meta, old_path, new_path);
        if (small_moved.finished_ms < 0) {
            std::fprintf(stderr, "small relocation failed\n");
            return 1;
        }
        best_return_small = std::min(best_return_small, small_moved.returned_ms);
        for (const char* suffix : {"", "-wal", "-shm"}) {
            QFile::remove(new_path + QLatin1String(suffix));
        }
    }
    // The session's writes, first with nothing else going on, then during a relocation.
    if (!CopyFresh(large, old_path)) {
        return 1;
    }
    std::atomic<bool> stop{false};
    WriterLoad idle;
    std::thread idle_writer([&] { idle = WriteUntil(old_path, stop); });
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(best_relocation)));
    stop = true;
    idle_writer.join();
    stop = false;
    WriterLoad during;
    std::thread writer([&] { during = WriteUntil(old_path, stop); });
    const RelocationTimes with_writes = Relocate(meta, old_path, new_path);
    stop = true;
    writer.join();
    if (with_writes.finished_ms < 0 || during.writes == 0) {
        std::fprintf(stderr, "relocation with writes failed\n");
        return 1;
    }

    std::printf("relocation of 100000 rows over 9 tables (best of %d rounds)\n", kRounds);
    std::printf("  raw attach + INSERT ... SELECT   %9.1f ms\n", best_raw);
    std::printf("  ChangeUserDBPath to completion   %9.1f ms\n", best_relocation);
    std::printf("  ratio raw / relocation            %9.2f  (target >= 0.80)\n",
                best_raw / best_relocation);
    std::printf("time ChangeUserDBPath takes to return\n");
    std::printf("  90 rows                          %9.1f ms\n", best_return_small);
    std::printf("  100000 rows                      %9.1f ms\n", best_return_large);
    std::printf("  ratio large / small               %9.2f  (flat: near 1)\n",
                best_return_large / best_return_small);
    std::printf("a session's writes meanwhile (one row each, on a thread of their own)\n");
    std::printf("  longest write, no relocation     %9.1f ms  (%d writes)\n", idle.longest_ms,
                idle.writes);
    std::printf("  longest write, during relocation %9.1f ms  (%d writes)\n", during.longest_ms,
                during.writes);
    return 0;
}
