#pragma once
// The independent transfer peer of the road tests, tests/standins/transfer_peer_aiortc.py (aiortc
// in Python), as a child process of the test that ends with it. Use from the test's main thread.

#include <QDeadlineTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <csignal>

#include <sys/prctl.h>

namespace vesta::transfer::test {

// The Python peer as a child process, read line by line.
class AiortcPeer {
public:
    ~AiortcPeer() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

    void Start(const QStringList& arguments) {
        const QString python =
            qEnvironmentVariable("COFFREL_PYTHON", QStringLiteral("/usr/bin/python3"));
        const QString dir =
            qEnvironmentVariable("COFFREL_STANDINS_DIR", QStringLiteral(COFFREL_STANDINS_FALLBACK));
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        process_.start(python,
                       QStringList{dir + QStringLiteral("/transfer_peer_aiortc.py")} + arguments);
    }

    // The rest of the first output line that starts with one of the prefixes ("" when the
    // process ended or 60 s passed first); *which is the prefix that matched.
    QString WaitLine(const QStringList& prefixes, QString* which = nullptr) {
        QDeadlineTimer deadline(60000);
        while (!deadline.hasExpired()) {
            while (process_.canReadLine()) {
                const QString line = QString::fromUtf8(process_.readLine()).trimmed();
                lines_.append(line);
                for (const QString& prefix : prefixes) {
                    if (line.startsWith(prefix + QLatin1Char(' ')) || line == prefix) {
                        if (which != nullptr) {
                            *which = prefix;
                        }
                        return line.mid(prefix.size()).trimmed();
                    }
                }
            }
            if (process_.state() == QProcess::NotRunning) {
                break;
            }
            process_.waitForReadyRead(100);
        }
        return QString();
    }

    // Writes one line to the peer's standard input; false when it could not be written.
    bool SendLine(const QString& line) {
        const QByteArray bytes = line.toUtf8() + '\n';
        return process_.write(bytes) == bytes.size() && process_.waitForBytesWritten(30000);
    }

    // Ends the peer at once (SIGKILL): it says goodbye to nobody, and its sockets close with it.
    void Kill() {
        process_.kill();
        process_.waitForFinished(30000);
    }

    // Every line read so far that starts with prefix.
    QStringList LinesStartingWith(const QString& prefix) const {
        return lines_.filter(
            QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(prefix)));
    }

private:
    QProcess process_;
    QStringList lines_;
};

}  // namespace vesta::transfer::test
