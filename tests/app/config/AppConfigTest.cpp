// AppConfig: what QML sees of the active profile and the built-in constants, and the switch.

#include <gtest/gtest.h>

#include <QDir>
#include <QMetaMethod>
#include <QSignalSpy>
#include <functional>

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

// Pins the invokable surface by name and by order, so adding, renaming or moving an invokable in
// AppConfig needs the same change at the same position in this list.
TEST(AppConfigFace, InvokablesInDeclarationOrderAndOneSignal) {
    const QStringList want{"apiBaseUrl",
                           "soketiWsHost",
                           "soketiAppKey",
                           "casdoorEndpoint",
                           "casdoorClientId",
                           "casdoorRedirectUri",
                           "websiteUrl",
                           "walletUrl",
                           "userCenterUrl",
                           "vendorUrl",
                           "vendorCompanyName",
                           "helpDocsUrl",
                           "marrowIdHelpUrl",
                           "sealedFileGuideUrl",
                           "cliAptRepository",
                           "cliAptKeyring",
                           "cliAptListFile",
                           "cliPackageName",
                           "customerServiceUrl",
                           "customerServiceToken",
                           "transferSignalUrl",
                           "isTestEnv",
                           "currentServerId",
                           "serverIdForBaseUrl",
                           "startedAfterServerSwitch",
                           "selectServer",
                           "securityDomainPageSize",
                           "visibleUsersPageSize",
                           "messageCenterPageSize",
                           "detailDialogMaxWidth",
                           "detailDialogMaxHeight",
                           "detailCacheMaxSize",
                           "detailCacheTtlSeconds"};
    QStringList invokables;
    QStringList signalNames;
    // The static meta object is enough to list the members, so no AppConfig is created here.
    const QMetaObject& meta = AppConfig::staticMetaObject;
    // Starting at methodOffset() skips what QObject itself contributes, such as deleteLater and
    // destroyed. moc numbers signals ahead of other methods, which is why the two kinds are
    // collected into separate lists.
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        const QMetaMethod method = meta.method(i);
        if (method.methodType() == QMetaMethod::Method) {
            invokables << QString::fromLatin1(method.name());
        } else if (method.methodType() == QMetaMethod::Signal) {
            signalNames << QString::fromLatin1(method.name());
        }
    }
    EXPECT_EQ(invokables, want);
    EXPECT_EQ(signalNames, QStringList{"restartRequested"});
    // propertyCount() includes inherited properties and propertyOffset() is the number inherited,
    // so equal values mean the class adds none of its own.
    EXPECT_EQ(meta.propertyCount(), meta.propertyOffset()) << "AppConfig has no properties";
}

// The parameter is a profile id. It serves both as the value written to server.ini and as the key
// of that profile in the build settings, so the two spellings must agree.
class ProfileValues : public ::testing::TestWithParam<const char*> {
protected:
    TestHome home_;
};

// A child selects the row's profile and reports every value: each must be the build setting.
TEST_P(ProfileValues, AppConfigServesTheBuildSettings) {
    const QString id = QLatin1String(GetParam());
    ASSERT_TRUE(home_.isValid());
    // The file has to be in place before the child starts. For "test" it holds a [server] section
    // with the line profile=test.
    ASSERT_TRUE(coffrel::test::writeFile(home_.appBaseDataDir() + "/server.ini",
                                         "[server]\nprofile=" + id.toLatin1() + "\n"));
    // A separate process is needed because this one already runs with its own installed record,
    // and a profile change only takes effect at a start.
    const QJsonObject report = coffrel::test::runProfileChildProcess();
    ASSERT_FALSE(report.isEmpty());

    const QJsonObject settings = coffrel::test::buildSettings();
    const QJsonObject profile = settings[id].toObject();
    const QJsonObject builtIn = settings["builtIn"].toObject();
    // An id missing from the settings turns into an empty object, so the test stops here instead
    // of failing row by row.
    ASSERT_FALSE(profile.isEmpty());
    // The left side is the getter name as it appears in the child's report, the right side the
    // expected setting. The first eleven rows depend on the profile and the rest come from the
    // shared "builtIn" object. Two getters differ from their setting's key: currentServerId reads
    // "id" and isTestEnv reads "isTest".
    const std::pair<const char*, QJsonValue> rows[] = {
        {"currentServerId", profile["id"]},
        {"isTestEnv", profile["isTest"]},
        {"apiBaseUrl", profile["apiBaseUrl"]},
        {"soketiWsHost", profile["soketiWsHost"]},
        {"casdoorEndpoint", profile["casdoorEndpoint"]},
        {"casdoorClientId", profile["casdoorClientId"]},
        {"casdoorRedirectUri", profile["casdoorRedirectUri"]},
        {"websiteUrl", profile["websiteUrl"]},
        {"walletUrl", profile["walletUrl"]},
        {"userCenterUrl", profile["userCenterUrl"]},
        {"transferSignalUrl", profile["transferSignalUrl"]},
        {"soketiAppKey", builtIn["soketiAppKey"]},
        {"vendorUrl", builtIn["vendorUrl"]},
        {"vendorCompanyName", builtIn["vendorCompanyName"]},
        {"helpDocsUrl", builtIn["helpDocsUrl"]},
        {"marrowIdHelpUrl", builtIn["marrowIdHelpUrl"]},
        {"sealedFileGuideUrl", builtIn["sealedFileGuideUrl"]},
        {"cliAptRepository", builtIn["cliAptRepository"]},
        {"cliAptKeyring", builtIn["cliAptKeyring"]},
        {"cliAptListFile", builtIn["cliAptListFile"]},
        {"cliPackageName", builtIn["cliPackageName"]},
        {"customerServiceUrl", builtIn["customerServiceUrl"]},
        {"customerServiceToken", builtIn["customerServiceToken"]},
    };
    for (const auto& [getter, want] : rows) {
        // A key absent from a const QJsonObject reads as undefined, and two undefined values
        // compare equal. Without this check, a name missing on both sides would pass the
        // comparison below.
        EXPECT_FALSE(want.isUndefined()) << getter;
        EXPECT_EQ(report[getter], want) << getter;
    }
    // openBaoUrl has no getter; the core library gets it from the record at start-up.
    EXPECT_STREQ(builtInServerProfile(id == "test").openBaoUrl,
                 profile["openBaoUrl"].toString().toLatin1().constData());
}

