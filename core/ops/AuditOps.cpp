// The audit decisions of OpTask: deciding a request to create an instance (approval hands the
// domain key to the instance's creator, re-encrypted for the creator's identity), and deciding a
// whitelist or export request (approval signs each file hash with the domain key). A process
// whitelist request is decided as one batch over all its files, one request strictly after the
// other, with one local write at the end; any other request for the one file named.
//
// An approval signs only what its approver was shown: the files of a request (codes, hashes and
// names, a command line's text being its row's name), the creator and domain of an instance.
// Before the domain key is asked for, and again once it has come, the stored request must still
// be exactly that; otherwise nothing is signed or sent and the failure names what changed. A
// rejection signs nothing and goes on.
//
// Secrets: the domain key travels from the secrets service into the signatures or the
// re-encryption and nowhere else. No log record and no notice text carries it in any form (the
// transit ciphertext, the hexadecimal text, the bytes) nor the "encryptedDomainPriKey" value;
// HttpApi's request log names only the endpoint.

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QStringList>
#include <algorithm>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <utility>

#include "common/Helpers.h"
#include "core/api/secrets/OpenBaoClient.h"
#include "core/api/secrets/ServiceEndpoints.h"
#include "core/audit/AuditFileList.h"
#include "core/crypto/CryptoHelpers.h"
#include "core/db/DomainRecordFunctions.h"
#include "core/ops/AuditDecisions_p.h"
#include "core/ops/InputRules.h"
#include "core/ops/OpTask.h"
#include "core/ops/OperationRecords.h"

