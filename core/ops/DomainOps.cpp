// The domain operations of OpTask: creation (key pair, wrapping of the private key by the secrets
// service, local rows first, then registration under the service's code) and the five state
// changes (close, archive, unarchive, description, deletion).
//
// Secrets: the private key's hexadecimal text goes only to the secrets service. The row and the
// request carry its transit ciphertext; no log record carries the key, the ciphertext or the
// access token.

#include <QJsonArray>
#include <QJsonValue>
#include <functional>
#include <vector>

#include "common/Helpers.h"
#include "core/api/secrets/OpenBaoClient.h"
#include "core/api/secrets/ServiceEndpoints.h"
#include "core/crypto/CryptoHelpers.h"
#include "core/db/DomainRecordFunctions.h"
#include "core/ops/DomainOps.h"
#include "core/ops/InputRules.h"
#include "core/ops/OpTask.h"

namespace vesta {

namespace {

// Names the creation in its submitted, failure and success records. These are written from several
// functions, so one constant keeps them under the same operation name.
constexpr char kCreateDomain[] = "CreateDomain";
constexpr char kCreateEndpoint[] = "/api/domain/create";
// Applied to the trimmed text, both when a domain is created and when UpdateDomainDesc changes the
// description.
constexpr std::uint64_t kDescriptionMaxLength = 500;
// The two values of a local row's status: creation writes 1, CloseDomain writes 0, and
// ChangeDomain lets a deletion request go out only for a row whose status is 0.
constexpr std::uint32_t kDomainActive = 1;
constexpr std::uint32_t kDomainClosed = 0;

QString DescriptionLabel() {
    return QStringLiteral("domain description");
}

}  // namespace

DomainInfo NormalizeDomainInfo(const DomainInfo& info) {
    DomainInfo out = info;
    // The list holds pointers into the copy, so the loop edits the fields in place while the
    // caller's record stays as it was. A text field left out of this list keeps its outer
    // whitespace.
    for (QString* text :
         {&out.domain_code, &out.name, &out.public_key, &out.private_key, &out.description,
          &out.creator, &out.creator_name, &out.creator_display_name}) {
        *text = text->trimmed();
    }
    for (VisibleUserInfo& user : out.visible_users) {
        user.account = user.account.trimmed();
        user.auth_user_id = user.auth_user_id.trimmed();
        user.auth_user_name = user.auth_user_name.trimmed();
        // Tested after both texts were trimmed, so a name of blanks counts as empty: account " bob
        // " with name "  " ends as "bob" for both. If the account is blank too, the name stays
        // empty and CreateDomain rejects that user.
        if (user.auth_user_name.isEmpty()) {
            user.auth_user_name = user.account;
        }
        user.display_name = user.display_name.trimmed();
    }
    return out;
}

// What the asynchronous steps of one creation carry from step to step; OpTask keeps nothing.
struct OpTask::DomainCreation {
    DomainInfo info;           // normalised, creator filled in
    QJsonArray visible_names;  // the request's "visibleNames"
    // The row and the request both take this value, not info.public_key, which is only what the
    // caller passed in. The generated private key has no member here, so the later steps see its
    // ciphertext alone.
    QString public_key;        // trimmed hexadecimal text of the generated key
    uint32_t operation_id = 0;

