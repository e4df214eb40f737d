// PathManager: the per-server folders, the movable cache directory and its marker, the cache
// size and "Clear Cache", and opening folders.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSet>
#include <QSettings>
#include <functional>
#include <optional>

#include "ConfigTestSupport.h"
#include "app/config/AppPaths.h"
#include "app/config/PathManager.h"
#include "app/config/PathManagerTestSeam.h"
#include "app/config/ServerProfile.h"
#include "tests/app/support/TestHome.h"
#include "tests/common/QtPrint.h"

namespace {

using coffrel::test::FolderSnapshot;
using coffrel::test::snapshot;
using coffrel::test::TestHome;
using coffrel::test::writeFile;

// Runs PathManager on real folders below a TestHome and compares its results, signals, stored
// settings and the files left on disk. The base fixture supplies a substitute folder opener, a
// signal log and access to settings.ini; the parameterized suites derive from it and run one table
// each. Folders and settings that construction should see must be prepared before PathManager is
// built, since construction already reads and changes settings.ini. Signals are recorded only from
// the call to watch() on. Row paths carry placeholders that expand() fills in at run time.
const QString kMarker = QString::fromLatin1(PathManager::kCacheMarkerFileName);

// GoogleTest builds a new fixture for every test and every row, so the home, the recorded URLs and
// the events start out fresh each time.
class PathManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home_.isValid());
        // The substitute records the URL and answers with desktopAccepts_, so a row can play a
        // desktop that refuses. It captures this, so it must not outlive the fixture.
        previousOpener_ = setFolderOpenerForTesting([this](const QUrl& url) {
            opened_ << url;
            return desktopAccepts_;
        });
    }
    // Runs even when the test body left early through an ASSERT, so the lambda that points at this
    // fixture is always taken out again.
    void TearDown() override { setFolderOpenerForTesting(std::move(previousOpener_)); }

    QString tmp() const { return home_.root(); }
    // Taken from the free functions, not from PathManager, so that expected paths do not depend on
    // the object under test.
    QString root() const { return serverDataRoot(); }
    QString defaultCache() const { return root() + "/cache"; }
    QString settingsPath() const { return root() + "/settings.ini"; }
    // Replaces "{tmp}" and "{default}" in a row's path.
    QString expand(QString text) const {
        // Works on the by-value copy, so the row's own text stays as it is; a path without
        // placeholders comes back unchanged.
        return text.replace("{tmp}", tmp()).replace("{default}", defaultCache());
    }

    void writeSetting(const QString& key, const QString& value) {
        // The local object saves to disk at the latest on leaving the function, so a PathManager
        // built afterwards, or a raw read of the file, sees the value.
        QSettings settings(settingsPath(), QSettings::IniFormat);
        settings.setValue(key, value);
    }
    std::optional<QString> setting(const QString& key) const {
        QSettings settings(settingsPath(), QSettings::IniFormat);
        // Keeps a missing key apart from one stored with an empty value, as several checks need to
        // know that the key is gone.
        if (!settings.contains(key)) {
            return std::nullopt;
        }
        return settings.value(key).toString();
    }

    // Records PathManager's signals by name, in the order they come.
    void watch(PathManager& paths) {
        // The connections end with the PathManager, which is a local of the test body and so is
        // destroyed before the fixture whose events_ they fill.
        QObject::connect(&paths, &PathManager::cacheDirChanged, [this] { events_ << "cacheDir"; });
        QObject::connect(&paths, &PathManager::tempDirChanged, [this] { events_ << "tempDir"; });
        QObject::connect(&paths, &PathManager::cacheSizeChanged,
                         [this] { events_ << "cacheSize"; });
    }

    // Only a regular file counts; a folder with the marker's name does not.
    static bool marked(const QString& dir) { return QFileInfo(dir + "/" + kMarker).isFile(); }

    TestHome home_;
    QList<QUrl> opened_;
    // What the substitute opener returns, standing for the desktop's answer.
    bool desktopAccepts_ = true;
    // The opener that was installed before SetUp, held until TearDown puts it back.
    FolderOpener previousOpener_;
    QStringList events_;
};

// ---------------------------------------------------------------------------------------------
// Construction

struct ConstructionCase {
    const char* name;
    const char* cacheDirSetting;  // "paths/cacheDir" before construction; nullptr: none
    bool tempDirSetting;          // "paths/tempDir" present before construction
    const char* wantCacheDir;
    // Also false for rows that never wrote the key.
    bool wantCacheKeyKept;
    bool wantMarked;  // the cache directory carries the marker
};

