// DesktopLinks: web addresses reach the desktop's opener as a child process, and every way the
// opener can fail (it cannot start, ends with a failure status, is killed, is not on the search
// path with no browser either) is announced with the address. Folders go through the same
// opener, as their file URL, and its failure is announced apart, with the folder's path.
//
// The opener is a shell script of the test's own, so no browser ever starts.

#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "app/config/DesktopLinks.h"
#include "tests/support/ScopedEnv.h"

namespace coffrel::test {
namespace {

constexpr int kWaitMs = 30000;
const QString kAddress = QStringLiteral("http://127.0.0.1:18085/docs/kofr?page=a%20b#top");

class DesktopLinksTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        failures_ =
            std::make_unique<QSignalSpy>(&DesktopLinks::instance(), &DesktopLinks::openFailed);
        folderFailures_ = std::make_unique<QSignalSpy>(&DesktopLinks::instance(),
                                                       &DesktopLinks::folderOpenFailed);
    }
    void TearDown() override {
        // Every opener of the test has ended before the next one starts.
        EXPECT_TRUE(openersEnded());
        DesktopLinks::instance().removeOpener();
    }

    // Writes an opener script named `name` that records its arguments, then runs `body`.
    QString writeOpener(const QString& name, const QByteArray& body) const {
        const QString path = dir_.filePath(name);
        QFile script(path);
        EXPECT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + recordPath().toUtf8() + "'\n" + body +
                     "\n");
        script.close();
        EXPECT_TRUE(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                          QFileDevice::ExeOwner));
        return path;
    }
    QString recordPath() const { return dir_.filePath(QStringLiteral("opened.txt")); }
    QString recorded() const {
        QFile file(recordPath());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    static bool openersEnded() {
        return QTest::qWaitFor(
            [] { return DesktopLinks::instance().findChildren<QProcess*>().isEmpty(); }, kWaitMs);
    }
    QStringList failures() const { return arguments(*failures_); }
    QStringList folderFailures() const { return arguments(*folderFailures_); }
    static QStringList arguments(const QSignalSpy& spy) {
        QStringList out;
        for (const QList<QVariant>& args : spy) {
            out << args.at(0).toString();
        }
        return out;
    }
    // A folder whose name needs encoding in a URL: blanks, "#", "%" and Chinese.
    QString makeFolder() const {
        const QString folder = dir_.filePath(QStringLiteral("缓存 a#b%20/sub"));
        EXPECT_TRUE(QDir().mkpath(folder));
        return folder;
    }

    QTemporaryDir dir_;
    std::unique_ptr<QSignalSpy> failures_;
    std::unique_ptr<QSignalSpy> folderFailures_;
};

struct OpenerCase {
    const char* name;
    const char* body;  // after the script has recorded its arguments
    bool fails;
};

void PrintTo(const OpenerCase& row, std::ostream* os) {
    *os << row.name;
}

class OpenerOutcomes : public DesktopLinksTest, public ::testing::WithParamInterface<OpenerCase> {};

