// Installer download figures, next to baselines measured in the same run: a 256 MiB installer
// fetched from the service stand-in through UpdateManager::startDownload, against a bare
// QNetworkAccessManager GET whose chunks are written straight to a file, once with Qt's
// default (unbounded) read buffer and once with the 2 MiB read-ahead UpdateManager uses. All
// three read the same file from the same stand-in, taking turns in every round. The ratios of
// ours over each bare run of the same round are taken round by round and their medians
// printed; the target (at least 0.9) holds against the bare run with the same read-ahead,
// which differs from ours only by what UpdateManager does with each chunk. The peak growth of this
// process's resident memory during each download is sampled every 2 ms from /proc/self/statm
// (target under 32 MiB for UpdateManager: the file is never held in memory). Runs the service
// stand-in with $COFFREL_PYTHON (default /usr/bin/python3).

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "app/config/AppPaths.h"
#include "app/config/ServerProfileTestSeam.h"
#include "app/update/UpdateManager.h"

namespace {

constexpr qint64 kSize = 256LL * 1024 * 1024;
constexpr int kRounds = 9;
constexpr char kPath[] = "/download/CoffrelSetup-1.2.0.exe";

QString loadAverage() {
    QFile file("/proc/loadavg");
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()).trimmed() : "?";
}

