// The console's start-up and shutdown, run as real processes (StartupDriver.cpp) in a private
// home against loopback stand-ins: the second start, the environment and folders a start
// leaves, the context objects, the log file, the crash-report breadcrumbs, the server switch,
// the ends of a broken entry, the end of a console whose send waits for its receiver, the rest of
// the idle console on every face, the sign-in page's renderer that ends with the sign-in, and the
// modes of the files it leaves.

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "tests/app/startup/DriverProcess.h"
#include "tests/app/support/TestHome.h"
#include "tests/support/Standin.h"
#include "tests/support/TransferStandin.h"

namespace coffrel::test {
namespace {

constexpr char kCollectorKey[] = "5e2f0c7a91d34b6e8a0f1c2d3b4e5f60";
constexpr char kEnvelopePath[] = "/api/19/envelope/";
const QString kMinimalEntry = QStringLiteral("qrc:/startup-test/Minimal.qml");
const QString kBrokenEntry = QStringLiteral("qrc:/startup-test/Broken.qml");
const QString kMainEntry = QStringLiteral("qrc:/main.qml");

QString dsnOf(const Standin& collector) {
    return QStringLiteral("http://%1@127.0.0.1:%2/19")
        .arg(QLatin1String(kCollectorKey))
        .arg(collector.port());
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The event payloads the collector received, in arrival order.
QJsonArray collectedEvents(Standin& collector) {
    QJsonArray events;
    for (const QJsonValue& entry : collector.requests()) {
        if (entry[QLatin1String("kind")].toString() != QLatin1String("envelope")) {
            continue;
        }
        for (const QJsonValue& item : entry[QLatin1String("items")].toArray()) {
            if (item[QLatin1String("header")][QLatin1String("type")].toString() ==
                QLatin1String("event")) {
                events.append(item[QLatin1String("payload")]);
            }
        }
    }
    return events;
}

QJsonArray eventsWithKey(Standin& collector, const QString& eventKey) {
    QJsonArray found;
    for (const QJsonValue& event : collectedEvents(collector)) {
        if (event[QLatin1String("tags")][QLatin1String("event_key")].toString() == eventKey) {
            found.append(event);
        }
    }
    return found;
}

QJsonArray waitForEventsWithKey(Standin& collector, const QString& eventKey, int count,
                                int timeoutMs = 30000) {
    const QDeadlineTimer deadline(timeoutMs);
    QJsonArray found = eventsWithKey(collector, eventKey);
    while (found.size() < count && !deadline.hasExpired()) {
        QThread::msleep(100);
        found = eventsWithKey(collector, eventKey);
    }
    return found;
}

int countOf(const QByteArray& text, const QByteArray& fragment) {
    return static_cast<int>(text.count(fragment));
}

bool processAlive(qint64 pid) {
    return QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid)) &&
           !readFile(QStringLiteral("/proc/%1/stat").arg(pid)).contains(") Z ");
}

// Whether process pid is gone, waited for at most a minute.
bool goneWithinAMinute(qint64 pid) {
    const QDeadlineTimer deadline(60000);
    while (processAlive(pid) && !deadline.hasExpired()) {
        QThread::msleep(50);
    }
    return !processAlive(pid);
}

// The id of every process there is.
QList<qint64> processIds() {
    QList<qint64> ids;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (number) {
            ids.append(pid);
        }
    }
    return ids;
}

// The fields of process pid's stat line from field 3 (the state) on, after the command's closing
// parenthesis: index i holds field i + 3. Empty when the process is gone.
QList<QByteArray> statFields(qint64 pid) {
    const QByteArray stat = readFile(QStringLiteral("/proc/%1/stat").arg(pid));
    const qsizetype nameEnd = stat.lastIndexOf(')');
    return nameEnd < 0 ? QList<QByteArray>() : stat.mid(nameEnd + 2).split(' ');
}

class StartupTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home_.isValid());
        qunsetenv("QX_OPENBAO_JWT");
        qunsetenv("CASDOOR_ID_TOKEN");
        collector_ = std::make_unique<Standin>(QStringLiteral("collector"));
        ASSERT_TRUE(collector_->start()) << collector_->errorString().toStdString();
        service_ = std::make_unique<Standin>(QStringLiteral("service"));
        ASSERT_TRUE(service_->start()) << service_->errorString().toStdString();
        const quint16 nothing = UnusedPort();
        profile_ = QJsonObject{
            {QStringLiteral("id"), QStringLiteral("test")},
            {QStringLiteral("apiBaseUrl"), service_->url().toString()},
            {QStringLiteral("soketiWsHost"), QStringLiteral("ws://127.0.0.1:%1").arg(nothing)},
            {QStringLiteral("casdoorEndpoint"), QStringLiteral("http://127.0.0.1:%1").arg(nothing)},
            {QStringLiteral("casdoorRedirectUri"),
             QStringLiteral("http://127.0.0.1:%1/account/callback/").arg(nothing)},
            {QStringLiteral("openBaoUrl"), QStringLiteral("http://127.0.0.1:%1/bao").arg(nothing)},
            {QStringLiteral("transferSignalUrl"),
             QStringLiteral("http://127.0.0.1:%1").arg(nothing)},
        };
        events_ = home_.root() + QStringLiteral("/driver-events.jsonl");
        logDir_ = home_.root() + QStringLiteral("/driver-output");
        QDir().mkpath(logDir_);
    }

    void TearDown() override {
        if (HasFailure()) {
            for (const QString& name : QDir(logDir_).entryList(QDir::Files)) {
                const QByteArray text = readFile(logDir_ + QLatin1Char('/') + name).right(6000);
                std::cerr << "---- " << name.toStdString() << "\n" << text.toStdString() << "\n";
            }
        }
    }

    QProcessEnvironment environment(const QString& entry, const QString& dsn) const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("COFFREL_DRIVER_PROFILE"),
                   QString::fromUtf8(QJsonDocument(profile_).toJson(QJsonDocument::Compact)));
        env.insert(QStringLiteral("COFFREL_DRIVER_DSN"), dsn);
        env.insert(QStringLiteral("COFFREL_DRIVER_ENTRY"), entry);
        env.insert(QStringLiteral("COFFREL_DRIVER_EVENTS"), events_);
        env.insert(QStringLiteral("LSAN_OPTIONS"),
                   QStringLiteral("suppressions=%1:print_suppressions=0")
                       .arg(QLatin1String(COFFREL_QML_LSAN_SUPPRESSIONS)));
        if (::geteuid() == 0) {
            env.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
        }
        for (auto it = environmentOverrides_.cbegin(); it != environmentOverrides_.cend(); ++it) {
            env.insert(it.key(), it.value());
        }
        return env;
    }

    std::unique_ptr<DriverProcess> driver(const QString& name, const QString& entry,
                                          const QString& dsn = {}) {
        return std::make_unique<DriverProcess>(
            QStringLiteral(COFFREL_STARTUP_DRIVER),
            environment(entry, dsn.isEmpty() ? dsnOf(*collector_) : dsn), events_, logDir_, name);
    }

    // A started primary whose window is on screen.
    std::unique_ptr<DriverProcess> startPrimary(const QString& entry = kMinimalEntry) {
        auto primary = driver(QStringLiteral("primary"), entry);
        EXPECT_TRUE(primary->start());
        EXPECT_FALSE(primary->waitForEvent(QStringLiteral("ready")).isEmpty());
        EXPECT_FALSE(primary->waitForEvent(QStringLiteral("windowShown")).isEmpty());
        // The web engine starts after the first frame and logs as it does: a test that compares
        // the log across a later step starts once it has.
        EXPECT_TRUE(primary->waitUntil(QStringLiteral("signInWebEngineReady === true"), 60000));
        return primary;
    }

    // A single sign-on that serves its sign-in page (mode "page"), so that every window reaches
    // its page; the profile points at it.
    void serveTheSignInPage(Standin& sso) {
        ASSERT_TRUE(sso.start()) << sso.errorString().toStdString();
        ASSERT_TRUE(sso.setState(QJsonObject{{QStringLiteral("mode"), QStringLiteral("page")}}));
        profile_.insert(QStringLiteral("casdoorEndpoint"), sso.url().toString());
    }

    // A primary on the main entry, as the first start shows it: the server choice over the
    // loaded sign-in page.
    std::unique_ptr<DriverProcess> startOnTheServerChoice() {
        auto primary = startPrimary(kMainEntry);
        EXPECT_TRUE(primary->waitUntil(QStringLiteral("opened"), 60000,
                                       QStringLiteral("serverSelectDialog")));
        EXPECT_FALSE(primary->waitForEvent(QStringLiteral("pageReady"), 120000).isEmpty());
        return primary;
    }

    // The "ready" event of the first driver process other than `pid` (the console a server
    // switch started), waited for at most 90 s; empty when none came.
    QJsonObject readyOfAnotherThan(qint64 pid) const {
        return firstDriverEvent(
            QStringLiteral("ready"), [pid](qint64 of) { return of != pid; }, 90000);
    }

    QString profileText(const char* key) const {
        return profile_.value(QLatin1String(key)).toString();
    }

    QString baseDataDir() const { return home_.appBaseDataDir(); }
    // The per-server data root of `profile`.
    QString rootDirOf(const QJsonObject& profile) const {
        const auto text = [&profile](const char* key) {
            return profile.value(QLatin1String(key)).toString();
        };
        const QByteArray joined =
            (text("apiBaseUrl") + text("soketiWsHost") + text("casdoorEndpoint")).toUtf8();
        return baseDataDir() + QLatin1Char('/') +
               QString::fromLatin1(
                   QCryptographicHash::hash(joined, QCryptographicHash::Sha256).toHex());
    }
    QString rootDir() const { return rootDirOf(profile_); }
    static QString logFileIn(const QString& root) {
        return root + QStringLiteral("/cache/logs/coffrel-client.log");
    }
    QString logFile() const { return logFileIn(rootDir()); }

    // The three services wired as the demo wires them: the service exchanges the sign-in code
    // at the single sign-on for the profile's client, and the secrets service trusts the single
    // sign-on's keys, so the access token is the user's secrets token. The single sign-on knows
    // alice (id "u-alice") and signs her in at once (`ssoState_`'s mode "redirect").
    void wireSignInServices() {
        const QString clientId = QStringLiteral("coffrel-startup-test");
        sso_ = std::make_unique<Standin>(QStringLiteral("sso"));
        ASSERT_TRUE(sso_->start()) << sso_->errorString().toStdString();
        ssoState_ =
            QJsonObject{{QStringLiteral("mode"), QStringLiteral("redirect")},
                        {QStringLiteral("signinUser"), QStringLiteral("alice")},
                        {QStringLiteral("users"),
                         QJsonArray{QJsonObject{
                             {QStringLiteral("owner"), QStringLiteral("built-in")},
                             {QStringLiteral("name"), QStringLiteral("alice")},
                             {QStringLiteral("id"), QStringLiteral("u-alice")},
                             {QStringLiteral("email"), QStringLiteral("alice@example.test")}}}}};
        ASSERT_TRUE(sso_->setState(ssoState_));
        secrets_ = std::make_unique<Standin>(
            QStringLiteral("secrets"),
            QStringList{QStringLiteral("--jwks-url"),
                        sso_->url(QStringLiteral("/.well-known/jwks")).toString()});
        ASSERT_TRUE(secrets_->start()) << secrets_->errorString().toStdString();
        service_ = std::make_unique<Standin>(
            QStringLiteral("service"),
            QStringList{QStringLiteral("--sso-url"), sso_->url().toString(),
                        QStringLiteral("--sso-client-id"), clientId});
        ASSERT_TRUE(service_->start()) << service_->errorString().toStdString();
        profile_.insert(QStringLiteral("apiBaseUrl"), service_->url().toString());
        profile_.insert(QStringLiteral("casdoorEndpoint"), sso_->url().toString());
        profile_.insert(QStringLiteral("casdoorClientId"), clientId);
        profile_.insert(QStringLiteral("openBaoUrl"), secrets_->url().toString());
    }

    // "redirect": every sign-in page signs alice in at once; "page": it waits for the form.
    bool setSignInMode(const QString& mode) {
        ssoState_.insert(QStringLiteral("mode"), mode);
        return sso_->setState(ssoState_);
    }

    // Takes a main window started with wireSignInServices() in mode "page" through every face,
    // each shown and settled when `atFace` runs: the server choice over the sign-in page at
    // start, the server address dialog, the sign-in page, the console face once alice signed
    // in, the page of a domain she created (its guide ended), and the server choice over the
    // sign-in page again after she signed out.
    void walkTheFaces(DriverProcess& console, const std::function<void(const char*)>& atFace) {
        const QString select = QStringLiteral("serverSelectDialog");
        const QString address = QStringLiteral("serverAddressDialog");
        const QString signIn = QStringLiteral("loginView");
        const QString pageLoaded = QStringLiteral("pageContentReady && !webView.loading");
        ASSERT_TRUE(console.waitUntil(QStringLiteral("opened"), 120000, select));
        ASSERT_TRUE(console.waitUntil(pageLoaded, 120000, signIn));
        atFace("server dialog");

        console.evalIn(select, QStringLiteral("(useOwnServer = true, connect())"));
        ASSERT_TRUE(console.waitUntil(QStringLiteral("opened"), 30000, address));
        atFace("server address dialog");

        console.evalIn(address, QStringLiteral("close()"));
        ASSERT_TRUE(console.waitUntil(QStringLiteral("webContentOnScreen && !webView.loading"),
                                      30000, signIn));
        atFace("sign-in page");

        ASSERT_TRUE(setSignInMode(QStringLiteral("redirect")));
        console.evalIn(signIn, QStringLiteral("startLogin()"));
        ASSERT_TRUE(
            console.waitUntil(QStringLiteral("authPage === \"main\" || showLoginError"), 120000));
        ASSERT_EQ(console.eval(QStringLiteral("currentUser.authUserId")).toString(),
                  QStringLiteral("u-alice"));
        atFace("console face");

        console.eval(QStringLiteral("currentPage = \"createSecurityDomain\""));
        console.evalIn(
            QStringLiteral("securityDomainForm"),
            QStringLiteral("(domainName = \"Ledger\", payer = \"创建者\", submitForm())"));
        ASSERT_TRUE(console.waitUntil(QStringLiteral("visible"), 120000, QStringLiteral("guide")));
        console.evalIn(QStringLiteral("guide"), QStringLiteral("(dontShowAgain = true, finish())"));
        ASSERT_EQ(console.eval(QStringLiteral("currentPage")).toString(),
                  QStringLiteral("securityDomainDetail"));
        atFace("domain page");

        ASSERT_TRUE(setSignInMode(QStringLiteral("page")));
        console.eval(QStringLiteral("dataManager.logoutUser()"));
        ASSERT_TRUE(console.waitUntil(QStringLiteral("authPage === \"login\""), 30000));
        ASSERT_TRUE(console.waitUntil(QStringLiteral("opened"), 30000, select));
        ASSERT_TRUE(console.waitUntil(pageLoaded, 120000, signIn));
        atFace("server dialog after sign-out");
    }

    // The transfer service, whose address the profile gives the console's transfer bridge.
    void wireTransferService() {
        transfer_ = std::make_unique<TransferStandin>();
        ASSERT_TRUE(transfer_->start()) << transfer_->errorString().toStdString();
        profile_.insert(QStringLiteral("transferSignalUrl"), transfer_->url().toString());
    }

    // The codes of the rooms in which a sender is online.
    QStringList roomsWithASender() {
        QStringList codes;
        const QJsonObject rooms =
            transfer_->control("GET", QStringLiteral("/__control/transfer/rooms"))
                .json()[QLatin1String("rooms")]
                .toObject();
        for (auto it = rooms.begin(); it != rooms.end(); ++it) {
            if (it.value()[QLatin1String("online")].toArray().contains(QStringLiteral("sender"))) {
                codes << it.key();
            }
        }
        return codes;
    }

    // Has the console's transfer bridge send a small file, and waits until the service has the
    // sender online in its room: the send waits for its receiver, who never comes.
    void sendWaitingForItsReceiver(DriverProcess& console) {
        const QString file = home_.root() + QStringLiteral("/outgoing/results.csv");
        ASSERT_TRUE(writeFile(file, "domain,count\nLedger,3\n"));
        console.eval(QStringLiteral("FileTransferBridge.sendFile(\"%1\")").arg(file));
        const QDeadlineTimer deadline(60000);
        while (roomsWithASender().isEmpty() && !deadline.hasExpired()) {
            QThread::msleep(100);
        }
        ASSERT_EQ(roomsWithASender().size(), 1) << "the send never waited for its receiver";
        EXPECT_TRUE(console.eval(QStringLiteral("FileTransferBridge.isBusy()")).toBool());
    }

    // The console `pid` ended by its own teardown, soon after its event loop: the start-up
    // returned (the driver's events time the teardown), with status 0, and the shutdown
    // watchdog, which ends a teardown that overruns, wrote nothing to the log. Its sender left
    // the transfer service.
    void expectEndedByItsOwnTeardownSoon(qint64 pid) {
        const QJsonObject quitting = waitForDriverEvent(QStringLiteral("aboutToQuit"), pid);
        const QJsonObject returned = waitForDriverEvent(QStringLiteral("returned"), pid);
        ASSERT_FALSE(quitting.isEmpty());
        ASSERT_FALSE(returned.isEmpty()) << "the start-up never returned";
        EXPECT_EQ(returned.value(QLatin1String("status")).toInt(), 0);
        // The point is 2 s; the rest is room for a loaded machine (the watchdog's own limit for
        // the teardown is 20 s). The time taken is recorded, so that a slower teardown shows
        // long before it fails.
        const qint64 teardown = returned.value(QLatin1String("t")).toInteger() -
                                quitting.value(QLatin1String("t")).toInteger();
        RecordProperty("teardown_ms", std::to_string(teardown));
        std::cout << "the teardown took " << teardown << " ms (point: 2000, bound: 10000)\n";
        EXPECT_LT(teardown, 10000) << "the teardown took " << teardown << " ms";
        EXPECT_FALSE(readFile(logFile()).contains("did not finish"));
        EXPECT_EQ(roomsWithASender(), QStringList());
    }

    // The first event `name` of process pid, waited for at most a minute; empty when none came.
    QJsonObject waitForDriverEvent(const QString& name, qint64 pid) const {
        return firstDriverEvent(
            name, [pid](qint64 of) { return of == pid; }, 60000);
    }

    // The first event `name` of a process `of_pid` accepts, waited for at most `timeout_ms`;
    // empty when none came.
    QJsonObject firstDriverEvent(const QString& name, const std::function<bool(qint64)>& of_pid,
                                 int timeout_ms) const {
        const QDeadlineTimer deadline(timeout_ms);
        for (;;) {
            for (const QJsonObject& event : readDriverEvents(events_)) {
                if (event.value(QLatin1String("event")).toString() == name &&
                    of_pid(event.value(QLatin1String("pid")).toInteger())) {
                    return event;
                }
            }
            if (deadline.hasExpired()) {
                return {};
            }
            QThread::msleep(50);
        }
    }

    TestHome home_;
    std::unique_ptr<Standin> collector_;
    std::unique_ptr<Standin> service_;
    std::unique_ptr<Standin> sso_;
    std::unique_ptr<Standin> secrets_;
    std::unique_ptr<TransferStandin> transfer_;
    QJsonObject ssoState_;
    QJsonObject profile_;
    QMap<QString, QString> environmentOverrides_;
    QString events_;
    QString logDir_;
};

QString messageOf(const QString& eventsFile, qint64 pid, int index) {
    int seen = 0;
    for (const QJsonObject& event : readDriverEvents(eventsFile)) {
        if (event.value(QLatin1String("event")).toString() == QLatin1String("message") &&
            event.value(QLatin1String("pid")).toInteger() == pid && seen++ == index) {
            return event.value(QLatin1String("text")).toString();
        }
    }
    return {};
}

TEST_F(StartupTest, SecondStartHandsItsArgumentToTheRunningInstanceAndEndsWithZero) {
    auto primary = startPrimary();
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(QFileInfo::exists(logFile()));

    // The second starts report to a collector of their own, which must hear nothing.
    Standin silent(QStringLiteral("collector"));
    ASSERT_TRUE(silent.start()) << silent.errorString().toStdString();

    struct Row {
        const char* name;
        QStringList arguments;
        QString handedOver;
    };
    const QList<Row> rows{
        {"no argument", {}, QStringLiteral("wakeup")},
        {"sign-in address",
         {QStringLiteral("marrow://callback?code=c%2F1&state=s 1")},
         QStringLiteral("marrow://callback?code=c%2F1&state=s 1")},
        {"first address of several",
         {QStringLiteral("--server-switched"), QStringLiteral("MARROW://upper"),
          QStringLiteral("marrow://second?code=x"), QStringLiteral("marrow://third")},
         QStringLiteral("marrow://second?code=x")},
    };
    int index = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QByteArray logBefore = readFile(logFile());
        auto second = driver(QStringLiteral("second-%1").arg(index), kMinimalEntry, dsnOf(silent));
        ASSERT_TRUE(second->start(row.arguments));
        EXPECT_EQ(second->waitForExit(), 0) << second->errorOutput().toStdString();

        const QDeadlineTimer deadline(30000);
        while (messageOf(events_, primary->pid(), index).isEmpty() && !deadline.hasExpired()) {
            QThread::msleep(50);
        }
        EXPECT_EQ(messageOf(events_, primary->pid(), index), row.handedOver);
        ++index;

        // The second start ran no event loop and wrote nothing; the primary may log what it
        // does with the address, but no second banner or start-up line appears.
        EXPECT_TRUE(second->waitForEvent(QStringLiteral("ready"), 0).isEmpty());
        const QByteArray logAfter = readFile(logFile());
        if (row.handedOver == QLatin1String("wakeup")) {
            EXPECT_EQ(logAfter, logBefore);
        }
        EXPECT_EQ(countOf(logAfter, "Application started"), 1);
        EXPECT_EQ(countOf(logAfter, "[Startup] coffrel-qt-client starting"), 1);
    }
    EXPECT_TRUE(silent.requests().isEmpty());

    primary->terminate();
    EXPECT_EQ(primary->waitForExit(), 0);
}

