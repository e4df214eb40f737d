// The log file's message handler against a plain loop, both measured in the same run:
//   handler: 100 000 messages through appMessageHandler, each a line written and flushed to
//            the log file, a crash-report breadcrumb with its batched structured log line, and
//            passing on to the previous handler (here one that does nothing);
//   plain:   the same 100 000 lines, formatted beforehand, written and flushed to a file;
//   file only: the handler with crash reporting held off on the thread (shown for the split
//            of the cost between the log file and the reporting layer).
// "ratio" is the plain loop's time over the handler's, taken round by round while the two take
// turns; target at least 0.5. Reporting runs against the collector stand-in, as in the program.

#include <QCoreApplication>
#include <QFile>
#include <QMessageLogContext>
#include <QTemporaryDir>

#include "app/crash/Reporting.h"
#include "app/crash/SentryReporting.h"
#include "app/crash/SentryTesting.h"
#include "app/log/AppLog.h"
#include "bench/app/CollectorBenchSupport.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMessages = 100000;
constexpr int kRounds = 9;
constexpr char kKey[] = "0badc0ffee0badc0ffee0badc0ffee01";
constexpr char kFile[] = "app/bridge/VestaBridge.cpp";
constexpr int kLine = 412;
constexpr char kFunction[] = "void VestaBridge::onDomainCreated(quint32, const QString&)";

void passOnNowhere(QtMsgType, const QMessageLogContext&, const QString&) {}

double secondsOf(const std::function<void()>& run) {
    const auto start = Clock::now();
    run();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    coffrel::bench::Collector collector;
    if (!dir.isValid() || !collector.start(dir.filePath("collector"), kKey)) {
        std::fprintf(stderr, "bench_app_log: the collector stand-in did not start\n");
        return 1;
    }
    coffrel::crash::testing::setDsn(
        QStringLiteral("http://%1@127.0.0.1:%2/19").arg(kKey).arg(collector.port()));
    initSentry("1.1.4", true, dir.filePath("cache/sentry"));
    if (!coffrel::crash::isStarted() || !openLogFile(dir.filePath("cache"))) {
        std::fprintf(stderr, "bench_app_log: reporting or the log file did not start\n");
        return 1;
    }
    qInstallMessageHandler(passOnNowhere);
    installAppMessageHandler();

    std::vector<QString> messages;
    std::vector<QByteArray> plainLines;
    const QString location = QStringLiteral("%1:%2 %3").arg(kFile).arg(kLine).arg(kFunction);
    for (int i = 0; i < 256; ++i) {
        messages.push_back(
            QStringLiteral("[VestaBridge] corelib DomainCreated operation_id=%1 domain_code=D%2")
                .arg(i + 1)
                .arg(100000 + i));
        plainLines.push_back((QStringLiteral("2024-05-01T10:00:00 [INFO] ") + location + u' ' +
                              messages.back() + u'\n')
                                 .toUtf8());
    }
    const QMessageLogContext context(kFile, kLine, kFunction, "default");

    QFile plainFile(dir.filePath("plain.log"));
    if (!plainFile.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        return 1;
    }
    auto handler = [&] {
        for (int i = 0; i < kMessages; ++i) {
            appMessageHandler(QtInfoMsg, context,
                              messages[static_cast<std::size_t>(i) % messages.size()]);
        }
    };
    auto fileOnly = [&] {
        const coffrel::crash::ReportingGuard off;
        handler();
    };
    auto plain = [&] {
        for (int i = 0; i < kMessages; ++i) {
            plainFile.write(plainLines[static_cast<std::size_t>(i) % plainLines.size()]);
            plainFile.flush();
        }
    };

    std::printf("load average before: %s\n", qPrintable(coffrel::bench::loadAverage()));
    std::vector<double> plainTimes, handlerTimes, fileOnlyTimes, ratios, fileOnlyRatios;
    for (int round = 0; round < kRounds; ++round) {
        plainTimes.push_back(secondsOf(plain));
        handlerTimes.push_back(secondsOf(handler));
        fileOnlyTimes.push_back(secondsOf(fileOnly));
        ratios.push_back(plainTimes.back() / handlerTimes.back());
        fileOnlyRatios.push_back(plainTimes.back() / fileOnlyTimes.back());
    }
    std::printf("%d messages, medians of %d rounds:\n", kMessages, kRounds);
    std::printf("  plain write and flush   %10.0f lines/s\n",
                kMessages / coffrel::bench::median(plainTimes));
    std::printf("  appMessageHandler       %10.0f lines/s  ratio %.2f (target >= 0.50)\n",
                kMessages / coffrel::bench::median(handlerTimes), coffrel::bench::median(ratios));
    std::printf("  handler, file only      %10.0f lines/s  ratio %.2f\n",
                kMessages / coffrel::bench::median(fileOnlyTimes),
                coffrel::bench::median(fileOnlyRatios));
    std::printf("load average after: %s\n", qPrintable(coffrel::bench::loadAverage()));
    qInstallMessageHandler(nullptr);
    closeSentry();
    return 0;
}
