// OpTask::ImportFileToInstance: a local file copied, or unsealed, into the root folder of an
// instance's disk, by a manager made for this one job; and the pieces it keeps apart
// (FileImport.h).

#include "core/ops/FileImport.h"

#include <QDir>
#include <QFileInfo>
#include <memory>
#include <utility>

#include "core/db/DomainRecordFunctions.h"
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

QString Trimmed(const std::string& text) {
    return QString::fromStdString(text).trimmed();
}

// Whether any entry, a dangling symbolic link included, has this name.
bool EntryExists(const QString& path) {
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

}  // namespace

namespace ops {

QString UniqueTargetPath(const QString& path) {
    if (path.isEmpty() || !EntryExists(path)) {
        return path;
    }
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString folder = slash < 0 ? QString() : path.left(slash);
    const QString last = slash < 0 ? path : path.mid(slash + 1);
    const qsizetype dot = last.lastIndexOf(QLatin1Char('.'));
    const QString base = dot < 0 ? last : last.left(dot);
    const QString suffix = dot < 0 ? QString() : last.mid(dot + 1);
    for (quint64 n = 1;; ++n) {
        // One multi-argument arg() fills every placeholder in a single pass, so a "%1" inside
        // base or suffix is not filled again.
        const QString name =
            suffix.isEmpty() ? QStringLiteral("%1 (%2)").arg(base, QString::number(n))
                             : QStringLiteral("%1 (%2).%3").arg(base, QString::number(n), suffix);
        const QString candidate = folder + QLatin1Char('/') + name;
        if (!EntryExists(candidate)) {
            return candidate;
        }
    }
}

FileImportJobs::~FileImportJobs() {
    CancelAll();
}

void FileImportJobs::Add(FileJobManager* manager, std::uint32_t job) {
    jobs_.insert(manager, job);
}

void FileImportJobs::Release(FileJobManager* manager) {
    if (jobs_.remove(manager) > 0) {
        manager->deleteLater();
    }
}

void FileImportJobs::CancelAll() {
    accepting_ = false;
    const QHash<FileJobManager*, std::uint32_t> jobs = std::exchange(jobs_, {});
    for (auto it = jobs.cbegin(); it != jobs.cend(); ++it) {
        FileJobManager* const manager = it.key();
        // Disconnected first: a job that had not begun ends inside Cancel with Canceled, and a
        // running one may still queue reports; none of them reaches the import's handlers.
        QObject::disconnect(manager, nullptr, nullptr, nullptr);
        manager->Cancel(it.value());
        delete manager;
    }
}

}  // namespace ops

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
    if (import.instance_code.isEmpty()) {
        fail(ErrorNotice(Notification::kImportFileEmptyInstanceCode));
        return;
    }
    if (import.file_path.isEmpty()) {
        fail(ErrorNotice(Notification::kImportFileEmptyFilePath));
        return;
    }
    Notification notice;
    const auto instance = ReadInstanceByCode(SessionDatabase(), import.instance_code, &notice);
    if (!instance) {
        fail(notice);
        return;
    }
    const QFileInfo source(import.file_path);
    if (!source.exists() || !source.isFile()) {
        fail(ErrorNotice(Notification::kImportFileInvalidFile,
                         {{QStringLiteral("path"), import.file_path}}));
        return;
    }
    const QString disk_partition = Trimmed(instance->disk_partition);
    if (disk_partition.isEmpty()) {
        fail(ErrorNotice(Notification::kImportFileEmptyDiskPartition));
        return;
    }
    std::string root_dir;
    if (!storage::ResolveDiskRootDir(disk_partition.toStdString(), root_dir, &notice)) {
        fail(notice);
        return;
    }
    const QString root = QString::fromStdString(root_dir);
    // Not checked: a root that cannot be written fails in the manager, with its own notice.
    QDir().mkpath(root);

    QString name = source.fileName();
    import.sealed = name.endsWith(kSealedSuffix, Qt::CaseSensitive);
    if (import.sealed) {
        name.chop(kSealedSuffix.size());
    }
    import.target = ops::UniqueTargetPath(root + QLatin1Char('/') + name);
    if (!import.sealed) {
        StartFileImport(import, QString());
        return;
    }

    const auto domain =
        db::ReadDomainByCode(SessionDatabase(), Trimmed(instance->domain_code), nullptr);
    if (!domain) {
        fail(ErrorNotice(Notification::kImportFileMissingDomain));
        return;
    }
    const QString forwarded =
        instance_apply::ParseForwardedSkey(QString::fromStdString(instance->extra));
    if (forwarded.isEmpty()) {
        // The domain row holds the key, wrapped by the user's transit key.
        const QString wrapped = Trimmed(domain->private_key);
        if (wrapped.isEmpty()) {
            fail(ErrorNotice(Notification::kImportFileEmptyPrivateKey));
            return;
        }
        if (!LooksLikeOpenBaoCiphertext(wrapped)) {
            fail(
                ResolveKeyFailed(QStringLiteral("stored domain key is not an OpenBao ciphertext")));
            return;
        }
        // A shut-down session reports nothing: its answer, whichever it is, is dropped.
        DecryptDomainKey(
            wrapped,
            [this, fail](const Notification& failure) {
                if (file_imports_.Accepting()) {
                    fail(failure);
                }
            },
            [this, import](const QString& key) {
                if (file_imports_.Accepting()) {
                    StartFileImport(import, key);
                }
            });
        return;
    }

    // The key that the approval of the instance forwarded to its creator, for the seed of the
    // signed-in user's id followed by the domain code.
    const QString seed = DomainKeySeedAuthUserId(SessionContext().user_id, *domain);
    if (seed.isEmpty()) {
        fail(ErrorNotice(Notification::kImportFileMissingDomain));
        return;
    }
    QString key;
    QString error;
    if (!OpenForwardedDomainKey(forwarded, seed, &key, &error)) {
        fail(ResolveKeyFailed(error));
        return;
    }
    StartFileImport(import, key);
}

