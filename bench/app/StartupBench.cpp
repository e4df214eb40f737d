// Start-up of the console: the time from process start to the first frame of its window (the
// sign-in face, before the sign-in page has loaded), against two baselines started as processes
// the same way (StartupBaseline.cpp): a minimal Qt Quick window, and a minimal window holding one
// web view with the web engine set up as the console sets it up. Ten starts each, taking turns
// after one unmeasured start each; medians. Target: the console at most 1.5 times the web-view
// window. Also the time until the console's sign-in page may be shown (pageReadyToShow), next
// to the web-view window's page load of the same address, both against the local single-sign-on
// stand-in.
//
// The console runs the real start-up (the start-up test's driver program) with its main window,
// in a private home, against stand-ins on loopback.

#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

#include "tests/app/startup/DriverProcess.h"
#include "tests/app/support/TestHome.h"
#include "tests/support/Standin.h"

namespace {

using coffrel::test::DriverProcess;
using coffrel::test::Standin;

constexpr char kConsoleEntry[] = "qrc:/main.qml";
constexpr int kRounds = 10;
constexpr int kTimeoutMs = 120000;

struct Times {
    std::optional<qint64> firstFrame;  // ms from the process start
    std::optional<qint64> pageReady;
};

double median(std::vector<qint64> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? static_cast<double>(values[n / 2])
                      : static_cast<double>(values[n / 2 - 1] + values[n / 2]) / 2;
}

QProcessEnvironment childEnvironment() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The web engine's own library mixes new and delete of different types and keeps its
    // allocations to the end; in a sanitizer build neither is ours to report here.
    env.insert(QStringLiteral("ASAN_OPTIONS"),
               QStringLiteral("new_delete_type_mismatch=0:detect_leaks=0"));
    if (::geteuid() == 0) {
        env.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
    }
    return env;
}

// One start of a baseline program; its marks are printed on standard output.
Times runBaseline(const QStringList& arguments) {
    QProcess process;
    process.setProcessEnvironment(childEnvironment());
    process.setProcessChannelMode(QProcess::SeparateChannels);
    const qint64 started = QDateTime::currentMSecsSinceEpoch();
    process.start(QStringLiteral(COFFREL_BENCH_BASELINE), arguments);
    Times times;
    if (!process.waitForFinished(kTimeoutMs)) {
        process.kill();
        process.waitForFinished();
        return times;
    }
    for (const QByteArray& line : process.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> words = line.trimmed().split(' ');
        if (words.size() != 2) {
            continue;
        }
        const qint64 at = words[1].toLongLong() - started;
        if (words[0] == "firstFrame") {
            times.firstFrame = at;
        } else if (words[0] == "pageLoaded") {
            times.pageReady = at;
        }
    }
    return times;
}

class ConsoleRuns {
public:
    ConsoleRuns(const QJsonObject& profile, const QString& dsn, const QString& folder)
        : events_(folder + QStringLiteral("/events.jsonl")), logDir_(folder) {
        env_ = childEnvironment();
        env_.insert(QStringLiteral("COFFREL_DRIVER_PROFILE"),
                    QString::fromUtf8(QJsonDocument(profile).toJson(QJsonDocument::Compact)));
        env_.insert(QStringLiteral("COFFREL_DRIVER_DSN"), dsn);
        env_.insert(QStringLiteral("COFFREL_DRIVER_ENTRY"), QString::fromLatin1(kConsoleEntry));
        env_.insert(QStringLiteral("COFFREL_DRIVER_EVENTS"), events_);
    }

    Times run() {
        DriverProcess console(QStringLiteral(COFFREL_BENCH_DRIVER), env_, events_, logDir_,
                              QStringLiteral("console"));
        const qint64 started = QDateTime::currentMSecsSinceEpoch();
        Times times;
        if (!console.start()) {
            return times;
        }
        const auto at = [started](const QJsonObject& event) -> std::optional<qint64> {
            if (event.isEmpty()) {
                return std::nullopt;
            }
            return event.value(QLatin1String("t")).toInteger() - started;
        };
        times.firstFrame = at(console.waitForEvent(QStringLiteral("firstFrame"), kTimeoutMs));
        if (times.firstFrame) {
            times.pageReady = at(console.waitForEvent(QStringLiteral("pageReady"), kTimeoutMs));
        }
        console.terminate();
        if (console.waitForExit() != 0) {
            std::fprintf(stderr, "console run did not end with 0: %s\n",
                         qPrintable(console.errorOutput().right(2000)));
        }
        return times;
    }

private:
    QString events_;
    QString logDir_;
    QProcessEnvironment env_;
};

