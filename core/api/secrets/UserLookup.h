#pragma once

#include <QJsonObject>
#include <QNetworkRequest>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>

#include "common/Notification.h"
#include "vesta_core_export.h"

namespace vesta {

// Who a user id belongs to, as the single-sign-on service's "/api/get-user" tells it.
// All three texts are trimmed and non-empty when produced here. An empty optional means the user
// is unknown, the service did not answer in time, or its answer was unusable (only the core log
// tells which); no notification is raised.
struct UserLookupInfo {
    QString id;
    QString name;
    QString display_name;
};

// QX_TEST_SSO_SERVICE_URL (UTF-8, trimmed) when not empty, else ConfiguredSsoServiceUrl().
VESTA_CORE_EXPORT QString ResolveSsoServiceUrl();

// GET <service host>/api/get-user?userId=<user id, untrimmed> with "accept: application/json" and
// the trimmed access token in the "token" header; any path of the service URL is replaced.
// Redirects are followed within the same origin (scheme, host, port) only.
VESTA_CORE_EXPORT QNetworkRequest MakeGetUserRequest(const QString& service_url,
                                                     const QString& user_id,
                                                     const QString& access_token);

// The user of a reply root whose trimmed "status" is "ok" and whose "data" object has string
// "id", "name" and "displayName" that are not blank.
VESTA_CORE_EXPORT std::optional<UserLookupInfo> ParseUserLookupInfo(const QJsonObject& root);

// The whole look-up, blocking the caller in a nested event loop (which runs the thread's other
// events) until the reply finishes or `timeout_ms` passes. Uses the calling thread's network
// access manager. Replies over 10 MiB are aborted while they arrive and give no result.
// A timeout of 0 or less ends the wait at the first pass of the loop.
// The access token is never logged.
VESTA_CORE_EXPORT std::optional<UserLookupInfo> LookupUserSync(const QString& user_id,
                                                               const QString& access_token,
                                                               int timeout_ms);

// The outcome of an asynchronous look-up: the user; or the failure of a reply that could not be
// read (kNetworkResponseTooLarge, kHttpResponseError {status_code} for a status other than 200,
// kNetworkError {error_string}, kInvalidJson {error, offset}); or neither, when the answer names
// no usable user or another user than the one asked for.
struct UserLookupOutcome {
    std::optional<UserLookupInfo> user;
    std::optional<Notification> failure;
};

// The whole look-up without waiting: logs "http request" (endpoint, server_url, method "GET",
// user_id; never the token), sends MakeGetUserRequest(ResolveSsoServiceUrl(), ...) through the
// calling thread's network access manager with `transfer_timeout` as its idle limit, and calls
// `done` once with the outcome on that thread. Replies over 10 MiB are aborted while they arrive.
// The reply is a child of `context`: destroying `context` before the answer drops the reply and
// `done` is never called.
void LookupUser(const QString& user_id, const QString& access_token,
                std::chrono::milliseconds transfer_timeout, QObject* context,
                std::function<void(const UserLookupOutcome&)> done);

}  // namespace vesta