    // The caller's domain_code serves as the row's key until the service has assigned its own;
    // FinishDomainRegistration then replaces it.
    const QString& TemporaryCode() const { return info.domain_code; }
    LogFields TemporaryCodeField() const {
        return {{QStringLiteral("temporary_domain_code"), info.domain_code}};
    }
};

// Checks the input and makes the keys at once, then returns while the rest runs from signals: the
// encrypted key leads to StoreAndRegisterDomain, and the service's reply to
// FinishDomainRegistration or FailDomainRegistration. The caller learns the result from
// DomainCreated or DomainCreateFailed, matched by operation_id. The input checks can emit the
// failure before this function returns.
void OpTask::CreateDomain(const DomainInfo& input, uint32_t operation_id) {
    DomainCreation creation;
    creation.operation_id = operation_id;
    creation.info = NormalizeDomainInfo(input);
    DomainInfo& info = creation.info;
    if (info.creator.isEmpty()) {
        info.creator = context_.user_id.trimmed();
    }
    // Written ahead of the checks, so a rejected creation also has its submitted record; the
    // temporary code in it may still be empty.
    LogOperationSubmitted(kCreateDomain, operation_id, creation.TemporaryCodeField());

    // The input checks before the key pair; the first five failures are logged.
    Notification notice;
    // The checks form one chain, so the first failure decides the notice: an empty name together
    // with an unsupported pay type reports only the empty name. The two validators fill the notice
    // themselves, and the || stops before the second could overwrite it.
    bool valid = true;
    if (info.name.isEmpty()) {
        notice = ErrorNotice(Notification::kCreateDomainEmptyDomainName);
        valid = false;
    } else if (!ops::ValidateDomainName(info.name, &notice) ||
               !ops::ValidateMaxLength(info.description, kDescriptionMaxLength, DescriptionLabel(),
                                       &notice)) {
        valid = false;
    } else if (!IsSupportedPayType(info.pay_type)) {
        notice = ErrorNotice(Notification::kCreateDomainInvalidPayType);
        valid = false;
    } else if (info.domain_code.isEmpty()) {
        notice = ErrorNotice(Notification::kCreateDomainEmptyTemporaryCode);
        valid = false;
    }
    if (!valid) {
        LogOperationFailure(kCreateDomain, operation_id, notice, creation.TemporaryCodeField());
        emit DomainCreateFailed(operation_id, notice);
        return;
    }
    // Because an empty name has already been replaced by the account, the name test fails only
    // when both were blank. One bad user ends the whole creation, before any key is generated. The
    // request gets just the id and name of each user; the account goes to the local row.
    for (const VisibleUserInfo& user : info.visible_users) {
        if (user.auth_user_id.isEmpty() || user.auth_user_name.isEmpty()) {
            emit DomainCreateFailed(operation_id,
                                    ErrorNotice(Notification::kCreateDomainInvalidVisibleUser));
            return;
        }
        creation.visible_names.append(
            QJsonObject{{QStringLiteral("authUserId"), user.auth_user_id},
                        {QStringLiteral("authUserName"), user.auth_user_name}});
    }

    const crypto::KeyPair keys = crypto::GenerateKeyPair();
    creation.public_key = keys.public_key.trimmed();
    const QString private_key = keys.private_key.trimmed();
    // Both halves are checked before the secrets service is contacted, so a failed generation
    // leaves neither a row nor a request behind.
    if (creation.public_key.isEmpty() || private_key.isEmpty()) {
        emit DomainCreateFailed(operation_id,
                                ErrorNotice(Notification::kCreateDomainGenerateKeyPairFailed));
        return;
    }

    // The private key leaves this function only towards the secrets service; what comes back is
    // its transit ciphertext. The client's own failures are not logged here.
    const QString token = user_config_ ? user_config_->GetUserAccessToken() : context_.access_token;
    auto* client = new OpenBaoClient(ResolveOpenBaoServiceUrl(), this);
    // The creation is captured by value because the local variable is gone by the time the reply
    // arrives. Using this as the context object drops the connection if OpTask is destroyed first.
    connect(client, &OpenBaoClient::EncryptTextFinished, this,
            [this, creation](const QString& ciphertext) {
                StoreAndRegisterDomain(creation, ciphertext);
            });
    // Nothing has been stored at this point, so there is no row to mark as failed; the client's
    // notice is passed on unchanged.
    connect(client, &OpenBaoClient::Failed, this,
            [this, operation_id](const Notification& failure) {
                emit DomainCreateFailed(operation_id, failure);
            });
    connect(client, &OpenBaoClient::Finished, client, &QObject::deleteLater);
    // Called after all three connections are made, so that no signal can be emitted before its
    // handler is in place.
    client->EncryptText(ResolveOpenBaoJwt(token), private_key);
}

// Saves the row under the temporary code, marks it as registering and only then posts the request.
// A registration that fails therefore leaves a row that can be marked kSyncFailed and that
// DeleteDomain can later remove without asking the service.
void OpTask::StoreAndRegisterDomain(const DomainCreation& creation, const QString& ciphertext) {
    const DomainInfo& info = creation.info;
    const QString wrapped_key = ciphertext.trimmed();
    const uint32_t operation_id = creation.operation_id;

    QJsonObject body{{QStringLiteral("domainName"), info.name},
                     {QStringLiteral("domainPubKey"), creation.public_key},
                     {QStringLiteral("domainPriKey"), wrapped_key},
                     {QStringLiteral("remarks"), info.description},
                     {QStringLiteral("payType"), info.pay_type}};
    // The key is left out altogether when no visible users were given, whereas an empty
    // description is still sent as "remarks".
    if (!creation.visible_names.isEmpty()) {
        body.insert(QStringLiteral("visibleNames"), creation.visible_names);
    }

    // The session's database is asked for again in each asynchronous step instead of being carried
    // in DomainCreation, since time passes between the steps.
    db::Database* database = SessionDatabase();
    if (database == nullptr) {
        emit DomainCreateFailed(operation_id, ErrorNotice(Notification::kDbNotInitialized));
        return;
    }

    db::Domain row;
    row.domain_code = Utf8(info.domain_code);
    row.name = Utf8(info.name);
    row.creator = Utf8(info.creator);
    row.status = kDomainActive;
    // Holds the caller's value only briefly: once the row is saved, UpdateDomainSyncStatus sets it
    // to kSyncRegistering.
    row.sync_status = static_cast<std::uint32_t>(info.sync_status);
    row.read_status = 0;
    row.payer = PayerFromPayType(info.pay_type);
    row.is_archived = 0;
    row.domain_type = 1;
    row.description = Utf8(info.description);
    row.public_key = Utf8(creation.public_key);
    row.private_key = Utf8(wrapped_key);
    // Zero means that the caller gave no time. The two fields are decided separately, so a given
    // created_at is kept even when updated_at is filled with the current time.
    row.created_at =
        info.created_at != 0 ? static_cast<std::uint64_t>(info.created_at) : CurrentTimestamp();
    row.updated_at =
        info.updated_at != 0 ? static_cast<std::uint64_t>(info.updated_at) : CurrentTimestamp();
    std::vector<db::VisibleUser> users;
    users.reserve(static_cast<std::size_t>(info.visible_users.size()));
    for (const VisibleUserInfo& user : info.visible_users) {
        db::VisibleUser visible;
        // The users are tied to the row by the temporary code, the same key the domain row has at
        // this stage.
        visible.domain_code = row.domain_code;
        visible.account = Utf8(user.account);
        visible.auth_user_id = Utf8(user.auth_user_id);
        visible.auth_user_name = Utf8(user.auth_user_name);
        users.push_back(std::move(visible));
    }

    Notification notice;
    // The domain and its visible users are written in one transaction, and a failed first save
    // skips the second. An empty user list counts as success, so a domain without visible users
    // needs only SaveDomain.
    const bool saved = database->RunTransaction([&] {
        return db::SaveDomain(database, row, &notice) &&
               (users.empty() || db::SaveVisibleUsers(database, users, &notice));
    });
    if (!saved) {
        // RunTransaction is not given the notice, so it can return false while the notice is still
        // empty; the general save error then stands in for it.
        emit DomainCreateFailed(operation_id, notice.Code() != Notification::kEmptyNotification
                                                  ? notice
                                                  : ErrorNotice(Notification::kSaveDomainFailed));
        return;
    }
    if (!db::UpdateDomainSyncStatus(database, creation.TemporaryCode(), db::kSyncRegistering,
                                    &notice)) {
        emit DomainCreateFailed(operation_id, notice);
        return;
    }

    // Not PostOperation: a failed request marks the row first and logs that marking before the
    // request's own failure record.
    auto* request = new HttpApi(context_.server_url, QString::fromLatin1(kCreateEndpoint),
                                user_config_.get(), this);
    connect(request, &HttpApi::ReceiveValidData, this, [this, creation](const QJsonObject& root) {
        FinishDomainRegistration(creation, root);
    });
    // The request is captured as well so that it can be released here. Finished may schedule the
    // same deletion, which does no harm, as Qt allows deleteLater to be called more than once.
    connect(request, &ActiveNotify::ErrorOccurred, this,
            [this, creation, request](const Notification& failure) {
                FailDomainRegistration(creation, failure);
                request->deleteLater();
            });
    connect(request, &HttpApi::Finished, request, &QObject::deleteLater);
    request->MakeApiCall(body);
}

void OpTask::FinishDomainRegistration(const DomainCreation& creation, const QJsonObject& root) {
    const uint32_t operation_id = creation.operation_id;
    const QJsonValue data = root.value(QStringLiteral("data"));
    const QJsonValue code_value = data.toObject().value(QStringLiteral("domainCode"));
    // Anything but a text inside an object counts as missing: a reply without "data", or with the
    // number 123 as "domainCode", gives an empty code, while " D1 " gives "D1". On a value that is
    // no object, toObject() yields an empty one, so the lookup above needs no check of its own.
    const QString code =
        data.isObject() && code_value.isString() ? code_value.toString().trimmed() : QString();
    db::Database* database = SessionDatabase();
    Notification notice;

    if (code.isEmpty()) {
        // A failure to mark the row is only logged, with a phase that tells it apart from the
        // other marking. The signal below still reports the missing code, which is the actual
        // cause.
        if (!db::UpdateDomainSyncStatus(database, creation.TemporaryCode(), db::kSyncFailed,
                                        &notice)) {
            LogFields fields = creation.TemporaryCodeField();
            fields.append({QStringLiteral("phase"), QStringLiteral("mark-failed-missing-code")});
            LogOperationFailure(kCreateDomain, operation_id, notice, fields);
        }
        emit DomainCreateFailed(operation_id, ErrorNotice(Notification::kApiMissingDomainCode));
        return;
    }

    bool registered =
        db::ReplaceDomainCodeAndMarkSuccess(database, creation.TemporaryCode(), code, &notice);
    if (!registered && notice.Code() == Notification::kDomainNotFound) {
        // A sync that ran while this reply was on its way has already taken the temporary row
        // over under the service's code (the rows are matched by public key). The creation has
        // then succeeded: the row under that code holds the key generated here.
        const auto adopted = db::ReadDomainByCode(database, code, nullptr);
        // The matching public key proves that the row belongs to this creation and not to some
        // other domain. The lookup gets no notice to fill, so if it finds nothing or the keys
        // differ, the original kDomainNotFound is what gets reported.
        registered = adopted && adopted->public_key == Utf8(creation.public_key);
    }
    if (!registered) {
        emit DomainCreateFailed(operation_id, notice);
        return;
    }
    LogInfo(QStringLiteral("operation success"),
            {{QStringLiteral("operation"), QString::fromLatin1(kCreateDomain)},
             {QStringLiteral("operation_id"), static_cast<quint32>(operation_id)},
             {QStringLiteral("domain_code"), code}});
    // Carries the service's code, no longer the temporary one, so the receiver has to connect it
    // to its request by operation_id.
    emit DomainCreated(operation_id, code);
}

// Two failures can meet here: the one from marking the row is logged under its own phase, and the
// request's own is logged after it and is the one the signal reports.
void OpTask::FailDomainRegistration(const DomainCreation& creation, const Notification& failure) {
    Notification notice;
    if (!db::UpdateDomainSyncStatus(SessionDatabase(), creation.TemporaryCode(), db::kSyncFailed,
                                    &notice)) {
        LogFields fields = creation.TemporaryCodeField();
        fields.append({QStringLiteral("phase"), QStringLiteral("mark-failed-api-error")});
        LogOperationFailure(kCreateDomain, creation.operation_id, notice, fields);
    }
    LogOperationFailure(kCreateDomain, creation.operation_id, failure,
                        creation.TemporaryCodeField());
    emit DomainCreateFailed(creation.operation_id, failure);
}

// One state change: its names, its empty-code notice, its endpoint, its local change and its
// signal pair.
struct OpTask::DomainChange {
    // Selects the extra steps in ChangeDomain: kDescription adds the length check and the
    // "remarks" field, kDeletion adds the rules on sync status and status, and kPlain adds
    // nothing.
    enum class Kind { kPlain, kDescription, kDeletion };
    using LocalChange = std::function<bool(db::Database*, const QString& domain_code,
                                           const QString& description, Notification*)>;