void printRow(const char* name, const std::vector<qint64>& values, int wanted) {
    std::printf("%-34s median %7.1f ms  (%zu of %d starts)\n", name, median(values), values.size(),
                wanted);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    coffrel::test::TestHome home;
    if (!home.isValid()) {
        std::fprintf(stderr, "no private home\n");
        return 1;
    }
    Standin sso(QStringLiteral("sso"));
    Standin collector(QStringLiteral("collector"));
    Standin service(QStringLiteral("service"));
    for (Standin* standin : {&sso, &collector, &service}) {
        if (!standin->start()) {
            std::fprintf(stderr, "stand-in %s: %s\n", qPrintable(standin->service()),
                         qPrintable(standin->errorString()));
            return 1;
        }
    }
    sso.setState(
        QJsonObject{{QStringLiteral("mode"), QStringLiteral("page")},
                    {QStringLiteral("users"),
                     QJsonArray{QJsonObject{{QStringLiteral("owner"), QStringLiteral("quorvel")},
                                            {QStringLiteral("name"), QStringLiteral("alice")},
                                            {QStringLiteral("id"), QStringLiteral("u-alice")}}}}});
    const quint16 nothing = coffrel::test::UnusedPort();
    const QString redirect = QStringLiteral("http://127.0.0.1:%1/account/callback/").arg(nothing);
    const QJsonObject profile{
        {QStringLiteral("id"), QStringLiteral("test")},
        {QStringLiteral("apiBaseUrl"), service.url().toString()},
        {QStringLiteral("soketiWsHost"), QStringLiteral("ws://127.0.0.1:%1").arg(nothing)},
        {QStringLiteral("casdoorEndpoint"), sso.url().toString()},
        {QStringLiteral("casdoorRedirectUri"), redirect},
        {QStringLiteral("openBaoUrl"), QStringLiteral("http://127.0.0.1:%1/bao").arg(nothing)},
        {QStringLiteral("transferSignalUrl"), QStringLiteral("http://127.0.0.1:%1").arg(nothing)},
    };
    const QString dsn = QStringLiteral("http://5e2f0c7a91d34b6e8a0f1c2d3b4e5f60@127.0.0.1:%1/19")
                            .arg(collector.port());
    // The address the sign-in view loads, with the parameters it sends.
    const QString pageUrl =
        sso.url(QStringLiteral("/login/oauth/authorize")).toString() +
        QStringLiteral("?client_id=bench&response_type=code&redirect_uri=%1&scope=read&state=s")
            .arg(QString::fromLatin1(QUrl::toPercentEncoding(redirect)));

    ConsoleRuns console(profile, dsn, home.root());
    std::vector<qint64> quickFrames;
    std::vector<qint64> webFrames;
    std::vector<qint64> consoleFrames;
    std::vector<qint64> webPages;
    std::vector<qint64> consolePages;
    for (int round = 0; round <= kRounds; ++round) {
        const Times quick = runBaseline({QStringLiteral("quick")});
        const Times web = runBaseline({QStringLiteral("webview"), pageUrl});
        const Times own = console.run();
        if (round == 0) {
            continue;  // the unmeasured start: files and caches warm
        }
        if (quick.firstFrame) {
            quickFrames.push_back(*quick.firstFrame);
        }
        if (web.firstFrame) {
            webFrames.push_back(*web.firstFrame);
        }
        if (web.pageReady) {
            webPages.push_back(*web.pageReady);
        }
        if (own.firstFrame) {
            consoleFrames.push_back(*own.firstFrame);
        }
        if (own.pageReady) {
            consolePages.push_back(*own.pageReady);
        }
    }

    std::printf("console window: %s\n", kConsoleEntry);
    std::printf("process start to first frame, %d starts each:\n", kRounds);
    printRow("  minimal Qt Quick window", quickFrames, kRounds);
    printRow("  minimal web-view window", webFrames, kRounds);
    printRow("  console", consoleFrames, kRounds);
    const double ratio = webFrames.empty() ? 0 : median(consoleFrames) / median(webFrames);
    std::printf("  ratio console / web-view window: %.2f (target <= 1.5)\n", ratio);
    std::printf("process start to the sign-in page (stand-in), %d starts each:\n", kRounds);
    printRow("  web-view window, page loaded", webPages, kRounds);
    printRow("  console, pageReadyToShow", consolePages, kRounds);
    const bool complete = quickFrames.size() == kRounds && webFrames.size() == kRounds &&
                          consoleFrames.size() == kRounds && consolePages.size() == kRounds;
    return complete ? 0 : 1;
}