// The views' way in: Qt.openUrlExternally and QDesktopServices::openUrl reach the installed
// opener, which gets the address as its one argument, fully encoded.
TEST_P(OpenerOutcomes, AreAnnouncedWithTheAddressWhenTheOpenerFails) {
    const OpenerCase& c = GetParam();
    DesktopLinks::instance().installOpener(writeOpener(QStringLiteral("opener"), c.body));
    EXPECT_TRUE(QDesktopServices::openUrl(QUrl(kAddress))) << "Qt hears of the outcome only later";
    ASSERT_TRUE(openersEnded());
    EXPECT_EQ(recorded(), kAddress + QLatin1Char('\n'));
    if (c.fails) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return failures_->count() > 0; }, kWaitMs));
        EXPECT_EQ(failures(), QStringList{kAddress});
    } else {
        QCoreApplication::processEvents();
        EXPECT_EQ(failures(), QStringList());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, OpenerOutcomes,
    ::testing::Values(
        OpenerCase{"opened", "exit 0", false},
        // What xdg-open says and does on a desktop without a browser.
        OpenerCase{"no_method_available",
                   "echo \"xdg-open: no method available for opening '$1'\" >&2; exit 3", true},
        OpenerCase{"handler_failed", "exit 4", true}, OpenerCase{"killed", "kill -9 $$", true}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(DesktopLinksTest, AnOpenerThatCannotStartIsAnnounced) {
    DesktopLinks::instance().installOpener(dir_.filePath(QStringLiteral("no-such-opener")));
    EXPECT_TRUE(DesktopLinks::instance().open(kAddress));
    ASSERT_TRUE(QTest::qWaitFor([&] { return failures_->count() > 0; }, kWaitMs));
    EXPECT_EQ(failures(), QStringList{kAddress});
}

// Start-up installs the opener by name: it is looked up on the search path.
TEST_F(DesktopLinksTest, TheOpenerIsFoundOnTheSearchPath) {
    writeOpener(QStringLiteral("xdg-open"), "exit 3");
    const ScopedEnv path("PATH", dir_.path().toUtf8());
    DesktopLinks::instance().installOpener();
    EXPECT_TRUE(DesktopLinks::instance().open(kAddress));
    ASSERT_TRUE(QTest::qWaitFor([&] { return failures_->count() > 0; }, kWaitMs));
    EXPECT_EQ(failures(), QStringList{kAddress});
    EXPECT_EQ(recorded(), kAddress + QLatin1Char('\n'));
}

// Without the opener on the search path Qt's own search for a browser decides; with none to
// be found the address is announced all the same.
TEST_F(DesktopLinksTest, NoOpenerAndNoBrowserIsAnnounced) {
    const ScopedEnv path("PATH", dir_.path().toUtf8());
    const ScopedEnv browser("BROWSER", std::nullopt);
    const ScopedEnv defaultBrowser("DEFAULT_BROWSER", std::nullopt);
    DesktopLinks::instance().installOpener();
    DesktopLinks::instance().open(kAddress);
    ASSERT_TRUE(QTest::qWaitFor([&] { return failures_->count() > 0; }, kWaitMs));
    EXPECT_EQ(failures(), QStringList{kAddress});
}

TEST_F(DesktopLinksTest, EmptyOrInvalidAddressesOpenNothing) {
    DesktopLinks::instance().installOpener(writeOpener(QStringLiteral("opener"), "exit 0"));
    for (const QString& address :
         {QString(), QStringLiteral("  "), QStringLiteral("http://[::1")}) {
        EXPECT_FALSE(DesktopLinks::instance().open(address)) << address.toStdString();
    }
    ASSERT_TRUE(openersEnded());
    EXPECT_FALSE(QFile::exists(recordPath()));
    EXPECT_EQ(failures(), QStringList());
}

// A folder goes to the same opener, as its file URL; the opener's failure names the folder's
// path, not the URL, and is no link's failure.
TEST_P(OpenerOutcomes, AreAnnouncedWithTheFoldersPathWhenTheOpenerFailsOnAFolder) {
    const OpenerCase& c = GetParam();
    const QString folder = makeFolder();
    DesktopLinks::instance().installOpener(writeOpener(QStringLiteral("opener"), c.body));
    EXPECT_TRUE(DesktopLinks::instance().openFolder(folder)) << "the outcome comes later";
    ASSERT_TRUE(openersEnded());
    const QString url = QUrl::fromLocalFile(folder).toString(QUrl::FullyEncoded);
    EXPECT_TRUE(url.startsWith(QLatin1String("file:///"))) << url.toStdString();
    EXPECT_EQ(recorded(), url + QLatin1Char('\n'));
    if (c.fails) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return folderFailures_->count() > 0; }, kWaitMs));
        EXPECT_EQ(folderFailures(), QStringList{folder});
    } else {
        QCoreApplication::processEvents();
        EXPECT_EQ(folderFailures(), QStringList());
    }
    EXPECT_EQ(failures(), QStringList());
}

// Start-up's opener by name: without a file manager, xdg-open fails, and the folder is named.
TEST_F(DesktopLinksTest, AFolderTheOpenerOnTheSearchPathCannotOpenIsAnnounced) {
    const QString folder = makeFolder();
    writeOpener(QStringLiteral("xdg-open"),
                "echo \"xdg-open: no method available for opening '$1'\" >&2; exit 3");
    const ScopedEnv path("PATH", dir_.path().toUtf8());
    DesktopLinks::instance().installOpener();
    EXPECT_TRUE(DesktopLinks::instance().openFolder(folder));
    ASSERT_TRUE(QTest::qWaitFor([&] { return folderFailures_->count() > 0; }, kWaitMs));
    EXPECT_EQ(folderFailures(), QStringList{folder});
    EXPECT_EQ(recorded(), QUrl::fromLocalFile(folder).toString(QUrl::FullyEncoded) + '\n');
}

TEST_F(DesktopLinksTest, AFolderForAnOpenerThatCannotStartIsAnnounced) {
    const QString folder = makeFolder();
    DesktopLinks::instance().installOpener(dir_.filePath(QStringLiteral("no-such-opener")));
    EXPECT_TRUE(DesktopLinks::instance().openFolder(folder));
    ASSERT_TRUE(QTest::qWaitFor([&] { return folderFailures_->count() > 0; }, kWaitMs));
    EXPECT_EQ(folderFailures(), QStringList{folder});
}

// Without the opener on the search path Qt's own handling decides; refused at once, the folder
// is announced at once, with its path made absolute.
TEST_F(DesktopLinksTest, AFolderWithNoOpenerAndNoFileManagerIsAnnounced) {
    const QString folder = makeFolder();
    const ScopedEnv path("PATH", dir_.path().toUtf8());
    DesktopLinks::instance().installOpener();
    const QString current = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir_.path()));
    const bool opened =
        DesktopLinks::instance().openFolder(QDir(dir_.path()).relativeFilePath(folder));
    ASSERT_TRUE(QDir::setCurrent(current));
    EXPECT_FALSE(opened);
    EXPECT_EQ(folderFailures(), QStringList{folder});
    EXPECT_EQ(failures(), QStringList());
}

TEST_F(DesktopLinksTest, AnEmptyFolderPathOpensNothing) {
    DesktopLinks::instance().installOpener(writeOpener(QStringLiteral("opener"), "exit 0"));
    for (const QString& path : {QString(), QStringLiteral("  ")}) {
        EXPECT_FALSE(DesktopLinks::instance().openFolder(path)) << path.toStdString();
    }
    ASSERT_TRUE(openersEnded());
    EXPECT_FALSE(QFile::exists(recordPath()));
    EXPECT_EQ(folderFailures(), QStringList());
}

}  // namespace
}  // namespace coffrel::test

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
