#include "TransferStandin.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <csignal>
#include <functional>

#include <sys/prctl.h>

namespace vesta::transfer::test {

namespace {

QString EnvOr(const char* name, const QString& fallback) {
    const QString value = qEnvironmentVariable(name);
    return value.isEmpty() ? fallback : value;
}

}  // namespace

// Asks the process to end, and kills it if it is still running after 5 seconds. Waiting here
// matters because the members go afterwards in reverse order, process_ and then state_, so the
// temporary folder is removed only after the process has had time to end.
TransferStandin::~TransferStandin() {
    if (process_ && process_->state() != QProcess::NotRunning) {
        process_->terminate();
        if (!process_->waitForFinished(5000)) {
            process_->kill();
            process_->waitForFinished(5000);
        }
    }
}

bool TransferStandin::Start(QString* error) {
    state_ = std::make_unique<QTemporaryDir>();
    if (!state_->isValid()) {
        *error = QStringLiteral("no temporary folder");
        return false;
    }
    const QString python = EnvOr("COFFREL_PYTHON", QStringLiteral("/usr/bin/python3"));
    const QString dir = EnvOr("COFFREL_STANDINS_DIR", QStringLiteral(COFFREL_STANDINS_FALLBACK));
    process_ = std::make_unique<QProcess>();
    process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The stand-in ends with the test program, even when that one is killed.
    process_->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    // The port passed is 0, so the real one is known only from the READY line.
    process_->start(python, {dir + QStringLiteral("/transfer_standin.py"), QStringLiteral("--port"),
                             QStringLiteral("0"), QStringLiteral("--state"), state_->path()});
    if (!process_->waitForStarted(10000)) {
        *error = QStringLiteral("cannot start ") + python;
        return false;
    }
    QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired() && process_->state() != QProcess::NotRunning) {
        // Only whole lines are taken; a partly received one stays buffered for a later pass. For
        // example, "READY x 40123" splits into three words and sets port_ to 40123, while other
        // lines are skipped.
        while (process_->canReadLine()) {
            const QList<QByteArray> words = process_->readLine().trimmed().split(' ');
            if (words.size() == 3 && words[0] == "READY") {
                port_ = words[2].toInt();
                return port_ > 0;
            }
        }
        // The wait lasts at most 200 ms, so an early exit of the process or the 20-second deadline
        // is noticed soon.
        process_->waitForReadyRead(200);
    }
    *error = QStringLiteral("stand-in did not become ready");
    return false;
}

std::string TransferStandin::httpBase() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

// A null or undefined body sends neither data nor a content type; otherwise only an object or
// array keeps its content. With no HTTP answer within 10 seconds the status is 0 and the result is
// null, so callers that test for 200 see a failure.
QJsonValue TransferStandin::Call(const QByteArray& verb, const QString& pathAndQuery,
                                 const QJsonValue& body, int* status) const {
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(QString::fromStdString(httpBase()) + pathAndQuery));
    QByteArray data;
    if (!body.isNull() && !body.isUndefined()) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        data = body.isObject() ? QJsonDocument(body.toObject()).toJson(QJsonDocument::Compact)
                               : QJsonDocument(body.toArray()).toJson(QJsonDocument::Compact);
    }
    QNetworkReply* reply = manager.sendCustomRequest(request, verb, data);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    // A reply that has already finished will not emit finished() again, so entering the loop would
    // only wait for the timer.
    if (!reply->isFinished()) {
        loop.exec();
    }
    if (status != nullptr) {
        *status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    }
    const QJsonDocument doc = QJsonDocument::fromJson(reply->readAll());
    delete reply;
    if (doc.isObject()) {
        return doc.object();
    }
    if (doc.isArray()) {
        return doc.array();
    }
    return {};
}

void TransferStandin::Script(const QJsonObject& rule) const {
    Call("POST", QStringLiteral("/__control/script"), rule);
}

void TransferStandin::Reset() const {
    Call("DELETE", QStringLiteral("/__control/script"));
    Call("DELETE", QStringLiteral("/__control/requests"));
}

