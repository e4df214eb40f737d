/*
 * Posts one request for the billing overview and turns its reply into a success or failure signal.
 * getArrearsOverview builds the request and ties the reply's end to onReply, which checks in order
 * the transport, the body's length, the JSON shape and the result code inside it. The first check
 * that fails emits its error and returns, so each later step relies on the earlier ones. Nothing
 * is stored per call, so overlapping requests may finish in any order.
 */
#include "app/billing/ArrearsManager.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include "app/config/ServerProfile.h"
#include "common/HttpBody.h"

ArrearsManager::ArrearsManager(QObject* parent)
    : QObject(parent), networkManager(new QNetworkAccessManager(this)) {}

void ArrearsManager::getArrearsOverview(const QString& token) {
    if (token.isEmpty()) {
        emit arrearsOverviewFetchFailed(QStringLiteral("Token is required"));
        return;
    }

    const QString base = QString::fromLatin1(currentServerProfile().apiBaseUrl);
    QNetworkRequest request(QUrl(base + QLatin1String(kOverviewPath)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader("Accept", "application/json");
    request.setRawHeader("token", token.toUtf8());
    request.setTransferTimeout(kTimeoutMs);

    QNetworkReply* reply = networkManager->post(request, QByteArray());
    // With this as context, the connection ends with the manager, so the lambda never runs on a
    // destroyed object.
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onReply(reply); });
}

void ArrearsManager::onReply(QNetworkReply* reply) {
    // Scheduled first so that every return below frees the reply; deletion waits for the event
    // loop, so reading it here still works.
    reply->deleteLater();

    if (reply->error() != QNetworkReply::NoError) {
        const QString error = reply->errorString();
        qWarning().noquote() << QStringLiteral("[Arrears] request failed: %1").arg(error);
        emit arrearsOverviewFetchFailed(error);
        return;
    }

    // A reply that was aborted is closed and has no body to read.
    const QByteArray body = reply->isOpen() ? reply->readAll() : QByteArray();
    // A body short of its declared length is a network failure, which Qt's client does not
    // always report.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (const QString cut = vesta::BodyCutShortError(*reply, status, body.size()); !cut.isEmpty()) {
        qWarning().noquote() << QStringLiteral("[Arrears] request failed: %1").arg(cut);
        emit arrearsOverviewFetchFailed(cut);
        return;
    }
    // Malformed or empty input gives a null document, so the one test below refuses it as well as
    // an array.
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject()) {
        qWarning().noquote() << QStringLiteral("[Arrears] reply is not a JSON object");
        emit arrearsOverviewFetchFailed(tr("Failed to parse arrears status"));
        return;
    }

    const QJsonObject root = document.object();
    const QJsonValue code = root.value(QLatin1String("resultCode"));
    // The code must be a JSON number: 200 passes, the string "200" does not.
    if (code.isDouble() && code.toDouble() == 200) {
        emit arrearsOverviewFetched(root.value(QLatin1String("data")).toObject().toVariantMap());
        return;
    }

    // "resultDesc" wins even when empty; the server's text is shown as it is.
    const QJsonValue desc = root.value(QLatin1String("resultDesc"));
    // Used only when resultDesc is not a string:
    // {"resultCode":401,"resultDesc":null,"msg":"expired"} reports "expired".
    const QJsonValue msg = root.value(QLatin1String("msg"));
    QString error;
    if (desc.isString()) {
        error = desc.toString();
    } else if (msg.isString()) {
        error = msg.toString();
    } else {
        error = tr("Failed to get arrears status");
    }
    // Both values go in with one arg call, so a "%1" inside the server's text stays as it is.
    qWarning().noquote() << QStringLiteral("[Arrears] resultCode %1: %2")
                                .arg(code.isDouble() ? QString::number(code.toDouble())
                                                     : QStringLiteral("missing"),
                                     error);
    emit arrearsOverviewFetchFailed(error);
}