// Rows print as their name in test output.
[[maybe_unused]] void PrintTo(const ConstructionCase& row, std::ostream* os) {
    *os << row.name;
}

class PathManagerConstruction : public PathManagerTest,
                                public ::testing::WithParamInterface<ConstructionCase> {};

// Writes the row's settings, constructs PathManager once and checks everything that construction
// alone must have done.
TEST_P(PathManagerConstruction, FoldersSettingsAndMarker) {
    const ConstructionCase& c = GetParam();
    // A plain file in the way: no folder can be created at "{tmp}/file.txt/sub", which makes that
    // setting unusable.
    ASSERT_TRUE(writeFile(tmp() + "/file.txt", "a file, not a folder"));
    // Gives "{tmp}/docs" a file but no marker, the state of a folder that belongs to the user.
    ASSERT_TRUE(writeFile(tmp() + "/docs/note.txt", "the user's own"));
    if (c.cacheDirSetting) {
        writeSetting("paths/cacheDir", expand(c.cacheDirSetting));
    }
    if (c.tempDirSetting) {
        writeSetting("paths/tempDir", tmp() + "/old-temp");
    }

    PathManager paths;
    EXPECT_EQ(paths.rootDir(), serverDataRoot());
    // Spells the root out from the base folder and the profile hash, so that an error in
    // serverDataRoot() cannot hide by being on both sides.
    EXPECT_EQ(paths.rootDir(),
              home_.appBaseDataDir() + "/" + serverProfileHash(currentServerProfile()));
    EXPECT_EQ(paths.dataDir(), root() + "/data");
    EXPECT_TRUE(QFileInfo(paths.dataDir()).isDir());
    // Holds even when the cache in use is elsewhere, as in the "{tmp}/docs" row.
    EXPECT_TRUE(marked(defaultCache())) << "the default cache is always ours";

    EXPECT_EQ(paths.cacheDir(), expand(c.wantCacheDir));
    EXPECT_EQ(paths.tempDir(), paths.cacheDir() + "/temp");
    EXPECT_EQ(paths.defaultTempDir(), paths.tempDir());
    EXPECT_TRUE(QFileInfo(paths.tempDir()).isDir());
    // Only the "{tmp}/docs" row expects no marker: the folder is used as configured but not
    // claimed, since it already held a file.
    EXPECT_EQ(marked(paths.cacheDir()), c.wantMarked);

    // The key goes in every row, whether or not it was there before.
    EXPECT_EQ(setting("paths/tempDir"), std::nullopt);
    EXPECT_EQ(setting("paths/cacheDir").has_value(), c.wantCacheKeyKept);
    // resolveCacheDir sees only the stored setting, so it must agree with what PathManager settled
    // on. Had the unusable setting been left in place, it would return "{tmp}/file.txt/sub" while
    // PathManager uses the default.
    EXPECT_EQ(resolveCacheDir(root()), c.wantCacheKeyKept ? paths.cacheDir() : defaultCache());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PathManagerConstruction,
    ::testing::Values(ConstructionCase{"no_settings", nullptr, false, "{default}", false, true},
                      ConstructionCase{"temp_dir_key_always_removed", nullptr, true, "{default}",
                                       false, true},
                      ConstructionCase{"trimmed_and_cleaned", "  {tmp}/other/../pick//x/..  ", true,
                                       "{tmp}/pick", true, true},
                      ConstructionCase{"missing_folder_created_and_marked", "{tmp}/new/cache",
                                       false, "{tmp}/new/cache", true, true},
                      ConstructionCase{"unusable_falls_back_and_is_removed", "{tmp}/file.txt/sub",
                                       true, "{default}", false, true},
                      ConstructionCase{"hand_written_folder_with_files_stays_unmarked",
                                       "{tmp}/docs", false, "{tmp}/docs", true, false}),
    [](const auto& row) { return std::string(row.param.name); });

// ---------------------------------------------------------------------------------------------
// Feature folders

