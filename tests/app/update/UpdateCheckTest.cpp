// The version check against the service stand-in: one table over manual and automatic checks,
// the request it sends, its log line, a second check while one runs, and a real time-out.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>

#include <functional>
#include <string>

#include "UpdateTestSupport.h"
#include "tests/support/EventLoopWait.h"

namespace coffrel::test {
namespace {

// Silent means that the check ends without a failure, a "no update" or an offer.
enum class Outcome { Silent, Failed, NoUpdate, Available };

// Text stays empty for Silent and NoUpdate, which carry none.
struct Expect {
    Outcome outcome;
    const char* text = "";  // the failure message, or the version made available
};

// One answer of the service with what a manual and an automatic check must each make of it.
struct CheckCase {
    const char* name;
    // The stand-in's answer: a scripted rule on the check path, or (null rule) a version record.
    std::function<QJsonObject(const UpdateTest&)> rule;
    // Used only when rule is null, so each row sets one of the two.
    std::function<QJsonObject(const UpdateTest&)> record;
    int status;            // HTTP status in the log line
    const char* bodyPart;  // in the log line's body
    Expect manual;
    Expect automatic;
    // The defaults describe an offer without force, size or installer path, which is what
    // NewerPlain relies on.
    bool force = false;
    qint64 clientSize = 0;
    const char* installerName = "";  // inside the update folder; "" for none
};

[[maybe_unused]] void PrintTo(const CheckCase& row, std::ostream* os) {
    *os << row.name;
}

// Answers made this way reach the log with a space after the colon ("resultCode": 500), those made
// by reply() without one ("resultDesc":7). A row's bodyPart has to follow the spacing of its kind.
QJsonObject envelope(const QJsonObject& e) {
    return QJsonObject{{"envelope", e}};
}

QJsonObject reply(int status, const QJsonValue& json) {
    return QJsonObject{{"reply", QJsonObject{{"status", status}, {"json", json}}}};
}

// Automatic checks keep quiet about failures and about there being no update. They speak up for a
// newer version and for a message text that the service itself sent.
const CheckCase kCases[] = {
    {"HttpError",
     [](const UpdateTest&) {
         return QJsonObject{{"status", 500}};
     },
     nullptr,
     500,
     "{}",
     {Outcome::Failed, "Server error: HTTP 500"},
     {Outcome::Silent}},
    {"BodyNotJson",
     [](const UpdateTest&) {
         return QJsonObject{{"fault", "non_json"}};
     },
     nullptr,
     200,
     "Bad Gateway",
     {Outcome::Failed, "Invalid server response format"},
     {Outcome::Silent}},
    {"BodyJsonArray",
     [](const UpdateTest&) {
         return reply(200, QJsonArray{1, 2});
     },
     nullptr,
     200,
     "[1,2]",
     {Outcome::Failed, "Invalid server response format"},
     {Outcome::Silent}},
    {"ResultDesc",
     [](const UpdateTest&) {
         // The only failure that an automatic check reports as well, because resultDesc holds a
         // text meant for the user.
         return envelope({{"resultCode", 503}, {"resultDesc", "Service upgrading"}});
     },
     nullptr,
     200,
     "Service upgrading",
     {Outcome::Failed, "Service upgrading"},
     {Outcome::Failed, "Service upgrading"}},
    {"ResultCodeWithoutDesc",
     [](const UpdateTest&) {
         return envelope({{"resultCode", 500}, {"resultDesc", ""}});
     },
     nullptr,
     200,
     "\"resultCode\": 500",
     {Outcome::Failed, "Failed to check for updates"},
     {Outcome::Silent}},
    {"ResultDescNotText",
     [](const UpdateTest&) {
         // A number is no message: it is treated like an empty resultDesc, so the general text
         // appears and the automatic check stays silent.
         return reply(200, QJsonObject{{"resultCode", 401}, {"resultDesc", 7}});
     },
     nullptr,
     200,
     "\"resultDesc\":7",
     {Outcome::Failed, "Failed to check for updates"},
     {Outcome::Silent}},
    {"ResultCodeAsText",
     [](const UpdateTest&) {
         // The text "200" does not pass for the number 200, so the newer version 9.0 in the data
         // is not offered.
         return reply(
             200, QJsonObject{{"resultCode", "200"}, {"data", QJsonObject{{"versionNo", "9.0"}}}});
     },
     nullptr,
     200,
     "9.0",
     {Outcome::Failed, "Failed to check for updates"},
     {Outcome::Silent}},
    {"ResultCodeMissing",
     [](const UpdateTest&) {
         // A reply without a result code counts as a failure, not as a success by default.
         return envelope({{"resultCode", 200}, {"omit", QJsonArray{"resultCode", "resultDesc"}}});
     },
     nullptr,
     200,
     "serverTime",
     {Outcome::Failed, "Failed to check for updates"},
     {Outcome::Silent}},
    {"SameVersion",
     nullptr,
     [](const UpdateTest&) {
         // Equal to the running 1.1.4 once the capital V is ignored.
         return QJsonObject{{"versionNo", "V1.1.4"}};
     },
     200,
     "V1.1.4",
     {Outcome::NoUpdate},
     {Outcome::Silent}},
    {"OlderVersion",
     nullptr,
     [](const UpdateTest&) {
         // Two parts against three: 1.1 ranks below 1.1.4.
         return QJsonObject{{"versionNo", "1.1"}};
     },
     200,
     "1.1",
     {Outcome::NoUpdate},
     {Outcome::Silent}},
    {"NoData",
     [](const UpdateTest&) {
         // Success without data means that there is nothing to offer, not that the check failed.
         return envelope({{"resultCode", 200}});
     },
     nullptr,
     200,
     "\"data\": null",
     {Outcome::NoUpdate},
     {Outcome::Silent}},
    {"NewerForced",
     nullptr,
     [](const UpdateTest&) {
         // Blanks and the "v" are dropped, giving "1.2.0". The size counts in steps of 1024 and
         // loses its fraction: 45.3 * 1024 * 1024 = 47500492.8 becomes 47500492. The installer's
         // name is the last part of the address.
         return QJsonObject{
             {"versionNo", " v1.2.0 "},
             {"needForceUpdate", true},
             {"downloadWin", QStringLiteral("http://127.0.0.1:%1/download/CoffrelSetup-1.2.0.exe")
                                 .arg(serviceStandin().port())},
             {"sizeWin", "45.3MB"}};
     },
     200,
     "needForceUpdate",
     {Outcome::Available, "1.2.0"},
     {Outcome::Available, "1.2.0"},
     true,
     47500492,
     "CoffrelSetup-1.2.0.exe"},
    {"NewerPlain",
     nullptr,
     [](const UpdateTest&) {
         // Without an address or a size the version is still offered, with size 0 and no installer
         // path.
         return QJsonObject{{"versionNo", "1.1.5"}};
     },
     200,
     "1.1.5",
     {Outcome::Available, "1.1.5"},
     {Outcome::Available, "1.1.5"}},
};

// Each of the 13 rows runs twice, once for each value of the manual flag.
class UpdateCheckTable : public UpdateTest,
                         public ::testing::WithParamInterface<std::tuple<CheckCase, bool>> {};

TEST_P(UpdateCheckTable, ReportsAsTheTableSays) {
    const auto& [c, manual] = GetParam();
    const Expect& want = manual ? c.manual : c.automatic;
    if (c.rule) {
        QJsonObject rule = c.rule(*this);
        // The path is added here so that the rows need not repeat it; the answer must be in place
        // before the check starts.
        rule.insert("path", kCheckPath);
        ASSERT_TRUE(serviceStandin().script(rule));
    } else {
        setVersionRecord(c.record(*this));
    }
    UpdateManager* m = makeManager();
    ASSERT_TRUE(check(manual));

    // The request: an empty form POST asking for JSON.
    const QJsonArray requests = serviceStandin().requests(kCheckPath);
    // One request for one check, also after an HTTP error: nothing is retried.
    ASSERT_EQ(requests.size(), 1);
    const QJsonObject request = requests[0].toObject();
    EXPECT_EQ(request["method"].toString(), "POST");
    EXPECT_EQ(request["body"].toString(), "");
    const QJsonObject headers = request["headers"].toObject();
    EXPECT_EQ(headers["content-type"].toString(),
              "application/x-www-form-urlencoded;charset=utf-8");
    EXPECT_EQ(headers["accept"].toString(), "application/json");

    // The log line, at info level, with the status and the body.
    const QString prefix = QStringLiteral("[UpdateCheck] HTTP %1, body=").arg(c.status);
    int logged = 0;
    // The status is part of the prefix, so a wrong one shows up as a count of zero.
    for (const LogCapture::Line& line : m_logs->lines()) {
        if (line.text.startsWith(prefix)) {
            ++logged;
            EXPECT_EQ(line.type, QtInfoMsg);
            EXPECT_TRUE(line.text.contains(QString::fromUtf8(c.bodyPart)))
                << line.text.toStdString();
        }
    }
    EXPECT_EQ(logged, 1) << m_logs->texts().join('\n').toStdString();

    EXPECT_EQ(m_spies->checking.count(), 2);  // on, then off
    EXPECT_FALSE(m->isChecking());
    // At most one of the three signals may come, and for Silent none.
    EXPECT_EQ(m_spies->checkFailed.count(), want.outcome == Outcome::Failed ? 1 : 0);
    EXPECT_EQ(m_spies->none.count(), want.outcome == Outcome::NoUpdate ? 1 : 0);
    EXPECT_EQ(m_spies->available.count(), want.outcome == Outcome::Available ? 1 : 0);
    // The count is tested again because EXPECT_EQ does not stop the test, and reading the first
    // signal of an empty list would be invalid.
    if (want.outcome == Outcome::Failed && m_spies->checkFailed.count() == 1) {
        EXPECT_EQ(m_spies->checkFailed[0][0].toString(), QString::fromUtf8(want.text));
    }
    if (want.outcome == Outcome::Available && m_spies->available.count() == 1) {
        const QList<QVariant> args = m_spies->available[0];
        EXPECT_EQ(args[0].toString(), QString::fromUtf8(want.text));
        EXPECT_EQ(args[1].toString(), "");  // no field fills the description
        EXPECT_EQ(args[2].toBool(), c.force);
        EXPECT_EQ(m->latestVersion(), QString::fromUtf8(want.text));
        EXPECT_EQ(m->clientSize(), c.clientSize);
        if (*c.installerName) {
            // The path is already known after the check, and the folder for it has been made,
            // before any download.
            EXPECT_EQ(m->installerPath(),
                      updateFolder() + QLatin1Char('/') + QString::fromUtf8(c.installerName));
            EXPECT_TRUE(QFileInfo(updateFolder()).isDir());
        } else {
            EXPECT_EQ(m->installerPath(), "");
        }
    } else {
        // An answer that offers nothing must not leave a version or a path behind.
        EXPECT_EQ(m->latestVersion(), "");
        EXPECT_EQ(m->installerPath(), "");
    }
    // A check alone starts no download, not even for a forced update.
    EXPECT_EQ(m_spies->downloadFailed.count() + m_spies->downloading.count(), 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, UpdateCheckTable,
                         ::testing::Combine(::testing::ValuesIn(kCases), ::testing::Bool()),
                         [](const auto& row) {
                             // Gives names such as HttpError_Manual; both halves are needed, as
                             // each row occurs twice.
                             return std::string(std::get<0>(row.param).name) +
                                    (std::get<1>(row.param) ? "_Manual" : "_Automatic");
                         });

using UpdateCheck = UpdateTest;

TEST_F(UpdateCheck, ASecondCheckWhileOneRunsIsIgnoredWithItsFlag) {
    // A second's delay keeps the first check open while the second one is asked for.
    ASSERT_TRUE(serviceStandin().scriptDelay(kCheckPath, 1.0));
    UpdateManager* m = makeManager();
    m->checkUpdate(false);
    m->checkUpdate(true);  // ignored: its manual flag is lost
    EXPECT_TRUE(m->isChecking());
    ASSERT_TRUE(WaitFor([&] { return !m->isChecking(); }));
    Settle();
    // Counted at the service, so a second request would be seen even if the manager reported
    // nothing of it.
    EXPECT_EQ(serviceStandin().requests(kCheckPath).size(), 1);
    EXPECT_EQ(m_spies->checking.count(), 2);
    EXPECT_EQ(m_spies->none.count(), 0);  // the automatic check says nothing about no update

    // Once the first is answered, the next check runs.
    ASSERT_TRUE(check(true));
    // The total is now two, which shows that the ignored call was dropped and not queued for
    // later.
    EXPECT_EQ(serviceStandin().requests(kCheckPath).size(), 2);
    EXPECT_EQ(m_spies->none.count(), 1);
}

// Qt reports its own transfer time-out as "Operation canceled" without an HTTP status; no row of
// the error-text table matches that, so a manual check shows it as it is.
TEST_F(UpdateCheck, ARealTimeOutEndsAfterFifteenSecondsAsOperationCanceled) {
    // Longer than the wait below, so the answer cannot be what ends the check.
    ASSERT_TRUE(serviceStandin().scriptDelay(kCheckPath, 40.0));
    UpdateManager* m = makeManager();
    QElapsedTimer clock;
    clock.start();
    m->checkUpdate(true);
    ASSERT_TRUE(WaitFor([&] { return !m->isChecking(); }, 35000));
    const qint64 elapsed = clock.elapsed();
    // Qt's transfer timer is a coarse one, which may fire up to 5 % early (14 250 ms).
    EXPECT_GE(elapsed, 14200);
    // Well below the 40 seconds of the delay and loose enough for a slow machine.
    EXPECT_LT(elapsed, 30000);
    ASSERT_EQ(m_spies->checkFailed.count(), 1);
    EXPECT_EQ(m_spies->checkFailed[0][0].toString(), "Operation canceled");
    // Status 0 stands for a reply that never brought one, and the line is logged all the same.
    EXPECT_EQ(m_logs->count("[UpdateCheck] HTTP 0, body="), 1);
}

TEST_F(UpdateCheck, AnAutomaticCheckWithoutACacheDirectoryStillOffersTheUpdate) {
    setVersionRecord(
        QJsonObject{{"versionNo", "2.0.0"},
                    {"downloadWin", standinAddress("/download/CoffrelSetup-2.0.0.exe")},
                    {"sizeWin", "1KB"}});
    // Built directly instead of through makeManager(), so that no cache directory is set. It
    // therefore needs a spy of its own.
    auto m = std::make_unique<UpdateManager>(
        std::make_unique<RecordingInstallerLauncher>(m_launches, false, false));
    QSignalSpy available(m.get(), &UpdateManager::updateAvailable);
    m->checkUpdate(false);
    ASSERT_TRUE(available.wait(20000));
    EXPECT_EQ(m->installerPath(), "");  // nowhere to put it yet
    // The size is read from the record and does not depend on a folder: 1KB is 1024.
    EXPECT_EQ(m->clientSize(), 1024);
    EXPECT_FALSE(QFileInfo::exists(updateFolder()));
}

}  // namespace
}  // namespace coffrel::test
