// The free functions that place the console's files before PathManager exists.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <optional>

#include "ConfigTestSupport.h"
#include "app/config/AppPaths.h"
#include "app/config/ServerProfile.h"
#include "tests/app/support/TestHome.h"
#include "tests/common/QtPrint.h"

namespace {

using coffrel::test::TestHome;

// Pins down where the path functions put the base folder, server.ini, the per-server root and the
// cache, and what removeLegacyAppDataDirs deletes. Each test builds a TestHome, derives its
// expected paths from it and walks a table of rows, whose name goes into the failure trace. The
// functions take their input from the process environment, settings.ini or the folders on disk, so
// a row sets that state up first and only then makes the call.
TEST(AppPaths, BaseDataDirectoryFollowsXdgDataHome) {
    TestHome home;
    ASSERT_TRUE(home.isValid());
    const QString hash = serverProfileHash(currentServerProfile());
    ASSERT_TRUE(QRegularExpression("^[0-9a-f]{64}$").match(hash).hasMatch()) << hash.toStdString();

    const struct {
        const char* name;
        std::optional<QString> xdgDataHome;  // nullopt: unset
        QString want;
    } rows[] = {
        {"set", home.dataHome(), home.dataHome() + "/quorvel/coffrel-client"},
        {"trailing_slash", home.dataHome() + "/", home.dataHome() + "/quorvel/coffrel-client"},
        {"other_folder", home.root() + "/elsewhere",
         home.root() + "/elsewhere/quorvel/coffrel-client"},
        {"unset_uses_home", std::nullopt, home.home() + "/.local/share/quorvel/coffrel-client"},
        {"empty_uses_home", QString(), home.home() + "/.local/share/quorvel/coffrel-client"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // An engaged optional holding an empty string sets the variable to nothing, which is a
        // different case from unsetting it; both must lead to the home folder. Each row does one
        // or the other, so no value leaks in from the row before.
        if (row.xdgDataHome) {
            qputenv("XDG_DATA_HOME", QFile::encodeName(*row.xdgDataHome));
        } else {
            qunsetenv("XDG_DATA_HOME");
        }
        // The three calls must follow the environment as it is now: a path remembered from the
        // first row would fail the later ones.
        EXPECT_EQ(appBaseDataDir(), row.want);
        EXPECT_EQ(serverIniPath(), row.want + "/server.ini");
        EXPECT_EQ(serverDataRoot(), row.want + "/" + hash);
    }
}

TEST(AppPaths, ResolveCacheDir) {
    TestHome home;
    ASSERT_TRUE(home.isValid());
    const QString root = home.root() + "/root";
    const struct {
        const char* name;
        QString root;
        std::optional<QString> setting;  // "paths/cacheDir" in <root>/settings.ini
        QString want;
    } rows[] = {
        {"empty_root", "", std::nullopt, "cache"},
        {"no_settings", root, std::nullopt, root + "/cache"},
        {"blank_setting", root, "   ", root + "/cache"},
        {"trimmed_and_cleaned", root, "  " + home.root() + "/other/../pick//x/..  ",
         home.root() + "/pick"},
        {"not_checked_for_existence", root, home.root() + "/nowhere", home.root() + "/nowhere"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The rows share one settings.ini, so the previous row's setting has to go first.
        QFile::remove(root + "/settings.ini");
        if (row.setting) {
            // The block matters: QSettings writes the file at the latest when it is destroyed,
            // which must come before resolveCacheDir reads it.
            QSettings settings(root + "/settings.ini", QSettings::IniFormat);
            settings.setValue("paths/cacheDir", *row.setting);
        }
        // For "other/../pick//x/.." the blanks are trimmed, "other/.." and "x/.." cancel out and
        // the double slash collapses, leaving "pick". An empty root gives the relative path
        // "cache".
        EXPECT_EQ(resolveCacheDir(row.root), row.want);
    }
    // Resolving only computes a path; it must not create the folder it names.
    EXPECT_FALSE(QFileInfo::exists(home.root() + "/pick"));
    EXPECT_FALSE(QFileInfo::exists(home.root() + "/nowhere"));
}

TEST(AppPaths, RemoveLegacyAppDataDirs) {
    const struct {
        const char* name;
        bool rootIsBase;  // root names the roaming location itself
        bool qmlIsLink;   // "QML" is a link to a folder outside
        bool wantRemoved;
    } rows[] = {
        {"per_server_root", false, false, true},
        {"root_is_the_roaming_folder", true, false, false},
        {"link_goes_target_stays", false, true, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A new home for each row, because the call under test deletes folders.
        TestHome home;
        ASSERT_TRUE(home.isValid());
        const QString base = home.appBaseDataDir();
        const QString outside = home.root() + "/outside";
        ASSERT_TRUE(coffrel::test::writeFile(outside + "/keep.txt", "mine"));
        if (row.qmlIsLink) {
            // QFile::link does not create parent folders, whereas writeFile does.
            ASSERT_TRUE(QDir().mkpath(base));
            ASSERT_TRUE(QFile::link(outside, base + "/QML"));
        } else {
            ASSERT_TRUE(coffrel::test::writeFile(base + "/QML/cache/a.qmlc", "x"));
        }
        ASSERT_TRUE(coffrel::test::writeFile(base + "/QtWebEngine/Default/b", "y"));
        ASSERT_TRUE(coffrel::test::writeFile(base + "/server.ini", "[server]\n"));
        ASSERT_TRUE(coffrel::test::writeFile(base + "/0123/settings.ini", "[paths]\n"));
        const auto before = coffrel::test::snapshot(base);

        // The trailing slash spells the base folder differently from base itself, and it must
        // still be recognised and left alone.
        removeLegacyAppDataDirs(row.rootIsBase ? base + "/" : base + "/0123");

        const auto after = coffrel::test::snapshot(base);
        if (row.wantRemoved) {
            // Comparing whole snapshots also proves that server.ini and the per-server
            // settings.ini stay as they were.
            EXPECT_EQ(after,
                      coffrel::test::without(coffrel::test::without(before, "QML"), "QtWebEngine"));
        } else {
            EXPECT_EQ(after, before);
        }
        // A snapshot records a link's target path, not what lies behind it, so the outside file is
        // checked separately.
        EXPECT_EQ(coffrel::test::readFile(outside + "/keep.txt"), "mine");
    }
}

}  // namespace