TEST_F(StartupTest, StartPreparesFoldersEnvironmentContextObjectsAndCoreData) {
    // What an earlier run left: sign-in web state in the server's root, and the folders that
    // the web engine and the QML engine keep by default in the base data directory.
    const QString casdoor = rootDir() + QStringLiteral("/casdoor");
    ASSERT_TRUE(writeFile(casdoor + QStringLiteral("/storage/Local Storage/last-run"), "old"));
    ASSERT_TRUE(writeFile(casdoor + QStringLiteral("/http-cache/Cache/last-run"), "old"));
    ASSERT_TRUE(writeFile(baseDataDir() + QStringLiteral("/QtWebEngine/Default/Cookies"), "old"));
    ASSERT_TRUE(
        writeFile(baseDataDir() + QStringLiteral("/QML/OfflineStorage/Databases/x.sqlite"), "old"));

    auto primary = startPrimary();
    ASSERT_FALSE(HasFailure());

    EXPECT_EQ(
        primary->eval(QStringLiteral("contextObjects")).toArray(),
        QJsonArray({"PathManager", "CasdoorHelper", "UpdateManager", "SentryBridge", "AppConfig",
                    "LanguageManager", "VestaBridge", "FileTransferBridge", "ArrearsManager"}));

    const QString root = rootDir();
    const QString diskCache = root + QStringLiteral("/cache/qml/disk-cache");
    EXPECT_EQ(primary->eval(QStringLiteral("PathManager.rootDir")).toString(), root);
    struct Variable {
        const char* name;
        QJsonValue value;
    };
    const QList<Variable> variables{
        {"APP_ROOT_DIR", root},        {"APP_CACHE_DIR", root + QStringLiteral("/cache")},
        {"CASDOOR_WORK_DIR", casdoor}, {"QML_DISK_CACHE_PATH", diskCache},
        {"QML_CACHE_PATH", diskCache}, {"QT_WEBVIEW_PLUGIN", QStringLiteral("webengine")},
    };
    for (const Variable& variable : variables) {
        EXPECT_EQ(primary->ask(QStringLiteral("env"), QLatin1String(variable.name))
                      .value(QLatin1String("result")),
                  variable.value)
            << variable.name;
    }
    EXPECT_TRUE(QFileInfo(diskCache).isDir());

    EXPECT_EQ(primary->ask(QStringLiteral("endpoints")).value(QLatin1String("result")),
              QJsonValue(QJsonObject{{QStringLiteral("sso"), profileText("casdoorEndpoint")},
                                     {QStringLiteral("openBao"), profileText("openBaoUrl")}}));

    // The web engine and the QML engine keep their files under the server's root; the wiped
    // folders and the base data directory's defaults are gone. The engine's profile gets its
    // folders after the window's first frame.
    ASSERT_TRUE(primary->waitUntil(QStringLiteral("signInWebEngineReady === true"), 60000));
    const QJsonObject web =
        primary->ask(QStringLiteral("webProfile")).value(QLatin1String("result")).toObject();
    EXPECT_EQ(web.value(QLatin1String("storage")).toString(), casdoor + QStringLiteral("/storage"));
    EXPECT_EQ(web.value(QLatin1String("cache")).toString(),
              casdoor + QStringLiteral("/http-cache"));
    EXPECT_FALSE(web.value(QLatin1String("offTheRecord")).toBool());
    EXPECT_EQ(primary->ask(QStringLiteral("offlineStorage")).value(QLatin1String("result")),
              QJsonValue(root + QStringLiteral("/QML/OfflineStorage")));
    EXPECT_TRUE(QFileInfo(casdoor).isDir());
    EXPECT_FALSE(QFileInfo::exists(casdoor + QStringLiteral("/storage/Local Storage/last-run")));
    EXPECT_FALSE(QFileInfo::exists(casdoor + QStringLiteral("/http-cache/Cache/last-run")));
    EXPECT_FALSE(QFileInfo::exists(baseDataDir() + QStringLiteral("/QtWebEngine")));
    EXPECT_FALSE(QFileInfo::exists(baseDataDir() + QStringLiteral("/QML")));

    // The core data directory with the application's meta database, made without a key.
    const QString metaDb = root + QStringLiteral("/data/vesta/meta.db");
    EXPECT_EQ(primary->eval(QStringLiteral("PathManager.featureDataDir(\"vesta\")")).toString(),
              root + QStringLiteral("/data/vesta"));
    EXPECT_TRUE(readFile(metaDb).startsWith("SQLite format 3"));
    QProcess sqlite;
    sqlite.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import sqlite3,sys\n"
                                 "c=sqlite3.connect(sys.argv[1])\n"
                                 "print(' '.join(sorted(r[0] for r in c.execute("
                                 "\"select name from sqlite_master where type='table'\"))))"),
                  metaDb});
    ASSERT_TRUE(sqlite.waitForFinished(30000));
    const QStringList tables =
        QString::fromUtf8(sqlite.readAllStandardOutput()).trimmed().split(QLatin1Char(' '));
    for (const char* table : {"meta", "organization", "user"}) {
        EXPECT_TRUE(tables.contains(QLatin1String(table))) << table;
    }

    // The log file: the banner, the two start-up lines, and never the report address's key.
    const QByteArray log = readFile(logFile());
    EXPECT_EQ(countOf(log, "Application started"), 1);
    EXPECT_TRUE(
        QRegularExpression(
            QStringLiteral("\\[Startup\\] coffrel-qt-client starting, version: \"1\\.1\\.4\" "
                           "build: \"\\d{4}-\\d{2}-\\d{2}\" \"\\d{2}:\\d{2}:\\d{2}\""))
            .match(QString::fromUtf8(log))
            .hasMatch())
        << log.toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("\\[Startup\\] Qt runtime: \"6\\.[0-9.]+\" "
                                                  "QSG_RHI_BACKEND: \"[^\"]*\" QT_QUICK_BACKEND: "
                                                  "\"[^\"]*\" QMLSCENE_DEVICE: \"[^\"]*\""))
                    .match(QString::fromUtf8(log))
                    .hasMatch())
        << log.toStdString();
    EXPECT_FALSE(log.contains(kCollectorKey));

    primary->terminate();
    EXPECT_EQ(primary->waitForExit(), 0);
    EXPECT_FALSE(primary->waitForEvent(QStringLiteral("aboutToQuit"), 0).isEmpty());
}

TEST_F(StartupTest, MovingTheCacheFollowsWithEnvironmentAndUpdateFolder) {
    auto primary = startPrimary();
    ASSERT_FALSE(HasFailure());

    const QString moved = home_.root() + QStringLiteral("/moved-cache");
    ASSERT_TRUE(
        primary->eval(QStringLiteral("PathManager.setTempDir(\"%1\")").arg(moved)).toBool());
    EXPECT_EQ(primary->ask(QStringLiteral("env"), QStringLiteral("APP_CACHE_DIR"))
                  .value(QLatin1String("result")),
              QJsonValue(moved));
    for (const char* name : {"QML_DISK_CACHE_PATH", "QML_CACHE_PATH"}) {
        EXPECT_EQ(
            primary->ask(QStringLiteral("env"), QLatin1String(name)).value(QLatin1String("result")),
            QJsonValue(moved + QStringLiteral("/qml/disk-cache")))
            << name;
    }

    // The update manager prepares its download folder in the cache it was given.
    ASSERT_TRUE(service_->scriptReply(
        QStringLiteral("/api/appVersion/latest/info"), 200,
        QJsonObject{
            {QStringLiteral("resultCode"), 200},
            {QStringLiteral("data"),
             QJsonObject{
                 {QStringLiteral("versionNo"), QStringLiteral("9.0.0")},
                 {QStringLiteral("needForceUpdate"), false},
                 {QStringLiteral("downloadWin"),
                  service_->url(QStringLiteral("/download/CoffrelSetup-9.0.0.exe")).toString()},
                 {QStringLiteral("sizeWin"), QStringLiteral("1MB")}}}}));
    primary->eval(QStringLiteral("UpdateManager.checkUpdate(true)"));
    EXPECT_TRUE(
        primary->waitUntil(QStringLiteral("UpdateManager.latestVersion === \"9.0.0\""), 30000));
    EXPECT_TRUE(QFileInfo(moved + QStringLiteral("/update")).isDir());
    EXPECT_FALSE(QFileInfo::exists(rootDir() + QStringLiteral("/cache/update")));

    primary->terminate();
    EXPECT_EQ(primary->waitForExit(), 0);
}

// The breadcrumbs of one category in an event, in order.
QJsonArray breadcrumbsOf(const QJsonValue& event, const QStringList& categories) {
    QJsonArray found;
    const QJsonValue crumbs = event[QLatin1String("breadcrumbs")];
    const QJsonArray list =
        crumbs.isArray() ? crumbs.toArray() : crumbs[QLatin1String("values")].toArray();
    for (const QJsonValue& crumb : list) {
        if (categories.contains(crumb[QLatin1String("category")].toString())) {
            found.append(crumb);
        }
    }
    return found;
}

// {"key": "string" | "integer" | "boolean" | ...} of a breadcrumb's data.
QJsonObject dataTypes(const QJsonValue& crumb) {
    QJsonObject types;
    const QJsonObject data = crumb[QLatin1String("data")].toObject();
    for (auto it = data.begin(); it != data.end(); ++it) {
        const QJsonValue& v = it.value();
        types.insert(it.key(), v.isBool()     ? QStringLiteral("boolean")
                               : v.isString() ? QStringLiteral("string")
                               : v.isDouble() ? (v.toDouble() == static_cast<double>(v.toInteger())
                                                     ? QStringLiteral("integer")
                                                     : QStringLiteral("double"))
                                              : QStringLiteral("other"));
    }
    return types;
}

