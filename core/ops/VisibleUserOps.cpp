// The visible-user operations of OpTask: adding a user, looked up on the single-sign-on service
// first, and removing one. Both send the domain's complete new list to the service and change the
// local "visible_user" rows only after the service accepted it.
//
// The look-up (LookupUser) runs on the engine thread with the core requests' idle limit; its
// failures are logged here. The access token is never logged.

#include <QJsonArray>
#include <QJsonDocument>
#include <utility>
#include <vector>

#include "common/Helpers.h"
#include "core/api/secrets/UserLookup.h"
#include "core/db/DomainRecordFunctions.h"
#include "core/db/DomainRecords.h"
#include "core/ops/OpTask.h"

namespace vesta {

namespace {

constexpr char kAddUser[] = "AddUserToDomain";
constexpr char kRemoveUser[] = "RemoveUserFromDomain";
// Adding and removing share this endpoint; they differ only in the list of names they send.
constexpr char kUpdateEndpoint[] = "/api/domain/update";

// The "visibleNames" entry of a stored row: its name, or its account when the name is empty.
QJsonObject Entry(const db::VisibleUser& row) {
    // Trimming comes before the empty test, so a name made only of blanks also falls back to the
    // account.
    const QString name = FromUtf8(row.auth_user_name).trimmed();
    return {
        {QStringLiteral("authUserId"), FromUtf8(row.auth_user_id).trimmed()},
        {QStringLiteral("authUserName"), name.isEmpty() ? FromUtf8(row.account).trimmed() : name}};
}

LogFields UserFields(const QString& domain_code, const QString& user_id) {
    return {{QStringLiteral("domain_code"), domain_code}, {QStringLiteral("user_id"), user_id}};
}

}  // namespace

// Works in stages: check the input, read the domain and its rows, look the user up, post the list,
// then save the row. Each later stage starts in the callback of the one before, so a failure at
// any point ends the chain with a failure signal.
void OpTask::AddUserToDomain(const QString& domain_code_in, const QString& user_id_in,
                             uint32_t operation_id) {
    const QString domain_code = domain_code_in.trimmed();
    const QString user_id = user_id_in.trimmed();
    LogOperationSubmitted(kAddUser, operation_id, UserFields(domain_code, user_id));
    // The id is a parameter because it changes along the way: until the look-up succeeds it is the
    // caller's trimmed text, afterwards the id the service returned. Captures are by value since
    // the callbacks run this after the method has returned.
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
    // The domain row itself is not used; the read only proves that the domain exists locally, and
    // fills the notice if it does not.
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
        // A user already in the list counts as success, with no look-up and no request. Stored ids
        // are trimmed for the comparison because user_id was trimmed too.
        if (FromUtf8(row.auth_user_id).trimmed() == user_id) {
            emit AddUserToDomainSuccess(operation_id, domain_code, user_id);
            return;
        }
        entries.append(Entry(row));
    }

