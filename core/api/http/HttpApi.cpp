/*
 * Posts one JSON object to the application server and reports the outcome through signals.
 * MakeApiCall checks the URL, builds the request and gives it to SendGuarded, whose callback
 * brings the finished reply to HandleReply; EmitReplyOutcome then sorts it, first by transport
 * result and then by the "resultCode" in the body. Finished comes last on every path, after the
 * data or the notice, so listeners can take it as the end of the call. The idle limit is shared by
 * the whole process and read when each request is built.
 */
#include "core/api/http/HttpApi.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <atomic>
#include <initializer_list>
#include <optional>

#include "common/JsonFields.h"
#include "core/runtime/Logger.h"
#include "core/runtime/NetworkManager.h"
#include "core/runtime/ReplyReader_p.h"
#include "core/runtime/ReplySizeGuard_p.h"
#include "core/runtime/UserConfigInterface.h"

namespace vesta {
namespace {

// Atomic because the setter and the calls that read it may run on different threads.
std::atomic<std::int64_t> g_transfer_timeout_ms{HttpApi::kDefaultTransferTimeout.count()};

// The first failing check of the server URL, or nothing when the URL is usable.
std::optional<Notification> CheckServerUrl(const QString& server_url) {
    const QString trimmed = server_url.trimmed();
    if (trimmed.isEmpty()) {
        return Notification(Notification::kNetworkServerUrlEmpty, Notification::kError);
    }
    // Text without a scheme still parses: "example.com" is a valid URL made of a path only, which
    // is why scheme and host are checked separately below.
    const QUrl url(trimmed, QUrl::TolerantMode);
    if (!url.isValid()) {
        const QString reason = url.errorString().trimmed();
        if (reason.isEmpty()) {
            return Notification(Notification::kNetworkInvalidServerUrl, Notification::kError);
        }
        return Notification(Notification::kNetworkInvalidServerUrlWithReason, Notification::kError,
                            {{QStringLiteral("reason"), reason}});
    }
    const QString scheme = url.scheme().toLower();
    if (scheme.isEmpty()) {
        return Notification(Notification::kNetworkServerUrlMissingScheme, Notification::kError);
    }
    // "example.com:8080" also ends here, because everything before the colon is parsed as the
    // scheme; the notice then names "example.com" as the unsupported scheme.
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        return Notification(Notification::kNetworkServerUrlUnsupportedScheme, Notification::kError,
                            {{QStringLiteral("scheme"), scheme}});
    }
    // Catches texts such as "http:/api", which have a scheme and a path but no host to connect to.
    if (url.host(QUrl::FullyEncoded).isEmpty()) {
        return Notification(Notification::kNetworkServerUrlMissingHost, Notification::kError);
    }
    return std::nullopt;
}

// The routine lines of a call: DEBUG for routine calls, else INFO.
void LogCall(bool routine, const QString& message, std::initializer_list<LogField> fields) {
    if (routine) {
        LogDebug(message, fields);
    } else {
        LogInfo(message, fields);
    }
}

}  // namespace

HttpApi::HttpApi(const QString& server_url, const QString& endpoint, UserConfigInterface* config,
                 QObject* parent)
    : ActiveNotify(parent), server_url_(server_url), endpoint_(endpoint), config_(config) {}

HttpApi::~HttpApi() = default;

void HttpApi::SetTransferTimeout(std::chrono::milliseconds timeout) {
    // Zero would switch Qt's transfer timeout off, so 0 and negative values fall back to 60000 ms.
    g_transfer_timeout_ms.store(timeout.count() >= 1 ? timeout.count()
                                                     : kDefaultTransferTimeout.count());
}

std::chrono::milliseconds HttpApi::TransferTimeout() {
    return std::chrono::milliseconds(g_transfer_timeout_ms.load());
}

