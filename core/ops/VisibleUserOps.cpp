// The visible-user operations of OpTask: adding a user, looked up on the single-sign-on service
// first, and removing one. Both send the domain's complete new list to the service and change the
// local "visible_user" rows only after the service accepted it.
//
// The lookup runs on the engine thread's network access manager with the core requests' idle
// limit and reply size limit; its failures are logged. The access token is never logged.

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <functional>
#include <utility>
#include <vector>

#include "common/Helpers.h"
#include "core/api/secrets/UserLookup.h"
#include "core/db/DomainRecordFunctions.h"
#include "core/db/DomainRecords.h"
#include "core/ops/OpTask.h"
#include "core/runtime/NetworkManager.h"
#include "core/runtime/ReplySizeGuard_p.h"

namespace vesta {

namespace {

constexpr char kAddUser[] = "AddUserToDomain";
constexpr char kRemoveUser[] = "RemoveUserFromDomain";
constexpr char kUpdateEndpoint[] = "/api/domain/update";
constexpr char kLookupEndpoint[] = "/api/get-user";

// Runs its callback once, when it goes out of scope, whichever way the scope is left.
class Deleter {
public:
    explicit Deleter(std::function<void()> callback) : callback_(std::move(callback)) {}
    ~Deleter() {
        if (callback_) {
            callback_();
        }
    }
    Deleter(const Deleter&) = delete;
    Deleter& operator=(const Deleter&) = delete;

private:
    std::function<void()> callback_;
};

QString Text(const std::string& text) {
    return QString::fromStdString(text).trimmed();
}

// The "visibleNames" entry of a stored row: its name, or its account when the name is empty.
QJsonObject Entry(const db::VisibleUser& row) {
    const QString name = Text(row.auth_user_name);
    return {{QStringLiteral("authUserId"), Text(row.auth_user_id)},
            {QStringLiteral("authUserName"), name.isEmpty() ? Text(row.account) : name}};
}

LogFields UserFields(const QString& domain_code, const QString& user_id) {
    return {{QStringLiteral("domain_code"), domain_code}, {QStringLiteral("user_id"), user_id}};
}

// The outcome of a finished lookup reply: the user, or the notice it failed with.
std::optional<UserLookupInfo> ReadLookupReply(QNetworkReply* reply, const QString& user_id,
                                              Notification* notice) {
    if (detail::ReplyTooLarge(reply, HttpApi::kMaxResponseBytes)) {
        *notice = ErrorNotice(Notification::kNetworkResponseTooLarge);
        return std::nullopt;
    }
    // An aborted reply is closed already; reading it would only print a warning.
    const QByteArray body = reply->isOpen() ? reply->readAll() : QByteArray();
    if (body.size() > HttpApi::kMaxResponseBytes) {
        *notice = ErrorNotice(Notification::kNetworkResponseTooLarge);
        return std::nullopt;
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status >= 1 && status != 200) {
        *notice = ErrorNotice(Notification::kHttpResponseError,
                              {{QStringLiteral("status_code"), status}});
        return std::nullopt;
    }
    if (reply->error() != QNetworkReply::NoError) {
        *notice = ErrorNotice(Notification::kNetworkError,
                              {{QStringLiteral("error_string"), reply->errorString()}});
        return std::nullopt;
    }
    QJsonParseError parse_error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &parse_error);
    if (parse_error.error != QJsonParseError::NoError || !document.isObject()) {
        *notice = ErrorNotice(Notification::kInvalidJson,
                              {{QStringLiteral("error"), parse_error.errorString()},
                               {QStringLiteral("offset"), static_cast<int>(parse_error.offset)}});
        return std::nullopt;
    }
    auto user = ParseUserLookupInfo(document.object());
    // An answer about another user would add that user under the requested user's check.
    if (!user || user->id != user_id) {
        *notice = ErrorNotice(Notification::kAddUserToDomainInvalidUserInfo);
        return std::nullopt;
    }
    return user;
}

}  // namespace