void OpTask::StartFileImport(const FileImport& import, const QString& key) {
    // Set by a failure the manager reports, before that job's Finish, so that Finish does not
    // report a success as well. Touched on this thread only.
    const auto failed = std::make_shared<bool>(false);
    FileJobManager* manager = nullptr;
    Handle handle;
    if (import.sealed) {
        auto* crypto = new CryptoManager();
        manager = crypto;
        handle = crypto->DecryptFile(import.file_path, import.target, key);
    } else {
        auto* copier = new FileCopyManager();
        manager = copier;
        handle = copier->CopyFile(import.file_path, import.target);
    }
    file_imports_.Add(manager, handle.OperationId());

    const uint32_t operation_id = import.operation_id;
    const QString instance_code = import.instance_code;
    const QString file_path = import.file_path;
    connect(manager, &FileJobManager::Progress, this,
            [this, operation_id, instance_code, file_path](uint32_t, uint64_t processed,
                                                           uint64_t total) {
                emit ImportFileToInstanceProgress(operation_id, instance_code, file_path, processed,
                                                  total);
            });
    connect(manager, &FileJobManager::Message, this,
            [this, failed, operation_id, instance_code, file_path](uint32_t,
                                                                   const Notification& notice) {
                *failed = true;
                LogOperationFailure(kImportFileToInstance, operation_id, notice,
                                    {{QStringLiteral("instance_code"), instance_code},
                                     {QStringLiteral("file_path"), file_path}});
                emit ImportFileToInstanceFailed(operation_id, instance_code, file_path, notice);
            });
    connect(manager, &FileJobManager::Finish, this,
            [this, manager, failed, operation_id, instance_code, file_path](uint32_t) {
                if (!*failed) {
                    emit ImportFileToInstanceSuccess(operation_id, instance_code, file_path);
                }
                file_imports_.Release(manager);
            });
    connect(manager, &FileJobManager::Canceled, this,
            [this, manager](uint32_t) { file_imports_.Release(manager); });
    // Dropping the handle starts the job.
    handle = Handle();
}

}  // namespace vesta
