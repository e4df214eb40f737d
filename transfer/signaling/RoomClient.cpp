#include "transfer/signaling/RoomClient.h"

#include <QAbstractEventDispatcher>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <memory>
#include <utility>

#include "transfer/protocol/FileProtocol.h"

namespace vesta::transfer {

namespace {

const char* const kUnparsableReply = "信令服务返回了无法解析的应答";
// The transfer's own text for its cancellation, which a request it stops reports.
const char* const kCancelledText = "传输已取消";

// How often a waiting request looks at its time limit and the cancellation at the least.
constexpr int kWakeMs = 100;

bool StartsWithNoCase(const QString& text, const char* prefix) {
    return text.startsWith(QLatin1String(prefix), Qt::CaseInsensitive);
}

void ApplyTls(QNetworkRequest* request, bool insecure) {
    if (!insecure) {
        return;  // Qt's default: verify against the system's trusted certificates
    }
    QSslConfiguration tls = request->sslConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    request->setSslConfiguration(tls);
}

// Headroom of the network thread's read buffer over the size cap (well above one socket block).
constexpr qint64 kReadAheadBytes = 1048576;

bool ReplyPastLimit(const QNetworkReply* reply, qint64 limit) {
    bool valid = false;
    const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&valid);
    return (valid && announced > limit) || reply->bytesAvailable() > limit;
}

// Aborts reply as soon as its announced length or the bytes it has buffered pass limit, and
// sets *tooLarge. Without a cap on its read buffer the network thread would read a fast
// server's whole body before the abort reached it; capped just past the limit, it pauses where
// the check sees the excess. The cap takes only once the request has started (hence queued),
// and again after a followed redirect. Connect the reply's finished signal first: the abort
// finishes the reply at once.
void GuardReplySize(QNetworkReply* reply, QObject* context, qint64 limit, bool* tooLarge) {
    const auto capReadAhead = [reply, limit] {
        QMetaObject::invokeMethod(
            reply, [reply, limit] { reply->setReadBufferSize(limit + kReadAheadBytes); },
            Qt::QueuedConnection);
    };
    const auto check = [reply, limit, tooLarge] {
        if (!*tooLarge && ReplyPastLimit(reply, limit)) {
            *tooLarge = true;
            reply->abort();
        }
    };
    capReadAhead();
    QObject::connect(reply, &QNetworkReply::redirected, context, capReadAhead);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, context, check);
    QObject::connect(reply, &QNetworkReply::readyRead, context, check);
    check();
}

bool ParseObject(const QByteArray& body, QJsonObject* object) {
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject()) {
        return false;
    }
    *object = doc.object();
    return true;
}

}  // namespace

QString NormalizeHttpBase(std::string address) {
    QString base = QString::fromUtf8(address.data(), static_cast<qsizetype>(address.size()));
    base = base.trimmed();
    if (StartsWithNoCase(base, "wss://")) {
        base.replace(0, 6, QStringLiteral("https://"));
    } else if (StartsWithNoCase(base, "ws://")) {
        base.replace(0, 5, QStringLiteral("http://"));
    } else if (!base.contains(QStringLiteral("://"))) {
        base.prepend(QStringLiteral("http://"));
    }
    while (base.endsWith(QLatin1Char('/'))) {
        base.chop(1);
    }
    return base;
}

QString RoomReplyErrorText(QNetworkReply::NetworkError code, const QString& qtErrorText) {
    if (code == QNetworkReply::NoError) {
        return {};
    }
    if (code == QNetworkReply::OperationCanceledError) {
        return QStringLiteral("连接信令服务超时");
    }
    if (qtErrorText.isEmpty()) {
        return QString::fromUtf8(kNetworkErrorText);
    }
    return QString::fromUtf8(kNetworkErrorText) + QStringLiteral(": ") + qtErrorText;
}

RoomClient::RoomClient(std::string baseAddress, bool insecure)
    : baseAddress_(NormalizeHttpBase(std::move(baseAddress)).toStdString()), insecure_(insecure) {}

bool RoomClient::Cancelled() const {
    return cancelled_ != nullptr && cancelled_->load();
}