TEST_F(PathManagerTest, FeatureFolders) {
    PathManager paths;
    using Getter = QString (PathManager::*)(const QString&) const;
    // The three getters share a signature, so one table of names can run against each through a
    // member pointer.
    const struct {
        const char* name;
        Getter getter;
        QString base;
    } bases[] = {
        {"data", &PathManager::featureDataDir, paths.dataDir()},
        {"cache", &PathManager::featureCacheDir, paths.cacheDir()},
        {"temp", &PathManager::featureTempDir, paths.tempDir()},
    };
    // A blank name means the base folder itself; other names are trimmed and cleaned, so "x/../y"
    // ends at "/y".
    const struct {
        const char* feature;
        const char* want;  // relative to the base; "" for the base itself
    } rows[] = {
        {"", ""}, {"   ", ""}, {" logs ", "/logs"}, {"a/b", "/a/b"}, {"x/../y", "/y"},
    };
    for (const auto& base : bases) {
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(base.name) + " '" + row.feature + "'");
            const QString got = (paths.*base.getter)(QString::fromLatin1(row.feature));
            EXPECT_EQ(got, base.base + QLatin1String(row.want));
            // Asking for the folder also creates it, nested levels included, as "a/b" shows.
            EXPECT_TRUE(QFileInfo(got).isDir());
        }
        // Creating "x/../y" without cleaning it first could leave a stray "x" behind.
        EXPECT_FALSE(QFileInfo::exists(base.base + "/x")) << "a cleaned name makes no detour";
    }
}

// ---------------------------------------------------------------------------------------------
// Moving and resetting the cache directory

struct MoveCase {
    const char* name;
    // May be empty. It runs before watch(), so the signals of a move made here are not in the
    // row's expected events.
    std::function<void(PathManager&, const QString& tmp)> prepare;  // before recording
    std::function<bool(PathManager&, const QString& tmp)> act;
    bool wantResult;
    // The exact list in order: an extra signal or a swapped pair fails the row.
    QStringList wantEvents;
    const char* wantCacheDir;
    const char* wantStored;  // "paths/cacheDir" afterwards; nullptr: absent
};

// Rows print as their name in test output.
[[maybe_unused]] void PrintTo(const MoveCase& row, std::ostream* os) {
    *os << row.name;
}

class PathManagerMoves : public PathManagerTest, public ::testing::WithParamInterface<MoveCase> {};

// Sets up a state, performs one move or reset, then checks the result, the signals, the folders
// and settings.ini against each other.
TEST_P(PathManagerMoves, ResultSignalsAndStoredSetting) {
    const MoveCase& c = GetParam();
    ASSERT_TRUE(writeFile(tmp() + "/file.txt", "a file, not a folder"));
    PathManager paths;
    if (c.prepare) {
        // An ASSERT inside the lambda ends only the lambda; the failure is recorded but the test
        // goes on.
        c.prepare(paths, tmp());
    }
    // Written after construction, which would have removed it. It then tells the outcomes apart: a
    // real move removes the key, while a call that changes nothing leaves it.
    writeSetting("paths/tempDir", "left by an old version");
    // Raw bytes, so that any rewrite with different content shows, not just a change to the two
    // keys.
    const QByteArray settingsBefore = coffrel::test::readFile(settingsPath());
    watch(paths);

    EXPECT_EQ(c.act(paths, tmp()), c.wantResult);
    EXPECT_EQ(events_, c.wantEvents);
    EXPECT_EQ(paths.cacheDir(), expand(c.wantCacheDir));
    // The temp folder has no place of its own: it is always "temp" below the cache directory and
    // moves along with it.
    EXPECT_EQ(paths.tempDir(), paths.cacheDir() + "/temp");
    EXPECT_EQ(paths.defaultTempDir(), paths.tempDir());
    EXPECT_TRUE(QFileInfo(paths.tempDir()).isDir());
    // Holds for every row here, because each ends in the default cache or in a folder that
    // PathManager had to create.
    EXPECT_TRUE(marked(paths.cacheDir()));
    // No events covers both a refused folder (result false) and one already in use (result true);
    // neither may touch the file.
    if (c.wantEvents.isEmpty()) {
        EXPECT_EQ(coffrel::test::readFile(settingsPath()), settingsBefore) << "nothing written";
    } else {
        EXPECT_EQ(setting("paths/tempDir"), std::nullopt);
        // After a reset the key must be gone, not set to the default path.
        EXPECT_EQ(setting("paths/cacheDir"),
                  c.wantStored ? std::optional<QString>(expand(c.wantStored)) : std::nullopt);
    }
}

// Despite its name, setTempDir takes the new cache directory; the temp folder becomes "temp" below
// it.
bool setTo(PathManager& paths, const QString& dir) {
    return paths.setTempDir(dir);
}

