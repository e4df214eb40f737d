#include "core/api/secrets/UserLookup.h"

#include <QByteArray>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <algorithm>
#include <utility>

#include "core/api/secrets/ServiceEndpoints.h"
#include "core/runtime/Logger.h"
#include "core/runtime/NetworkManager.h"
#include "core/runtime/ReplyReader_p.h"
#include "core/runtime/ReplySizeGuard_p.h"

namespace vesta {
namespace {

constexpr qint64 kMaxResponseBytes = 10485760;
const QString kEndpoint = QStringLiteral("/api/get-user");

std::optional<QString> NonBlankString(const QJsonObject& object, QLatin1String key) {
    const QJsonValue value = object.value(key);
    if (!value.isString()) {
        return std::nullopt;
    }
    const QString text = value.toString().trimmed();
    if (text.isEmpty()) {
        return std::nullopt;
    }
    return text;
}

void LogNetworkError(const QString& user_id, const QString& error) {
    LogWarning(QStringLiteral("get-user network error"),
               {{QStringLiteral("user_id"), user_id}, {QStringLiteral("error"), error}});
}

}  // namespace

QString ResolveSsoServiceUrl() {
    const QString from_env = QString::fromUtf8(qgetenv("QX_TEST_SSO_SERVICE_URL")).trimmed();
    return from_env.isEmpty() ? ConfiguredSsoServiceUrl() : from_env;
}

QNetworkRequest MakeGetUserRequest(const QString& service_url, const QString& user_id,
                                   const QString& access_token) {
    QUrl url(service_url.trimmed(), QUrl::TolerantMode);
    url.setPath(kEndpoint, QUrl::DecodedMode);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("userId"), user_id);
    url.setQuery(query);

    QNetworkRequest request(url);
    request.setRawHeader(QByteArrayLiteral("accept"), QByteArrayLiteral("application/json"));
    request.setRawHeader(QByteArrayLiteral("token"), access_token.trimmed().toUtf8());
    // The client would otherwise follow redirects to any host and resend the "token" header
    // there; a redirect to another origin ends the look-up as a network failure.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::SameOriginRedirectPolicy);
    return request;
}

std::optional<UserLookupInfo> ParseUserLookupInfo(const QJsonObject& root) {
    const QJsonValue status = root.value(QLatin1String("status"));
    if (!status.isString() || status.toString().trimmed() != QLatin1String("ok")) {
        return std::nullopt;
    }
    const QJsonValue data = root.value(QLatin1String("data"));
    if (!data.isObject()) {
        return std::nullopt;
    }
    const QJsonObject user = data.toObject();
    const auto id = NonBlankString(user, QLatin1String("id"));
    const auto name = NonBlankString(user, QLatin1String("name"));
    const auto display_name = NonBlankString(user, QLatin1String("displayName"));
    if (!id || !name || !display_name) {
        return std::nullopt;
    }
    return UserLookupInfo{*id, *name, *display_name};
}