TEST_F(StartupTest, SignalsLeaveTheirBreadcrumbsAndTheReportUserFollowsSignIn) {
    auto primary = startPrimary();
    ASSERT_FALSE(HasFailure());

    struct Row {
        const char* emission;  // a QML expression that emits the signal
        const char* category;
        const char* level;
        const char* message;
        QJsonObject types;  // data keys and their types
    };
    const QJsonObject crypto{{QStringLiteral("operation_id"), QStringLiteral("integer")},
                             {QStringLiteral("source_file"), QStringLiteral("string")},
                             {QStringLiteral("target_file"), QStringLiteral("string")}};
    const QList<Row> rows{
        {"CasdoorHelper.loginSuccess({authUserId: 'u-7', userName: 'alice', email: "
         "'a@example.test'})",
         "auth",
         "info",
         "login succeeded",
         {}},
        {"CasdoorHelper.loginFailed('bad code')", "auth", "error", "login failed: bad code", {}},
        {"CasdoorHelper.logoutFailed('busy')", "auth", "warning", "logout failed: busy", {}},
        {"VestaBridge.encryptFileStarted(7, '/in/a.txt', '/out/a.txt.sealed')", "vesta.crypto",
         "info", "encryptFile started", crypto},
        {"VestaBridge.encryptFileSucceeded(7, '/in/a.txt', '/out/a.txt.sealed')", "vesta.crypto",
         "info", "encryptFile succeeded", crypto},
        {"VestaBridge.encryptFileFailed(8, '/in/b.txt', '/out/b.txt.sealed', undefined)",
         "vesta.crypto", "error", "encryptFile failed", crypto},
        {"VestaBridge.encryptFileCanceled(9, '/in/c.txt', '/out/c.txt.sealed')", "vesta.crypto",
         "info", "encryptFile canceled", crypto},
        {"UpdateManager.updateAvailable('9.1.0', 'notes', true)",
         "update",
         "info",
         "update available",
         {{QStringLiteral("version"), QStringLiteral("string")},
          {QStringLiteral("force"), QStringLiteral("boolean")}}},
        {"UpdateManager.checkUpdateFailed('offline')",
         "update",
         "warning",
         "check update failed: offline",
         {}},
        {"UpdateManager.downloadFinished()", "update", "info", "update download finished", {}},
        {"UpdateManager.downloadFailed('disk full')",
         "update",
         "warning",
         "update download failed: disk full",
         {}},
        {"CasdoorHelper.logoutCompleted()", "auth", "info", "logout completed", {}},
    };
    // The first event is captured while the user is signed in, the second after sign-out.
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const QJsonObject answer =
            primary->ask(QStringLiteral("eval"), QLatin1String(rows[i].emission));
        EXPECT_FALSE(answer.isEmpty()) << rows[i].emission;
        EXPECT_FALSE(answer.contains(QLatin1String("error")))
            << rows[i].emission << ": "
            << answer.value(QLatin1String("error")).toString().toStdString();
        if (i == 0) {
            primary->ask(QStringLiteral("capture"), QStringLiteral("test.signed_in row"));
        }
    }
    primary->ask(QStringLiteral("capture"), QStringLiteral("test.signed_out row"));

    const QJsonArray signedIn =
        waitForEventsWithKey(*collector_, QStringLiteral("test.signed_in"), 1);
    const QJsonArray signedOut =
        waitForEventsWithKey(*collector_, QStringLiteral("test.signed_out"), 1);
    ASSERT_EQ(signedIn.size(), 1);
    ASSERT_EQ(signedOut.size(), 1);
    EXPECT_EQ(signedIn[0][QLatin1String("user")].toObject(),
              (QJsonObject{{QStringLiteral("id"), QStringLiteral("u-7")},
                           {QStringLiteral("username"), QStringLiteral("alice")},
                           {QStringLiteral("email"), QStringLiteral("a@example.test")}}));
    EXPECT_FALSE(signedOut[0].toObject().contains(QLatin1String("user")));

    const QJsonArray crumbs = breadcrumbsOf(
        signedOut[0],
        {QStringLiteral("auth"), QStringLiteral("vesta.crypto"), QStringLiteral("update")});
    ASSERT_EQ(crumbs.size(), rows.size());
    for (qsizetype i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].message);
        EXPECT_EQ(crumbs[i][QLatin1String("category")].toString(), QLatin1String(rows[i].category));
        EXPECT_EQ(crumbs[i][QLatin1String("level")].toString(), QLatin1String(rows[i].level));
        EXPECT_EQ(crumbs[i][QLatin1String("message")].toString(), QLatin1String(rows[i].message));
        EXPECT_EQ(dataTypes(crumbs[i]), rows[i].types);
    }
    EXPECT_EQ(crumbs[3][QLatin1String("data")][QLatin1String("operation_id")].toInteger(), 7);
    EXPECT_EQ(crumbs[7][QLatin1String("data")][QLatin1String("version")].toString(),
              QStringLiteral("9.1.0"));

    primary->terminate();
    EXPECT_EQ(primary->waitForExit(), 0);
}

// Processes of the driver program that write to `eventsFile` (their environment names it).
QList<qint64> driverProcesses(const QString& eventsFile) {
    QList<qint64> found;
    const QString driverPath =
        QFileInfo(QStringLiteral(COFFREL_STARTUP_DRIVER)).canonicalFilePath();
    const QByteArray marker = "COFFREL_DRIVER_EVENTS=" + eventsFile.toUtf8() + '\0';
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number || !processAlive(pid)) {
            continue;
        }
        if (QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).canonicalFilePath() != driverPath) {
            continue;
        }
        if (readFile(QStringLiteral("/proc/%1/environ").arg(pid)).contains(marker)) {
            found.append(pid);
        }
    }
    return found;
}

TEST_F(StartupTest, ServerSwitchLeavesOneNewPrimaryOnTheSignInFaceAfterTheOldOneFlushedItsReports) {
    // A single sign-on that serves its sign-in page, so that both windows reach theirs.
    Standin sso(QStringLiteral("sso"));
    serveTheSignInPage(sso);
    ASSERT_FALSE(HasFailure());

    // The first start offers the server choice over the sign-in page.
    auto old = startOnTheServerChoice();
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(old->evalIn(QStringLiteral("loginView"), QStringLiteral("webContentOnScreen")),
              QJsonValue(false));
    // The collector answers late, so the old process still waits for its report when the loop
    // ends: only a flush on the way out delivers it before the process is gone.
    ASSERT_TRUE(
        collector_->script(QJsonObject{{QStringLiteral("path"), QLatin1String(kEnvelopePath)},
                                       {QStringLiteral("times"), 1},
                                       {QStringLiteral("delay"), 2.0}}));
    old->ask(QStringLiteral("capture"), QStringLiteral("test.before_switch row"));
    // The user picks the official server: the window calls AppConfig.selectServer("prod").
    old->evalIn(QStringLiteral("serverSelectDialog"), QStringLiteral("connectRequested(false)"));
    EXPECT_EQ(old->waitForExit(), 0);
    EXPECT_EQ(waitForEventsWithKey(*collector_, QStringLiteral("test.before_switch"), 1, 0).size(),
              1);

    // The new process: started with the one argument, primary, and the only one of ours.
    const QJsonObject ready = readyOfAnotherThan(old->pid());
    ASSERT_FALSE(ready.isEmpty());
    const qint64 newPid = ready.value(QLatin1String("pid")).toInteger();
    EXPECT_EQ(ready.value(QLatin1String("arguments")).toArray().size(), 2);
    EXPECT_EQ(ready.value(QLatin1String("arguments"))[1].toString(),
              QStringLiteral("--server-switched"));
    EXPECT_EQ(driverProcesses(events_), QList<qint64>{newPid});
    EXPECT_FALSE(processAlive(old->pid()));

    // Its window shows the sign-in page, with no server choice over it.
    DriverProcess fresh(events_, newPid);
    ASSERT_FALSE(fresh.waitForEvent(QStringLiteral("pageReady"), 120000).isEmpty());
    EXPECT_TRUE(fresh.eval(QStringLiteral("AppConfig.startedAfterServerSwitch()")).toBool());
    EXPECT_EQ(fresh.eval(QStringLiteral("authPage")).toString(), QStringLiteral("login"));
    EXPECT_EQ(
        fresh.evalIn(QStringLiteral("serverSelectDialog"), QStringLiteral("opened || visible")),
        QJsonValue(false));
    EXPECT_TRUE(
        fresh.evalIn(QStringLiteral("loginView"), QStringLiteral("webContentOnScreen")).toBool());
    EXPECT_EQ(sso.requests(QStringLiteral("/login/oauth/authorize")).size(), 2);

    auto third = driver(QStringLiteral("third"), kMinimalEntry);
    ASSERT_TRUE(third->start());
    EXPECT_EQ(third->waitForExit(), 0);
    const QDeadlineTimer heard(30000);
    while (messageOf(events_, newPid, 0).isEmpty() && !heard.hasExpired()) {
        QThread::msleep(50);
    }
    EXPECT_EQ(messageOf(events_, newPid, 0), QStringLiteral("wakeup"));

    // The report sent once: not again from an outbox at the new start.
    QThread::msleep(1000);
    EXPECT_EQ(eventsWithKey(*collector_, QStringLiteral("test.before_switch")).size(), 1);

    fresh.terminate();
    EXPECT_TRUE(goneWithinAMinute(newPid));
    EXPECT_FALSE(old->waitForEvent(QStringLiteral("aboutToQuit"), 0, newPid).isEmpty());
}

// The start time of process `pid` (clock ticks after boot; field 22 of its stat line), which
// tells it from a later process with the same id; 0 when it is gone.
qulonglong startTimeOf(qint64 pid) {
    const QList<QByteArray> fields = statFields(pid);
    return fields.size() > 19 ? fields[19].toULongLong() : 0;
}