    const char* operation;
    Kind kind;
    Notification::NotificationCode empty_code;
    const char* endpoint;
    // Runs on the local database after the service has accepted, or directly for a deletion that
    // needs no request. Every change is handed the description, but only UpdateDomainDesc uses it.
    LocalChange apply;
    // Signals are ordinary member functions, so pointers to them let ChangeDomain emit a different
    // pair for each operation.
    void (OpTask::*succeeded)(uint32_t, QString);
    void (OpTask::*failed)(uint32_t, QString, Notification);
};

// Common path of the five state changes: check the input, read the local row, post the request,
// and apply the change locally only after the service has accepted it. A refused request thus
// leaves the local row as it was.
void OpTask::ChangeDomain(const DomainChange& change, const QString& domain_code_in,
                          const QString* description_in, uint32_t operation_id) {
    const QString domain_code = domain_code_in.trimmed();
    const QString description = description_in != nullptr ? description_in->trimmed() : QString();
    LogOperationSubmitted(change.operation, operation_id,
                          {{QStringLiteral("domain_code"), domain_code}});
    // Copied out of the change because the callers pass a temporary that ends with this call,
    // while the handlers run when the reply arrives. For the same reason the lambdas here capture
    // by value; a reference to change would dangle.
    const auto failed = change.failed;
    const auto fail = [this, failed, operation_id, domain_code](const Notification& notice) {
        emit(this->*failed)(operation_id, domain_code, notice);
    };

    if (domain_code.isEmpty()) {
        fail(ErrorNotice(change.empty_code));
        return;
    }
    Notification notice;
    if (change.kind == DomainChange::Kind::kDescription &&
        !ops::ValidateMaxLength(description, kDescriptionMaxLength, DescriptionLabel(), &notice)) {
        fail(notice);
        return;
    }
    // A code without a local row fails here, before any request is sent. The row also supplies the
    // two states that the deletion rules below look at.
    const auto row = db::ReadDomainByCode(SessionDatabase(), domain_code, &notice);
    if (!row) {
        fail(notice);
        return;
    }

    // The local change, once the service accepted (or at once for a failed registration).
    const auto apply_locally = [this, apply = change.apply, succeeded = change.succeeded, fail,
                                operation_id, domain_code, description] {
        Notification local;
        // A local change that fails is reported through the failure signal, so that signal can
        // also arrive after the service has accepted the request.
        if (apply(SessionDatabase(), domain_code, description, &local)) {
            emit(this->*succeeded)(operation_id, domain_code);
        } else {
            fail(local);
        }
    };
    if (change.kind == DomainChange::Kind::kDeletion) {
        // Tested before the status, so a domain whose registration failed can be deleted while its
        // status is still active (1). For other rows status 1 ends in kDeleteDomainInvalidStatus
        // without a request, and CloseDomain has to come first.
        if (row->sync_status == db::kSyncFailed) {
            apply_locally();  // the domain exists only here
            return;
        }
        if (row->status != kDomainClosed) {
            fail(ErrorNotice(Notification::kDeleteDomainInvalidStatus));
            return;
        }
    }

    QJsonObject body{{QStringLiteral("domainCode"), domain_code}};
    if (change.kind == DomainChange::Kind::kDescription) {
        body.insert(QStringLiteral("remarks"), description);
    }
    // The reply's content is ignored, since everything the local change needs was captured
    // beforehand; a failed request goes straight to the same fail handler as the checks above.
    PostOperation(
        {change.operation,
         operation_id,
         QString::fromLatin1(change.endpoint),
         {{QStringLiteral("domain_code"), domain_code}}},
        body, [apply_locally](const QJsonObject&) { apply_locally(); }, fail);
}

void OpTask::CloseDomain(const QString& domain_code, uint32_t operation_id) {
    ChangeDomain(
        {"CloseDomain", DomainChange::Kind::kPlain, Notification::kCloseDomainEmptyDomainCode,
         "/api/domain/disable",
         [](db::Database* database, const QString& code, const QString&, Notification* notice) {
             // Writes the status that a later DeleteDomain requires of a registered domain.
             return db::UpdateDomainStatus(database, code, kDomainClosed, notice);
         },
         &OpTask::CloseDomainSuccess, &OpTask::CloseDomainFailed},
        domain_code, nullptr, operation_id);
}

void OpTask::ArchiveDomain(const QString& domain_code, uint32_t operation_id) {
    ChangeDomain(
        {"ArchiveDomain", DomainChange::Kind::kPlain, Notification::kArchiveDomainEmptyDomainCode,
         "/api/domain/archive",
         [](db::Database* database, const QString& code, const QString&, Notification* notice) {
             // Archiving and unarchiving share this function and differ in the flag, 1 or 0. The
             // current flag is not checked, so archiving an archived domain still sends a request.
             return db::UpdateDomainArchived(database, code, 1, notice);
         },
         &OpTask::ArchiveDomainSuccess, &OpTask::ArchiveDomainFailed},
        domain_code, nullptr, operation_id);
}

void OpTask::UnarchiveDomain(const QString& domain_code, uint32_t operation_id) {
    ChangeDomain(
        {"UnarchiveDomain", DomainChange::Kind::kPlain,
         Notification::kUnarchiveDomainEmptyDomainCode, "/api/domain/unarchive",
         [](db::Database* database, const QString& code, const QString&, Notification* notice) {
             return db::UpdateDomainArchived(database, code, 0, notice);
         },
         &OpTask::UnarchiveDomainSuccess, &OpTask::UnarchiveDomainFailed},
        domain_code, nullptr, operation_id);
}

void OpTask::UpdateDomainDesc(const QString& domain_code, const QString& description,
                              uint32_t operation_id) {
    // The description goes in as a pointer, which is how ChangeDomain tells it from the null of
    // the other operations; it is trimmed into a copy at once, so the pointer is not needed after
    // the call.
    ChangeDomain({"UpdateDomainDesc", DomainChange::Kind::kDescription,
                  Notification::kUpdateDomainDescEmptyDomainCode, "/api/domain/update/remarks",
                  [](db::Database* database, const QString& code, const QString& text,
                     Notification* notice) {
                      return db::UpdateDomainDescription(database, code, text, notice);
                  },
                  &OpTask::DomainUpdated, &OpTask::DomainUpdateFailed},
                 domain_code, &description, operation_id);
}

void OpTask::DeleteDomain(const QString& domain_code, uint32_t operation_id) {
    ChangeDomain(
        {"DeleteDomain", DomainChange::Kind::kDeletion, Notification::kDeleteDomainEmptyDomainCode,
         "/api/domain/delete",
         [](db::Database* database, const QString& code, const QString&, Notification* notice) {
             // Serves both ways of deleting: after the service's acceptance, and alone for a
             // domain whose registration failed.
             return db::DeleteDomainRecords(database, code, notice);
         },
         &OpTask::DeleteDomainSuccess, &OpTask::DeleteDomainFailed},
        domain_code, nullptr, operation_id);
}

}  // namespace vesta
