// What the download refuses or undoes, one row each, checked in the stand-in's request log, on
// disk and in the signals: addresses that are not fetched, bodies that never reach the file,
// sizes that do not match, and installer names that cannot leave the update folder.

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <string>

#include "UpdateTestSupport.h"
#include "tests/support/EventLoopWait.h"

namespace coffrel::test {
namespace {

// Feeds a table of version replies through one parameterized test, which offers the row's address,
// runs the check, puts any starting bytes on disk and downloads. The row's expected end then
// decides what the request log, signals, saved state and update folder must show. The bytes can be
// written only between check and download, because the check is what makes the installer path
// known. A separate test at the end covers a version text that carries path steps. The constant
// here is the name expected when the address offers no usable one.
constexpr char kDefaultName[] = "CoffrelSetup-1.2.0.exe";

// Refused means no request reached the server, Failed means one was sent but no install is
// pending, and Finished means the file is stored and pending.
enum class End { Refused, Failed, Finished };

// The rows are filled by position, so a new or moved field must be matched in every row of the
// table.
struct MendCase {
    const char* name;
    // The version reply's "downloadWin"; "%PORT%" is the stand-in's port, "%OUTSIDE%" a folder
    // outside the cache that holds "payload.exe".
    const char* downloadWin;
    // An empty text gives no expected size, which leaves the server's own total to decide.
    const char* sizeWin;
    const char* servedPath;  // decoded path the stand-in serves; "" for none
    QJsonObject served;      // its options
    int bytesOnDisk;         // pattern bytes at the installer path before the download
    End end;
    const char* storedAs;  // the installer's name in the update folder when it finished
};

// GoogleTest finds this through the namespace of MendCase and prints the row's name on a failure
// instead of the raw bytes of the struct.
[[maybe_unused]] void PrintTo(const MendCase& row, std::ostream* os) {
    *os << row.name;
}

// Sizes are picked so that one rule decides. In Answer416WithoutAnySize, 150 bytes lie on disk and
// 100 are served, so the range starts past the end and the total doesn't fit the file. In
// ResumedBodyLongerThanSizeWin, 50 bytes lie on disk and the server's total is 400 where 100 are
// expected. Refused rows serve nothing and start with an empty disk, and Finished rows serve
// exactly 100 bytes; the checks in the switch rely on both.
const MendCase kCases[] = {
    {"HttpToAnotherHost",
     "http://example.com/download/CoffrelSetup-1.2.0.exe",
     "100B",
     "",
     {},
     0,
     End::Refused,
     ""},
    {"HttpsHostOffTheList",
     "https://downloads.example.net/CoffrelSetup-1.2.0.exe",
     "100B",
     "",
     {},
     0,
     End::Refused,
     ""},
    {"LoopbackHostOffTheList",
     "http://127.0.0.2:%PORT%/download/CoffrelSetup-1.2.0.exe",
     "100B",
     "",
     {},
     0,
     End::Refused,
     ""},
    {"Ftp",
     "ftp://127.0.0.1:%PORT%/download/CoffrelSetup-1.2.0.exe",
     "100B",
     "",
     {},
     0,
     End::Refused,
     ""},
    {"LocalFile", "file://%OUTSIDE%/payload.exe", "", "", {}, 0, End::Refused, ""},
    {"ErrorStatusWithABody", "http://127.0.0.1:%PORT%/download/CoffrelSetup-1.2.0.exe", "100B",
     "/download/CoffrelSetup-1.2.0.exe",
     QJsonObject{{"size", 100}, {"status", 500}, {"body", "<html>error page</html>"}}, 0,
     End::Failed, ""},
    {"Answer416WithAnIncompleteFile", "http://127.0.0.1:%PORT%/download/CoffrelSetup-1.2.0.exe",
     "100B", "/download/CoffrelSetup-1.2.0.exe",
     QJsonObject{{"size", 100}, {"status", 416}, {"body", "range"}}, 10, End::Failed, ""},
    {"Answer416WithoutAnySize", "http://127.0.0.1:%PORT%/download/CoffrelSetup-1.2.0.exe", "",
     "/download/CoffrelSetup-1.2.0.exe", QJsonObject{{"size", 100}}, 150, End::Failed, ""},
    {"BodyShorterThanSizeWin", "http://127.0.0.1:%PORT%/download/CoffrelSetup-1.2.0.exe", "100B",
     "/download/CoffrelSetup-1.2.0.exe", QJsonObject{{"size", 90}}, 0, End::Failed, ""},
    {"BodyLongerThanSizeWin", "http://127.0.0.1:%PORT%/download/CoffrelSetup-1.2.0.exe", "100B",
     "/download/CoffrelSetup-1.2.0.exe", QJsonObject{{"size", 110}}, 0, End::Failed, ""},
    {"ResumedBodyLongerThanSizeWin", "http://127.0.0.1:%PORT%/download/CoffrelSetup-1.2.0.exe",
     "100B", "/download/CoffrelSetup-1.2.0.exe", QJsonObject{{"size", 400}}, 50, End::Failed, ""},
    {"EncodedParentAndSlash", "http://127.0.0.1:%PORT%/download/%2E%2E%2Fx.exe", "100B",
     "/download/../x.exe", QJsonObject{{"size", 100}}, 0, End::Finished, kDefaultName},
    {"EncodedSlash", "http://127.0.0.1:%PORT%/download/a%2Fb.exe", "100B", "/download/a/b.exe",
     QJsonObject{{"size", 100}}, 0, End::Finished, kDefaultName},
    {"HiddenName", "http://127.0.0.1:%PORT%/download/.hidden.exe", "100B", "/download/.hidden.exe",
     QJsonObject{{"size", 100}}, 0, End::Finished, kDefaultName},
    {"EmptyLastSegment", "http://127.0.0.1:%PORT%/download/", "100B", "/download/",
     QJsonObject{{"size", 100}}, 0, End::Finished, kDefaultName},
    {"PlainName", "http://127.0.0.1:%PORT%/download/Coffrel%20Setup.exe", "100B",
     "/download/Coffrel Setup.exe", QJsonObject{{"size", 100}}, 0, End::Finished,
     "Coffrel Setup.exe"},
    {"NoSizeButTheServersTotal", "http://127.0.0.1:%PORT%/download/CoffrelSetup-1.2.0.exe", "",
     "/download/CoffrelSetup-1.2.0.exe", QJsonObject{{"size", 100}}, 0, End::Finished,
     kDefaultName},
};

// The parameter is mixed in here and not in UpdateTest, so that UpdateTest still works with plain
// TEST_F, as at the end of the file.
class UpdateMends : public UpdateTest, public ::testing::WithParamInterface<MendCase> {};

TEST_P(UpdateMends, DownloadAsTheRowSays) {
    const MendCase& c = GetParam();
    QTemporaryDir outside;
    ASSERT_TRUE(outside.isValid());
    // Compared again after the download, to show that the file outside the cache was neither
    // changed nor removed.
    const QByteArray payload("#!/bin/sh\nexit 0\n");
    ASSERT_TRUE(writeAll(outside.path() + "/payload.exe", payload));

    QString url = QString::fromUtf8(c.downloadWin);
    // The port and the folder are known only at run time. An address without a placeholder passes
    // through both replacements unchanged.
    url.replace("%PORT%", QString::number(serviceStandin().port()));
    url.replace("%OUTSIDE%", outside.path());
    // Tests the first character: an empty text starts with its terminator, so nothing is
    // registered for that row.
    if (*c.servedPath) {
        addDownload(QString::fromUtf8(c.servedPath), c.served);
    }
    offerUpdate(url, QString::fromUtf8(c.sizeWin));
    UpdateManager* m = makeManager();
    ASSERT_TRUE(check(false));
    // The update is announced in every row, also where the address will be refused, because the
    // address is judged only when the download starts.
    ASSERT_EQ(m_spies->available.count(), 1);
    const QString path = m->installerPath();
    // Checked before anything is fetched: the name from the address must already be confined to
    // the update folder.
    EXPECT_TRUE(path.startsWith(updateFolder() + QLatin1Char('/'))) << path.toStdString();
    if (c.bytesOnDisk > 0) {
        ASSERT_TRUE(writeAll(path, filePattern(0, c.bytesOnDisk)));
    }
    ASSERT_TRUE(download());

    const QJsonArray gets = downloadRequests();
    EXPECT_EQ(gets.isEmpty(), c.end == End::Refused);
    EXPECT_EQ(m_spies->finished.count(), c.end == End::Finished ? 1 : 0);
    EXPECT_EQ(m_spies->reminder.count(), c.end == End::Finished ? 1 : 0);
    EXPECT_EQ(m->hasPendingInstall(), c.end == End::Finished);
    // The state on disk has to agree with the manager's answer in memory.
    EXPECT_EQ(readState()["hasPending"].toBool(), c.end == End::Finished);
    EXPECT_EQ(readAll(outside.path() + "/payload.exe"), payload);

    switch (c.end) {
        case End::Refused:
            ASSERT_EQ(m_spies->downloadFailed.count(), 1);
            EXPECT_EQ(m_spies->downloadFailed[0][0].toString(), "Invalid download URL");
            EXPECT_EQ(m_spies->downloading.count(), 0);
            // No file at all, not even an empty one. This holds because no refused row puts bytes
            // on disk first.
            EXPECT_EQ(filesBelow(cacheDir()), QStringList());
            EXPECT_EQ(m_logs->count("[UpdateDownload] refused download address => "), 1);
            break;
        case End::Failed: {
            ASSERT_EQ(m_spies->downloadFailed.count(), 1);
            EXPECT_TRUE(m_spies->downloadFailed[0][0].toString().startsWith("Download error: "))
                << m_spies->downloadFailed[0][0].toString().toStdString();
            // Nothing of an error page, and no file of the wrong size, stays as the installer.
            const QByteArray kept = readAll(path);
            EXPECT_FALSE(kept.contains("error page"));
            EXPECT_FALSE(kept.contains("range"));
            EXPECT_LT(kept.size(), 100);
            // Only the 500 row may leave an installer file, and then an empty one. The other
            // failures end in a size that doesn't fit, such as 90 or 110 against 100, or 10 bytes
            // under a 416, and there the file must be gone, so that a later start doesn't resume
            // from it.
            if (c.served.contains("status") && c.served["status"].toInt() == 500) {
                EXPECT_EQ(kept, QByteArray());  // a failure keeps what was written: nothing
            } else {
                EXPECT_FALSE(QFileInfo::exists(path));
            }
            break;
        }
        case End::Finished: {
            const QString stored =
                updateFolder() + QLatin1Char('/') + QString::fromUtf8(c.storedAs);
            // The path read before the download is still the final one: the name comes from the
            // address and version, not from the server's answer.
            EXPECT_EQ(path, stored);
            EXPECT_EQ(readAll(stored), filePattern(0, 100));
            // The whole cache holds this single file, so no temporary or partial file is left
            // beside it.
            EXPECT_EQ(filesBelow(cacheDir()),
                      QStringList{"update/" + QString::fromUtf8(c.storedAs)});
            EXPECT_EQ(readState()["filePath"].toString(), stored);
            break;
        }
    }
}

// GoogleTest builds the test names from these, so a row name must be unique and use only letters
// and digits.
INSTANTIATE_TEST_SUITE_P(Rows, UpdateMends, ::testing::ValuesIn(kCases),
                         [](const auto& row) { return std::string(row.param.name); });

// The version text fills the default name; one that would climb out of the update folder
// leaves no installer path at all.
TEST_F(UpdateTest, AVersionTextThatLeavesTheUpdateFolderGivesNoInstallerPath) {
    // The address ends in a slash, so the default name is built from the version:
    // CoffrelSetup-9.9.9/../../../escape.exe. The first ".." cancels the made-up folder and the
    // other two climb two levels above the update folder.
    setVersionRecord(QJsonObject{{"versionNo", "9.9.9/../../../escape"},
                                 {"downloadWin", standinAddress("/download/")},
                                 {"sizeWin", "100B"}});
    addDownload("/download/", QJsonObject{{"size", 100}});
    UpdateManager* m = makeManager();
    ASSERT_TRUE(check(true));
    ASSERT_EQ(m_spies->available.count(), 1);
    EXPECT_EQ(m->installerPath(), "");
    ASSERT_TRUE(download());
    ASSERT_EQ(m_spies->downloadFailed.count(), 1);
    // The address itself is allowed, so the refusal comes from the empty installer path, and it
    // comes before any request.
    EXPECT_EQ(m_spies->downloadFailed[0][0].toString(), "Cannot create download file");
    EXPECT_TRUE(downloadRequests().isEmpty());
    // Searched from the home root and not from the cache, because an escaped file would lie
    // outside the cache.
    EXPECT_EQ(filesBelow(m_home->root()).filter("escape"), QStringList());
}

}  // namespace
}  // namespace coffrel::test