// The processes below `pid` (children, their children, ...) by id, with their start times. A
// process that runs `skippedProgram` is left out with everything below it: the console that a
// server switch starts is a child of the old one.
std::map<qint64, qulonglong> descendantsOf(qint64 pid, const QString& skippedProgram) {
    std::multimap<qint64, qint64> children;  // parent (field 4) -> child
    for (const qint64 child : processIds()) {
        const QList<QByteArray> fields = statFields(child);
        if (fields.size() > 1) {
            children.emplace(fields[1].toLongLong(), child);
        }
    }
    std::map<qint64, qulonglong> found;
    QList<qint64> parents{pid};
    while (!parents.isEmpty()) {
        const qint64 parent = parents.takeFirst();
        const auto [begin, end] = children.equal_range(parent);
        for (auto it = begin; it != end; ++it) {
            const qint64 child = it->second;
            if (QFileInfo(QStringLiteral("/proc/%1/exe").arg(child)).canonicalFilePath() ==
                skippedProgram) {
                continue;
            }
            found.emplace(child, startTimeOf(child));
            parents.append(child);
        }
    }
    return found;
}

// The processes of `started` that still run (a process that ended and waits to be reaped does
// not).
QList<qint64> stillRunning(const std::map<qint64, qulonglong>& started) {
    QList<qint64> running;
    for (const auto& [pid, startTime] : started) {
        if (processAlive(pid) && startTimeOf(pid) == startTime) {
            running.append(pid);
        }
    }
    return running;
}

// What each descriptor of process `pid` names (a file's path, "socket:[<inode>]", ...), by
// number.
std::map<int, QString> openDescriptors(qint64 pid) {
    std::map<int, QString> descriptors;
    const QString folder = QStringLiteral("/proc/%1/fd").arg(pid);
    for (const QString& entry : QDir(folder).entryList(QDir::Files | QDir::System)) {
        const QByteArray link = QFile::encodeName(folder + QLatin1Char('/') + entry);
        char target[4096];
        const ssize_t length = ::readlink(link.constData(), target, sizeof target);
        if (length > 0) {
            descriptors.emplace(entry.toInt(), QFile::decodeName(QByteArray(
                                                   target, static_cast<qsizetype>(length))));
        }
    }
    return descriptors;
}

// "Official Server" while the old console shows its sign-in page (its web engine's helpers run,
// its profile's storage is open): the new console starts with no descriptor but standard input,
// output and error, and later holds no socket or pipe of the old one and no file of the old
// profile's folders; the old console's helpers end soon after it. The new console's service,
// like the demo's official one, cannot be reached over TLS: it still shuts down without a
// warning.
TEST_F(StartupTest, ServerSwitchHandsTheNewConsoleNothingOfTheOldOneAndLeavesNoneOfItsHelpers) {
    Standin sso(QStringLiteral("sso"));
    serveTheSignInPage(sso);
    ASSERT_FALSE(HasFailure());
    QJsonObject official = profile_;
    official.insert(QStringLiteral("apiBaseUrl"),
                    QStringLiteral("https://127.0.0.1:%1").arg(UnusedPort()));
    environmentOverrides_.insert(
        QStringLiteral("COFFREL_DRIVER_PROFILE_AFTER_SWITCH"),
        QString::fromUtf8(QJsonDocument(official).toJson(QJsonDocument::Compact)));
    const QString driverProgram =
        QFileInfo(QStringLiteral(COFFREL_STARTUP_DRIVER)).canonicalFilePath();

    auto old = startOnTheServerChoice();
    ASSERT_FALSE(HasFailure());
    std::map<qint64, qulonglong> helpers = descendantsOf(old->pid(), driverProgram);
    ASSERT_FALSE(helpers.empty()) << "the web engine runs no helper process";
    std::set<QString> oldChannels;  // the old console's sockets and pipes
    for (const auto& [fd, target] : openDescriptors(old->pid())) {
        if (target.startsWith(QLatin1String("socket:")) ||
            target.startsWith(QLatin1String("pipe:"))) {
            oldChannels.insert(target);
        }
    }
    ASSERT_FALSE(oldChannels.empty());

    old->evalIn(QStringLiteral("serverSelectDialog"), QStringLiteral("connectRequested(false)"));
    // Helpers started while it shuts down count as well.
    const QDeadlineTimer ending(120000);
    while (processAlive(old->pid()) && !ending.hasExpired()) {
        helpers.merge(descendantsOf(old->pid(), driverProgram));
        QThread::msleep(20);
    }
    EXPECT_EQ(old->waitForExit(), 0);
    QElapsedTimer sinceTheEnd;
    sinceTheEnd.start();

    // Every helper of the old console ends once it has: none is held by the new one.
    const QDeadlineTimer helpersEnd(60000);
    while (!stillRunning(helpers).isEmpty() && !helpersEnd.hasExpired()) {
        QThread::msleep(50);
    }
    RecordProperty("helpersOfTheOldConsoleLeftAfterMs", static_cast<int>(sinceTheEnd.elapsed()));
    RecordProperty("helpersOfTheOldConsole", static_cast<int>(helpers.size()));
    EXPECT_TRUE(stillRunning(helpers).isEmpty())
        << stillRunning(helpers).size() << " of " << helpers.size() << " still run";

    // The new console was started with standard input, output and error only.
    const QJsonObject ready = readyOfAnotherThan(old->pid());
    ASSERT_FALSE(ready.isEmpty());
    const qint64 newPid = ready.value(QLatin1String("pid")).toInteger();
    QStringList inherited;
    for (const QJsonValue& descriptor : ready.value(QLatin1String("inherited")).toArray()) {
        if (descriptor[QLatin1String("fd")].toInt() > 2) {
            inherited << QStringLiteral("%1 %2")
                             .arg(descriptor[QLatin1String("fd")].toInt())
                             .arg(descriptor[QLatin1String("target")].toString());
        }
    }
    EXPECT_TRUE(inherited.isEmpty()) << inherited.join(u'\n').toStdString();

    // With its own sign-in page open, it holds none of the old console's sockets and pipes
    // either, and no file of the old profile's folders.
    DriverProcess fresh(events_, newPid);
    ASSERT_FALSE(fresh.waitForEvent(QStringLiteral("pageReady"), 120000).isEmpty());
    const QString newRoot = rootDirOf(official);
    ASSERT_NE(newRoot, rootDir());
    QStringList heldOver;
    for (const auto& [fd, target] : openDescriptors(newPid)) {
        if (fd > 2 &&
            (oldChannels.count(target) > 0 || target.startsWith(rootDir() + QLatin1Char('/')))) {
            heldOver << QStringLiteral("%1 %2").arg(fd).arg(target);
        }
    }
    EXPECT_TRUE(heldOver.isEmpty()) << heldOver.join(u'\n').toStdString();

    fresh.terminate();
    EXPECT_TRUE(goneWithinAMinute(newPid));
    // Its shutdown logged nothing that went wrong.
    const QList<QByteArray> lines = readFile(logFileIn(newRoot)).split('\n');
    qsizetype shutdown = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines[i].contains("[Startup] termination signal received")) {
            shutdown = i;
        }
    }
    ASSERT_GE(shutdown, 0);
    for (const QByteArray& line : lines.mid(shutdown)) {
        EXPECT_FALSE(line.contains(" [WARN] ") || line.contains(" [ERROR] ")) << line.toStdString();
    }
}

// ---- A send under way at the end --------------------------------------------------------------

// A console whose send waits for its receiver ends on SIGTERM by its own teardown: the transfer
// is cancelled and its signalling socket closed within the teardown, long before the shutdown
// watchdog would end the process.
TEST_F(StartupTest, ConsoleWithASendWaitingForItsReceiverEndsOnSigterm) {
    wireTransferService();
    ASSERT_FALSE(HasFailure());
    auto console = startPrimary(kMainEntry);
    ASSERT_FALSE(HasFailure());
    sendWaitingForItsReceiver(*console);
    ASSERT_FALSE(HasFailure());

    console->terminate();
    EXPECT_EQ(console->waitForExit(), 0) << console->errorOutput().toStdString();
    expectEndedByItsOwnTeardownSoon(console->pid());
}

// A console signed in while it seals a large file ends on SIGTERM by its own teardown, as soon:
// the session's end stops the job and leaves nothing of the sealed file. The driver holds the job
// after its first sealed bytes until it is cancelled (the core's test seam, a minute at most), so
// that the end meets it running however fast the machine seals.
TEST_F(StartupTest, ConsoleSealingALargeFileEndsOnSigtermAndLeavesNoTarget) {
    wireSignInServices();
    wireTransferService();  // for the teardown's check that no send is left
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(setSignInMode(QStringLiteral("redirect")));
    environmentOverrides_.insert(QStringLiteral("COFFREL_DRIVER_HOLD_FILE_JOBS"),
                                 QStringLiteral("60000"));
    // The end of a synchronisation, a routine line, is in the log only when asked for.
    environmentOverrides_.insert(QStringLiteral("QT_LOGGING_RULES"),
                                 QStringLiteral("coffrel.bridge.sync.debug=true"));
    auto console = startPrimary(kMainEntry);
    ASSERT_FALSE(HasFailure());
    const QString select = QStringLiteral("serverSelectDialog");
    ASSERT_TRUE(console->waitUntil(QStringLiteral("opened"), 120000, select));
    console->evalIn(select, QStringLiteral("close()"));
    console->evalIn(QStringLiteral("loginView"), QStringLiteral("startLogin()"));
    ASSERT_TRUE(
        console->waitUntil(QStringLiteral("authPage === \"main\" || showLoginError"), 120000));
    ASSERT_EQ(console->eval(QStringLiteral("currentUser.authUserId")).toString(),
              QStringLiteral("u-alice"));

    // The session is open once its first synchronisation has ended.
    const QDeadlineTimer opened(120000);
    while (!readFile(logFile()).contains("corelib DataSyncFinished") && !opened.hasExpired()) {
        QThread::msleep(50);
    }
    ASSERT_TRUE(readFile(logFile()).contains("corelib DataSyncFinished"));

    // Records enough for the toolkit's pool of threads; held, it outlasts the steps below.
    const QString folder = home_.root() + QStringLiteral("/outgoing");
    const QString plain = folder + QStringLiteral("/archive.bin");
    {
        ASSERT_TRUE(QDir().mkpath(folder));
        QFile out(plain);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        const QByteArray block(1024 * 1024, '\x5a');
        for (int i = 0; i < 4; ++i) {
            ASSERT_EQ(out.write(block), block.size());
        }
    }
    const QString target = plain + QStringLiteral(".sealed");
    // The generator point of secp256k1 (x and y): a valid public key.
    const QString publicKey = QStringLiteral(
        "79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"
        "483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8");
    console->eval(QStringLiteral("VestaBridge.encryptFile(\"%1\", \"%2\", \"%3\")")
                      .arg(plain, target, publicKey));
    const QDeadlineTimer started(60000);
    while (!readFile(logFile()).contains("corelib CryptoOperationStart") && !started.hasExpired()) {
        QThread::msleep(50);
    }
    ASSERT_TRUE(readFile(logFile()).contains("corelib CryptoOperationStart"))
        << readFile(logFile()).toStdString();

    console->terminate();
    EXPECT_EQ(console->waitForExit(), 0) << console->errorOutput().toStdString();
    expectEndedByItsOwnTeardownSoon(console->pid());
    // A job that had completed would have kept its target; a stopped one leaves nothing.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"archive.bin"});
}

