#pragma once

#include <QJsonObject>
#include <QString>
#include <chrono>
#include <cstdint>

#include "core/runtime/ActiveNotify.h"
#include "vesta_core_export.h"

class QNetworkReply;
class UserConfigInterface;

namespace vesta {

// One call to the application server: POSTs one JSON object to <server scheme, host, port> +
// endpoint with the user's "token" header and turns the reply into ReceiveValidData(root) or
// exactly one error notice (kHttpResponseError to kFailedResultCodeUnknownReason), followed in
// every case by exactly one Finished.
// Ownership: never deletes itself; owners connect Finished to deleteLater. The configuration is
// borrowed and must outlive the object. Destroying the object while a reply is in flight drops
// the reply's connections: no handler runs and no Finished follows.
// Threading: create, call and destroy on one thread (the engine thread); requests use that
// thread's own network access manager and every signal arrives on it.
// Transport rules: redirects are followed only within the same origin (scheme, host, port), so the
// token never reaches another host; a request with no progress for TransferTimeout() ends as a
// kNetworkError; replies over 10 MiB are aborted as soon as that shows (kNetworkResponseTooLarge),
// a redirect's as the first; a reply whose body stops short of its declared length is a
// kNetworkError.
class VESTA_CORE_EXPORT HttpApi : public ActiveNotify {
    Q_OBJECT
public:
    // Largest reply body accepted, in bytes (10 MiB).
    static constexpr std::int64_t kMaxResponseBytes = 10485760;
    // Default of TransferTimeout().
    static constexpr std::chrono::milliseconds kDefaultTransferTimeout{60000};

    HttpApi(const QString& server_url, const QString& endpoint, UserConfigInterface* config,
            QObject* parent = nullptr);
    ~HttpApi() override;

    // Checks the server URL (kNetworkServerUrlEmpty to kNetworkServerUrlMissingHost, then Finished,
    // nothing sent) and sends the request.
    // Call once per object: each call ends in its own Finished.
    virtual void MakeApiCall(const QJsonObject& payload);

    // Process-wide idle limit of every request sent after the change (set before the requests
    // it should apply to; tests shorten it). Values below 1 ms restore the default.
    static void SetTransferTimeout(std::chrono::milliseconds timeout);
    static std::chrono::milliseconds TransferTimeout();

signals:
    // The whole reply object of a call whose "resultCode" is 200; owners read its "data".
    void ReceiveValidData(const QJsonObject& root);
    // Exactly once per MakeApiCall, after ReceiveValidData or after the error notice.
    void Finished();

protected:
    // Classifies a finished reply, emits Finished, then schedules the reply's deletion.
    virtual void HandleReply(QNetworkReply* reply);

    const QString& ServerUrl() const { return server_url_; }
    const QString& Endpoint() const { return endpoint_; }
    UserConfigInterface* Config() const { return config_; }

    // Routine calls (the sync passes, several a minute) write their "http request" and
    // "http response success" lines at DEBUG instead of INFO; failures are logged as ever.
    void SetRoutineCalls(bool routine) { routine_ = routine; }

private:
    void EmitReplyOutcome(QNetworkReply* reply);

    QString server_url_;
    QString endpoint_;
    UserConfigInterface* config_ = nullptr;
    bool routine_ = false;
};

}  // namespace vesta