// A result of true with no events means the folder was already in use; false means it was refused
// and the default stayed. Successful moves store the cleaned path, so "{tmp}/made/../here" is kept
// as "{tmp}/here".
INSTANTIATE_TEST_SUITE_P(
    Rows, PathManagerMoves,
    ::testing::Values(
        MoveCase{"set_current",
                 nullptr,
                 [](PathManager& p, const QString&) { return p.setTempDir(p.cacheDir()); },
                 true,
                 {},
                 "{default}",
                 nullptr},
        MoveCase{"set_current_written_differently",
                 nullptr,
                 [](PathManager& p, const QString&) {
                     // Trimmed and cleaned, this is the current cache directory again, so it must
                     // not count as a move.
                     return p.setTempDir("  " + p.cacheDir() + "/x/..//  ");
                 },
                 true,
                 {},
                 "{default}",
                 nullptr},
        MoveCase{"set_new_empty_folder",
                 nullptr,
                 [](PathManager& p, const QString& top) { return setTo(p, top + "/new"); },
                 true,
                 {"cacheDir", "tempDir"},
                 "{tmp}/new",
                 "{tmp}/new"},
        MoveCase{"set_missing_folder_is_created",
                 nullptr,
                 [](PathManager& p, const QString& top) { return setTo(p, top + "/made/../here"); },
                 true,
                 {"cacheDir", "tempDir"},
                 "{tmp}/here",
                 "{tmp}/here"},
        MoveCase{"set_empty_argument",
                 nullptr,
                 [](PathManager& p, const QString&) { return setTo(p, ""); },
                 false,
                 {},
                 "{default}",
                 nullptr},
        MoveCase{"set_blank_argument",
                 nullptr,
                 [](PathManager& p, const QString&) { return setTo(p, "   "); },
                 false,
                 {},
                 "{default}",
                 nullptr},
        MoveCase{"set_uncreatable_folder",
                 nullptr,
                 [](PathManager& p, const QString& top) { return setTo(p, top + "/file.txt/sub"); },
                 false,
                 {},
                 "{default}",
                 nullptr},
        MoveCase{"reset_at_default_does_nothing",
                 nullptr,
                 [](PathManager& p, const QString&) {
                     // resetTempDir reports nothing, so the lambda returns true to fit the table.
                     p.resetTempDir();
                     return true;
                 },
                 true,
                 {},
                 "{default}",
                 nullptr},
        MoveCase{"reset_after_move",
                 [](PathManager& p, const QString& top) { ASSERT_TRUE(setTo(p, top + "/new")); },
                 [](PathManager& p, const QString&) {
                     // Goes back from "{tmp}/new", so both signals come and the key stored by that
                     // move disappears.
                     p.resetTempDir();
                     return true;
                 },
                 true,
                 {"cacheDir", "tempDir"},
                 "{default}",
                 nullptr}),
    [](const auto& row) { return std::string(row.param.name); });

// ---------------------------------------------------------------------------------------------
// Cache size and "Clear Cache"

struct SizeCase {
    const char* name;
    // Written after construction; writeFile makes the folders in between.
    std::vector<std::pair<const char*, int>> files;  // relative to the cache, and size
    // Serves both as the measured size and as the bytes clearCache reports, which must be equal in
    // this suite.
    qint64 wantSize;
    QSet<QString> wantLeft;  // files left after clearCache (the marker is always left)
};

// Rows print as their name in test output.
[[maybe_unused]] void PrintTo(const SizeCase& row, std::ostream* os) {
    *os << row.name;
}

class PathManagerSizes : public PathManagerTest, public ::testing::WithParamInterface<SizeCase> {};