void OpTask::AddUserToDomain(const QString& domain_code_in, const QString& user_id_in,
                             uint32_t operation_id) {
    const QString domain_code = domain_code_in.trimmed();
    const QString user_id = user_id_in.trimmed();
    LogOperationSubmitted(kAddUser, operation_id, UserFields(domain_code, user_id));
    const auto fail = [this, operation_id, domain_code](const QString& id,
                                                        const Notification& notice) {
        emit AddUserToDomainFailed(operation_id, domain_code, id, notice);
    };
    if (domain_code.isEmpty()) {
        fail(user_id, ErrorNotice(Notification::kAddUserToDomainEmptyDomainCode));
        return;
    }
    if (user_id.isEmpty()) {
        fail(user_id, ErrorNotice(Notification::kAddUserToDomainEmptyUserId));
        return;
    }
    Notification notice;
    db::Database* database = SessionDatabase();
    if (!db::ReadDomainByCode(database, domain_code, &notice)) {
        fail(user_id, notice);
        return;
    }
    const auto rows = db::ReadVisibleUsersByDomain(database, domain_code, &notice);
    if (!rows) {
        fail(user_id, notice);
        return;
    }
    QJsonArray entries;
    for (const db::VisibleUser& row : *rows) {
        if (Text(row.auth_user_id) == user_id) {
            emit AddUserToDomainSuccess(operation_id, domain_code, user_id);
            return;
        }
        entries.append(Entry(row));
    }

    const QString token = user_config_ ? user_config_->GetUserAccessToken() : context_.access_token;
    const QString service_url = ResolveSsoServiceUrl();
    QNetworkRequest request = MakeGetUserRequest(service_url, user_id, token);
    // A single-sign-on service that never answers would otherwise keep the addition open.
    request.setTransferTimeout(static_cast<int>(HttpApi::TransferTimeout().count()));
    LogInfo(QStringLiteral("http request"),
            {{QStringLiteral("endpoint"), QString::fromLatin1(kLookupEndpoint)},
             {QStringLiteral("server_url"), service_url},
             {QStringLiteral("method"), QStringLiteral("GET")},
             {QStringLiteral("user_id"), user_id}});
    QNetworkReply* reply = net::NetworkManager::Instance().Network()->get(request);
    // Owned by OpTask from here: a session ended before the answer takes the reply with it, and
    // the operation then ends without a signal.
    reply->setParent(this);
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, domain_code, user_id, entries, operation_id, fail] {
                const Deleter release([reply] { reply->deleteLater(); });
                Notification failure;
                const auto user = ReadLookupReply(reply, user_id, &failure);
                if (!user) {
                    LogOperationFailure(kAddUser, operation_id, failure,
                                        UserFields(domain_code, user_id));
                    fail(user_id, failure);
                    return;
                }
                QJsonArray names = entries;
                names.append(QJsonObject{{QStringLiteral("authUserId"), user->id},
                                         {QStringLiteral("authUserName"), user->name}});
                const QJsonObject body{{QStringLiteral("domainCode"), domain_code},
                                       {QStringLiteral("visibleNames"), names}};
                PostOperation(
                    {kAddUser, operation_id, QString::fromLatin1(kUpdateEndpoint),
                     UserFields(domain_code, user->id)},
                    body,
                    [this, operation_id, domain_code, user = *user, fail](const QJsonObject&) {
                        db::VisibleUser row;
                        row.domain_code = Utf8(domain_code);
                        row.account = Utf8(user.display_name);
                        row.auth_user_id = Utf8(user.id);
                        row.auth_user_name = Utf8(user.name);
                        Notification local;
                        if (!db::SaveVisibleUsers(SessionDatabase(), {row}, &local)) {
                            fail(user.id, local);
                            return;
                        }
                        emit AddUserToDomainSuccess(operation_id, domain_code, user.id);
                    },
                    [fail, id = user->id](const Notification& failed) { fail(id, failed); });
            });
    // After the finished connection: the guard's abort finishes the reply at once.
    detail::GuardReplySize(reply, this, HttpApi::kMaxResponseBytes);
}

void OpTask::RemoveUserFromDomain(const QString& domain_code_in, const QString& user_id_in,
                                  uint32_t operation_id) {
    const QString domain_code = domain_code_in.trimmed();
    const QString user_id = user_id_in.trimmed();
    LogOperationSubmitted(kRemoveUser, operation_id, UserFields(domain_code, user_id));
    const auto fail = [this, operation_id, domain_code, user_id](const Notification& notice) {
        emit RemoveUserFromDomainFailed(operation_id, domain_code, user_id, notice);
    };
    if (domain_code.isEmpty()) {
        fail(ErrorNotice(Notification::kRemoveUserFromDomainEmptyDomainCode));
        return;
    }
    if (user_id.isEmpty()) {
        fail(ErrorNotice(Notification::kRemoveUserFromDomainEmptyUserId));
        return;
    }
    Notification notice;
    db::Database* database = SessionDatabase();
    if (!db::ReadDomainByCode(database, domain_code, &notice)) {
        fail(notice);
        return;
    }
    const auto rows = db::ReadVisibleUsersByDomain(database, domain_code, &notice);
    if (!rows) {
        fail(notice);
        return;
    }
    QJsonArray entries;
    std::vector<std::uint64_t> removed_ids;
    for (const db::VisibleUser& row : *rows) {
        if (Text(row.auth_user_id) == user_id) {
            removed_ids.push_back(row.id);
        } else {
            entries.append(Entry(row));
        }
    }
    if (removed_ids.empty()) {
        emit RemoveUserFromDomainSuccess(operation_id, domain_code, user_id);
        return;
    }

    const QJsonObject body{{QStringLiteral("domainCode"), domain_code},
                           {QStringLiteral("visibleNames"), entries}};
    PostOperation(
        {kRemoveUser, operation_id, QString::fromLatin1(kUpdateEndpoint),
         UserFields(domain_code, user_id)},
        body,
        [this, operation_id, domain_code, user_id, removed_ids, fail](const QJsonObject&) {
            db::Database* db = SessionDatabase();
            if (db == nullptr) {
                fail(ErrorNotice(Notification::kDbNotInitialized));
                return;
            }
            // The rows of the user by exact id, and those matched after trimming when the list
            // was read, so a stored id with blanks around it goes as well.
            const bool deleted = db->RunTransaction([&] {
                if (!db->DeleteObjects(
                        db::kVisibleUserTable,
                        db::Condition::Equal(db::column::kDomainCode, Utf8(domain_code)) &&
                            db::Condition::Equal(db::column::kAuthUserId, Utf8(user_id)))) {
                    return false;
                }
                for (const std::uint64_t id : removed_ids) {
                    if (!db->DeleteObjects(db::kVisibleUserTable,
                                           db::Condition::Equal(db::column::kId, id))) {
                        return false;
                    }
                }
                return true;
            });
            if (!deleted) {
                fail(ErrorNotice(Notification::kDeleteVisibleUserFailed));
                return;
            }
            emit RemoveUserFromDomainSuccess(operation_id, domain_code, user_id);
        },
        fail);
}

}  // namespace vesta
