// The audit decisions of OpTask: deciding a request to create an instance (approval hands the
// domain key to the instance's creator, re-encrypted for the creator's identity), and deciding a
// whitelist or export request (approval signs each file hash with the domain key). A process
// whitelist request is decided as one batch over all its files, one request strictly after the
// other, with one local write at the end; any other request for the one file named.
//
// Secrets: the domain key travels from the secrets service into the signatures or the
// re-encryption and nowhere else. No log record and no notice text carries it in any form (the
// transit ciphertext, the hexadecimal text, the bytes) nor the "encryptedDomainPriKey" value;
// HttpApi's request log names only the endpoint.

#include <QJsonValue>
#include <memory>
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

}  // namespace

namespace audit_decisions {

namespace {

constexpr std::uint32_t kSynced = 2;

// The decision written into one stored file object.
void DecideFile(QJsonObject* file, bool approved, const QString& value, bool sign_only_when_set) {
    file->insert(QLatin1String(audit::kStatusKey), Decision(approved));
    file->insert(QLatin1String(audit::kIsApprovedKey), Decision(approved));
    if (approved) {
        if (!sign_only_when_set || !value.isEmpty()) {
            file->insert(QLatin1String(audit::kApproveSignKey), value);
        }
        file->remove(QLatin1String(audit::kRejectReasonKey));
        return;
    }
    file->remove(QLatin1String(audit::kApproveSignKey));
    if (value.isEmpty()) {
        file->remove(QLatin1String(audit::kRejectReasonKey));
    } else {
        file->insert(QLatin1String(audit::kRejectReasonKey), value);
    }
}

// The changed list into the row: status of its master file, synchronised, compact text.
bool WriteDecidedList(db::Database* database, db::Audit row, const QJsonArray& list,
                      Notification* error) {
    row.status =
        static_cast<std::uint32_t>(MasterFileApprovalStatus(list, static_cast<int>(row.status)));
    row.sync_status = kSynced;
    row.file_paths = audit::SerializeAuditFileList(list);
    return SaveAudit(database, row, error);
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

bool ApplyFileDecisionToAudit(db::Database* database, const QString& audit_code,
                              const QString& file_code, bool approved, const QString& value,
                              Notification* error) {
    const auto row = ReadAuditRecord(database, audit_code, error);
    if (!row) {
        return false;
    }
    auto list = ParseAuditFileList(*row, error);
    if (!list) {
        return false;
    }
    const qsizetype index = audit::FindAuditFileIndex(*list, file_code);
    if (index < 0 || !list->at(index).isObject()) {
        return Fail(error, Notification::kAuditFileNotFound);
    }
    QJsonObject file = list->at(index).toObject();
    DecideFile(&file, approved, value, false);
    list->replace(index, file);
    return WriteDecidedList(database, *row, *list, error);
}

bool ApplyBatchDecisionToAudit(db::Database* database, const QString& audit_code,
                               const QJsonArray& files, bool approved, const QStringList& values,
                               Notification* error) {
    const auto row = ReadAuditRecord(database, audit_code, error);
    if (!row) {
        return false;
    }
    auto list = ParseAuditFileList(*row, error);
    if (!list) {
        return false;
    }
    for (qsizetype i = 0; i < files.size(); ++i) {
        const qsizetype index = audit::FindAuditFileIndex(*list, audit::AuditFileCode(files.at(i)));
        if (index < 0 || !list->at(index).isObject()) {
            continue;  // gone from the row since the batch began
        }
        QJsonObject file = list->at(index).toObject();
        DecideFile(&file, approved, values.value(i), true);
        list->replace(index, file);
    }
    return WriteDecidedList(database, *row, *list, error);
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

QString Trimmed(const std::string& text) {
    return QString::fromStdString(text).trimmed();
}

}  // namespace

// One batch of AuditRequest: the stored files in order, one value per file (its signature when
// approving, the reason when rejecting), the index of the next file to send. Kept alive by the
// continuations waiting on it (the secrets client's, then each request's); send_next holds it
// only weakly, so the batch is released as soon as its last continuation is gone, whichever way
// it ended.
struct OpTask::BatchState {
    QJsonArray files;
    QStringList values;
    qsizetype next_index = 0;
    std::function<void()> send_next;
};

void OpTask::AuditInstanceRequest(const QString& instance_code_in, bool approved,
                                  uint32_t operation_id) {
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

    const auto domain =
        db::ReadDomainByCode(SessionDatabase(), Trimmed(instance->domain_code), &notice);
    if (!domain) {
        fail(notice);
        return;
    }
    const QString wrapped_key = Trimmed(domain->private_key);
    if (wrapped_key.isEmpty()) {
        fail(ErrorNotice(Notification::kAuditInstanceRequestEmptyDomainPrivateKey));
        return;
    }
    if (!LooksLikeOpenBaoCiphertext(wrapped_key)) {
        fail(ErrorNotice(Notification::kAuditInstanceRequestInvalidDomainPrivateKey));
        return;
    }
    const QString seed = DomainKeySeedAuthUserId(Trimmed(instance->creator), *domain);
    if (seed.isEmpty()) {
        fail(ErrorNotice(Notification::kAuditInstanceRequestMissingDomainCreator));
        return;
    }
    DecryptDomainKey(wrapped_key, fail, [send, fail, seed](const QString& plaintext) {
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

void OpTask::AuditRequest(const QString& audit_code_in, const QString& file_code_in, bool approved,
                          const QString& reason_in, uint32_t operation_id) {
    const QString audit_code = audit_code_in.trimmed();
    const QString file_code = file_code_in.trimmed();
    const QString reason = reason_in.trimmed();
    LogOperationSubmitted(kAuditRequest, operation_id,
                          {{QStringLiteral("audit_code"), audit_code},
                           {QStringLiteral("file_code"), file_code},
                           {QStringLiteral("approved"), approved}});
    const auto fail = [this, operation_id, audit_code, file_code](const Notification& notice) {
        emit AuditRequestFailed(operation_id, audit_code, file_code, notice);
    };
    if (audit_code.isEmpty()) {
        fail(ErrorNotice(Notification::kAuditRequestEmptyAuditCode));
        return;
    }
    if (file_code.isEmpty()) {
        fail(ErrorNotice(Notification::kAuditRequestEmptyFileCode));
        return;
    }
    Notification notice;
    if (!ops::ValidateMaxLength(reason, kReasonMaxLength, QStringLiteral("audit reason"),
                                &notice)) {
        fail(notice);
        return;
    }
    const auto row = audit_decisions::ReadAuditRecord(SessionDatabase(), audit_code, &notice);
    if (!row) {
        fail(notice);
        return;
    }

    // The domain's wrapped key when approving; empty after a failure already reported.
    const auto wrapped_domain_key = [this, &row, &fail]() -> QString {
        Notification read;
        const auto domain =
            db::ReadDomainByCode(SessionDatabase(), Trimmed(row->domain_code), &read);
        if (!domain) {
            fail(read);
            return {};
        }
        const QString key = Trimmed(domain->private_key);
        if (key.isEmpty()) {
            fail(ErrorNotice(Notification::kAuditRequestEmptyDomainPrivateKey));
        } else if (!LooksLikeOpenBaoCiphertext(key)) {
            fail(ErrorNotice(Notification::kAuditRequestInvalidDomainPrivateKey));
            return {};
        }
        return key;
    };

    if (row->apply_type != 1) {
        // One file: the export request's.
        const auto file = audit_decisions::FindAuditFileByCode(*row, file_code, &notice);
        if (!file) {
            fail(notice);
            return;
        }
        const auto send = [this, operation_id, audit_code, file_code, approved,
                           fail](const QString& value) {
            QJsonObject body{{QStringLiteral("applyCode"), audit_code},
                             {QStringLiteral("fileCode"), file_code},
                             {QStringLiteral("isApproved"), Decision(approved)}};
            if (approved) {
                body.insert(QStringLiteral("approveSign"), value);
            } else if (!value.isEmpty()) {
                body.insert(QStringLiteral("rejectReason"), value);
            }
            PostOperation(
                {kAuditRequest,
                 operation_id,
                 QString::fromLatin1(kApplyEndpoint),
                 {{QStringLiteral("audit_code"), audit_code},
                  {QStringLiteral("file_code"), file_code}}},
                body,
                [this, operation_id, audit_code, file_code, approved, value,
                 fail](const QJsonObject&) {
                    Notification local;
                    if (!audit_decisions::ApplyFileDecisionToAudit(
                            SessionDatabase(), audit_code, file_code, approved, value, &local)) {
                        fail(local);
                        return;
                    }
                    emit AuditRequestSuccess(operation_id, audit_code, file_code);
                },
                fail);
        };
        if (!approved) {
            send(reason);
            return;
        }
        const QString file_hash =
            file->value(QLatin1String(audit::kFileHashKey)).toString().trimmed();
        if (file_hash.isEmpty()) {
            fail(ErrorNotice(Notification::kAuditRequestMissingFileHash));
            return;
        }
        const QString wrapped_key = wrapped_domain_key();
        if (wrapped_key.isEmpty()) {
            return;
        }
        DecryptDomainKey(wrapped_key, fail, [send, fail, file_hash](const QString& plaintext) {
            QString signature;
            QString error;
            if (!crypto::BuildApproveSign(plaintext, file_hash, &signature, &error)) {
                fail(ErrorWithReason(Notification::kAuditRequestSignApprovalFailed, error));
                return;
            }
            send(signature);
        });
        return;
    }

    // A process whitelist request: every file, in stored order.
    const auto files = audit_decisions::ParseAuditFileList(*row, &notice);
    if (!files) {
        fail(notice);
        return;
    }
    if (files->isEmpty()) {
        fail(ErrorNotice(Notification::kAuditFileNotFound));
        return;
    }
    bool caller_file_found = false;
    for (const QJsonValue& file : *files) {
        const QString code = audit::AuditFileCode(file);
        if (code.isEmpty()) {
            fail(ErrorNotice(Notification::kAuditRequestEmptyFileCode));
            return;
        }
        caller_file_found = caller_file_found || code == file_code;
    }
    if (!caller_file_found) {
        fail(ErrorNotice(Notification::kAuditFileNotFound));
        return;
    }
    QStringList hashes;
    if (approved) {
        for (const QJsonValue& file : *files) {
            hashes
                << file.toObject().value(QLatin1String(audit::kFileHashKey)).toString().trimmed();
            if (hashes.back().isEmpty()) {
                fail(ErrorNotice(Notification::kAuditRequestMissingFileHash));
                return;
            }
        }
    }

    auto batch = std::make_shared<BatchState>();
    batch->files = *files;
    const std::weak_ptr<BatchState> weak_batch = batch;
    batch->send_next = [this, weak_batch, operation_id, audit_code, file_code, approved, fail] {
        const std::shared_ptr<BatchState> state = weak_batch.lock();
        if (!state) {
            return;
        }
        if (state->next_index >= state->files.size()) {
            Notification local;
            if (!audit_decisions::ApplyBatchDecisionToAudit(
                    SessionDatabase(), audit_code, state->files, approved, state->values, &local)) {
                fail(local);
                return;
            }
            emit AuditRequestSuccess(operation_id, audit_code, file_code);
            return;
        }
        const QString value = state->values.value(state->next_index);
        QJsonObject body{
            {QStringLiteral("applyCode"), audit_code},
            {QStringLiteral("fileCode"), audit::AuditFileCode(state->files.at(state->next_index))},
            {QStringLiteral("isApproved"), Decision(approved)}};
        if (approved) {
            body.insert(QStringLiteral("approveSign"), value);
        } else if (!value.isEmpty()) {
            body.insert(QStringLiteral("rejectReason"), value);
        }
        // The failure signal names the caller's file, the record only the request.
        PostOperation(
            {kAuditRequest,
             operation_id,
             QString::fromLatin1(kApplyEndpoint),
             {{QStringLiteral("audit_code"), audit_code}}},
            body,
            [state](const QJsonObject&) {
                ++state->next_index;
                state->send_next();
            },
            fail);
    };

    if (!approved) {
        for (qsizetype i = 0; i < batch->files.size(); ++i) {
            batch->values << reason;
        }
        batch->send_next();
        return;
    }
    const QString wrapped_key = wrapped_domain_key();
    if (wrapped_key.isEmpty()) {
        return;
    }
    DecryptDomainKey(wrapped_key, fail, [batch, hashes, fail](const QString& plaintext) {
        for (const QString& hash : hashes) {
            QString signature;
            QString error;
            if (!crypto::BuildApproveSign(plaintext, hash, &signature, &error)) {
                fail(ErrorWithReason(Notification::kAuditRequestSignApprovalFailed, error));
                return;
            }
            batch->values << signature;
        }
        batch->send_next();
    });
}

}  // namespace vesta