// Fills a new default cache, measures it twice, clears it, and lists the files that are left.
TEST_P(PathManagerSizes, SizeSignalAndBytesFreed) {
    const SizeCase& c = GetParam();
    PathManager paths;
    // A new PathManager reports 0 before the first refresh.
    ASSERT_EQ(paths.cacheSizeBytes(), 0);
    for (const auto& [path, size] : c.files) {
        ASSERT_TRUE(writeFile(paths.cacheDir() + "/" + path, QByteArray(size, 'x')));
    }
    watch(paths);

    // The second of the two refreshes finds the same total, so it must return it again without
    // another signal.
    EXPECT_EQ(paths.refreshCacheSize(), c.wantSize);
    EXPECT_EQ(paths.refreshCacheSize(), c.wantSize);
    EXPECT_EQ(paths.cacheSizeBytes(), c.wantSize);
    // For the empty cache the size goes from 0 to 0, so not even the first refresh signals.
    EXPECT_EQ(events_.count("cacheSize"), c.wantSize ? 1 : 0) << "only when the size changes";

    // Drops the refresh signal so that the one from clearing is counted alone.
    events_.clear();
    EXPECT_EQ(paths.clearCache(), c.wantSize);
    EXPECT_EQ(paths.cacheSizeBytes(), 0);
    EXPECT_EQ(events_.count("cacheSize"), c.wantSize ? 1 : 0);

    QSet<QString> left;
    const FolderSnapshot after = snapshot(paths.cacheDir());
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        // Folders are left out of the comparison, so an emptied folder may remain without failing
        // the row.
        if (it.value() != "dir") {
            left << it.key();
        }
    }
    // The marker has to survive clearing, or the folder would no longer be known as a cache.
    EXPECT_EQ(left, c.wantLeft + QSet<QString>{kMarker});
}

// In the last row only a.bin counts, giving 1000. The hidden entries at the top stay, while
// "sub/.inner" goes together with its folder although its 300 bytes appear in no total.
INSTANTIATE_TEST_SUITE_P(
    Rows, PathManagerSizes,
    ::testing::Values(SizeCase{"empty", {}, 0, {}},
                      SizeCase{"one_1000_byte_file", {{"a.bin", 1000}}, 1000, {}},
                      SizeCase{"nested", {{"a/b/c.bin", 10}, {"temp/d.bin", 20}}, 30, {}},
                      SizeCase{
                          "hidden_not_counted_nor_cleared_at_the_top",
                          {{".hidden", 500}, {".dir/x", 200}, {"sub/.inner", 300}, {"a.bin", 1000}},
                          1000,
                          {".hidden", ".dir/x"}}),
    [](const auto& row) { return std::string(row.param.name); });

// ---------------------------------------------------------------------------------------------
// The cache marker: "Clear Cache" never empties a folder of the user's own

struct MendCase {
    const char* name;
    std::function<void(const QString& tmp)> prepare;  // the user's folders
    const char* handWritten;  // "paths/cacheDir" written before construction; nullptr: none
    // The folder asked for, which can differ from wantCacheDir when a subfolder is used instead.
    const char* chosen;       // given to setTempDir after construction; nullptr: not called
    // Has no effect in rows where chosen is nullptr.
    bool wantSetResult;
    const char* wantCacheDir;
    // Receives the cache directory in use, so the files land in the right place even when a
    // subfolder was picked.
    std::function<void(const QString& cacheDir, const QString& tmp)> fill;  // cache contents
    qint64 wantFreed;
    // Lists the marker explicitly, unlike SizeCase, because a hand-written folder may have none.
    QSet<QString> wantLeft;  // files left in the cache directory, relative to it
};

// Rows print as their name in test output.
[[maybe_unused]] void PrintTo(const MendCase& row, std::ostream* os) {
    *os << row.name;
}

class CacheMarker : public PathManagerTest, public ::testing::WithParamInterface<MendCase> {};