    // The token comes from the user configuration when there is one, otherwise from the task's
    // context.
    const QString token = user_config_ ? user_config_->GetUserAccessToken() : context_.access_token;
    // Owned by OpTask: a session ended before the answer drops the look-up, and the operation
    // then ends without a signal.
    LookupUser(
        user_id, token, HttpApi::TransferTimeout(), this,
        [this, domain_code, user_id, entries, operation_id, fail](const UserLookupOutcome& found) {
            // The outcome may lack both a user and a failure; the invalid-user-info notice then
            // stands in, so the caller still gets a reason.
            if (!found.user) {
                const Notification failure = found.failure.value_or(
                    ErrorNotice(Notification::kAddUserToDomainInvalidUserInfo));
                LogOperationFailure(kAddUser, operation_id, failure,
                                    UserFields(domain_code, user_id));
                fail(user_id, failure);
                return;
            }
            const UserLookupInfo& user = *found.user;
            // The captured entries are const inside this lambda, so the new user is appended to a
            // copy. With two stored rows the request carries three names.
            QJsonArray names = entries;
            names.append(QJsonObject{{QStringLiteral("authUserId"), user.id},
                                     {QStringLiteral("authUserName"), user.name}});
            const QJsonObject body{{QStringLiteral("domainCode"), domain_code},
                                   {QStringLiteral("visibleNames"), names}};
            // The user is captured by value for the success callback, because the reference points
            // into the look-up outcome, which need not outlive this callback.
            PostOperation(
                {kAddUser, operation_id, QString::fromLatin1(kUpdateEndpoint),
                 UserFields(domain_code, user.id)},
                body,
                [this, operation_id, domain_code, user, fail](const QJsonObject&) {
                    db::VisibleUser row;
                    row.domain_code = Utf8(domain_code);
                    row.account = Utf8(user.display_name);
                    row.auth_user_id = Utf8(user.id);
                    row.auth_user_name = Utf8(user.name);
                    Notification local;
                    // The session database is asked for again, since the pointer taken before the
                    // look-up may no longer be current. A failure here concerns only the local
                    // row; the service has already accepted the list.
                    if (!db::SaveVisibleUsers(SessionDatabase(), {row}, &local)) {
                        fail(user.id, local);
                        return;
                    }
                    emit AddUserToDomainSuccess(operation_id, domain_code, user.id);
                },
                [fail, id = user.id](const Notification& failed) { fail(id, failed); });
        });
}

// Needs no look-up, since the id is matched against the stored rows only. Those rows are split
// into the ones to keep, which form the request, and the ones to delete once the service has
// accepted it.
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
        // Several rows can match after trimming. With rows 4 "u1", 5 " u1 " and 6 "u2", removing
        // "u1" collects ids 4 and 5 and sends only "u2".
        if (FromUtf8(row.auth_user_id).trimmed() == user_id) {
            removed_ids.push_back(row.id);
        } else {
            entries.append(Entry(row));
        }
    }
    // No matching row means nothing to do, so removing the same user again succeeds without a
    // request.
    if (removed_ids.empty()) {
        emit RemoveUserFromDomainSuccess(operation_id, domain_code, user_id);
        return;
    }

    // The list is empty when the last user is removed; the request is still sent, with an empty
    // array.
    const QJsonObject body{{QStringLiteral("domainCode"), domain_code},
                           {QStringLiteral("visibleNames"), entries}};
    PostOperation(
        {kRemoveUser, operation_id, QString::fromLatin1(kUpdateEndpoint),
         UserFields(domain_code, user_id)},
        body,
        [this, operation_id, domain_code, user_id, removed_ids, fail](const QJsonObject&) {
            db::Database* db = SessionDatabase();
            // The session may have lost its database while the request was under way, and the
            // pointer is dereferenced just below.
            if (db == nullptr) {
                fail(ErrorNotice(Notification::kDbNotInitialized));
                return;
            }
            // The rows of the user by exact id, and those matched after trimming when the list
            // was read, so a stored id with blanks around it goes as well.
            const bool deleted = db->RunTransaction([&] {
                // Matching by domain and user id also catches a row stored after the list was
                // read, which the collected ids cannot know about.
                if (!db->DeleteObjects(
                        db::kVisibleUserTable,
                        db::Condition::Equal(db::column::kDomainCode, Utf8(domain_code)) &&
                            db::Condition::Equal(db::column::kAuthUserId, Utf8(user_id)))) {
                    return false;
                }
                for (const std::uint64_t id : removed_ids) {
                    // Rows with the exact id were already deleted above and are asked for again
                    // here, so this relies on a delete that matches no row counting as success.
                    if (!db->DeleteObjects(db::kVisibleUserTable,
                                           db::Condition::Equal(db::column::kId, id))) {
                        return false;
                    }
                }
                return true;
            });
            // Any failed delete ends up here and is reported as a failure, although the service
            // already holds the shorter list.
            if (!deleted) {
                fail(ErrorNotice(Notification::kDeleteVisibleUserFailed));
                return;
            }
            emit RemoveUserFromDomainSuccess(operation_id, domain_code, user_id);
        },
        fail);
}

}  // namespace vesta