// The run command's follower (scripts/run-console.py) over the console program: alice signs in,
// sends a file that nobody fetches, signs out and picks the official server. The console that
// restarts itself ends by its own teardown with the send still waiting, and the follower takes
// the new console in.
TEST_F(StartupTest, ServerSwitchAfterSignOutWithASendWaitingEndsTheOldConsoleAndTheRunFollows) {
    wireSignInServices();
    wireTransferService();
    ASSERT_FALSE(HasFailure());
    const QString select = QStringLiteral("serverSelectDialog");
    DriverProcess run(QStringLiteral("/usr/bin/python3"),
                      environment(kMainEntry, dsnOf(*collector_)), events_, logDir_,
                      QStringLiteral("run"));
    ASSERT_TRUE(
        run.start({QStringLiteral(COFFREL_RUN_CONSOLE), QStringLiteral(COFFREL_STARTUP_DRIVER)}));
    const QString runOutput = logDir_ + QStringLiteral("/run.out");
    const auto runLine = [&](const QString& pattern) {
        const QRegularExpression line(pattern, QRegularExpression::MultilineOption);
        const QDeadlineTimer deadline(120000);
        QRegularExpressionMatch match = line.match(QString::fromUtf8(readFile(runOutput)));
        while (!match.hasMatch() && !deadline.hasExpired()) {
            QThread::msleep(100);
            match = line.match(QString::fromUtf8(readFile(runOutput)));
        }
        return match;
    };

    const QRegularExpressionMatch first = runLine(QStringLiteral("^run\\.sh: console pid (\\d+)$"));
    ASSERT_TRUE(first.hasMatch()) << readFile(runOutput).toStdString();
    const qint64 oldPid = first.captured(1).toLongLong();
    DriverProcess old(events_, oldPid);
    ASSERT_FALSE(old.waitForEvent(QStringLiteral("ready")).isEmpty());
    ASSERT_TRUE(old.waitUntil(QStringLiteral("authPage === \"main\" || showLoginError"), 120000));
    ASSERT_EQ(old.eval(QStringLiteral("currentUser.authUserId")).toString(),
              QStringLiteral("u-alice"));
    old.evalIn(select, QStringLiteral("close()"));
    sendWaitingForItsReceiver(old);
    ASSERT_FALSE(HasFailure());

    ASSERT_TRUE(setSignInMode(QStringLiteral("page")));
    old.eval(QStringLiteral("dataManager.logoutUser()"));
    ASSERT_TRUE(old.waitUntil(QStringLiteral("authPage === \"login\""), 30000));
    ASSERT_TRUE(old.waitUntil(QStringLiteral("opened"), 30000, select));
    // "Official Server": the window calls AppConfig.selectServer("prod").
    old.evalIn(select, QStringLiteral("connectRequested(false)"));

    expectEndedByItsOwnTeardownSoon(oldPid);
    // The sign-out's lines: one stop of the background synchronisation in the core's log; the send
    // it stopped is no failure (its end is logged as information when it arrives before the
    // console has ended).
    const QByteArray consoleLog = readFile(logFile());
    QList<QByteArray> transferLines;
    for (const QByteArray& line : consoleLog.split('\n')) {
        if (line.contains("[FileTransferBridge] transfer")) {
            transferLines << line;
        }
    }
    ASSERT_FALSE(transferLines.isEmpty()) << consoleLog.toStdString();
    EXPECT_TRUE(transferLines[0].contains(" [INFO] ") &&
                transferLines[0].contains("[FileTransferBridge] transfer started"))
        << transferLines[0].toStdString();
    for (const QByteArray& line : transferLines.mid(1)) {
        EXPECT_TRUE(line.contains(" [INFO] ") &&
                    line.endsWith("[FileTransferBridge] transfer cancelled"))
            << line.toStdString();
    }
    EXPECT_EQ(
        countOf(readFile(rootDir() + QStringLiteral("/vesta-core.log")), "] core_daemon stop "), 1);
    const QRegularExpressionMatch restarted =
        runLine(QStringLiteral("^run\\.sh: the console restarted itself as pid (\\d+);"));
    ASSERT_TRUE(restarted.hasMatch()) << readFile(runOutput).toStdString();
    EXPECT_TRUE(
        runLine(QStringLiteral("^run\\.sh: console pid %1 ended \\(exit status 0\\)$").arg(oldPid))
            .hasMatch())
        << readFile(runOutput).toStdString();
    const qint64 newPid = restarted.captured(1).toLongLong();
    const QJsonObject ready = waitForDriverEvent(QStringLiteral("ready"), newPid);
    ASSERT_FALSE(ready.isEmpty());
    EXPECT_EQ(ready.value(QLatin1String("arguments"))[1].toString(),
              QStringLiteral("--server-switched"));
    EXPECT_FALSE(processAlive(oldPid));
    EXPECT_TRUE(processAlive(newPid));

    // The follower stops the new console with itself.
    run.terminate();
    EXPECT_EQ(run.waitForExit(120000), 128 + SIGTERM) << readFile(runOutput).toStdString();
    EXPECT_FALSE(processAlive(newPid));
}

// Rows of table "onboarding" in the guide's local-storage database, as Python's sqlite3 reads
// them ("key=value" each), or the reader's error.
QStringList onboardingRows(const QString& databaseFile) {
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import sqlite3,sys\n"
                                 "c=sqlite3.connect('file:'+sys.argv[1]+'?mode=ro',uri=True)\n"
                                 "for k,v in c.execute('select key,value from onboarding "
                                 "order by key'): print(k+'='+v)"),
                  databaseFile});
    if (!python.waitForFinished(30000) || python.exitCode() != 0) {
        return {QStringLiteral("error: ") + QString::fromUtf8(python.readAllStandardError())};
    }
    return QString::fromUtf8(python.readAllStandardOutput())
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

TEST_F(StartupTest, SignInOpensAKeyedUserDatabaseAndTheGuideKeepsItsMarkUnderTheServerRoot) {
    wireSignInServices();
    ASSERT_FALSE(HasFailure());

    const QString guideDatabase =
        rootDir() + QStringLiteral("/QML/OfflineStorage/Databases/") +
        QString::fromLatin1(QCryptographicHash::hash("coffrel", QCryptographicHash::Md5).toHex()) +
        QStringLiteral(".sqlite");
    const QString userDatabase =
        rootDir() + QStringLiteral("/data/vesta/users/") +
        QString::fromLatin1(
            QCryptographicHash::hash("u-alice", QCryptographicHash::Sha256).toHex()) +
        QStringLiteral("/domain.db");

    // The main window signs alice in behind the server choice (the single sign-on redirects at
    // once); she creates a domain, whose page opens the feature guide, and ends the guide with
    // its "Don't show again" mark.
    {
        auto first = startPrimary(kMainEntry);
        ASSERT_FALSE(HasFailure());
        ASSERT_TRUE(
            first->waitUntil(QStringLiteral("authPage === \"main\" || showLoginError"), 120000));
        EXPECT_FALSE(first->eval(QStringLiteral("showLoginError")).toBool());
        EXPECT_EQ(first->eval(QStringLiteral("currentUser.authUserId")).toString(),
                  QStringLiteral("u-alice"));
        // The error notice is made when it first opens: none, or a closed one.
        EXPECT_EQ(first->evalIn(QStringLiteral("loginRetryTimer"),
                                QStringLiteral("errorNoticeLoader.item !== null"
                                               " && errorNoticeLoader.item.opened")),
                  QJsonValue(false))
            << first->evalIn(QStringLiteral("errorNotice"), QStringLiteral("text"))
                   .toString()
                   .toStdString();

        // A user without a database: the session had the secrets service make a data key, so
        // the new database is keyed from its first page on.
        const QByteArray head = readFile(userDatabase).left(16);
        EXPECT_FALSE(head.isEmpty()) << userDatabase.toStdString();
        EXPECT_FALSE(head.startsWith("SQLite format 3"));
        EXPECT_FALSE(secrets_->requests().isEmpty());

        first->evalIn(QStringLiteral("serverSelectDialog"), QStringLiteral("close()"));
        first->eval(QStringLiteral("currentPage = \"createSecurityDomain\""));
        first->evalIn(
            QStringLiteral("securityDomainForm"),
            QStringLiteral("(domainName = \"Ledger\", payer = \"创建者\", submitForm())"));
        ASSERT_TRUE(first->waitUntil(QStringLiteral("visible"), 120000, QStringLiteral("guide")))
            << first->evalIn(QStringLiteral("errorNotice"), QStringLiteral("text"))
                   .toString()
                   .toStdString();
        EXPECT_EQ(first->eval(QStringLiteral("currentPage")).toString(),
                  QStringLiteral("securityDomainDetail"));
        EXPECT_EQ(service_->requests(QStringLiteral("/api/domain/create")).size(), 1);
        EXPECT_EQ(first->evalIn(QStringLiteral("guide"),
                                QStringLiteral("(dontShowAgain = true, finish(), visible)")),
                  QJsonValue(false));
        EXPECT_EQ(onboardingRows(guideDatabase), QStringList{QStringLiteral("guide_shown=1")});

        first->terminate();
        EXPECT_EQ(first->waitForExit(), 0);
    }

    // The next start signs her in again; the guide stays hidden, and the window finds the mark
    // under the server's root, so a guide that honours it does not come back either.
    auto second = startPrimary(kMainEntry);
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(
        second->waitUntil(QStringLiteral("authPage === \"main\" || showLoginError"), 120000));
    EXPECT_EQ(second->eval(QStringLiteral("currentUser.authUserId")).toString(),
              QStringLiteral("u-alice"));
    EXPECT_EQ(second->evalIn(QStringLiteral("guide"), QStringLiteral("visible")),
              QJsonValue(false));
    EXPECT_TRUE(
        second->evalIn(QStringLiteral("guide"), QStringLiteral("readGuideShown()")).toBool());
    EXPECT_EQ(second->evalIn(QStringLiteral("guide"), QStringLiteral("(showIfNeeded(), visible)")),
              QJsonValue(false));
    EXPECT_FALSE(readFile(userDatabase).startsWith("SQLite format 3"));
    EXPECT_FALSE(QFileInfo::exists(baseDataDir() + QStringLiteral("/QML")));

    second->terminate();
    EXPECT_EQ(second->waitForExit(), 0);
}