// Brings a cache directory about by default, by a stored setting or by setTempDir, clears it once
// and compares all of the test home before and after.
TEST_P(CacheMarker, ClearCacheTouchesOnlyWhatIsOurs) {
    const MendCase& c = GetParam();
    if (c.prepare) {
        // Has to come before construction: a configured folder that does not exist yet would be
        // created and marked, and so be a different case.
        c.prepare(tmp());
    }
    if (c.handWritten) {
        writeSetting("paths/cacheDir", expand(c.handWritten));
    }
    PathManager paths;
    if (c.chosen) {
        EXPECT_EQ(paths.setTempDir(expand(c.chosen)), c.wantSetResult);
    }
    // Stops here on a mismatch, since everything below fills and clears this folder.
    ASSERT_EQ(paths.cacheDir(), expand(c.wantCacheDir));
    if (c.chosen && c.wantSetResult) {
        // The stored path is the one in use, for example "{tmp}/homelike/coffrel-cache" when
        // "{tmp}/homelike" was chosen.
        EXPECT_EQ(setting("paths/cacheDir"), paths.cacheDir()) << "the folder used is stored";
    }
    if (c.fill) {
        c.fill(paths.cacheDir(), tmp());
    }

    // Relative to the same folder as the snapshots, so it can be matched against their keys.
    const QString cacheRel = QDir(tmp()).relativeFilePath(paths.cacheDir());
    // Taken after filling, so clearCache is the only step between the two snapshots.
    const FolderSnapshot before = snapshot(tmp());
    EXPECT_EQ(paths.clearCache(), c.wantFreed);
    const FolderSnapshot after = snapshot(tmp());

    // Outside the cache directory nothing changes; inside, exactly the expected files are left,
    // each with the bytes it had.
    EXPECT_EQ(coffrel::test::without(after, cacheRel), coffrel::test::without(before, cacheRel));
    QSet<QString> left;
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        // The added slash keeps out a sibling whose name merely begins the same. Cutting one
        // character more than cacheRel drops that slash: with "old", the key "old/stale.bin"
        // becomes "stale.bin".
        if (it.key().startsWith(cacheRel + "/") && it.value() != "dir") {
            const QString inCache = it.key().mid(cacheRel.size() + 1);
            left << inCache;
            // A file that clearing had newly created would have no entry in before and so fail
            // here too.
            EXPECT_EQ(it.value(), before.value(it.key())) << inCache.toStdString();
        }
    }
    EXPECT_EQ(left, c.wantLeft);
}

// An ASSERT here returns only from this helper; the caller goes on, with the failure recorded.
void fill(const QString& dir, const std::vector<std::pair<const char*, int>>& files) {
    for (const auto& [path, size] : files) {
        ASSERT_TRUE(writeFile(dir + "/" + path, QByteArray(size, 'c')));
    }
}

// The rows cover folders that PathManager may claim (empty, marked or its own subfolder), those it
// must leave alone, and contents that survive clearing.
INSTANTIATE_TEST_SUITE_P(
    Rows, CacheMarker,
    ::testing::Values(
        MendCase{"non_empty_home_like_folder_gets_a_subfolder",
                 [](const QString& top) {
                     // These 330 bytes lie beside the new subfolder, so they must be neither freed
                     // nor counted.
                     fill(top + "/homelike",
                          {{"Documents/report.odt", 300}, {"notes.txt", 20}, {".bashrc", 10}});
                 },
                 nullptr,
                 "{tmp}/homelike",
                 true,
                 "{tmp}/homelike/coffrel-cache",
                 [](const QString& cache, const QString&) {
                     fill(cache, {{"x.bin", 1000}});
                 },
                 1000,
                 {kMarker}},
        MendCase{"empty_folder_used_as_it_is",
                 [](const QString& top) { QDir().mkpath(top + "/empty"); },
                 nullptr,
                 "{tmp}/empty",
                 true,
                 "{tmp}/empty",
                 [](const QString& cache, const QString&) {
                     fill(cache, {{"a.bin", 10}});
                 },
                 10,
                 {kMarker}},
        MendCase{"marked_folder_used_as_it_is",
                 [](const QString& top) {
                     // The marker alone makes this non-empty folder acceptable without a
                     // subfolder. Its one byte is not counted, so only the 9 bytes of stale.bin
                     // are freed.
                     fill(top + "/old", {{".coffrel-cache", 1}, {"stale.bin", 9}});
                 },
                 nullptr,
                 "{tmp}/old",
                 true,
                 "{tmp}/old",
                 nullptr,
                 9,
                 {kMarker}},
        MendCase{"open_log_and_crash_database_survive",
                 nullptr,
                 nullptr,
                 nullptr,
                 true,
                 "{default}",
                 [](const QString& cache, const QString&) {
                     // Freed are 50 + 30 + 40 + 5 + 5 = 130 bytes. The current log (100) and the
                     // database (70) stay and are not counted, while the older log and the rest of
                     // "sentry" go.
                     fill(cache, {{"logs/coffrel-client.log", 100},
                                  {"logs/older.log", 50},
                                  {"sentry/db/run.db", 70},
                                  {"sentry/pending", 30},
                                  {"qml/disk-cache/a.qmlc", 40},
                                  {"temp/t", 5},
                                  {"top.bin", 5}});
                 },
                 130,
                 {kMarker, "logs/coffrel-client.log", "sentry/db/run.db"}},
        MendCase{"hand_written_unmarked_folder_is_used_and_kept",
                 [](const QString& top) {
                     // The folder holds files and no marker, so clearing frees 0 bytes and keeps
                     // both files.
                     fill(top + "/docs", {{"note.txt", 12}, {"sub/deep.txt", 34}});
                 },
                 "{tmp}/docs",
                 nullptr,
                 true,
                 "{tmp}/docs",
                 nullptr,
                 0,
                 {"note.txt", "sub/deep.txt"}},
        MendCase{"users_own_coffrel_cache_subfolder_refused",
                 [](const QString& top) {
                     // The chosen folder is not empty, so its "coffrel-cache" would be used, but
                     // that holds a file and has no marker. The call is refused, the default cache
                     // stays, and clearing frees only the 7 bytes put there.
                     fill(top + "/homelike", {{"notes.txt", 20}, {"coffrel-cache/mine.txt", 8}});
                 },
                 nullptr,
                 "{tmp}/homelike",
                 false,
                 "{default}",
                 [](const QString& cache, const QString&) {
                     fill(cache, {{"b.bin", 7}});
                 },
                 7,
                 {kMarker}},
        MendCase{"link_in_the_cache_goes_its_target_stays",
                 [](const QString& top) {
                     fill(top + "/outside", {{"keep.txt", 4}});
                 },
                 nullptr,
                 nullptr,
                 true,
                 "{default}",
                 [](const QString& cache, const QString& top) {
                     // The link is removed without being followed: 3 bytes are freed, not 7, and
                     // "outside" is covered by the comparison of everything beyond the cache. A
                     // link left behind would show up among the files left.
                     ASSERT_TRUE(QFile::link(top + "/outside", cache + "/ext"));
                     fill(cache, {{"f.bin", 3}});
                 },
                 3,
                 {kMarker}}),
    [](const auto& row) { return std::string(row.param.name); });