namespace vesta {

namespace {

// A decision as the stored file objects and the service's "isApproved" hold it.
int Decision(bool approved) {
    return approved ? audit::kFileApproved : audit::kFileRejected;
}

// What an approval signs is decided on the texts as they are; a text that differs from another
// only in its blank or invisible ends (audit::BareText) still names the same file, changed.
using audit::BareText;

}  // namespace

namespace audit_decisions {

namespace {

constexpr std::uint32_t kSynced = 2;

// The decision written into the file object at `index` of `list`.
void DecideListEntry(QJsonArray* list, qsizetype index, bool approved, const QString& value,
                     bool sign_only_when_set) {
    QJsonObject file = list->at(index).toObject();
    file.insert(QLatin1String(audit::kStatusKey), Decision(approved));
    file.insert(QLatin1String(audit::kIsApprovedKey), Decision(approved));
    if (approved) {
        if (!sign_only_when_set || !value.isEmpty()) {
            file.insert(QLatin1String(audit::kApproveSignKey), value);
        }
        file.remove(QLatin1String(audit::kRejectReasonKey));
    } else {
        file.remove(QLatin1String(audit::kApproveSignKey));
        if (value.isEmpty()) {
            file.remove(QLatin1String(audit::kRejectReasonKey));
        } else {
            file.insert(QLatin1String(audit::kRejectReasonKey), value);
        }
    }
    list->replace(index, file);
}

// The row read afresh, its file list changed by `decide` (false: nothing written, `error` set),
// then written back: status of its master file, synchronised, compact text.
bool DecideStoredList(db::Database* database, const QString& audit_code, Notification* error,
                      const std::function<bool(QJsonArray* list)>& decide) {
    std::optional<db::Audit> row = ReadAuditRecord(database, audit_code, error);
    if (!row) {
        return false;
    }
    auto list = ParseAuditFileList(*row, error);
    if (!list || !decide(&*list)) {
        return false;
    }
    row->status =
        static_cast<std::uint32_t>(MasterFileApprovalStatus(*list, static_cast<int>(row->status)));
    row->sync_status = kSynced;
    row->file_paths = audit::SerializeAuditFileList(*list);
    return SaveAudit(database, *row, error);
}

}  // namespace

std::optional<db::Audit> ReadAuditRecord(db::Database* database, const QString& audit_code,
                                         Notification* error) {
    if (database == nullptr) {
        Fail(error, Notification::kDbNotInitialized);
        return std::nullopt;
    }
    const auto rows = database->GetAllObjects<db::Audit>(
        db::kAuditTable, db::Condition::Equal(db::column::kApplyCode, Utf8(audit_code)),
        {{db::column::kId, false}}, 1);
    if (!rows) {
        Fail(error, Notification::kLoadAuditFailed);
        return std::nullopt;
    }
    if (rows->empty()) {
        Fail(error, Notification::kAuditNotFound);
        return std::nullopt;
    }
    return rows->front();
}

std::optional<QJsonArray> ParseAuditFileList(const db::Audit& row, Notification* error) {
    bool is_array = false;
    QJsonArray list = audit::ParseAuditFileList(row.file_paths, &is_array);
    if (!is_array) {
        Fail(error, Notification::kInvalidAuditFilePaths);
        return std::nullopt;
    }
    return list;
}

std::optional<QJsonObject> FindAuditFileByCode(const db::Audit& row, const QString& file_code,
                                               Notification* error) {
    const auto list = ParseAuditFileList(row, error);
    if (!list) {
        return std::nullopt;
    }
    auto file = audit::FindAuditFileObject(*list, file_code);
    if (!file) {
        Fail(error, Notification::kAuditFileNotFound);
    }
    return file;
}

bool MatchesShownFiles(const QJsonArray& stored, const QList<ShownAuditFile>& shown,
                       Notification* error) {
    const auto changed = [error](Notification::NotificationCode code, const QString& file_code,
                                 const QString& file_name) {
        return Fail(
            error, code,
            {{QStringLiteral("file_code"), file_code}, {QStringLiteral("file_name"), file_name}});
    };
    // The shown files not matched yet by a stored one.
    QList<const ShownAuditFile*> unmatched;
    for (const ShownAuditFile& file : shown) {
        unmatched << &file;
    }
    for (const QJsonValue& element : stored) {
        const QJsonObject file = element.toObject();
        const QString code = file.value(QLatin1String(audit::kFileCodeKey)).toString();
        const QString hash = file.value(QLatin1String(audit::kFileHashKey)).toString();
        const QString name = file.value(QLatin1String(audit::kFileNameKey)).toString();
        // The file shown as stored; else shown with its code and hash under another name (or
        // another command line, which a command-line row's name is).
        const auto same_file = [&](const ShownAuditFile* seen) {
            return seen->file_code == code && seen->file_hash == hash;
        };
        auto match = std::find_if(unmatched.begin(), unmatched.end(), [&](const auto* seen) {
            return same_file(seen) && seen->file_name == name;
        });
        if (match == unmatched.end()) {
            match = std::find_if(unmatched.begin(), unmatched.end(), same_file);
            if (match != unmatched.end()) {
                return Fail(error, Notification::kAuditRequestFileRenamedSinceShown,
                            {{QStringLiteral("file_code"), code},
                             {QStringLiteral("shown_name"), (*match)->file_name},
                             {QStringLiteral("file_name"), name}});
            }
        }
        if (match != unmatched.end()) {
            unmatched.erase(match);
            continue;
        }
        // Shown under its code but for blank or invisible ends, it is the same file, changed.
        const bool code_shown = std::any_of(shown.begin(), shown.end(), [&](const auto& seen) {
            return BareText(seen.file_code) == BareText(code);
        });
        return changed(code_shown ? Notification::kAuditRequestFileChangedSinceShown
                                  : Notification::kAuditRequestFileAddedSinceShown,
                       code, name);
    }
    if (!unmatched.isEmpty()) {
        return changed(Notification::kAuditRequestFileRemovedSinceShown,
                       unmatched.front()->file_code, unmatched.front()->file_name);
    }
    return true;
}

bool ApplyFileDecisionToAudit(db::Database* database, const QString& audit_code,
                              const QString& file_code, bool approved, const QString& value,
                              Notification* error) {
    return DecideStoredList(database, audit_code, error, [&](QJsonArray* list) {
        const qsizetype index = audit::FindAuditFileIndex(*list, file_code);
        if (index < 0 || !list->at(index).isObject()) {
            return Fail(error, Notification::kAuditFileNotFound);
        }
        DecideListEntry(list, index, approved, value, false);
        return true;
    });
}

bool ApplyBatchDecisionToAudit(db::Database* database, const QString& audit_code,
                               const QJsonArray& files, bool approved, const QStringList& values,
                               Notification* error) {
    return DecideStoredList(database, audit_code, error, [&](QJsonArray* list) {
        for (qsizetype i = 0; i < files.size(); ++i) {
            const qsizetype index =
                audit::FindAuditFileIndex(*list, audit::AuditFileCode(files.at(i)));
            if (index >= 0 && list->at(index).isObject()) {  // else gone since the batch began
                DecideListEntry(list, index, approved, values.value(i), true);
            }
        }
        return true;
    });
}

}  // namespace audit_decisions

namespace {

constexpr char kAuditInstance[] = "AuditInstanceRequest";
constexpr char kAuditRequest[] = "AuditRequest(file)";
constexpr char kInstanceEndpoint[] = "/api/instance/approve";
constexpr char kApplyEndpoint[] = "/api/instanceApply/approve";
constexpr std::uint64_t kReasonMaxLength = 500;

Notification ErrorWithReason(Notification::NotificationCode code, const QString& reason) {
    return ErrorNotice(code, {{QStringLiteral("reason"), reason}});
}

// AuditRequest's input checks; an approval must say what its approver was shown.
bool CheckDecisionInput(const QString& audit_code, const QString& file_code, const QString& reason,
                        bool approving_unseen, Notification* error) {
    if (audit_code.isEmpty()) {
        return Fail(error, Notification::kAuditRequestEmptyAuditCode);
    }
    if (file_code.isEmpty()) {
        return Fail(error, Notification::kAuditRequestEmptyFileCode);
    }
    if (!ops::ValidateMaxLength(reason, kReasonMaxLength, QStringLiteral("audit reason"), error)) {
        return false;
    }
    return !approving_unseen || Fail(error, Notification::kAuditRequestShownFilesMissing);
}

// The code a file is named by at the service: its "file_code" as stored.
QString StoredFileCode(const QJsonValue& file) {
    return file.toObject().value(QLatin1String(audit::kFileCodeKey)).toString();
}

// The files shown with the code `file_code` but for blank or invisible ends: what a decision on
// that one file was shown of it.
QList<ShownAuditFile> ShownFilesOf(const QList<ShownAuditFile>& shown, const QString& file_code) {
    QList<ShownAuditFile> of_file;
    std::copy_if(shown.begin(), shown.end(), std::back_inserter(of_file),
                 [&](const ShownAuditFile& file) {
                     return BareText(file.file_code) == BareText(file_code);
                 });
    return of_file;
}

// The file of an export request that a decision on `file_code` takes, `shown` being what its
// approver was shown of that file. Failures: those of FindAuditFileByCode, except that a file
// an approver was shown and that is no longer stored was removed since
// (kAuditRequestFileRemovedSinceShown); approving a file its approver was not shown:
// kAuditRequestFileNotShown.
std::optional<QJsonObject> ExportFileToDecide(const db::Audit& row, const QString& file_code,
                                              bool approved, const QList<ShownAuditFile>& shown,
                                              Notification* error) {
    const auto named = [error](Notification::NotificationCode code, const QString& stored_code,
                               const QString& name) {
        Fail(error, code,
             {{QStringLiteral("file_code"), stored_code}, {QStringLiteral("file_name"), name}});
        return std::nullopt;
    };
    Notification notice;
    auto file = audit_decisions::FindAuditFileByCode(row, file_code, &notice);
    if (!file) {
        if (approved && !shown.isEmpty() && notice.Code() == Notification::kAuditFileNotFound) {
            // Stored under the code shown but for its ends, the file changed; else it went.
            const auto list = audit_decisions::ParseAuditFileList(row, nullptr);
            for (const QJsonValue& element : list.value_or(QJsonArray{})) {
                const QString code = StoredFileCode(element);
                if (BareText(code) == BareText(file_code)) {
                    return named(
                        Notification::kAuditRequestFileChangedSinceShown, code,
                        element.toObject().value(QLatin1String(audit::kFileNameKey)).toString());
                }
            }
            return named(Notification::kAuditRequestFileRemovedSinceShown, shown.front().file_code,
                         shown.front().file_name);
        }
        Fail(error, notice);
        return std::nullopt;
    }
    if (approved && shown.isEmpty()) {
        return named(Notification::kAuditRequestFileNotShown,
                     file->value(QLatin1String(audit::kFileCodeKey)).toString(),
                     file->value(QLatin1String(audit::kFileNameKey)).toString());
    }
    return file;
}

// The stored files that approving the request signs, read afresh: every file of a process
// whitelist request (apply type 1), else the one of `file_code` (ExportFileToDecide, approving,
// `shown` what its approver was shown of it). Failures: those of the reads.
std::optional<QJsonArray> FilesToSign(db::Database* database, const QString& audit_code,
                                      const QString& file_code, const QList<ShownAuditFile>& shown,
                                      Notification* error) {
    const std::optional<db::Audit> row =
        audit_decisions::ReadAuditRecord(database, audit_code, error);
    if (!row) {
        return std::nullopt;
    }
    if (row->apply_type == 1) {
        return audit_decisions::ParseAuditFileList(*row, error);
    }
    const auto file = ExportFileToDecide(*row, file_code, true, shown, error);
    return file ? std::optional<QJsonArray>(QJsonArray{*file}) : std::nullopt;
}

// A whitelist request's files: at least one, each with its code, the caller's among them.
bool CheckBatchFiles(const QJsonArray& files, const QString& file_code, Notification* error) {
    if (files.isEmpty()) {
        return Fail(error, Notification::kAuditFileNotFound);
    }
    bool caller_file_found = false;
    for (const QJsonValue& file : files) {
        const QString code = audit::AuditFileCode(file);
        if (code.isEmpty()) {
            return Fail(error, Notification::kAuditRequestEmptyFileCode);
        }
        caller_file_found = caller_file_found || code == file_code;
    }
    return caller_file_found || Fail(error, Notification::kAuditFileNotFound);
}

// The hexadecimal text each file's approval signs, in order: its stored hash without blank or
// invisible ends (BareText), which are no digits of it; nothing when one is missing.
std::optional<QStringList> FileHashes(const QJsonArray& files) {
    QStringList hashes;
    for (const QJsonValue& file : files) {
        hashes << BareText(file.toObject().value(QLatin1String(audit::kFileHashKey)).toString());
        if (hashes.back().isEmpty()) {
            return std::nullopt;
        }
    }
    return hashes;
}

// The wrapped key of the row's domain, for the signatures; empty with `error` set when the domain
// cannot be read or its key is missing or no transit ciphertext.
QString ReadWrappedDomainKey(db::Database* database, const db::Audit& row, Notification* error) {
    const auto domain = db::ReadDomainByCode(database, FromUtf8(row.domain_code).trimmed(), error);
    if (!domain) {
        return {};
    }
    const QString key = FromUtf8(domain->private_key).trimmed();
    if (key.isEmpty()) {
        Fail(error, Notification::kAuditRequestEmptyDomainPrivateKey);
        return {};
    }
    if (!LooksLikeOpenBaoCiphertext(key)) {
        Fail(error, Notification::kAuditRequestInvalidDomainPrivateKey);
        return {};
    }
    return key;
}

// The body of one file's decision at the service: the signature when approving, the reason (when
// there is one) when rejecting.
QJsonObject FileDecisionBody(const QString& audit_code, const QString& file_code, bool approved,
                             const QString& value) {
    QJsonObject body{{QStringLiteral("applyCode"), audit_code},
                     {QStringLiteral("fileCode"), file_code},
                     {QStringLiteral("isApproved"), Decision(approved)}};
    if (approved) {
        body.insert(QStringLiteral("approveSign"), value);
    } else if (!value.isEmpty()) {
        body.insert(QStringLiteral("rejectReason"), value);
    }
    return body;
}

}  // namespace

// What the steps of one AuditRequest carry: the decision as asked (codes and reason trimmed, the
// files its approver was shown; of an export, its own file) and its failure signal, which names the
// caller's file whichever request of a batch failed.
struct OpTask::FileDecision {
    QString audit_code;
    QString file_code;
    bool approved = false;
    QString reason;
    QList<ShownAuditFile> shown;
    uint32_t operation_id = 0;
    std::function<void(const Notification&)> fail;
};

// One batch of AuditRequest: the stored files in order, one value per file (its signature when
// approving, the reason when rejecting), the index of the next file to send. Kept alive only by
// the continuation waiting on it (the secrets client's, then each request's), so the batch is
// released as soon as that continuation is gone, whichever way it ended.
struct OpTask::BatchState {
    QJsonArray files;
    QStringList values;
    qsizetype next_index = 0;
};

void OpTask::AuditInstanceRequest(const QString& instance_code_in, bool approved,
                                  const ShownInstance& shown, uint32_t operation_id) {
    const QString code = instance_code_in.trimmed();
    LogOperationSubmitted(
        kAuditInstance, operation_id,
        {{QStringLiteral("instance_code"), code}, {QStringLiteral("approved"), approved}});
    const auto fail = [this, operation_id, code](const Notification& notice) {
        emit AuditInstanceRequestFailed(operation_id, code, notice);
    };
    Notification notice;
    const auto instance = ReadNamedInstance(
        SessionDatabase(), code, Notification::kAuditInstanceRequestEmptyInstanceCode, &notice);
    if (!instance) {
        fail(notice);
        return;
    }

    // The decision request, with the re-encrypted key when approving.
    const auto send = [this, operation_id, code, approved, fail](const QString& encrypted_key) {
        QJsonObject body{{QStringLiteral("instanceCode"), code},
                         {QStringLiteral("isApproved"), Decision(approved)}};
        if (approved) {
            body.insert(QStringLiteral("encryptedDomainPriKey"), encrypted_key);
        }
        PostOperation(
            {kAuditInstance,
             operation_id,
             QString::fromLatin1(kInstanceEndpoint),
             {{QStringLiteral("instance_code"), code}}},
            body,
            [this, operation_id, code, approved, fail](const QJsonObject&) {
                Notification local;
                auto row = ReadInstanceByCode(SessionDatabase(), code, &local);
                if (!row) {
                    fail(local);
                    return;
                }
                row->status = static_cast<std::uint32_t>(Decision(approved));
                if (!SaveInstance(SessionDatabase(), *row, &local)) {
                    fail(local);
                    return;
                }
                emit AuditInstanceRequestSuccess(operation_id, code);
            },
            fail);
    };
    if (!approved) {
        send(QString());
        return;
    }

    // The key goes only to the creator, and only for the domain, that the approver was shown:
    // the stored values as they are, as the approver's page had them.
    const auto as_shown = [shown, code](const db::Instance& row, Notification* error) {
        return (FromUtf8(row.creator) == shown.creator &&
                FromUtf8(row.domain_code) == shown.domain_code) ||
               Fail(error, Notification::kAuditInstanceRequestChangedSinceShown,
                    {{QStringLiteral("instance_code"), code}});
    };
    if (!as_shown(*instance, &notice)) {
        fail(notice);
        return;
    }
    const auto domain =
        db::ReadDomainByCode(SessionDatabase(), FromUtf8(instance->domain_code).trimmed(), &notice);
    if (!domain) {
        fail(notice);
        return;
    }
    const QString wrapped_key = FromUtf8(domain->private_key).trimmed();
    if (wrapped_key.isEmpty()) {
        fail(ErrorNotice(Notification::kAuditInstanceRequestEmptyDomainPrivateKey));
        return;
    }
    if (!LooksLikeOpenBaoCiphertext(wrapped_key)) {
        fail(ErrorNotice(Notification::kAuditInstanceRequestInvalidDomainPrivateKey));
        return;
    }
    const QString seed = DomainKeySeedAuthUserId(FromUtf8(instance->creator), *domain);
    if (seed.isEmpty()) {
        fail(ErrorNotice(Notification::kAuditInstanceRequestMissingDomainCreator));
        return;
    }
    DecryptDomainKey(
        wrapped_key, fail, [this, send, fail, seed, code, as_shown](const QString& plaintext) {
            // The instance may have changed while the key was on its way.
            Notification changed;
            const auto now = ReadInstanceByCode(SessionDatabase(), code, &changed);
            if (!now || !as_shown(*now, &changed)) {
                fail(changed);
                return;
            }
            QByteArray key;
            QString error;
            if (!crypto::DecodeHexBytes(plaintext, &key, &error)) {
                fail(ErrorWithReason(Notification::kAuditInstanceRequestEncryptDomainPriKeyFailed,
                                     error));
                return;
            }
            QString encrypted;
            if (!crypto::EncryptBytesForAuthUserId(key, seed, &encrypted, &error)) {
                fail(ErrorWithReason(Notification::kAuditInstanceRequestEncryptDomainPriKeyFailed,
                                     error));
                return;
            }
            send(encrypted);
        });
}

void OpTask::DecryptDomainKey(const QString& wrapped_key,
                              std::function<void(const Notification&)> on_failure,
                              std::function<void(const QString&)> on_plaintext) {
    const QString token = user_config_ ? user_config_->GetUserAccessToken() : context_.access_token;
    auto* client = new OpenBaoClient(ResolveOpenBaoServiceUrl(), this);
    connect(client, &OpenBaoClient::DecryptTextFinished, this, std::move(on_plaintext));
    connect(client, &OpenBaoClient::Failed, this, std::move(on_failure));
    connect(client, &OpenBaoClient::Finished, client, &QObject::deleteLater);
    client->DecryptText(ResolveOpenBaoJwt(token), wrapped_key);
}

void OpTask::AuditRequest(const QString& audit_code, const QString& file_code, bool approved,
                          const QString& reason, const QList<ShownAuditFile>& shown,
                          uint32_t operation_id) {
    FileDecision decision{audit_code.trimmed(),
                          file_code.trimmed(),
                          approved,
                          reason.trimmed(),
                          shown,
                          operation_id,
                          nullptr};
    decision.fail = [this, operation_id, audit_code = decision.audit_code,
                     file_code = decision.file_code](const Notification& notice) {
        emit AuditRequestFailed(operation_id, audit_code, file_code, notice);
    };
    LogOperationSubmitted(kAuditRequest, operation_id,
                          {{QStringLiteral("audit_code"), decision.audit_code},
                           {QStringLiteral("file_code"), decision.file_code},
                           {QStringLiteral("approved"), approved}});
    Notification notice;
    const std::optional<db::Audit> row =
        CheckDecisionInput(decision.audit_code, decision.file_code, decision.reason,
                           approved && shown.isEmpty(), &notice)
            ? audit_decisions::ReadAuditRecord(SessionDatabase(), decision.audit_code, &notice)
            : std::nullopt;
    if (!row) {
        decision.fail(notice);
    } else if (row->apply_type != 1) {
        // An export decides one file: of what its approver was shown, that file counts.
        decision.shown = ShownFilesOf(decision.shown, decision.file_code);
        DecideExportFile(decision, *row);
    } else {
        DecideWhitelistBatch(decision, *row);
    }
}

void OpTask::DecideExportFile(const FileDecision& decision, const db::Audit& row) {
    Notification notice;
    const auto file =
        ExportFileToDecide(row, decision.file_code, decision.approved, decision.shown, &notice);
    if (!file) {
        decision.fail(notice);
        return;
    }
    PrepareDecisionValues(
        decision, row, QJsonArray{*file},
        [this, decision, stored_code = StoredFileCode(*file)](const QStringList& values) {
            SendExportDecision(decision, stored_code, values.front());
        });
}

void OpTask::DecideWhitelistBatch(const FileDecision& decision, const db::Audit& row) {
    Notification notice;
    const auto files = audit_decisions::ParseAuditFileList(row, &notice);
    if (!files || !CheckBatchFiles(*files, decision.file_code, &notice)) {
        decision.fail(notice);
        return;
    }
    auto batch = std::make_shared<BatchState>();
    batch->files = *files;
    PrepareDecisionValues(decision, row, batch->files,
                          [this, decision, batch](const QStringList& values) {
                              batch->values = values;
                              SendBatchDecision(decision, batch);
                          });
}

void OpTask::PrepareDecisionValues(const FileDecision& decision, const db::Audit& row,
                                   const QJsonArray& files,
                                   std::function<void(const QStringList&)> send) {
    if (!decision.approved) {
        send(QStringList(files.size(), decision.reason));
        return;
    }
    const std::optional<QStringList> hashes = FileHashes(files);
    if (!hashes) {
        decision.fail(ErrorNotice(Notification::kAuditRequestMissingFileHash));
        return;
    }
    // Only what the approver was shown is signed.
    Notification notice;
    if (!audit_decisions::MatchesShownFiles(files, decision.shown, &notice)) {
        decision.fail(notice);
        return;
    }
    const QString wrapped_key = ReadWrappedDomainKey(SessionDatabase(), row, &notice);
    if (wrapped_key.isEmpty()) {
        decision.fail(notice);
        return;
    }
    DecryptDomainKey(
        wrapped_key, decision.fail,
        [this, decision, hashes = *hashes, send = std::move(send)](const QString& plaintext) {
            // The request may have changed while the key was on its way.
            Notification changed;
            const auto now = FilesToSign(SessionDatabase(), decision.audit_code, decision.file_code,
                                         decision.shown, &changed);
            if (!now || !audit_decisions::MatchesShownFiles(*now, decision.shown, &changed)) {
                decision.fail(changed);
                return;
            }
            const auto& fail = decision.fail;
            QStringList signatures;
            for (const QString& hash : hashes) {
                QString signature;
                QString error;
                if (!crypto::BuildApproveSign(plaintext, hash, &signature, &error)) {
                    fail(ErrorWithReason(Notification::kAuditRequestSignApprovalFailed, error));
                    return;
                }
                signatures << signature;
            }
            send(signatures);
        });
}

void OpTask::SendExportDecision(const FileDecision& decision, const QString& stored_code,
                                const QString& value) {
    PostOperation(
        {kAuditRequest,
         decision.operation_id,
         QString::fromLatin1(kApplyEndpoint),
         {{QStringLiteral("audit_code"), decision.audit_code},
          {QStringLiteral("file_code"), decision.file_code}}},
        FileDecisionBody(decision.audit_code, stored_code, decision.approved, value),
        [this, decision, value](const QJsonObject&) {
            Notification local;
            if (!audit_decisions::ApplyFileDecisionToAudit(SessionDatabase(), decision.audit_code,
                                                           decision.file_code, decision.approved,
                                                           value, &local)) {
                decision.fail(local);
                return;
            }
            emit AuditRequestSuccess(decision.operation_id, decision.audit_code,
                                     decision.file_code);
        },
        decision.fail);
}

void OpTask::SendBatchDecision(const FileDecision& decision,
                               const std::shared_ptr<BatchState>& batch) {
    if (batch->next_index >= batch->files.size()) {
        Notification local;
        if (!audit_decisions::ApplyBatchDecisionToAudit(SessionDatabase(), decision.audit_code,
                                                        batch->files, decision.approved,
                                                        batch->values, &local)) {
            decision.fail(local);
            return;
        }
        emit AuditRequestSuccess(decision.operation_id, decision.audit_code, decision.file_code);
        return;
    }
    const QString file_code = StoredFileCode(batch->files.at(batch->next_index));
    // The failure signal names the caller's file, the record only the request.
    PostOperation(
        {kAuditRequest,
         decision.operation_id,
         QString::fromLatin1(kApplyEndpoint),
         {{QStringLiteral("audit_code"), decision.audit_code}}},
        FileDecisionBody(decision.audit_code, file_code, decision.approved,
                         batch->values.value(batch->next_index)),
        [this, decision, batch](const QJsonObject&) {
            ++batch->next_index;
            SendBatchDecision(decision, batch);
        },
        decision.fail);
}

}  // namespace vesta