TEST_F(StartupTest, BrokenEntryEndsWithMinusOneAfterTheCriticalEvent) {
    auto broken = driver(QStringLiteral("broken"), kBrokenEntry);
    ASSERT_TRUE(broken->start());
    EXPECT_EQ(broken->waitForExit(90000), 255) << broken->errorOutput().toStdString();
    const QJsonArray events =
        waitForEventsWithKey(*collector_, QStringLiteral("startup.qml_load_failed"), 1, 0);
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0][QLatin1String("tags")][QLatin1String("reason_code")].toString(),
              QStringLiteral("root_object_missing"));
    EXPECT_EQ(events[0][QLatin1String("extra")][QLatin1String("url")].toString(), kBrokenEntry);
    EXPECT_TRUE(broken->waitForEvent(QStringLiteral("windowShown"), 0).isEmpty());
}

TEST_F(StartupTest, HangingCollectorDelaysTheExitByAtMostTheFlushTime) {
    ASSERT_TRUE(
        collector_->script(QJsonObject{{QStringLiteral("path"), QLatin1String(kEnvelopePath)},
                                       {QStringLiteral("times"), -1},
                                       {QStringLiteral("fault"), QStringLiteral("stall")},
                                       {QStringLiteral("seconds"), 60}}));
    auto broken = driver(QStringLiteral("broken"), kBrokenEntry);
    ASSERT_TRUE(broken->start());
    const QJsonObject quitting = broken->waitForEvent(QStringLiteral("aboutToQuit"));
    ASSERT_FALSE(quitting.isEmpty());
    EXPECT_EQ(broken->waitForExit(30000), 255);
    // From the end of the loop to the return of start-up: the flush, the close, and the
    // destruction of the engine and the application.
    const QJsonObject returned = broken->waitForEvent(QStringLiteral("returned"), 0);
    ASSERT_FALSE(returned.isEmpty());
    EXPECT_EQ(returned.value(QLatin1String("status")).toInt(), -1);
    const qint64 afterLoop = returned.value(QLatin1String("t")).toInteger() -
                             quitting.value(QLatin1String("t")).toInteger();
    EXPECT_LE(afterLoop, 5000 + 1500);
}

TEST_F(StartupTest, SignInPageKeepsItsWebStateOnlyInTheWipedFolders) {
    Standin sso(QStringLiteral("sso"));
    ASSERT_TRUE(sso.start()) << sso.errorString().toStdString();
    ASSERT_TRUE(sso.setState(
        QJsonObject{{QStringLiteral("mode"), QStringLiteral("page")},
                    {QStringLiteral("users"),
                     QJsonArray{QJsonObject{{QStringLiteral("owner"), QStringLiteral("quorvel")},
                                            {QStringLiteral("name"), QStringLiteral("alice")},
                                            {QStringLiteral("id"), QStringLiteral("u-alice")}}}}}));
    profile_.insert(QStringLiteral("casdoorEndpoint"), sso.url().toString());

    const QString casdoor = rootDir() + QStringLiteral("/casdoor");
    const QString oldStorage = casdoor + QStringLiteral("/storage/Cookies");
    const QString oldCache = casdoor + QStringLiteral("/http-cache/Cache/Cache_Data/index");
    ASSERT_TRUE(writeFile(oldStorage, "last run's cookies"));
    ASSERT_TRUE(writeFile(oldCache, "last run's cache"));

    auto primary = startPrimary(kMainEntry);
    ASSERT_FALSE(HasFailure());
    // The web engine starts after the first frame: the sign-in page's web view is not made
    // before it, and the page loads and shows all the same.
    const QJsonObject firstFrame = primary->waitForEvent(QStringLiteral("firstFrame"), 120000);
    ASSERT_FALSE(firstFrame.isEmpty());
    EXPECT_EQ(firstFrame.value(QLatin1String("signInWebView")), QJsonValue(false));
    ASSERT_FALSE(primary->waitForEvent(QStringLiteral("pageReady"), 120000).isEmpty());
    EXPECT_EQ(primary->eval(QStringLiteral("loginRetryCount")).toInt(), 0);
    EXPECT_FALSE(sso.requests(QStringLiteral("/login/oauth/authorize")).isEmpty());
    EXPECT_TRUE(primary->waitUntil(QStringLiteral("pageContentReady && !webView.loading"), 60000,
                                   QStringLiteral("loginView")));
    const QJsonObject web =
        primary->ask(QStringLiteral("webProfile")).value(QLatin1String("result")).toObject();
    EXPECT_EQ(web.value(QLatin1String("storage")).toString(), casdoor + QStringLiteral("/storage"));
    EXPECT_FALSE(web.value(QLatin1String("offTheRecord")).toBool());

    // The engine's files of this run, where the next start wipes them; none of the last run's.
    EXPECT_NE(readFile(oldStorage), QByteArray("last run's cookies"));
    EXPECT_NE(readFile(oldCache), QByteArray("last run's cache"));
    EXPECT_FALSE(QDir(casdoor + QStringLiteral("/storage")).isEmpty());
    EXPECT_TRUE(QFileInfo(casdoor + QStringLiteral("/http-cache")).isDir());
    EXPECT_FALSE(QFileInfo::exists(baseDataDir() + QStringLiteral("/QtWebEngine")));
    EXPECT_FALSE(QFileInfo::exists(home_.cacheHome() + QStringLiteral("/quorvel")));

    primary->terminate();
    EXPECT_EQ(primary->waitForExit(), 0);
}

// ---- The idle console -------------------------------------------------------------------------

// A display of the test's own: Xvfb on the first free display number, which it reports itself.
class VirtualDisplay {
public:
    VirtualDisplay() {
        process_.start(
            QStringLiteral("Xvfb"),
            {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
             QStringLiteral("0"), QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"),
             QStringLiteral("tcp")});
        if (!process_.waitForStarted(30000)) {
            return;
        }
        const QDeadlineTimer deadline(30000);
        while (!process_.canReadLine() && process_.state() == QProcess::Running &&
               !deadline.hasExpired()) {
            process_.waitForReadyRead(100);
        }
        bool number = false;
        const int display = process_.readLine().trimmed().toInt(&number);
        if (number) {
            name_ = QStringLiteral(":%1").arg(display);
        }
    }
    ~VirtualDisplay() {
        process_.terminate();
        if (!process_.waitForFinished(10000)) {
            process_.kill();
            process_.waitForFinished(10000);
        }
    }
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    QString name() const { return name_; }  // empty when Xvfb did not start

private:
    QProcess process_;
    QString name_;
};

// Each process's parent and the processor time (user and system, in clock ticks) it used.
struct ProcessTime {
    qint64 parent = 0;
    qint64 ticks = 0;
};

std::map<qint64, ProcessTime> processTimes() {
    std::map<qint64, ProcessTime> table;
    for (const qint64 pid : processIds()) {
        // The parent is field 4, utime and stime fields 14 and 15.
        const QList<QByteArray> fields = statFields(pid);
        if (fields.size() > 12) {
            table[pid] = {fields[1].toLongLong(),
                          fields[11].toLongLong() + fields[12].toLongLong()};
        }
    }
    return table;
}

// Shares of one core that a process used over a while: its own, and that of every process below
// it (the web engine's helpers).
struct Load {
    double console = 0;
    double helpers = 0;
};

Load measureLoad(qint64 pid, int milliseconds) {
    const std::map<qint64, ProcessTime> before = processTimes();
    QThread::msleep(static_cast<unsigned long>(milliseconds));
    const std::map<qint64, ProcessTime> after = processTimes();
    const double perTick = 1.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
    const double seconds = milliseconds / 1000.0;
    Load load;
    QList<qint64> tree{pid};
    for (qsizetype i = 0; i < tree.size(); ++i) {
        const auto it = after.find(tree[i]);
        if (it == after.end()) {
            continue;
        }
        const auto earlier = before.find(tree[i]);
        const qint64 used =
            it->second.ticks - (earlier == before.end() ? 0 : earlier->second.ticks);
        (i == 0 ? load.console : load.helpers) += static_cast<double>(used) * perTick / seconds;
        for (const auto& [child, time] : after) {
            if (time.parent == tree[i]) {
                tree.append(child);
            }
        }
    }
    return load;
}

// On a real X display, drawn as the console draws inside a virtual machine (software OpenGL),
// the console rests on every face: nothing turns or blinks that would redraw the window while
// nothing happens. Each face is measured over ten seconds, up to three times, so that a burst
// of work just after it appeared (a synchronisation) does not count; an animation that never
// stops fails every time.
TEST_F(StartupTest, IdleConsoleUsesNoMeasurableProcessorTimeOnEveryFace) {
    VirtualDisplay display;
    ASSERT_FALSE(display.name().isEmpty()) << "Xvfb did not start";
    environmentOverrides_.insert(QStringLiteral("DISPLAY"), display.name());
    environmentOverrides_.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environmentOverrides_.insert(QStringLiteral("QT_OPENGL"), QStringLiteral("software"));
    environmentOverrides_.insert(QStringLiteral("LIBGL_ALWAYS_SOFTWARE"), QStringLiteral("1"));
    // The OpenGL driver is unloaded at the exit, and the leak check then reports its own
    // allocations under whatever library was loaded before it. The other start-up tests check
    // the console's leaks without OpenGL.
    environmentOverrides_.insert(
        QStringLiteral("ASAN_OPTIONS"),
        qEnvironmentVariable("ASAN_OPTIONS") + QStringLiteral(":detect_leaks=0"));
    wireSignInServices();
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(setSignInMode(QStringLiteral("page")));

    constexpr double kLimit = 0.05;  // of one core
    auto console = startPrimary(kMainEntry);
    ASSERT_FALSE(HasFailure());
    QStringList faces;
    walkTheFaces(*console, [&](const char* face) {
        QStringList shares;
        Load load;
        for (int round = 0; round < 3; ++round) {
            load = measureLoad(console->pid(), 10000);
            shares << QStringLiteral("%1 % (helpers %2 %)")
                          .arg(load.console * 100, 0, 'f', 1)
                          .arg(load.helpers * 100, 0, 'f', 1);
            if (load.console + load.helpers < kLimit) {
                break;
            }
        }
        faces << QStringLiteral("%1: %2").arg(QLatin1String(face),
                                              shares.join(QStringLiteral(", ")));
        EXPECT_LT(load.console + load.helpers, kLimit)
            << face << ": " << shares.join(", ").toStdString();
    });
    ASSERT_FALSE(HasFailure()) << faces.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(faces.size(), 6);
    std::cout << "processor time at rest, each ten seconds:\n"
              << faces.join(QLatin1Char('\n')).toStdString() << std::endl;

    console->terminate();
    EXPECT_EQ(console->waitForExit(), 0);
}

