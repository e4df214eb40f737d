// Instance applies of OpTask: a process whitelist apply (the program and the files it needs,
// optionally bound to a command line) and a file export apply, both filed with
// "/api/instanceApply/create" and recorded locally only after the service answered.

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <string>
#include <utility>

#include <sys/stat.h>

#include "common/Helpers.h"
#include "common/JsonFields.h"
#include "core/audit/AuditFileList.h"
#include "core/ops/InstanceApplies_p.h"
#include "core/ops/OpTask.h"
#include "core/ops/OperationRecords.h"
#include "core/runtime/Logger.h"
#include "core/storage/FileHash.h"
#include "core/storage/StoragePlatform.h"

namespace vesta {

namespace instance_applies {

// AddWhitelistToInstance falls back on this text when the caller's reason is blank, while
// AddInstanceApplyToInstance uses it for each apply. The same text goes into the request and the
// audit row.
QString DefaultApplyReason(int apply_type) {
    return apply_type == kWhitelistApply ? QStringLiteral("apply app whitelist")
                                         : QStringLiteral("none");
}

std::optional<db::Instance> ReadApplyInstance(db::Database* database, const QString& instance_code,
                                              const QString& file_path, Notification* error) {
    // isEmpty would let a code or path made of spaces through, so this relies on the callers
    // having trimmed both.
    if (instance_code.isEmpty()) {
        Fail(error, Notification::kAddInstanceApplyEmptyInstanceCode);
        return std::nullopt;
    }
    if (file_path.isEmpty()) {
        Fail(error, Notification::kAddInstanceApplyEmptyFilePath);
        return std::nullopt;
    }
    return ReadInstanceByCode(database, instance_code, error);
}

QString ReplyFirstFileCode(const QJsonObject& data) {
    // Qt's toArray, toObject and toString give an empty value when the type does not fit. A
    // malformed reply, or a file code sent as a number, therefore ends as an empty code and not as
    // an error, and the apply is still recorded.
    const QJsonArray files = data.value(QStringLiteral("fileList")).toArray();
    if (files.isEmpty()) {
        return QString();
    }
    return files.first().toObject().value(QStringLiteral("fileCode")).toString().trimmed();
}

std::uint64_t ReplyApplyTime(const QJsonObject& data, std::uint64_t now_seconds) {
    const QJsonValue value = data.value(QStringLiteral("applyTime"));
    // A missing key, a value that yields no text and a text that is no date all end in the same
    // fallback, so an odd time in the reply does not stop an accepted apply from being recorded.
    if (value.isUndefined()) {
        return now_seconds;
    }
    const std::optional<QString> text = ParseStringValue(value);
    if (!text) {
        return now_seconds;
    }
    return ParseDateTimeString(*text).value_or(now_seconds);
}

db::Audit BuildApplyAudit(const ApplyAuditInput& input) {
    const bool whitelist = input.apply_type == kWhitelistApply;
    // JSON numbers are doubles, so the size is exact up to 2^53 bytes. The master flag comes from
    // the apply type, not from `input.file.is_master`, and an export is stored as -1, whereas
    // RequestFileObject leaves a negative flag out.
    QJsonObject file{
        {QString::fromLatin1(audit::kFileCodeKey), input.file_code},
        {QString::fromLatin1(audit::kFileNameKey), input.file.file_name},
        {QString::fromLatin1(audit::kFilePathKey), input.file.file_path},
        {QString::fromLatin1(audit::kFileHashKey), input.file.file_hash},
        {QString::fromLatin1(audit::kFileSizeKey), static_cast<double>(input.file.file_size)},
        {QString::fromLatin1(audit::kIsMasterKey), whitelist ? 1 : -1},
        {QString::fromLatin1(audit::kStatusKey), 0},
        {QString::fromLatin1(audit::kIsApprovedKey), 0},
    };
    instance_apply::WriteArgvSpecJson(&file, input.file.argv_spec, input.file.argv_spec_hash);

    db::Audit row;
    row.apply_code = Utf8(input.apply_code);
    row.apply_type = static_cast<std::uint32_t>(input.apply_type);
    row.instance_code = input.instance.instance_code;
    row.domain_code = input.instance.domain_code;
    const QString user = input.session_user_id.trimmed();
    // A session user of " u1 " is stored as "u1"; a blank one gives way to the creator of the
    // instance.
    row.applicant = !user.isEmpty()
                        ? Utf8(user)
                        : Utf8(QString::fromStdString(input.instance.creator).trimmed());
    // Count and size describe the one recorded file. A whitelist request may have listed further
    // files the program needs, and these do not appear in the row.
    row.file_count = 1;
    row.total_file_size = input.file.file_size;
    row.status = 0;
    row.sync_status = db::kSyncConfirmed;
    row.read_status = 0;
    row.apply_time = input.apply_time;
    row.reason = Utf8(input.reason);
    row.file_paths = audit::SerializeAuditFileList(QJsonArray{file});
    return row;
}

bool RecordAcceptedApply(db::Database* database, const QJsonObject& root, std::uint64_t now_seconds,
                         ApplyAuditInput* input, Notification* error) {
    const QJsonObject data = root.value(QStringLiteral("data")).toObject();
    const QString apply_code = data.value(QStringLiteral("applyCode")).toString().trimmed();
    // This test comes before anything is written to `input`, so a reply without an apply code
    // leaves the caller's structure as it was.
    if (apply_code.isEmpty()) {
        return Fail(error, Notification::kApiMissingApplyCode);
    }
    input->apply_code = apply_code;
    // AddWhitelistToInstance reads this code back from `input` after the call and puts it into the
    // access-control entry.
    input->file_code = ReplyFirstFileCode(data);
    input->apply_time = ReplyApplyTime(data, now_seconds);
    return SaveAudit(database, BuildApplyAudit(*input), error);
}

void UpdateInstanceAcl(db::Database* database, const QString& instance_code,
                       const std::function<void(QList<InstanceApplyFileInfo>*)>& edit) {
    // The row is fetched at the time of the update, not taken from the operation's start. An entry
    // that another reply added in the meantime is thus in the list that `edit` receives.
    std::optional<db::Instance> current = ReadInstanceByCode(database, instance_code, nullptr);
    if (!current) {
        return;
    }
    QList<InstanceApplyFileInfo> list =
        instance_apply::ParseAclFiles(QString::fromStdString(current->acl));
    edit(&list);
    // Only the list is replaced; the other fields are written back as they were just read.
    current->acl = Utf8(instance_apply::BuildAclJson(list));
    if (!SaveInstance(database, *current, nullptr)) {
        LogWarning(QStringLiteral("access-control list not saved"),
                   {{QStringLiteral("instance_code"), instance_code}});
    }
}

// A plain text comparison, which is why both paths must already be canonical: "/mnt/a/../b" would
// count as inside "/mnt/a".
bool PathInsideRoot(const std::string& root, const std::string& path) {
    if (root.empty() || path.empty()) {
        return false;
    }
    if (path == root) {
        return true;
    }
    // The root "/" needs its own case. For the path "/etc" the general test below would look for a
    // "/" at index 1 and find "e".
    if (root == "/") {
        return path.front() == '/';
    }
    // With the root "/mnt/a" (6 bytes), "/mnt/a/x" has "/" at index 6 and lies inside, while
    // "/mnt/ab/x" shares the prefix but has "b" there and lies outside. The size test comes first
    // so that index 6 exists.
    return path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
           path[root.size()] == '/';
}

}  // namespace instance_applies

namespace {

using instance_applies::kExportApply;
using instance_applies::kWhitelistApply;

// An error notice naming the file path.
Notification PathError(Notification::NotificationCode code, const QString& path) {
    return ErrorNotice(code, {{QStringLiteral("path"), path}});
}

// One object of "instanceApplyFileList"; "isMaster" only when the flag is set.
QJsonObject RequestFileObject(const InstanceApplyFileInfo& file) {
    QJsonObject object{{QStringLiteral("fileName"), file.file_name},
                       {QStringLiteral("fileHash"), file.file_hash},
                       {QStringLiteral("fileSize"), static_cast<double>(file.file_size)}};
    // A negative flag means "not set". Exports carry -1, so their request object has no "isMaster"
    // key.
    if (file.is_master >= 0) {
        object.insert(QStringLiteral("isMaster"), file.is_master);
    }
    return object;
}

// The size of the regular file at `path`; nothing for anything else (missing, a folder, a
// device, a FIFO) or a size that cannot be read.
std::optional<std::uint64_t> RegularFileSize(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    struct stat info {};
    // The order matters: `info` holds the file's data only after stat has succeeded. stat follows
    // symbolic links, so a link to a regular file passes. An empty file gives 0, which differs
    // from no value.
    if (native.isEmpty() || ::stat(native.constData(), &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_size < 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(info.st_size);
}

}  // namespace

// Runs the local checks, then files the request; the result arrives through the success or failure
// signal. A failed check emits its signal before this method returns, a reply emits it later. Both
// signals carry the trimmed code and path, not the caller's original texts.
void OpTask::AddWhitelistToInstance(const QString& instance_code_in, const QString& file_path_in,
                                    qint64 expire_date_ms, const ArgvWhitelistSpec& argv_spec,
                                    const QString& apply_reason, uint32_t operation_id) {
    const QString instance_code = instance_code_in.trimmed();
    const QString file_path = file_path_in.trimmed();
    LogOperationSubmitted("AddWhitelistToInstance", operation_id,
                          {{QStringLiteral("instance_code"), instance_code},
                           {QStringLiteral("file_path"), file_path},
                           {QStringLiteral("argv"), FormatArgvWhitelistDisplay(argv_spec)},
                           {QStringLiteral("expire_date_ms"), expire_date_ms}});
    // Captures by reference, so it must not outlive this call. The request's callbacks hold copies
    // and emit the signals themselves.
    const auto fail = [&](const Notification& notice) {
        emit AddWhitelistToInstanceFailed(operation_id, instance_code, file_path, notice);
    };
    Notification notice;
    const std::optional<db::Instance> instance =
        instance_applies::ReadApplyInstance(SessionDatabase(), instance_code, file_path, &notice);
    if (!instance) {
        fail(notice);
        return;
    }
    const instance_apply::WhitelistApplyFilesResult files =
        instance_apply::BuildWhitelistApplyFiles(file_path, argv_spec);
    if (!files.ok || files.files.isEmpty()) {
        fail(files.notification);
        return;
    }
    // The first file is the program itself. It alone is compared with the existing list, recorded
    // and added to the list; the others only go into the request.
    InstanceApplyFileInfo program = files.files.first();
    const QList<InstanceApplyFileInfo> acl =
        instance_apply::ParseAclFiles(QString::fromStdString(instance->acl));
    // An entry is a duplicate only when both path and command-line hash agree. The same program
    // with another command line is a new entry and may be applied for.
    for (const InstanceApplyFileInfo& entry : acl) {
        if (entry.file_path == program.file_path &&
            entry.argv_spec_hash == program.argv_spec_hash) {
            fail(ErrorNotice(Notification::kAddWhitelistAlreadyExists));
            return;
        }
    }

    const QString trimmed_reason = apply_reason.trimmed();
    const QString reason = trimmed_reason.isEmpty()
                               ? instance_applies::DefaultApplyReason(kWhitelistApply)
                               : trimmed_reason;
    QJsonArray request_files;
    // These objects take the master flags as BuildWhitelistApplyFiles set them; the change to
    // `program` further down does not reach them.
    for (const InstanceApplyFileInfo& file : files.files) {
        request_files.append(RequestFileObject(file));
    }
    QJsonObject body{{QStringLiteral("applyType"), kWhitelistApply},
                     {QStringLiteral("applyReason"), reason},
                     {QStringLiteral("instanceCode"), instance_code},
                     {QStringLiteral("instanceApplyFileList"), request_files}};
    // Zero or a negative value means no expiry: the key is left out, not sent as 0.
    if (expire_date_ms > 0) {
        body.insert(QStringLiteral("expireDate"), expire_date_ms);
    }

    // Set on the local copy after the request list was built. It matters for the access-control
    // entry, since BuildApplyAudit works out its own flag from the apply type.
    program.is_master = 1;
    PostOperation(
        {"AddWhitelistToInstance",
         operation_id,
         QStringLiteral("/api/instanceApply/create"),
         {{QStringLiteral("instance_code"), instance_code},
          {QStringLiteral("file_path"), file_path}}},
        body,
        [this, operation_id, instance_code, file_path, program, row = *instance,
         reason](const QJsonObject& root) {
            // By now the submitting call has returned. The database and the session user are asked
            // for afresh, while the instance row and the program are the copies taken at
            // submission.
            instance_applies::ApplyAuditInput input;
            input.apply_type = kWhitelistApply;
            input.reason = reason;
            input.session_user_id = SessionContext().user_id;
            input.file = program;
            input.instance = row;
            Notification recorded;
            // This has to come before the list update, because it fills in the file code used
            // below. When it fails, the access-control list is left alone.
            if (!instance_applies::RecordAcceptedApply(SessionDatabase(), root, CurrentTimestamp(),
                                                       &input, &recorded)) {
                emit AddWhitelistToInstanceFailed(operation_id, instance_code, file_path, recorded);
                return;
            }
            // The list as it is now, plus the new entry. A failure here only leaves a warning
            // record: the apply is filed and recorded all the same.
            InstanceApplyFileInfo entry = program;
            entry.file_code = input.file_code;
            // Capturing `entry` by reference is fine here, as UpdateInstanceAcl runs the edit
            // before it returns.
            instance_applies::UpdateInstanceAcl(
                SessionDatabase(), instance_code,
                [&entry](QList<InstanceApplyFileInfo>* list) { list->append(entry); });
            emit AddWhitelistToInstanceSuccess(operation_id, instance_code, file_path);
        },
        [this, operation_id, instance_code, file_path](const Notification& failure) {
            emit AddWhitelistToInstanceFailed(operation_id, instance_code, file_path, failure);
        });
}

void OpTask::AddWhitelistToInstance(const QString& instance_code, const QString& file_path,
                                    qint64 expire_date_ms, uint32_t operation_id) {
    // The empty reason makes the main overload send the default text, and the default-constructed
    // spec stands for no command line.
    AddWhitelistToInstance(instance_code, file_path, expire_date_ms, ArgvWhitelistSpec(), QString(),
                           operation_id);
}

// Puts a containment check in front of AddInstanceApplyToInstance: the file must lie under the
// root directory of the instance's disk. Everything after that check, from measuring the file to
// the signals of the request, happens in the other method.
void OpTask::ExportFileFromInstance(const QString& instance_code_in, const QString& file_path_in,
                                    uint32_t operation_id) {
    const QString instance_code = instance_code_in.trimmed();
    const QString file_path = file_path_in.trimmed();
    LogOperationSubmitted("ExportFileFromInstance", operation_id,
                          {{QStringLiteral("instance_code"), instance_code},
                           {QStringLiteral("file_path"), file_path}});
    const std::optional<db::Instance> instance =
        ReadInstanceByCode(SessionDatabase(), instance_code, nullptr);
    if (!instance || file_path.isEmpty()) {
        // The apply's own checks report it: a blank code or path, else the lookup's notice.
        AddInstanceApplyToInstance(instance_code, file_path, operation_id, kExportApply);
        return;
    }
    const auto fail = [&](const Notification& notice) {
        emit ExportFileFromInstanceFailed(operation_id, instance_code, file_path, notice);
    };
    std::string root;
    Notification notice;
    // The disk partition stored in the row is turned into the directory its files live under.
    // Without that directory there is nothing to compare with, so the export fails here.
    if (!storage::ResolveDiskRootDir(
            Utf8(QString::fromStdString(instance->disk_partition).trimmed()), root, &notice)) {
        fail(notice);
        return;
    }
    // Both sides are compared in canonical form. A path that does not resolve is refused: it
    // could not be shown to lie inside, and whatever it names later is not what was checked.
    std::string real_root;
    std::string real_path;
    // With the root "/mnt/a", a link "/mnt/a/x" that points to "/etc/hosts" resolves to
    // "/etc/hosts" and is refused, although its own name lies inside.
    if (!storage::ResolveRealPath(Utf8(QString::fromStdString(root).trimmed()), real_root) ||
        !storage::ResolveRealPath(Utf8(file_path), real_path) ||
        !instance_applies::PathInsideRoot(real_root, real_path)) {
        fail(PathError(Notification::kExportPathOutsideInstance, file_path));
        return;
    }
    // The resolved path goes along as the local path, so the path that is measured and hashed is
    // the one that passed the test. The signals still name the path the caller gave.
    AddInstanceApplyToInstance(instance_code, file_path, operation_id, kExportApply,
                               QString::fromStdString(real_path));
}

// Files an apply for a single file of either type. The type picks the signals, the reason and the
// operation name; a type other than kWhitelistApply is reported through the export signals.
void OpTask::AddInstanceApplyToInstance(const QString& instance_code_in,
                                        const QString& file_path_in, uint32_t operation_id,
                                        int apply_type, const QString& local_path_in) {
    const QString instance_code = instance_code_in.trimmed();
    const QString file_path = file_path_in.trimmed();
    // `local_path` is what gets read, sent and recorded, while `file_path` is what signals and
    // notices show. They differ when the caller passes a resolved path.
    const QString local_path = local_path_in.isEmpty() ? file_path : local_path_in;
    const bool whitelist = apply_type == kWhitelistApply;
    // Captures copies, unlike the helper in AddWhitelistToInstance, because the request's
    // callbacks keep it and run it after this method has returned.
    const auto fail = [this, whitelist, operation_id, instance_code,
                       file_path](const Notification& notice) {
        if (whitelist) {
            emit AddWhitelistToInstanceFailed(operation_id, instance_code, file_path, notice);
        } else {
            emit ExportFileFromInstanceFailed(operation_id, instance_code, file_path, notice);
        }
    };
    Notification notice;
    const std::optional<db::Instance> instance =
        instance_applies::ReadApplyInstance(SessionDatabase(), instance_code, file_path, &notice);
    if (!instance) {
        fail(notice);
        return;
    }
    // Done before hashing, so that a FIFO or a device is never opened for reading; reading a FIFO
    // could block the thread.
    const std::optional<std::uint64_t> size = RegularFileSize(local_path);
    if (!size) {
        fail(PathError(Notification::kAddInstanceApplyInvalidFile, file_path));
        return;
    }
    // A hash that could not be made and an empty one are treated alike, so no request goes out
    // without a hash.
    const QString hash = storage::HashFileSha256(local_path).value_or(QString());
    if (hash.isEmpty()) {
        fail(PathError(Notification::kAddInstanceApplyHashFileFailed, file_path));
        return;
    }
    InstanceApplyFileInfo file;
    file.file_path = local_path;
    // The name comes from the local path. When a link "a.txt" was resolved to "b.txt", the service
    // is told "b.txt".
    file.file_name = QString::fromStdString(storage::GetFileName(Utf8(local_path)));
    file.file_hash = hash;
    file.file_size = *size;
    file.is_master = whitelist ? 1 : -1;

    const QString reason = instance_applies::DefaultApplyReason(apply_type);
    const QJsonObject body{
        {QStringLiteral("applyType"), apply_type},
        {QStringLiteral("applyReason"), reason},
        {QStringLiteral("instanceCode"), instance_code},
        {QStringLiteral("instanceApplyFileList"), QJsonArray{RequestFileObject(file)}}};
    PostOperation(
        {whitelist ? "AddWhitelistToInstance" : "ExportFileFromInstance",
         operation_id,
         QStringLiteral("/api/instanceApply/create"),
         {{QStringLiteral("instance_code"), instance_code},
          {QStringLiteral("file_path"), file_path}}},
        body,
        [this, fail, whitelist, operation_id, instance_code, file_path, file, apply_type,
         row = *instance, reason](const QJsonObject& root) {
            instance_applies::ApplyAuditInput input;
            input.apply_type = apply_type;
            input.reason = reason;
            input.session_user_id = SessionContext().user_id;
            input.file = file;
            input.instance = row;
            Notification recorded;
            // An accepted request still ends in the failure signal when the reply has no apply
            // code or the audit row cannot be saved.
            if (!instance_applies::RecordAcceptedApply(SessionDatabase(), root, CurrentTimestamp(),
                                                       &input, &recorded)) {
                fail(recorded);
                return;
            }
            if (whitelist) {
                emit AddWhitelistToInstanceSuccess(operation_id, instance_code, file_path);
            } else {
                emit ExportFileFromInstanceSuccess(operation_id, instance_code, file_path);
            }
        },
        [fail](const Notification& failure) { fail(failure); });
}

}  // namespace vesta