std::optional<UserLookupInfo> LookupUserSync(const QString& user_id, const QString& access_token,
                                             int timeout_ms) {
    const QString service_url = ResolveSsoServiceUrl();
    LogInfo(QStringLiteral("get-user request"), {{QStringLiteral("endpoint"), kEndpoint},
                                                 {QStringLiteral("server_url"), service_url},
                                                 {QStringLiteral("method"), QStringLiteral("GET")},
                                                 {QStringLiteral("user_id"), user_id}});

    const QNetworkRequest request = MakeGetUserRequest(service_url, user_id, access_token);

    // Every reply of the look-up (a followed redirect's too) is the holder's: a request still
    // running after a timeout is not aborted, it ends when the holder deletes its reply.
    QObject holder;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QNetworkReply* reply = nullptr;  // the reply that ended the look-up, once it has
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    detail::SendGuarded(net::NetworkManager::Instance().Network(),
                        {request, QByteArray(), kMaxResponseBytes, &holder}, &loop,
                        [&reply, &loop](QNetworkReply* last) {
                            reply = last;
                            loop.quit();
                        });
    // A negative interval would never fire and leave the caller blocked for good.
    timer.start(std::max(timeout_ms, 0));
    if (reply == nullptr) {
        loop.exec(QEventLoop::AllEvents);
    }

    std::optional<UserLookupInfo> result;
    bool answered = false;  // finished without a network error
    if (reply == nullptr) {
        LogWarning(
            QStringLiteral("get-user timeout"),
            {{QStringLiteral("user_id"), user_id}, {QStringLiteral("timeout_ms"), timeout_ms}});
    } else {
        // Every status is read on: an HTTP failure shows as the reply's network error.
        const detail::ReplyReading reading =
            detail::ReadReply(reply, {kMaxResponseBytes, nullptr, false});
        switch (reading.outcome) {
            case detail::ReplyReading::kTooLarge:
                // Given up while it arrived; the abort shows as a cancelled reply, but the
                // outcome is that of a body too long to read, unless the status failed already.
                if (reading.status >= 400) {
                    LogNetworkError(user_id, reply->errorString());
                } else {
                    answered = true;
                }
                break;
            case detail::ReplyReading::kNetworkError:
                LogNetworkError(user_id, reading.network_error);
                break;
            case detail::ReplyReading::kObject:
                result = ParseUserLookupInfo(reading.object);
                answered = true;
                break;
            case detail::ReplyReading::kHttpStatus:
            case detail::ReplyReading::kInvalidJson:
                answered = true;
                break;
        }
    }

    if (result) {
        LogInfo(QStringLiteral("get-user response"),
                {{QStringLiteral("user_id"), user_id},
                 {QStringLiteral("auth_user_id"), result->id},
                 {QStringLiteral("auth_user_name"), result->name},
                 {QStringLiteral("account"), result->display_name}});
    } else if (answered) {
        LogWarning(QStringLiteral("get-user invalid response"),
                   {{QStringLiteral("user_id"), user_id}});
    }
    return result;
}

namespace {

// The outcome of a finished asynchronous look-up reply.
UserLookupOutcome ReadLookupReply(QNetworkReply* reply, const QString& user_id) {
    const detail::ReplyReading reading = detail::ReadReply(
        reply, {kMaxResponseBytes, [](int status) { return status == 200; }, false});
    UserLookupOutcome outcome;
    switch (reading.outcome) {
        case detail::ReplyReading::kTooLarge:
            outcome.failure = ErrorNotice(Notification::kNetworkResponseTooLarge);
            break;
        case detail::ReplyReading::kHttpStatus:
            outcome.failure = ErrorNotice(Notification::kHttpResponseError,
                                          {{QStringLiteral("status_code"), reading.status}});
            break;
        case detail::ReplyReading::kNetworkError:
            outcome.failure =
                ErrorNotice(Notification::kNetworkError,
                            {{QStringLiteral("error_string"), reading.network_error}});
            break;
        case detail::ReplyReading::kInvalidJson:
            outcome.failure = ErrorNotice(
                Notification::kInvalidJson,
                {{QStringLiteral("error"), reading.parse_error.errorString()},
                 {QStringLiteral("offset"), static_cast<int>(reading.parse_error.offset)}});
            break;
        case detail::ReplyReading::kObject: {
            auto user = ParseUserLookupInfo(reading.object);
            // An answer about another user is no answer about the one asked for.
            if (user && user->id == user_id) {
                outcome.user = std::move(user);
            }
            break;
        }
    }
    return outcome;
}

}  // namespace

void LookupUser(const QString& user_id, const QString& access_token,
                std::chrono::milliseconds transfer_timeout, QObject* context,
                std::function<void(const UserLookupOutcome&)> done) {
    const QString service_url = ResolveSsoServiceUrl();
    QNetworkRequest request = MakeGetUserRequest(service_url, user_id, access_token);
    // A single-sign-on service that never answers would otherwise keep the caller waiting.
    request.setTransferTimeout(static_cast<int>(transfer_timeout.count()));
    LogInfo(QStringLiteral("http request"), {{QStringLiteral("endpoint"), kEndpoint},
                                             {QStringLiteral("server_url"), service_url},
                                             {QStringLiteral("method"), QStringLiteral("GET")},
                                             {QStringLiteral("user_id"), user_id}});
    // Every reply is owned by the context: a context destroyed before the answer takes the
    // reply with it, and `done` never runs.
    detail::SendGuarded(net::NetworkManager::Instance().Network(),
                        {request, QByteArray(), kMaxResponseBytes, context}, context,
                        [user_id, done = std::move(done)](QNetworkReply* reply) {
                            reply->deleteLater();
                            done(ReadLookupReply(reply, user_id));
                        });
}

}  // namespace vesta