// ---- The sign-in page while signed in ---------------------------------------------------------

// The processes that the web engine's zygotes below the console process forked and that have
// not ended: the renderers of its pages. (A forked child keeps the zygote's command line, so
// the parent tells them apart.)
QList<qint64> rendererProcesses(qint64 console) {
    const std::map<qint64, ProcessTime> table = processTimes();
    QList<qint64> tree{console};
    QList<qint64> renderers;
    for (qsizetype i = 0; i < tree.size(); ++i) {
        const bool zygote = i > 0 && readFile(QStringLiteral("/proc/%1/cmdline").arg(tree[i]))
                                         .split('\0')
                                         .contains(QByteArrayLiteral("--type=zygote"));
        for (const auto& [child, time] : table) {
            if (time.parent != tree[i]) {
                continue;
            }
            tree.append(child);
            if (zygote && processAlive(child)) {
                renderers.append(child);
            }
        }
    }
    return renderers;
}

// Waits until `done` holds for the console's renderers; the renderers seen last.
QList<qint64> waitForRenderers(qint64 console, const std::function<bool(qsizetype)>& done,
                               int timeoutMs = 60000) {
    const QDeadlineTimer deadline(timeoutMs);
    QList<qint64> renderers = rendererProcesses(console);
    while (!done(renderers.size()) && !deadline.hasExpired()) {
        QThread::msleep(100);
        renderers = rendererProcesses(console);
    }
    return renderers;
}

QString pidList(const QList<qint64>& pids) {
    QStringList texts;
    for (const qint64 pid : pids) {
        texts << QString::number(pid);
    }
    return texts.join(QLatin1Char(' '));
}

// In the sign-in view's scope: the process id of its page's renderer, from the web engine's view
// among the web view's items (0 when there is none).
const QString kPageRenderer = QStringLiteral(
    "(function () { const items = [webView]; while (items.length > 0) { const item = "
    "items.shift(); if (item.renderProcessPid !== undefined) return item.renderProcessPid; "
    "for (let i = 0; i < item.children.length; ++i) items.push(item.children[i]); } return 0; "
    "})()");

// The sign-in page lives only while nobody is signed in: once the user signed in, no renderer of
// the web engine is left for it, and a sign-out brings the page back, loaded afresh from the
// single sign-on.
TEST_F(StartupTest, SignedInConsoleKeepsNoSignInRendererAndSignOutLoadsThePageAgain) {
    wireSignInServices();
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(setSignInMode(QStringLiteral("page")));
    const QString select = QStringLiteral("serverSelectDialog");
    const QString signIn = QStringLiteral("loginView");
    const QString pageShown = QStringLiteral("webContentOnScreen && !webView.loading");

    auto console = startPrimary(kMainEntry);
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(console->waitUntil(QStringLiteral("opened"), 120000, select));
    console->evalIn(select, QStringLiteral("close()"));
    ASSERT_TRUE(console->waitUntil(pageShown, 120000, signIn));
    // The page is drawn by a renderer of its own, which the probe finds.
    const qint64 pageRenderer = console->evalIn(signIn, kPageRenderer).toInteger();
    ASSERT_GT(pageRenderer, 0);
    ASSERT_TRUE(rendererProcesses(console->pid()).contains(pageRenderer))
        << pageRenderer << " not in " << pidList(rendererProcesses(console->pid())).toStdString();

    ASSERT_TRUE(setSignInMode(QStringLiteral("redirect")));
    console->evalIn(signIn, QStringLiteral("startLogin()"));
    ASSERT_TRUE(
        console->waitUntil(QStringLiteral("authPage === \"main\" || showLoginError"), 120000));
    ASSERT_EQ(console->eval(QStringLiteral("currentUser.authUserId")).toString(),
              QStringLiteral("u-alice"));

    // Signed in: the sign-in face is gone, and with it every renderer.
    const QList<qint64> left = waitForRenderers(console->pid(), [](qsizetype n) { return n == 0; });
    EXPECT_TRUE(left.isEmpty()) << "renderers left while signed in: "
                                << pidList(left).toStdString();
    EXPECT_FALSE(processAlive(pageRenderer));
    EXPECT_EQ(console->ask(QStringLiteral("evalIn"), signIn + QStringLiteral(" true"))
                  .value(QLatin1String("error"))
                  .toString(),
              QStringLiteral("no such object"));
    EXPECT_TRUE(console->evalIn(QStringLiteral("consoleFace"), QStringLiteral("visible")).toBool());

    // Signed out: the sign-in page comes back behind the server choice and loads from the single
    // sign-on once more.
    ASSERT_TRUE(setSignInMode(QStringLiteral("page")));
    const qsizetype starts = sso_->requests(QStringLiteral("/login/oauth/authorize")).size();
    console->eval(QStringLiteral("dataManager.logoutUser()"));
    ASSERT_TRUE(console->waitUntil(QStringLiteral("authPage === \"login\""), 30000));
    // The console face went with the user; the next sign-in makes a fresh one.
    EXPECT_TRUE(console->waitUntil(QStringLiteral("consoleFace === null"), 30000));
    ASSERT_TRUE(console->waitUntil(QStringLiteral("opened"), 30000, select));
    console->evalIn(select, QStringLiteral("close()"));
    ASSERT_TRUE(console->waitUntil(pageShown, 120000, signIn));
    EXPECT_TRUE(console->evalIn(signIn, QStringLiteral("visible")).toBool());
    EXPECT_TRUE(console->evalIn(signIn, QStringLiteral("webView.url.toString()"))
                    .toString()
                    .startsWith(sso_->url(QStringLiteral("/login/oauth/authorize")).toString()));
    EXPECT_EQ(sso_->requests(QStringLiteral("/login/oauth/authorize")).size(), starts + 1);
    const qint64 nextRenderer = console->evalIn(signIn, kPageRenderer).toInteger();
    EXPECT_GT(nextRenderer, 0);
    EXPECT_TRUE(rendererProcesses(console->pid()).contains(nextRenderer));

    console->terminate();
    EXPECT_EQ(console->waitForExit(), 0);
}

// ---- The files the console leaves -------------------------------------------------------------

// Every path below `root` (not `root` itself), links not followed.
QStringList entriesBelow(const QString& root) {
    QStringList entries;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        entries << it.next();
    }
    entries.sort();
    return entries;
}

// After a sign-in, a domain creation and a sign-out, everything the console made under its data,
// cache and config folders is the user's alone: folders 0700, files 0600 or tighter. The one
// exception is the desktop entry of the "marrow" scheme, which the desktop reads (0644). A base
// data folder that an earlier version left open to everyone is closed at the start.
TEST_F(StartupTest, EverythingTheConsoleWritesIsTheUsersAlone) {
    wireSignInServices();
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(setSignInMode(QStringLiteral("page")));
    const QStringList roots{home_.dataHome(), home_.cacheHome(), home_.configHome()};
    const QString base = baseDataDir();
    ASSERT_TRUE(QDir().mkpath(base));
    ASSERT_EQ(::chmod(QFile::encodeName(base).constData(), 0755), 0);
    QStringList before;
    for (const QString& root : roots) {
        before << entriesBelow(root);
    }
    before.removeAll(base);

    // Besides the faces: the guide's mark (walkTheFaces), a language choice, and a switch to
    // the official server, whose restart runs until its window is up.
    {
        auto console = startPrimary(kMainEntry);
        ASSERT_FALSE(HasFailure());
        walkTheFaces(*console, [](const char*) {});
        ASSERT_FALSE(HasFailure());
        const QString language =
            console->eval(QStringLiteral("LanguageManager.currentLanguage")).toString() ==
                    QLatin1String("en")
                ? QStringLiteral("zh_cn")
                : QStringLiteral("en");
        console->eval(QStringLiteral("LanguageManager.switchLanguage(\"%1\")").arg(language));
        console->evalIn(QStringLiteral("serverSelectDialog"),
                        QStringLiteral("(useOwnServer = false, connect())"));
        EXPECT_EQ(console->waitForExit(), 0);

        const qint64 restarted =
            readyOfAnotherThan(console->pid()).value(QLatin1String("pid")).toInteger();
        ASSERT_NE(restarted, 0);
        DriverProcess fresh(events_, restarted);
        EXPECT_FALSE(fresh.waitForEvent(QStringLiteral("windowShown"), 120000).isEmpty());
        fresh.terminate();
        ASSERT_TRUE(goneWithinAMinute(restarted));
    }

    const QString desktopEntry =
        home_.dataHome() + QStringLiteral("/applications/coffrel-marrow.desktop");
    QStringList open;
    QStringList seen;
    for (const QString& root : roots) {
        for (const QString& path : entriesBelow(root)) {
            if (before.contains(path)) {
                continue;
            }
            struct stat info = {};
            ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
            const mode_t mode = info.st_mode & 07777;
            const QString relative = QDir(home_.home()).relativeFilePath(path);
            seen << relative;
            const bool fits = path == desktopEntry    ? mode == 0644
                              : S_ISLNK(info.st_mode) ? true
                              : S_ISDIR(info.st_mode) ? mode == 0700
                                                      : (mode & 077) == 0;
            if (!fits) {
                open << QStringLiteral("%1 %2").arg(mode, 4, 8, QLatin1Char('0')).arg(relative);
            }
        }
    }
    EXPECT_TRUE(open.isEmpty()) << open.join(QLatin1Char('\n')).toStdString();

    // What the run must have made, so that the walk above saw the files that matter.
    const QString root = QDir(home_.home()).relativeFilePath(rootDir());
    const QString userFolder =
        root + QStringLiteral("/data/vesta/users/") +
        QString::fromLatin1(
            QCryptographicHash::hash("u-alice", QCryptographicHash::Sha256).toHex());
    const QString baseFolder = QDir(home_.home()).relativeFilePath(baseDataDir());
    for (const QString& made :
         {root, root + QStringLiteral("/data/vesta/meta.db"), userFolder,
          userFolder + QStringLiteral("/domain.db"), baseFolder + QStringLiteral("/server.ini"),
          root + QStringLiteral("/quorvel/coffrel-client.ini"),
          root + QStringLiteral("/QML/OfflineStorage/Databases"),
          root + QStringLiteral("/cache/logs/coffrel-client.log"),
          root + QStringLiteral("/casdoor/storage"),
          QDir(home_.home()).relativeFilePath(desktopEntry)}) {
        EXPECT_TRUE(seen.contains(made)) << made.toStdString() << " not made; made:\n"
                                         << seen.join(QLatin1Char('\n')).toStdString();
    }
}

}  // namespace
}  // namespace coffrel::test