void HttpApi::MakeApiCall(const QJsonObject& payload) {
    // On this path the notice and Finished are emitted before MakeApiCall returns, so handlers
    // have to be connected before the call.
    if (const auto rejected = CheckServerUrl(server_url_)) {
        Emit(*rejected);
        emit Finished();
        return;
    }

    QUrl url(server_url_.trimmed(), QUrl::TolerantMode);
    url.setPath(endpoint_, QUrl::DecodedMode);
    url.setQuery(QString());

    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QByteArrayLiteral("application/json; charset=utf-8"));
    // Read at each call, so a token that changed after construction is picked up; without a
    // configuration it is empty.
    const QString token = config_ != nullptr ? config_->GetUserAccessToken() : QString();
    request.setRawHeader(QByteArrayLiteral("token"), token.trimmed().toUtf8());
    // The client would otherwise follow redirects to any host and resend the "token" header
    // there; a redirect to another origin ends the call with the redirect's HTTP status.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::SameOriginRedirectPolicy);
    // Without a limit a server that never answers keeps the call (and a sync updater's busy
    // flag) open for ever; the limit counts idle time, so slow but moving replies still finish.
    request.setTransferTimeout(static_cast<int>(TransferTimeout().count()));

    const QByteArray body = QJsonDocument(payload).toJson(QJsonDocument::Compact);

    // Names only the endpoint and the server URL; the token and the body stay out of the log.
    LogCall(routine_, QStringLiteral("http request"),
            {{QStringLiteral("endpoint"), endpoint_}, {QStringLiteral("server_url"), server_url_}});

    // The guard follows the redirects the policy above allows, and caps each reply from its start.
    detail::SendGuarded(net::NetworkManager::Instance().Network(),
                        {request, body, kMaxResponseBytes, nullptr}, this,
                        [this](QNetworkReply* reply) { HandleReply(reply); });
}

void HttpApi::HandleReply(QNetworkReply* reply) {
    EmitReplyOutcome(reply);
    emit Finished();
    // Deferred, so the reply outlives the Finished handlers and whatever is still running in the
    // code that called in.
    reply->deleteLater();
}

void HttpApi::EmitReplyOutcome(QNetworkReply* reply) {
    // Only HTTP status 200 is accepted; another success status such as 204 is reported as
    // kHttpStatus.
    const detail::ReplyReading reading = detail::ReadReply(
        reply, {kMaxResponseBytes, [](int status) { return status == 200; }, false});
    switch (reading.outcome) {
        case detail::ReplyReading::kTooLarge:
            EmitError(Notification::kNetworkResponseTooLarge);
            return;
        case detail::ReplyReading::kHttpStatus:
            EmitError(Notification::kHttpResponseError,
                      {{QStringLiteral("status_code"), reading.status}});
            return;
        case detail::ReplyReading::kNetworkError:
            EmitError(Notification::kNetworkError,
                      {{QStringLiteral("error_string"), reading.network_error}});
            return;
        case detail::ReplyReading::kInvalidJson:
            EmitError(Notification::kInvalidJson,
                      {{QStringLiteral("error"), reading.parse_error.errorString()},
                       {QStringLiteral("offset"), static_cast<int>(reading.parse_error.offset)}});
            return;
        case detail::ReplyReading::kObject:
            break;
    }
    const QJsonObject& root = reading.object;
    // HTTP 200 says only that the transport worked; the server's own verdict is in the body. A
    // reply {"resultCode": 500, "resultDesc": "busy"} passes the switch above and ends as
    // kFailedResultCode with code 500 and reason "busy".
    const std::optional<int> result_code = ParseIntValue(root.value(QLatin1String("resultCode")));
    if (!result_code) {
        EmitError(Notification::kMissingResultCode, {{QStringLiteral("api"), endpoint_}});
        return;
    }
    if (*result_code == 200) {
        LogCall(routine_, QStringLiteral("http response success"),
                {{QStringLiteral("endpoint"), endpoint_}});
        // Directly connected handlers run inside this emit, and HandleReply still emits Finished
        // on this object afterwards, so a handler must not delete it outright; deleteLater is
        // fine.
        emit ReceiveValidData(root);
        return;
    }
    const std::optional<QString> reason = ParseStringValue(root.value(QLatin1String("resultDesc")));
    // An empty description counts as none, so the notice with a reason never shows a blank one.
    if (!reason || reason->isEmpty()) {
        EmitError(
            Notification::kFailedResultCodeUnknownReason,
            {{QStringLiteral("api"), endpoint_}, {QStringLiteral("result_code"), *result_code}});
        return;
    }
    EmitError(Notification::kFailedResultCode, {{QStringLiteral("api"), endpoint_},
                                                {QStringLiteral("result_code"), *result_code},
                                                {QStringLiteral("reason"), *reason}});
}

}  // namespace vesta