// Each value gives one run of the TEST_P body, under the suite name Rows/ProfileValues.
INSTANTIATE_TEST_SUITE_P(Rows, ProfileValues, ::testing::Values("prod", "test"));

// The defaults keep every address on loopback, and the sign-in view's rules hold for them.
TEST(ProfileValues, RedirectIsNotUnderTheSignOnCallbackPage) {
    // False picks the prod record and true the test one. Both can be read directly in this
    // process, with no child and no server.ini.
    for (bool test : {false, true}) {
        const ServerProfile& p = builtInServerProfile(test);
        const QString redirect = QString::fromLatin1(p.casdoorRedirectUri);
        // The prefix is built from the same record's endpoint, so a /callback/ path on another
        // host or port passes while one directly below the endpoint fails.
        EXPECT_FALSE(redirect.startsWith(QString::fromLatin1(p.casdoorEndpoint) + "/callback"))
            << p.id;
        // The closing slash is part of the rule: an address ending in "/callback" fails.
        EXPECT_TRUE(redirect.endsWith("/callback/")) << p.id;
    }
}

TEST(AppConfigConstants, PageSizesAndDetailLimits) {
    AppConfig config;
    // The lambdas hold config by reference, so it must be declared before them and outlive the
    // table.
    const std::pair<const char*, std::function<int()>> rows[] = {
        {"securityDomainPageSize", [&] { return config.securityDomainPageSize(); }},
        {"visibleUsersPageSize", [&] { return config.visibleUsersPageSize(); }},
        {"messageCenterPageSize", [&] { return config.messageCenterPageSize(); }},
        {"detailDialogMaxWidth", [&] { return config.detailDialogMaxWidth(); }},
        {"detailDialogMaxHeight", [&] { return config.detailDialogMaxHeight(); }},
        {"detailCacheMaxSize", [&] { return config.detailCacheMaxSize(); }},
        {"detailCacheTtlSeconds", [&] { return config.detailCacheTtlSeconds(); }},
    };
    // Values pair with the rows above by index, for example rows[3], detailDialogMaxWidth, with
    // 900. The loop is bounded by rows alone, so a new row needs its value here at the same
    // position.
    const int want[] = {5, 5, 10, 900, 700, 50, 300};
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_EQ(rows[i].second(), want[i]) << rows[i].first;
    }
}

// This process runs with the installed "test" record (https://localhost:18099).
TEST(AppConfigServerId, ForBaseUrl) {
    // Taken from the record rather than spelled out, so the prod row follows whatever address the
    // build sets.
    const QString prod = QString::fromLatin1(builtInServerProfile(false).apiBaseUrl);
    const struct {
        const char* name;
        QString url;
        const char* want;
    } rows[] = {
        {"test_without_scheme_two_slashes", "localhost:18099//", "test"},
        {"test_upper_case_blanks_slash", "  HTTPS://LOCALHOST:18099/ ", "test"},
        {"test_exact", coffrel::test::kInstalledTestApiBaseUrl, "test"},
        {"other_scheme_is_unknown", "http://localhost:18099", ""},
        {"prod_upper_case", prod.toUpper() + "/", "prod"},
        {"unknown", "https://api.example.invalid", ""},
        {"empty", "", ""},
        {"only_blanks_and_slashes", "  // ", ""},
    };
    AppConfig config;
    for (const auto& row : rows) {
        EXPECT_EQ(config.serverIdForBaseUrl(row.url), QLatin1String(row.want)) << row.name;
    }
}

