// OpTask::ImportFileToInstance: a local file copied, or unsealed, into the root folder of an
// instance's disk, by a manager made for this one job. The steps: the instance and the source
// checked, the target chosen in the disk's root folder, for a sealed file the domain key found
// (the key forwarded to this user, opened here, or the domain's wrapped key, which the secrets
// service decrypts), then the job started with a manager of its own.
//
// Secrets: the domain key lives only in memory, for the job, and is never logged.

#include <QDir>
#include <QFileInfo>
#include <memory>
#include <optional>
#include <utility>

#include "common/Helpers.h"
#include "core/db/DomainRecordFunctions.h"
#include "core/ops/FileImport.h"
#include "core/ops/OpTask.h"
#include "core/ops/OperationRecords.h"
#include "core/sdk/CryptoManager.h"
#include "core/sdk/FileCopyManager.h"
#include "core/storage/InstanceApply.h"
#include "core/storage/StoragePlatform.h"

namespace vesta {

namespace {

constexpr char kImportFileToInstance[] = "ImportFileToInstance";
const QString kSealedSuffix = QStringLiteral(".sealed");

Notification ResolveKeyFailed(const QString& reason) {
    return ErrorNotice(Notification::kImportFileResolveKeyFailed,
                       {{QStringLiteral("reason"), reason}});
}

// The instance an import goes into, once both texts are given and the source is a regular
// file. Failures, in this order: kImportFileEmptyInstanceCode, kImportFileEmptyFilePath, those of
// ReadInstanceByCode, kImportFileInvalidFile.
std::optional<db::Instance> ReadImportInstance(db::Database* database, const QString& instance_code,
                                               const QString& file_path, Notification* notice) {
    if (instance_code.isEmpty()) {
        *notice = ErrorNotice(Notification::kImportFileEmptyInstanceCode);
        return std::nullopt;
    }
    if (file_path.isEmpty()) {
        *notice = ErrorNotice(Notification::kImportFileEmptyFilePath);
        return std::nullopt;
    }
    std::optional<db::Instance> instance = ReadInstanceByCode(database, instance_code, notice);
    if (!instance) {
        return std::nullopt;
    }
    const QFileInfo source(file_path);
    if (!source.exists() || !source.isFile()) {
        *notice = ErrorNotice(Notification::kImportFileInvalidFile,
                              {{QStringLiteral("path"), file_path}});
        return std::nullopt;
    }
    return instance;
}

// The free path in the root folder of the instance's disk that the source goes to under its own
// name, a sealed one ("*.sealed", `sealed` set) under its name without the suffix. The root folder
// is created when missing. Empty on failure: kImportFileEmptyDiskPartition, or those of the
// disk's root look-up.
QString ChooseImportTarget(const db::Instance& instance, const QString& file_path, bool* sealed,
                           Notification* notice) {
    const QString disk_partition = FromUtf8(instance.disk_partition).trimmed();
    if (disk_partition.isEmpty()) {
        *notice = ErrorNotice(Notification::kImportFileEmptyDiskPartition);
        return QString();
    }
    std::string root_dir;
    if (!storage::ResolveDiskRootDir(disk_partition.toStdString(), root_dir, notice)) {
        return QString();
    }
    const QString root = QString::fromStdString(root_dir);
    // Not checked: a root that cannot be written fails in the manager, with its own notice.
    QDir().mkpath(root);

    QString name = QFileInfo(file_path).fileName();
    *sealed = name.endsWith(kSealedSuffix, Qt::CaseSensitive);
    if (*sealed) {
        name.chop(kSealedSuffix.size());
    }
    return ops::UniqueTargetPath(root + QLatin1Char('/') + name);
}

// The domain key of a sealed import: `key`, opened from the key that the approval of the
// instance forwarded to this user; or, when the instance holds none, `wrapped`, the domain row's
// key as the user's transit key wrapped it, for the secrets service to decrypt.
struct ImportKey {
    QString key;
    QString wrapped;
};

// Failures: kImportFileMissingDomain, kImportFileEmptyPrivateKey, kImportFileResolveKeyFailed.
std::optional<ImportKey> ReadImportKey(db::Database* database, const QString& user_id,
                                       const db::Instance& instance, Notification* notice) {
    const auto domain =
        db::ReadDomainByCode(database, FromUtf8(instance.domain_code).trimmed(), nullptr);
    if (!domain) {
        *notice = ErrorNotice(Notification::kImportFileMissingDomain);
        return std::nullopt;
    }
    ImportKey found;
    const QString forwarded =
        instance_apply::ParseForwardedSkey(QString::fromStdString(instance.extra));
    if (forwarded.isEmpty()) {
        found.wrapped = FromUtf8(domain->private_key).trimmed();
        if (found.wrapped.isEmpty()) {
            *notice = ErrorNotice(Notification::kImportFileEmptyPrivateKey);
            return std::nullopt;
        }
        if (!LooksLikeOpenBaoCiphertext(found.wrapped)) {
            *notice =
                ResolveKeyFailed(QStringLiteral("stored domain key is not an OpenBao ciphertext"));
            return std::nullopt;
        }
        return found;
    }
    // Forwarded for the seed of the signed-in user's id followed by the domain code.
    const QString seed = DomainKeySeedAuthUserId(user_id, *domain);
    if (seed.isEmpty()) {
        *notice = ErrorNotice(Notification::kImportFileMissingDomain);
        return std::nullopt;
    }
    QString error;
    if (!OpenForwardedDomainKey(forwarded, seed, &found.key, &error)) {
        *notice = ResolveKeyFailed(error);
        return std::nullopt;
    }
    return found;
}

}  // namespace

struct OpTask::FileImport {
    uint32_t operation_id = 0;
    QString instance_code;
    QString file_path;  // the source, as every signal of the import carries it
    QString target;
    bool sealed = false;
};

void OpTask::ImportFileToInstance(const QString& instance_code_in, const QString& file_path_in,
                                  uint32_t operation_id) {
    FileImport import;
    import.operation_id = operation_id;
    import.instance_code = instance_code_in.trimmed();
    import.file_path = file_path_in.trimmed();
    LogOperationSubmitted(kImportFileToInstance, operation_id,
                          {{QStringLiteral("instance_code"), import.instance_code},
                           {QStringLiteral("file_path"), import.file_path}});
    // Failures before the job starts are reported, not logged; nothing has been written then.
    const auto fail = [this, operation_id, instance_code = import.instance_code,
                       file_path = import.file_path](const Notification& notice) {
        emit ImportFileToInstanceFailed(operation_id, instance_code, file_path, notice);
    };
    Notification notice;
    const auto instance =
        ReadImportInstance(SessionDatabase(), import.instance_code, import.file_path, &notice);
    if (!instance) {
        fail(notice);
        return;
    }
    import.target = ChooseImportTarget(*instance, import.file_path, &import.sealed, &notice);
    if (import.target.isEmpty()) {
        fail(notice);
        return;
    }
    if (!import.sealed) {
        StartFileImport(import, QString());
        return;
    }
    const auto key = ReadImportKey(SessionDatabase(), SessionContext().user_id, *instance, &notice);
    if (!key) {
        fail(notice);
        return;
    }
    if (key->wrapped.isEmpty()) {
        StartFileImport(import, key->key);
        return;
    }
    // A shut-down session reports nothing: its answer, whichever it is, is dropped.
    DecryptDomainKey(
        key->wrapped,
        [this, fail](const Notification& failure) {
            if (file_imports_.Accepting()) {
                fail(failure);
            }
        },
        [this, import](const QString& plain) {
            if (file_imports_.Accepting()) {
                StartFileImport(import, plain);
            }
        });
}

void OpTask::StartFileImport(const FileImport& import, const QString& key) {
    if (import.sealed) {
        auto* crypto = new CryptoManager();
        RunFileImportJob(import, crypto, crypto->DecryptFile(import.file_path, import.target, key));
    } else {
        auto* copier = new FileCopyManager();
        RunFileImportJob(import, copier, copier->CopyFile(import.file_path, import.target));
    }
}

template <typename Manager>
void OpTask::RunFileImportJob(const FileImport& import, Manager* manager, Handle handle) {
    // Set by a failure the manager reports, before that job's Finish, so that Finish does not
    // report a success as well. Touched on this thread only.
    const auto failed = std::make_shared<bool>(false);
    file_imports_.Add(manager, handle.OperationId());

    const uint32_t operation_id = import.operation_id;
    const QString instance_code = import.instance_code;
    const QString file_path = import.file_path;
    connect(manager, &Manager::Progress, this,
            [this, operation_id, instance_code, file_path](uint32_t, uint64_t processed,
                                                           uint64_t total) {
                emit ImportFileToInstanceProgress(operation_id, instance_code, file_path, processed,
                                                  total);
            });
    connect(manager, &Manager::Message, this,
            [this, failed, operation_id, instance_code, file_path](uint32_t,
                                                                   const Notification& notice) {
                *failed = true;
                LogOperationFailure(kImportFileToInstance, operation_id, notice,
                                    {{QStringLiteral("instance_code"), instance_code},
                                     {QStringLiteral("file_path"), file_path}});
                emit ImportFileToInstanceFailed(operation_id, instance_code, file_path, notice);
            });
    connect(manager, &Manager::Finish, this,
            [this, manager, failed, operation_id, instance_code, file_path](uint32_t) {
                if (!*failed) {
                    emit ImportFileToInstanceSuccess(operation_id, instance_code, file_path);
                }
                file_imports_.Release(manager);
            });
    connect(manager, &Manager::Canceled, this,
            [this, manager](uint32_t) { file_imports_.Release(manager); });
    // Dropping the handle starts the job.
    handle = Handle();
}

}  // namespace vesta
