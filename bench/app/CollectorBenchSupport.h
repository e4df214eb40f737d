#pragma once
// Helpers of the console benchmarks that report to the collector stand-in: the stand-in on a
// free port, the machine's load average and a median. The stand-in runs with $COFFREL_PYTHON (default /usr/bin/python3)
// from $COFFREL_STANDINS_DIR (default: the source tree's tests/standins).

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpSocket>

#include <algorithm>
#include <vector>

namespace coffrel::bench {

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

inline QString loadAverage() {
    QFile file("/proc/loadavg");
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()).trimmed() : "?";
}

// The collector stand-in on a free port of 127.0.0.1, accepting envelopes for `key`.
class Collector {
public:
    bool start(const QString& stateDir, const QString& key) {
        const QString python = qEnvironmentVariable("COFFREL_PYTHON", "/usr/bin/python3");
        const QString dir = qEnvironmentVariable("COFFREL_STANDINS_DIR", COFFREL_STANDINS_FALLBACK);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(python, {QDir(dir).filePath("collector_standin.py"), "--port", "0",
                                "--state", stateDir, "--key", key});
        if (!process_.waitForReadyRead(30000)) {
            return false;
        }
        const QList<QByteArray> ready = process_.readLine().trimmed().split(' ');
        port_ = ready.size() == 3 ? ready[2].toUShort() : 0;
        return port_ != 0;
    }
    ~Collector() {
        process_.terminate();
        if (!process_.waitForFinished(5000)) {
            process_.kill();
            process_.waitForFinished();
        }
    }
    quint16 port() const { return port_; }

    // The request log, over a plain socket (no event loop needed).
    QJsonArray requests() {
        QTcpSocket socket;
        socket.connectToHost("127.0.0.1", port_);
        if (!socket.waitForConnected(5000)) {
            return {};
        }
        socket.write(
            "GET /__control/requests HTTP/1.1\r\nHost: 127.0.0.1\r\n"
            "Connection: close\r\n\r\n");
        QByteArray data;
        while (socket.waitForReadyRead(10000) || socket.bytesAvailable() > 0) {
            data += socket.readAll();
            if (socket.state() != QAbstractSocket::ConnectedState) {
                break;
            }
        }
        data += socket.readAll();
        const QByteArray body = data.mid(data.indexOf("\r\n\r\n") + 4);
        return QJsonDocument::fromJson(body).object().value("requests").toArray();
    }

private:
    QProcess process_;
    quint16 port_ = 0;
};

}  // namespace coffrel::bench
