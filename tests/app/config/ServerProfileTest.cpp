// Choosing the active server profile, and the test seam that replaces it.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QRegularExpression>
#include <QSettings>
#include <cstring>
#include <optional>
#include <string>

#include "ConfigTestSupport.h"
#include "ProfileChild.h"
#include "app/config/AppConfig.h"
#include "app/config/AppPaths.h"
#include "app/config/ServerProfile.h"
#include "app/config/ServerProfileTestSeam.h"
#include "tests/app/support/TestHome.h"
#include "tests/common/QtPrint.h"

namespace {

using coffrel::test::TestHome;

// One row of the selection table: the file the child finds, and the profile it must then choose.
struct SelectionCase {
    const char* name;
    // What "server.ini" holds: nullptr for no file; else written as raw text.
    const char* iniText;
    // Compared with the reported id, and also used as the key into the Python digests.
    const char* wantId;
};

// Rows print as their name in test output.
[[maybe_unused]] void PrintTo(const SelectionCase& row, std::ostream* os) {
    *os << row.name;
}

// Each row gets a new TestHome, created before the child starts, so a "server.ini" from one row
// cannot reach the next.
class ProfileSelection : public ::testing::TestWithParam<SelectionCase> {
protected:
    TestHome home_;
};

// Each row runs in a child process: the choice is made once per process.
TEST_P(ProfileSelection, ChildChoosesOnceAndKeepsTheChoice) {
    const SelectionCase& c = GetParam();
    ASSERT_TRUE(home_.isValid());
    // With nullptr nothing is written, so the child starts without the file.
    if (c.iniText) {
        ASSERT_TRUE(coffrel::test::writeFile(home_.appBaseDataDir() + "/server.ini", c.iniText));
    }

    const QJsonObject report = coffrel::test::runProfileChildProcess();
    // The helper has already recorded a failure when the report is empty; stopping here avoids a
    // string of misleading mismatches below.
    ASSERT_FALSE(report.isEmpty());
    EXPECT_EQ(report["currentServerId"].toString(), QLatin1String(c.wantId));
    EXPECT_EQ(report["isTestEnv"].toBool(), std::strcmp(c.wantId, "test") == 0);
    EXPECT_TRUE(report["sameRecordAcrossThreads"].toBool());
    EXPECT_EQ(report["idAfterRewrite"].toString(), QLatin1String(c.wantId))
        << "a changed server.ini must not change the profile within the process";

    // The data root is the base directory joined with hashlib's digest of the built settings.
    const QMap<QString, QString> digests = coffrel::test::pythonProfileDigests();
    // An id missing from the map gives an empty string, and the expected path below would then be
    // just the base directory and a slash. The length check stops the test before that.
    ASSERT_EQ(digests.value(QLatin1String(c.wantId)).size(), 64);
    EXPECT_EQ(report["serverDataRoot"].toString(),
              home_.appBaseDataDir() + "/" + digests.value(QLatin1String(c.wantId)));
    EXPECT_EQ(report["rootDir"].toString(), report["serverDataRoot"].toString());
}

// The rows fix the rule that only the exact, case-sensitive word "test" under [server], with
// surrounding blanks ignored, selects the test profile; all other rows fall back to "prod". The
// quotes in the second row carry the blanks through the INI parser, so they must be trimmed after
// reading. The row names become part of the test names, so they must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Rows, ProfileSelection,
    ::testing::Values(
        SelectionCase{"test", "[server]\nprofile=test\n", "test"},
        SelectionCase{"test_with_blanks_quoted", "[server]\nprofile=\" test \"\n", "test"},
        SelectionCase{"test_with_blanks_by_hand", "[server]\nprofile =  test  \n", "test"},
        SelectionCase{"capitalised_is_prod", "[server]\nprofile=Test\n", "prod"},
        SelectionCase{"prod", "[server]\nprofile=prod\n", "prod"},
        SelectionCase{"unknown_is_prod", "[server]\nprofile=staging\n", "prod"},
        SelectionCase{"no_key_is_prod", "[other]\nprofile=test\n", "prod"},
        SelectionCase{"no_file_is_prod", nullptr, "prod"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(ProfileRoots, TheTwoProfilesHaveDifferentDataRoots) {
    const QMap<QString, QString> digests = coffrel::test::pythonProfileDigests();
    const QRegularExpression hex(QStringLiteral("^[0-9a-f]{64}$"));
    EXPECT_TRUE(hex.match(digests.value("prod")).hasMatch());
    EXPECT_TRUE(hex.match(digests.value("test")).hasMatch());
    EXPECT_NE(digests.value("prod"), digests.value("test"));
    // The C++ hash of each built-in record must equal the digest Python computed, which ties the
    // two implementations together. A changed setting that reaches only one of them fails here.
    EXPECT_EQ(serverProfileHash(builtInServerProfile(false)), digests.value("prod"));
    EXPECT_EQ(serverProfileHash(builtInServerProfile(true)), digests.value("test"));
}

// main() installed a "test" record from temporary buffers before the first read.
TEST(ServerProfileSeam, InstalledRecordIsActiveAndOwnsItsTexts) {
    const ServerProfile& active = currentServerProfile();
    EXPECT_STREQ(active.id, "test");
    EXPECT_TRUE(active.isTest);
    EXPECT_STREQ(active.apiBaseUrl, coffrel::test::kInstalledTestApiBaseUrl);
    // The texts that main() did not replace still equal those of the built-in test record.
    EXPECT_STREQ(active.casdoorEndpoint, builtInServerProfile(true).casdoorEndpoint);
    // Compares pointers, not texts: the active record must not point at the built-in address
    // string.
    EXPECT_NE(active.apiBaseUrl, builtInServerProfile(true).apiBaseUrl);

    // A lookup by id yields the installed record itself for "test", while "prod" still gives the
    // built-in one. The match is case-sensitive, and an unknown or empty id gives nullptr.
    EXPECT_EQ(serverProfileById("test"), &active);
    EXPECT_EQ(serverProfileById("prod"), &builtInServerProfile(false));
    EXPECT_EQ(serverProfileById("Test"), nullptr);
    EXPECT_EQ(serverProfileById(""), nullptr);
}

TEST(ServerProfileSeam, AfterTheChoiceOnlyTheSameValuesAreAccepted) {
    const ServerProfile& active = currentServerProfile();
    ServerProfile same = active;
    // QByteArray makes its own copy of the text, so the pointer differs while the characters are
    // equal. The install below must therefore compare texts to accept the record.
    const QByteArray copy(active.openBaoUrl);
    same.openBaoUrl = copy.constData();  // equal text, other buffer
    EXPECT_TRUE(installServerProfileForTesting(same));

    ServerProfile other = active;
    other.openBaoUrl = "http://127.0.0.1:1";
    EXPECT_FALSE(installServerProfileForTesting(other));
    // The refused install must leave both the address of the active record and its text as they
    // were.
    EXPECT_EQ(&currentServerProfile(), &active);
    EXPECT_STREQ(currentServerProfile().openBaoUrl, copy.constData());
}

// The chat address alone can be pointed elsewhere (at a stand-in on a free port), at any time.
TEST(ServerProfileSeam, ChatAddressIsReplacedAloneAndCopied) {
    const BuiltInSettings& before = builtInSettings();
    // A copy of the text, not the pointer, so that it can serve for the comparison and for the
    // restore at the end.
    const std::string original = before.customerServiceUrl;
    std::string given = "http://127.0.0.1:1";
    installCustomerServiceUrlForTesting(given.c_str());
    // Changes the caller's string after the call; if the seam had kept the pointer, the address
    // checked below would no longer read as installed.
    given.assign("overwritten by the caller");

    const BuiltInSettings& after = builtInSettings();
    EXPECT_STREQ(after.customerServiceUrl, "http://127.0.0.1:1");
    EXPECT_EQ(AppConfig().customerServiceUrl(), QStringLiteral("http://127.0.0.1:1"));
    // The remaining settings must carry over into the new record, so a field added to
    // BuiltInSettings needs a line here too.
    EXPECT_STREQ(after.customerServiceToken, before.customerServiceToken);
    EXPECT_STREQ(after.soketiAppKey, before.soketiAppKey);
    EXPECT_STREQ(after.vendorUrl, before.vendorUrl);
    EXPECT_STREQ(after.vendorCompanyName, before.vendorCompanyName);
    EXPECT_STREQ(after.helpDocsUrl, before.helpDocsUrl);
    EXPECT_STREQ(after.marrowIdHelpUrl, before.marrowIdHelpUrl);
    EXPECT_STREQ(after.organizationDomain, before.organizationDomain);
    EXPECT_STREQ(after.sealedFileGuideUrl, before.sealedFileGuideUrl);
    EXPECT_STREQ(after.cliAptRepository, before.cliAptRepository);
    EXPECT_STREQ(after.cliAptKeyring, before.cliAptKeyring);
    EXPECT_STREQ(after.cliAptListFile, before.cliAptListFile);
    EXPECT_STREQ(after.cliPackageName, before.cliPackageName);
    // A record handed out before keeps its values.
    EXPECT_STREQ(before.customerServiceUrl, original.c_str());

    // Puts the first address back, because the replacement would otherwise last for later tests in
    // this process.
    installCustomerServiceUrlForTesting(original.c_str());
    EXPECT_EQ(AppConfig().customerServiceUrl(), QString::fromStdString(original));
}

}  // namespace
