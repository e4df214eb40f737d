// A smoke check of the synchronisation benchmark's heartbeat (SyncHeartbeat.cpp):
//
//   sync_heartbeat_probe <coffrel_sync_heartbeat.so>
//
// starts itself again with the heartbeat preloaded, as a small program whose application owns an
// object of class VestaBridge: a 15-s timer, and a refresh() that blocks the thread for 200 ms
// and then emits dataSynced. The probe asks the heartbeat for one synchronisation through its
// command file and checks the line it writes: one synchronisation, synced, the longest gap at
// least the 200 ms block (and less than a second), before dataSynced, the timer held; and the
// heartbeat's own log on the monotonic clock: the block among its long gaps, the dataSynced,
// emitted at the block's end, inside that gap, both while the program ran. Exit status 0 when it
// holds, 1 with the reason on stderr.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <cstdio>

class VestaBridge : public QObject {
    Q_OBJECT

public:
    explicit VestaBridge(QObject* parent) : QObject(parent) {
        auto* periodic = new QTimer(this);
        periodic->setInterval(15000);
        periodic->start();
    }

    Q_INVOKABLE void refresh() {
        QTimer::singleShot(50, this, [this] {
            QThread::msleep(200);
            emit dataSynced();
        });
    }

signals:
    void dataSynced();
};

namespace {

qint64 monotonicNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

QList<QJsonObject> jsonLines(const QString& path) {
    QFile file(path);
    QList<QJsonObject> lines;
    if (file.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : file.readAll().trimmed().split('\n')) {
            lines.append(QJsonDocument::fromJson(line).object());
        }
    }
    return lines;
}

int fail(const QString& why) {
    std::fprintf(stderr, "sync_heartbeat_probe: %s\n", qPrintable(why));
    return 1;
}

// The preloaded side: runs until the heartbeat wrote its line, at most 10 s.
int bridgeProgram(int argc, char** argv, const QString& dir) {
    QCoreApplication app(argc, argv);
    new VestaBridge(&app);
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &app, [&] {
        if (QFile::exists(QDir(dir).filePath(QStringLiteral("syncs.jsonl")))) {
            app.quit();
        }
    });
    watch.start(50);
    QTimer::singleShot(10000, &app, &QCoreApplication::quit);
    return app.exec();
}

}  // namespace

int main(int argc, char** argv) {
    const QString childDir = qEnvironmentVariable("SYNC_HEARTBEAT_PROBE_DIR");
    if (!childDir.isEmpty()) {
        return bridgeProgram(argc, argv, childDir);
    }
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        return fail(QStringLiteral("usage: sync_heartbeat_probe <coffrel_sync_heartbeat.so>"));
    }
    QTemporaryDir dir;
    QFile command(dir.filePath(QStringLiteral("command")));
    if (!dir.isValid() || !command.open(QIODevice::WriteOnly)) {
        return fail(QStringLiteral("no temporary folder"));
    }
    command.write(R"({"id": 1, "afterMs": 300, "timeoutMs": 5000})");
    command.close();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LD_PRELOAD"), QString::fromLocal8Bit(argv[1]));
    env.insert(QStringLiteral("COFFREL_SYNC_HEARTBEAT_DIR"), dir.path());
    env.insert(QStringLiteral("SYNC_HEARTBEAT_PROBE_DIR"), dir.path());
    // The sanitizer build: the heartbeat, loaded first, is not the sanitizer's runtime.
    env.insert(QStringLiteral("ASAN_OPTIONS"), env.value(QStringLiteral("ASAN_OPTIONS")) +
                                                   QStringLiteral(":verify_asan_link_order=0"));
    const qint64 startedNs = monotonicNs();
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(), {});
    if (!child.waitForFinished(30000) || child.exitStatus() != QProcess::NormalExit ||
        child.exitCode() != 0) {
        return fail(QStringLiteral("the preloaded program failed"));
    }
    const qint64 endedNs = monotonicNs();

    QFile lines(dir.filePath(QStringLiteral("syncs.jsonl")));
    if (!lines.open(QIODevice::ReadOnly)) {
        return fail(QStringLiteral("the heartbeat wrote no synchronisation (is it preloaded?)"));
    }
    const QList<QByteArray> written = lines.readAll().trimmed().split('\n');
    const QJsonObject line = QJsonDocument::fromJson(written.value(0)).object();
    const double gap = line.value(QStringLiteral("maxGapMs")).toDouble();
    if (written.size() != 1 || line.value(QStringLiteral("id")).toInt() != 1 ||
        !line.value(QStringLiteral("synced")).toBool() ||
        line.value(QStringLiteral("dataSynced")).toInt() != 1 || gap < 200 || gap >= 1000 ||
        line.value(QStringLiteral("maxGapToSyncedMs")).toDouble() != gap ||
        line.value(QStringLiteral("heldTimers")).toInt() != 1) {
        return fail(QStringLiteral("unexpected lines: ") + lines.fileName() + QStringLiteral(" ") +
                    QString::fromUtf8(written.join(' ')));
    }

    // The log: the block's gap, and the dataSynced at its end.
    const auto during = [&](qint64 ns) { return ns > startedNs && ns < endedNs; };
    QList<QJsonObject> synced;
    for (const QJsonObject& event : jsonLines(dir.filePath(QStringLiteral("events.jsonl")))) {
        if (event.value(QStringLiteral("event")).toString() == QLatin1String("dataSynced")) {
            synced.append(event);
        }
    }
    const qint64 syncedNs = synced.value(0).value(QStringLiteral("atNs")).toInteger();
    bool logged = false;
    for (const QJsonObject& logGap : jsonLines(dir.filePath(QStringLiteral("gaps.jsonl")))) {
        const qint64 endNs = logGap.value(QStringLiteral("endNs")).toInteger();
        const double ms = logGap.value(QStringLiteral("gapMs")).toDouble();
        const qint64 beganNs = endNs - static_cast<qint64>(ms * 1e6);
        logged |= ms >= 200 && ms < 1000 && during(beganNs) && during(endNs) &&
                  syncedNs > beganNs && syncedNs <= endNs;
    }
    if (synced.size() != 1 || !during(syncedNs) || !logged) {
        return fail(QStringLiteral("the heartbeat's log holds no 200-ms gap around the one "
                                   "dataSynced: ") +
                    dir.path());
    }
    std::printf("sync_heartbeat_probe: the 200-ms block measured as a %.1f ms gap\n", gap);
    return 0;
}

#include "SyncHeartbeatProbe.moc"