TEST(AppConfigServerSwitch, StartedAfterServerSwitchReadsTheCommandLine) {
    TestHome home;
    ASSERT_TRUE(home.isValid());
    // The flag must match exactly, including case and with no "=1" attached, but it may stand
    // after other arguments.
    const struct {
        QStringList args;
        bool want;
    } rows[] = {
        {{}, false},
        {{"--server-switched"}, true},
        {{"--Server-Switched"}, false},
        {{"--server-switched=1"}, false},
        {{"marrow://auth?code=1", "--server-switched"}, true},
    };
    for (const auto& row : rows) {
        const QJsonObject report = coffrel::test::runProfileChildProcess(row.args);
        // toBool() on a missing key gives false, so an empty report would satisfy the rows that
        // expect false.
        ASSERT_FALSE(report.isEmpty());
        EXPECT_EQ(report["startedAfterServerSwitch"].toBool(), row.want)
            << row.args.join(' ').toStdString();
    }
}

// These tests call selectServer in this process. Members are built in order of declaration, so
// home_ is set up before config_ and is destroyed after it.
class SelectServer : public ::testing::Test {
protected:
    TestHome home_;
    AppConfig config_;
    QString iniPath() const { return home_.appBaseDataDir() + "/server.ini"; }
};

TEST_F(SelectServer, TheActiveIdWritesAndEmitsNothing) {
    // A spy records only what is emitted after its creation, so it has to come before the call.
    QSignalSpy restarts(&config_, &AppConfig::restartRequested);
    config_.selectServer(config_.currentServerId());
    // Lets a queued emission arrive, so that the zero below also rules out a late signal.
    QCoreApplication::processEvents();
    EXPECT_EQ(restarts.count(), 0);
    EXPECT_FALSE(QFileInfo::exists(iniPath()));
}

TEST_F(SelectServer, AnotherIdIsWrittenOnceUncheckedAndEmitsOnce) {
    const QString active = config_.currentServerId();
    // The first id is the other built-in profile. The second, "staging", belongs to neither record
    // and is still written.
    for (const QString& id :
         {active == "test" ? QString("prod") : QString("test"), QString("staging")}) {
        SCOPED_TRACE(id.toStdString());
        // A new spy for each pass keeps the expected count at one.
        QSignalSpy restarts(&config_, &AppConfig::restartRequested);
        config_.selectServer(id);
        // Read without running the event loop, so the signal has to be emitted before selectServer
        // returns.
        EXPECT_EQ(restarts.count(), 1);
        const QByteArray text = coffrel::test::readFile(iniPath());
        // On the second pass the file already holds the first id, so a single "profile=" shows
        // that the entry was replaced, not appended.
        EXPECT_EQ(text.count("profile="), 1) << text.constData();
        // Python's configparser reads the file as our code wrote it.
        EXPECT_EQ(coffrel::test::runConfigCheck({"ini-value", iniPath(), QStringLiteral("server"),
                                                 QStringLiteral("profile")}),
                  id);
        EXPECT_EQ(config_.currentServerId(), active) << "the switch waits for the restart";
    }
}

TEST_F(SelectServer, AnUnwritableFileStillRequestsTheRestart) {
    // A folder in the file's place: no write can succeed, whoever runs the test.
    ASSERT_TRUE(QDir().mkpath(iniPath()));
    // The failed write must not hold back the signal, and the folder must still be there
    // afterwards.
    QSignalSpy restarts(&config_, &AppConfig::restartRequested);
    const QString other = config_.currentServerId() == "test" ? "prod" : "test";
    config_.selectServer(other);
    EXPECT_EQ(restarts.count(), 1);
    EXPECT_TRUE(QFileInfo(iniPath()).isDir());
}

TEST_F(SelectServer, AReadOnlyFolderStillRequestsTheRestart) {
    ASSERT_TRUE(QDir().mkpath(home_.appBaseDataDir()));
    // Without the write bit no file can be created in the folder. Root is not bound by it, but the
    // expectation covers only the signal and so holds either way.
    ASSERT_TRUE(QFile::setPermissions(home_.appBaseDataDir(), QFile::ReadOwner | QFile::ExeOwner));
    QSignalSpy restarts(&config_, &AppConfig::restartRequested);
    config_.selectServer(config_.currentServerId() == "test" ? "prod" : "test");
    EXPECT_EQ(restarts.count(), 1);
    // Gives the write bit back before home_ is destroyed, since entries cannot be removed from a
    // folder without it. The check above is an EXPECT, so this line runs even when it fails.
    QFile::setPermissions(home_.appBaseDataDir(),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

}  // namespace
