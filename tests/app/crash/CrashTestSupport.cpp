#include "CrashTestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QThread>

#include "app/crash/SentryReporting.h"
#include "app/crash/SentryTesting.h"

namespace coffrel::test {
namespace {

QString levelOf(QtMsgType type) {
    switch (type) {
        case QtDebugMsg:
            return "debug";
        case QtWarningMsg:
            return "warning";
        case QtCriticalMsg:
            return "error";
        case QtFatalMsg:
            return "fatal";
        default:
            return "info";
    }
}

}  // namespace

LogCapture::Forward forwardAsBreadcrumbs() {
    return
        [](QtMsgType type, const QString& text) { addSentryBreadcrumb("qt", levelOf(type), text); };
}

void CrashReportTest::SetUp() {
    crash::testing::reset();
    quint32 words[4];
    QRandomGenerator::global()->fillRange(words);
    key_ = QByteArray(reinterpret_cast<const char*>(words), sizeof words).toHex();
    dir_ = std::make_unique<QTemporaryDir>();
    ASSERT_TRUE(dir_->isValid());
    logs_ = std::make_unique<LogCapture>();
}

void CrashReportTest::TearDown() {
    crash::testing::reset();  // closes: anything undelivered is now in the outbox
    checkKeyStaysInItsPlaces();
    stopCollector();
    logs_.reset();
    dir_.reset();
}

bool CrashReportTest::startCollector() {
    collector_ = std::make_unique<Standin>("collector", QStringList{"--key", key_});
    if (!collector_->start()) {
        ADD_FAILURE() << collector_->errorString().toStdString();
        return false;
    }
    crash::testing::setDsn(dsn());
    return true;
}

void CrashReportTest::stopCollector() {
    if (collector_ && collector_->isRunning()) {
        for (const QJsonValue& entry : collector_->requests()) {
            receivedBefore_.append(entry);
        }
        collector_->stop();
    }
}

void CrashReportTest::init(bool isTest) {
    initSentry("1.1.4", isTest, sentryDir());
}

QString CrashReportTest::dsn() const {
    return QStringLiteral("http://%1@127.0.0.1:%2/19").arg(key_).arg(collector_->port());
}

QString CrashReportTest::sentryDir() const {
    return dir_->filePath("cache/sentry");
}

QString CrashReportTest::outboxDir() const {
    return sentryDir() + "/db/outbox";
}

QStringList CrashReportTest::outboxFiles() const {
    return QDir(outboxDir()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

QJsonArray CrashReportTest::envelopes() {
    QJsonArray out;
    for (const QJsonValue& entry : collector_->requests()) {
        if (entry["kind"].toString() == "envelope") {
            out.append(entry);
        }
    }
    return out;
}

QJsonArray CrashReportTest::events() {
    QJsonArray out;
    for (const QJsonValue& envelope : envelopes()) {
        for (const QJsonValue& item : envelope["items"].toArray()) {
            if (item["header"]["type"].toString() == "event") {
                out.append(item["payload"]);
            }
        }
    }
    return out;
}

QJsonArray CrashReportTest::logLines() {
    QJsonArray out;
    for (const QJsonValue& envelope : envelopes()) {
        for (const QJsonValue& item : envelope["items"].toArray()) {
            if (item["header"]["type"].toString() == "log") {
                for (const QJsonValue& line : item["payload"]["items"].toArray()) {
                    out.append(line);
                }
            }
        }
    }
    return out;
}

bool CrashReportTest::waitForEvents(int count, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (events().size() < count) {
        if (timer.elapsed() > timeoutMs) {
            return false;
        }
        QThread::msleep(50);
    }
    return true;
}

const QJsonObject CrashReportTest::onlyEvent() {
    const QJsonArray all = events();
    EXPECT_EQ(all.size(), 1);
    return all.isEmpty() ? QJsonObject() : all.first().toObject();
}

QString CrashReportTest::wireToken(const QString& eventId, const QString& key) {
    const QString marker = QStringLiteral("\"%1\":").arg(key);
    for (const QJsonValue& entry : collector_->requests()) {
        const QString body = entry["body"].toString();
        if (!entry.toObject().contains("method") || !body.contains(eventId)) {
            continue;
        }
        const qsizetype at = body.indexOf(marker);
        if (at < 0) {
            return {};
        }
        const qsizetype start = at + marker.size();
        qsizetype end = start;
        while (end < body.size() && body[end] != ',' && body[end] != '}') {
            ++end;
        }
        return body.mid(start, end - start);
    }
    return {};
}

int CrashReportTest::outboxFilesWith(const QString& fragment) const {
    int n = 0;
    for (const QString& name : outboxFiles()) {
        QFile file(QDir(outboxDir()).filePath(name));
        n += file.open(QIODevice::ReadOnly) && file.readAll().contains(fragment.toUtf8()) ? 1 : 0;
    }
    return n;
}

// The DSN's key may travel only in the auth header and the envelope header's "dsn" field:
// never in a log line, an outbox file's name or content, a path, another header or an item.
void CrashReportTest::checkKeyStaysInItsPlaces() {
    if (key_.isEmpty()) {
        return;
    }
    for (const QString& line : logs_->texts()) {
        EXPECT_FALSE(line.contains(key_)) << "log line: " << line.toStdString();
    }
    QDir outbox(outboxDir());
    for (const QString& name : outboxFiles()) {
        EXPECT_FALSE(name.contains(key_)) << name.toStdString();
        QFile file(outbox.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_FALSE(file.readAll().contains(key_.toLatin1())) << name.toStdString();
    }
    QJsonArray received = receivedBefore_;
    if (collector_ && collector_->isRunning()) {
        for (const QJsonValue& entry : collector_->requests()) {
            received.append(entry);
        }
    }
    for (const QJsonValue& entry : received) {
        if (entry["kind"].toString() == "envelope") {
            // Events and log lines never share an envelope; both readers agree on each.
            QStringList types;
            for (const QJsonValue& item : entry["items"].toArray()) {
                types << item["header"]["type"].toString();
            }
            types.removeDuplicates();
            EXPECT_EQ(types.size(), 1) << types.join(',').toStdString();
            EXPECT_TRUE(entry["sdk_agrees"].toBool())
                << entry["sdk_error"].toString().toStdString();
            EXPECT_EQ(entry["content_type"].toString(), "application/x-sentry-envelope");
            continue;
        }
        if (!entry.toObject().contains("method")) {
            continue;  // the collector's other records are copies of what the request held
        }
        EXPECT_FALSE(entry["path"].toString().contains(key_));
        EXPECT_FALSE(entry["query"].toString().contains(key_));
        const QJsonObject headers = entry["headers"].toObject();
        for (auto it = headers.begin(); it != headers.end(); ++it) {
            if (it.key() != "x-sentry-auth") {
                EXPECT_FALSE(it.value().toString().contains(key_)) << it.key().toStdString();
            }
        }
        const QString body = entry["body"].toString();
        const qsizetype lineEnd = body.indexOf('\n');
        QJsonObject header = QJsonDocument::fromJson(body.left(lineEnd).toUtf8()).object();
        EXPECT_TRUE(header.take("dsn").toString().contains(key_));
        EXPECT_FALSE(QJsonDocument(header).toJson().contains(key_.toLatin1()));
        EXPECT_FALSE(body.mid(lineEnd).contains(key_)) << "an item carries the key";
    }
}

}  // namespace coffrel::test