QJsonArray TransferStandin::Requests(const QString& path) const {
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("path"), path);
    return Call("GET", QStringLiteral("/__control/requests?") + query.toString(QUrl::FullyEncoded))
        .toObject()
        .value(QStringLiteral("requests"))
        .toArray();
}

QStringList TransferStandin::RawTargets() const {
    const QJsonArray entries = Call("GET", QStringLiteral("/__control/requests"))
                                   .toObject()
                                   .value(QStringLiteral("requests"))
                                   .toArray();
    QStringList out;
    for (const QJsonValue& entry : entries) {
        if (entry.toObject().value(QStringLiteral("kind")) == QStringLiteral("raw-target")) {
            out << entry.toObject().value(QStringLiteral("raw")).toString();
        }
    }
    return out;
}

void TransferStandin::AddRoom(const QString& code) const {
    Call("POST", QStringLiteral("/__control/transfer/rooms"), QJsonObject{{"code", code}});
}

QStringList TransferStandin::Frames(const QString& code, const QString& role) const {
    QUrlQuery query;
    // QUrlQuery takes already encoded text and would leave a "+" as it is, which servers commonly
    // read as a space; encoded first, "a+b" travels as "a%2Bb".
    query.addQueryItem(QStringLiteral("code"), QString::fromLatin1(QUrl::toPercentEncoding(code)));
    query.addQueryItem(QStringLiteral("role"), role);
    const QJsonArray frames = Call("GET", QStringLiteral("/__control/transfer/frames?") +
                                              query.toString(QUrl::FullyEncoded))
                                  .toObject()
                                  .value(QStringLiteral("frames"))
                                  .toArray();
    QStringList out;
    for (const QJsonValue& frame : frames) {
        // An entry that is not a string becomes a placeholder, so the list keeps the number and
        // order of the frames.
        out << (frame.isString() ? frame.toString() : QStringLiteral("<binary>"));
    }
    return out;
}

QStringList TransferStandin::Online(const QString& code) const {
    const QJsonObject rooms = Call("GET", QStringLiteral("/__control/transfer/rooms"))
                                  .toObject()
                                  .value(QStringLiteral("rooms"))
                                  .toObject();
    QStringList out;
    // An unknown code gives an undefined value, which converts to an empty object and array, so
    // the result is an empty list.
    for (const QJsonValue& role :
         rooms.value(code).toObject().value(QStringLiteral("online")).toArray()) {
        out << role.toString();
    }
    return out;
}

bool TransferStandin::SendText(const QString& code, const QString& role,
                               const QString& text) const {
    int status = 0;
    Call("POST", QStringLiteral("/__control/transfer/send"),
         QJsonObject{{"code", code}, {"role", role}, {"text", text}}, &status);
    return status == 200;
}

bool TransferStandin::SendBinary(const QString& code, const QString& role,
                                 const QByteArray& data) const {
    int status = 0;
    // JSON has no raw bytes, so the payload travels as base64 text.
    Call("POST", QStringLiteral("/__control/transfer/send"),
         QJsonObject{{"code", code},
                     {"role", role},
                     {"binary_base64", QString::fromLatin1(data.toBase64())}},
         &status);
    return status == 200;
}

bool TransferStandin::CloseClient(const QString& code, const QString& role) const {
    int status = 0;
    Call("POST", QStringLiteral("/__control/transfer/close"),
         QJsonObject{{"code", code}, {"role", role}}, &status);
    return status == 200;
}

int UnusedPort() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();  // closed again when server goes
}

// pred is tested before the deadline, so it runs at least once even with a timeout of 0, and a
// condition met during the last pass still counts.
bool WaitForImpl(const std::function<bool()>& pred, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!pred()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // processEvents() returns at once when nothing is pending, so the pause keeps the loop
        // from spinning.
        QThread::msleep(10);
    }
    return true;
}

}  // namespace vesta::transfer::test