qint64 residentBytes() {
    QFile file("/proc/self/statm");
    if (!file.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QList<QByteArray> fields = file.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * sysconf(_SC_PAGESIZE) : 0;
}

// Samples the resident size on a thread of its own while it lives; peakGrowth() is the largest
// rise over the size at construction.
class RssSampler {
public:
    RssSampler() : base_(residentBytes()), peak_(base_) {
        thread_ = std::thread([this] {
            while (!stop_.load()) {
                const qint64 now = residentBytes();
                qint64 seen = peak_.load();
                while (now > seen && !peak_.compare_exchange_weak(seen, now)) {
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    ~RssSampler() { finish(); }
    qint64 finish() {
        if (thread_.joinable()) {
            stop_.store(true);
            thread_.join();
        }
        return peak_.load() - base_;
    }

private:
    qint64 base_;
    std::atomic<qint64> peak_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The service stand-in on a free port, driven through its control API over plain sockets.
class Service {
public:
    bool start(const QString& stateDir) {
        const QString python = qEnvironmentVariable("COFFREL_PYTHON", "/usr/bin/python3");
        const QString dir = qEnvironmentVariable("COFFREL_STANDINS_DIR", COFFREL_STANDINS_FALLBACK);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(
            python, {QDir(dir).filePath("service_standin.py"), "--port", "0", "--state", stateDir});
        if (!process_.waitForReadyRead(30000)) {
            return false;
        }
        const QList<QByteArray> ready = process_.readLine().trimmed().split(' ');
        port_ = ready.size() == 3 ? ready[2].toUShort() : 0;
        return port_ != 0;
    }
    ~Service() {
        process_.terminate();
        if (!process_.waitForFinished(5000)) {
            process_.kill();
            process_.waitForFinished();
        }
    }
    quint16 port() const { return port_; }
    QString url(const QString& path = {}) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(path);
    }

    bool control(const QByteArray& method, const QByteArray& path, const QJsonObject& body) {
        QTcpSocket socket;
        socket.connectToHost("127.0.0.1", port_);
        if (!socket.waitForConnected(5000)) {
            return false;
        }
        const QByteArray json = QJsonDocument(body).toJson(QJsonDocument::Compact);
        socket.write(method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                     "Content-Type: application/json\r\nContent-Length: " +
                     QByteArray::number(json.size()) + "\r\n\r\n" + json);
        QByteArray reply;
        while (socket.waitForReadyRead(10000) || socket.bytesAvailable() > 0) {
            reply += socket.readAll();
            if (socket.state() != QAbstractSocket::ConnectedState) {
                break;
            }
        }
        return reply.startsWith("HTTP/1.1 200");
    }

private:
    QProcess process_;
    quint16 port_ = 0;
};

struct Figures {
    double seconds = 0;
    qint64 rssGrowth = 0;
    bool ok = false;
};

// A bare GET: each chunk written to the file as it arrives.
Figures bareDownload(QNetworkAccessManager& network, const QString& url, const QString& path,
                     qint64 readBuffer) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return {};
    }
    RssSampler rss;
    QElapsedTimer clock;
    clock.start();
    QNetworkReply* reply = network.get(QNetworkRequest(QUrl(url)));
    reply->setReadBufferSize(readBuffer);
    QObject::connect(reply, &QNetworkReply::readyRead, [&] { file.write(reply->readAll()); });
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    file.write(reply->readAll());
    file.close();
    Figures f;
    f.seconds = clock.nsecsElapsed() / 1e9;
    f.rssGrowth = rss.finish();
    f.ok = reply->error() == QNetworkReply::NoError && QFileInfo(path).size() == kSize;
    reply->deleteLater();
    return f;
}

Figures managerDownload(UpdateManager& manager) {
    manager.clearPendingInstall();
    QFile::remove(manager.installerPath());
    RssSampler rss;
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    const auto connection =
        QObject::connect(&manager, &UpdateManager::downloadingChanged, &loop, [&] {
            if (!manager.isDownloading()) {
                loop.quit();
            }
        });
    manager.startDownload();
    if (manager.isDownloading()) {
        loop.exec();
    }
    QObject::disconnect(connection);
    Figures f;
    f.seconds = clock.nsecsElapsed() / 1e9;
    f.rssGrowth = rss.finish();
    f.ok = manager.hasPendingInstall() && QFileInfo(manager.installerPath()).size() == kSize;
    return f;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double mibPerSecond(const Figures& f) {
    return static_cast<double>(kSize) / (1024.0 * 1024.0) / f.seconds;
}

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir dir;
    if (!dir.isValid()) {
        return 1;
    }
    // The pending-install state goes to a private data root, never the user's.
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.filePath("data")));
    QCoreApplication::setOrganizationName(QLatin1String(kOrganizationName));
    QCoreApplication::setApplicationName(QLatin1String(kApplicationName));
    QCoreApplication app(argc, argv);

    Service service;
    if (!service.start(dir.filePath("service"))) {
        std::fprintf(stderr, "bench_app_update: the service stand-in did not start\n");
        return 1;
    }
    ServerProfile profile = builtInServerProfile(/*test=*/true);
    const QByteArray api = service.url().toLatin1();
    profile.apiBaseUrl = api.constData();
    if (!installServerProfileForTesting(profile) ||
        !service.control("POST", "/__control/downloads", {{"path", kPath}, {"size", kSize}}) ||
        !service.control(
            "PUT", "/__control/appVersion",
            {{"versionNo", "1.2.0"}, {"downloadWin", service.url(kPath)}, {"sizeWin", "256MB"}})) {
        std::fprintf(stderr, "bench_app_update: cannot set up the stand-in\n");
        return 1;
    }

    UpdateManager manager;
    manager.setCacheDirectory(dir.filePath("cache"));
    {
        QEventLoop loop;
        QObject::connect(&manager, &UpdateManager::checkStatusChanged, &loop, [&] {
            if (!manager.isChecking()) {
                loop.quit();
            }
        });
        manager.checkUpdate(false);
        loop.exec();
    }
    if (manager.installerPath().isEmpty() || manager.clientSize() != kSize) {
        std::fprintf(stderr, "bench_app_update: the check offered no installer\n");
        return 1;
    }

    std::printf("load average before: %s\n", qPrintable(loadAverage()));
    std::printf("%d rounds of a %lld MiB installer from the service stand-in on loopback\n",
                kRounds, kSize / (1024 * 1024));
    QNetworkAccessManager network;
    const QString barePath = dir.filePath("bare.bin");
    std::vector<double> ratios, ratiosToDefault;
    qint64 bareRss = 0, boundedRss = 0, ourRss = 0;
    for (int round = 0; round < kRounds; ++round) {
        // The order turns every round, so that a change of machine load hits each variant.
        Figures bare, bounded, ours;
        auto runBare = [&] {
            bare = bareDownload(network, service.url(kPath), barePath, 0);
            QFile::remove(barePath);
        };
        auto runBounded = [&] {
            bounded = bareDownload(network, service.url(kPath), barePath, 2 * 1024 * 1024);
            QFile::remove(barePath);
        };
        auto runOurs = [&] { ours = managerDownload(manager); };
        switch (round % 3) {
            case 0:
                runBare(), runBounded(), runOurs();
                break;
            case 1:
                runOurs(), runBare(), runBounded();
                break;
            default:
                runBounded(), runOurs(), runBare();
                break;
        }
        if (!bare.ok || !bounded.ok || !ours.ok) {
            std::fprintf(stderr, "bench_app_update: round %d: a download failed\n", round + 1);
            return 1;
        }
        ratios.push_back(mibPerSecond(ours) / mibPerSecond(bounded));
        ratiosToDefault.push_back(mibPerSecond(ours) / mibPerSecond(bare));
        bareRss = std::max(bareRss, bare.rssGrowth);
        boundedRss = std::max(boundedRss, bounded.rssGrowth);
        ourRss = std::max(ourRss, ours.rssGrowth);
        std::printf(
            "round %d: bare %.0f MiB/s, bare with 2 MiB read-ahead %.0f MiB/s, UpdateManager "
            "%.0f MiB/s, ratios %.2f / %.2f; RSS growth %.1f / %.1f / %.1f MiB\n",
            round + 1, mibPerSecond(bare), mibPerSecond(bounded), mibPerSecond(ours),
            ratiosToDefault.back(), ratios.back(), bare.rssGrowth / 1048576.0,
            bounded.rssGrowth / 1048576.0, ours.rssGrowth / 1048576.0);
    }
    const double ratio = median(ratios);
    std::printf("throughput ratio UpdateManager / bare (median of %d): %.2f\n", kRounds,
                median(ratiosToDefault));
    std::printf(
        "throughput ratio UpdateManager / bare with the same read-ahead (median of %d): %.2f "
        "(target >= 0.90) %s\n",
        kRounds, ratio, ratio >= 0.9 ? "met" : "NOT MET");
    std::printf(
        "peak RSS growth during a download: UpdateManager %.1f MiB (target < 32 MiB) %s; bare "
        "%.1f MiB, bare with 2 MiB read-ahead %.1f MiB\n",
        ourRss / 1048576.0, ourRss < 32LL * 1024 * 1024 ? "met" : "NOT MET", bareRss / 1048576.0,
        boundedRss / 1048576.0);
    std::printf("load average after: %s\n", qPrintable(loadAverage()));
    return 0;
}