QByteArray RoomClient::WaitReply(QNetworkReply* reply, QString* error) const {
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, [reply, &loop] {
        reply->abort();
        loop.quit();
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    bool tooLarge = false;
    GuardReplySize(reply, &loop, maxReplyBytes_, &tooLarge);

    // Qt delivers no event to any thread once the application object is gone (as when the
    // console's teardown ends a transfer), so neither the reply nor the timer above would ever
    // end the wait then; and a cancelled transfer has no event to send. The loop therefore
    // looks at the time limit and the cancellation itself each time it is about to wait, which
    // the tick makes it do at least every kWakeMs: a timer wakes the thread even when its event
    // is not delivered.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(replyTimeoutMs_);
    bool stopped = false;
    QTimer tick;
    // None on a thread that started after the application object went: nothing can arrive.
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    if (dispatcher != nullptr) {
        QObject::connect(
            dispatcher, &QAbstractEventDispatcher::aboutToBlock, &loop,
            [this, deadline, &stopped, &loop] {
                if (Cancelled() || std::chrono::steady_clock::now() >= deadline) {
                    stopped = true;
                    loop.exit();
                }
            },
            Qt::DirectConnection);
        tick.start(kWakeMs);
    }
    timer.start(replyTimeoutMs_);
    if (dispatcher != nullptr && !reply->isFinished() && !Cancelled()) {
        loop.exec();
    }
    timer.stop();
    tick.stop();
    if (!reply->isFinished()) {
        stopped = true;  // also a cancellation that came before the wait
        reply->abort();
    }
    if (stopped && Cancelled()) {
        if (log_) {
            log_("room client: request of " + reply->url().path().toStdString() +
                 " stopped by the cancellation");
        }
        *error = QString::fromUtf8(kCancelledText);
        reply->deleteLater();
        return {};
    }

    if (tooLarge || ReplyPastLimit(reply, maxReplyBytes_)) {
        if (log_) {
            log_("room client: reply of " + reply->url().path().toStdString() + " passed " +
                 std::to_string(maxReplyBytes_) + " bytes, aborted");
        }
        *error = QString::fromUtf8(kNetworkErrorText) + QStringLiteral(": reply too large");
        reply->deleteLater();
        return {};
    }
    const QByteArray body = reply->isOpen() ? reply->readAll() : QByteArray();
    *error = RoomReplyErrorText(reply->error(), reply->errorString());
    reply->deleteLater();
    return body;
}

bool RoomClient::CreateRoom(std::string* code, std::string* error) {
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(QString::fromStdString(baseAddress_) + "/api/create-room"));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    ApplyTls(&request, insecure_);

    QString replyError;
    const QByteArray body = WaitReply(manager.post(request, QByteArrayLiteral("{}")), &replyError);
    if (!replyError.isEmpty()) {
        *error = replyError.toStdString();
        return false;
    }

    QJsonObject reply;
    if (!ParseObject(body, &reply)) {
        *error = kUnparsableReply;
        return false;
    }
    if (reply.value(QStringLiteral("success")).toBool(false)) {
        const QString newCode = reply.value(QStringLiteral("code")).toString();
        if (newCode.isEmpty()) {
            *error = "信令服务未返回取件码";
            return false;
        }
        *code = newCode.toStdString();
        return true;
    }
    const QString message = reply.value(QStringLiteral("message")).toString();
    *error = message.isEmpty() ? std::string("创建传输房间失败") : message.toStdString();
    return false;
}

bool RoomClient::QueryRoom(const std::string& code, RoomStatus* status, std::string* error) {
    QNetworkAccessManager manager;
    const QByteArray encodedCode =
        QByteArray::fromStdString(code).toPercentEncoding();  // unreserved bytes stay as they are
    const QUrl url(QString::fromStdString(baseAddress_) +
                       "/api/room-info?code=" + QString::fromLatin1(encodedCode),
                   QUrl::StrictMode);
    QNetworkRequest request(url);
    ApplyTls(&request, insecure_);

    QString replyError;
    const QByteArray body = WaitReply(manager.get(request), &replyError);
    if (!replyError.isEmpty()) {
        *error = replyError.toStdString();
        return false;
    }

    QJsonObject reply;
    if (!ParseObject(body, &reply)) {
        *error = kUnparsableReply;
        return false;
    }
    status->exists = reply.value(QStringLiteral("exists")).toBool(false);
    status->senderOnline = reply.value(QStringLiteral("sender_online")).toBool(false);
    status->receiverOnline = reply.value(QStringLiteral("receiver_online")).toBool(false);
    status->roomFull = reply.value(QStringLiteral("is_room_full")).toBool(false);
    return true;
}

}  // namespace vesta::transfer