// ---------------------------------------------------------------------------------------------
// Opening folders

TEST_F(PathManagerTest, OpenFolders) {
    // Backs the "path_uncreatable" row, which asks for a folder below this plain file.
    ASSERT_TRUE(writeFile(tmp() + "/file.txt", "a file, not a folder"));
    PathManager paths;
    // The rows share one PathManager and one disk, so folders made by a row are still there for
    // the next.
    const struct {
        const char* name;
        bool desktopAccepts;
        std::function<bool(PathManager&)> open;
        bool wantResult;
        const char* wantOpened;  // folder handed to the desktop; nullptr: none
    } rows[] = {
        {"temp_dir", true, [](PathManager& p) { return p.openTempDir(); }, true, "{default}"},
        {"temp_dir_refused", false, [](PathManager& p) { return p.openTempDir(); }, false,
         "{default}"},
        {"temp_dir_made_again", true,
         [](PathManager& p) {
             // Takes the marker and the temp folder away too, so openTempDir has to build the
             // cache again before opening it; the check after the loop relies on this row.
             QDir(p.cacheDir()).removeRecursively();
             return p.openTempDir();
         },
         true, "{default}"},
        {"path_cleaned_and_made", true,
         [this](PathManager& p) { return p.openPath(tmp() + "/a/../b//c"); }, true, "{tmp}/b/c"},
        {"path_refused", false, [this](PathManager& p) { return p.openPath(tmp() + "/b"); }, false,
         "{tmp}/b"},
        {"path_uncreatable", true,
         [this](PathManager& p) { return p.openPath(tmp() + "/file.txt/sub"); }, false, nullptr},
        {"path_empty", true, [](PathManager& p) { return p.openPath(""); }, false, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Clears the URLs of the previous row, so that the count below belongs to this one.
        opened_.clear();
        desktopAccepts_ = row.desktopAccepts;
        EXPECT_EQ(row.open(paths), row.wantResult);
        if (row.wantOpened) {
            // Must stop the test on a wrong count, because the next line reads the first element.
            ASSERT_EQ(opened_.size(), 1);
            EXPECT_EQ(opened_[0], QUrl::fromLocalFile(expand(row.wantOpened)));
            // Checked for refused rows as well: the folder is made before the desktop is asked.
            EXPECT_TRUE(QFileInfo(expand(row.wantOpened)).isDir());
        } else {
            // The desktop would accept in these rows, so the false result comes from PathManager
            // itself, before anything reaches the opener.
            EXPECT_TRUE(opened_.isEmpty());
        }
    }
    EXPECT_TRUE(marked(paths.cacheDir())) << "a cache made again is marked again";
}

}  // namespace
