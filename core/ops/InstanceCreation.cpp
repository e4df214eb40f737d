// Instance creation: the checks, the disk the provisioner resolves and the test that no other
// instance uses it, the files of the program to whitelist, the local row and volume binding under
// the temporary code, then the registration with the service and the move to its code.
//
// The row is written before the service is asked, so that a refused registration leaves a row
// the user can see (sync_status 3) and delete locally. Steps up to the request run in one engine
// task: two creations for one disk cannot both pass the in-use check.

#include "core/ops/InstanceCreation.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QList>
#include <optional>
#include <utility>
#include <vector>

#include "common/Helpers.h"
#include "common/JsonFields.h"
#include "core/db/DomainRecordFunctions.h"
#include "core/db/InstanceVolumeBindingFunctions.h"
#include "core/ops/OpTask.h"
#include "core/ops/OperationRecords.h"
#include "core/storage/InstanceApply.h"
#include "core/storage/InstanceStorage.h"
#include "core/storage/StoragePlatform.h"

namespace vesta {

namespace {

constexpr char kCreateInstance[] = "CreateInstance";
constexpr char kCreateInstanceEndpoint[] = "/api/instance/create";

// Instance statuses of the service whose instance no longer holds its disk: rejected, ended and
// expired.
bool ReleasesDisk(std::uint32_t status) {
    return status == 2 || status == 4 || status == 6;
}

// One element of "instanceApplyFileList".
QJsonObject CreationApplyFileJson(const InstanceApplyFileInfo& file) {
    QJsonObject json{{QStringLiteral("fileName"), file.file_name},
                     {QStringLiteral("fileHash"), file.file_hash},
                     {QStringLiteral("fileSize"), static_cast<double>(file.file_size)}};
    // The key is present only for a flag of 0 or more; a negative flag means it was not set.
    if (file.is_master >= 0) {
        json.insert(QStringLiteral("isMaster"), file.is_master);
    }
    return json;
}

LogFields TemporaryCodeField(const QString& temporary_code) {
    return {{QStringLiteral("temporary_instance_code"), temporary_code}};
}

// Marks the row under the temporary code as failed (sync_status 3); a marking that fails is
// logged with `phase` and otherwise ignored: the creation's own failure is what gets reported.
void MarkCreationFailed(db::Database* database, const QString& temporary_code,
                        uint32_t operation_id, const char* phase) {
    // Holds the reason of whichever step failed, the read or the save, and is what the log record
    // shows. A successful save returns before the logging.
    Notification notice;
    std::optional<db::Instance> row = ReadInstanceByCode(database, temporary_code, &notice);
    if (row) {
        // The row is read again and only this field changes, so whatever else was stored under the
        // temporary code is kept.
        row->sync_status = db::kSyncFailed;
        if (SaveInstance(database, *row, &notice)) {
            return;
        }
    }
    LogFields fields = TemporaryCodeField(temporary_code);
    fields.append({QStringLiteral("phase"), QString::fromLatin1(phase)});
    LogOperationFailure(kCreateInstance, operation_id, notice, fields);
}

// The record's checks, in order; the first failure is the one reported.
bool CheckInstanceInfo(const InstanceInfo& info, Notification* error) {
    // The isEmpty tests catch blank fields only because NormalizeInstanceInfo has trimmed them
    // before.
    if (info.domain_code.isEmpty()) {
        return Fail(error, Notification::kCreateInstanceEmptyDomainCode);
    }
    if (info.name.isEmpty()) {
        return Fail(error, Notification::kCreateInstanceEmptyInstanceName);
    }
    if (info.disk_partition.isEmpty()) {
        return Fail(error, Notification::kCreateInstanceEmptyDisk);
    }
    // Zero passes and means no limit was given: RegistrationBody then leaves "totalRunTime" out.
    if (info.total_run_time < 0) {
        return Fail(error, Notification::kCreateInstanceInvalidTotalRunTime);
    }
    // The caller supplies this code. It is the key of the row and its binding until the service
    // assigns its own, so nothing could be stored without it.
    if (info.instance_code.isEmpty()) {
        return Fail(error, Notification::kCreateInstanceEmptyTemporaryCode);
    }
    return true;
}

// The disk the provisioner resolves for the chosen partition, taken into `info` (device path,
// no volume id yet, size); refused when another instance uses it.
bool ResolveCreationDisk(db::Database* database, InstanceInfo* info,
                         storage::CreateDiskTarget* target, Notification* error) {
    if (!storage::GetDiskProvisioner().ResolveCreateDiskTarget(Utf8(info->disk_partition), *target,
                                                               error)) {
        return false;
    }
    // From here on the record holds the resolved device path instead of the user's choice. The row
    // is saved with it, and later in-use checks compare against it.
    info->disk_partition = QString::fromStdString(target->device_path);
    info->volumn_id.clear();
    info->volumn_size = target->size;

    QString other_instance;
    // A false result means the question could not be answered. A disk in use is a true result with
    // a non-empty code, which the return below turns into a refusal.
    if (!FindInstanceUsingDisk(database, *target, &other_instance, error)) {
        return false;
    }
    // With no other instance the left side is true and no notice is written. With one, Fail writes
    // the notice naming it and its false becomes the result.
    return other_instance.isEmpty() || Fail(error, Notification::kCreateInstanceVolumeInUse,
                                            {{QStringLiteral("instance"), other_instance}});
}

// The files to whitelist for `program_path`, the program first; none for an empty path.
bool ResolveProgramFiles(const QString& program_path, const ArgvWhitelistSpec& argv_spec,
                         QList<InstanceApplyFileInfo>* files, Notification* error) {
    // A creation without a program is valid. The list stays empty, and the request then has no
    // "instanceApplyFileList".
    if (program_path.isEmpty()) {
        return true;
    }
    instance_apply::WhitelistApplyFilesResult resolved =
        instance_apply::BuildWhitelistApplyFiles(program_path, argv_spec);
    if (!resolved.ok) {
        return Fail(error, resolved.notification);
    }
    *files = std::move(resolved.files);
    return true;
}

// The row (its access-control list from `files`) and its volume binding under the temporary
// code, then the row marked as registering.
bool SaveRegisteringInstance(db::Database* database, const InstanceInfo& info,
                             const QList<InstanceApplyFileInfo>& files,
                             const storage::CreateDiskTarget& target, Notification* error) {
    // Works in two steps: the row is saved together with its binding, then read back and saved
    // again with the registering status. This must be done before the request goes out, because
    // the handlers of the reply look the row up by the temporary code.
    db::Instance row = InstanceRecordFromInfo(info);
    // InstanceRecordFromInfo does not fill the list, so it is set here, from the resolved files
    // and not from `info.acl_files`.
    row.acl = Utf8(instance_apply::BuildAclJson(files));
    if (!SaveCreatedInstanceAndBinding(database, row, target, error)) {
        return false;
    }
    std::optional<db::Instance> saved = ReadInstanceByCode(database, info.instance_code, error);
    if (!saved) {
        return false;
    }
    saved->sync_status = db::kSyncRegistering;
    return SaveInstance(database, *saved, error);
}

// The registration request's body.
QJsonObject RegistrationBody(const InstanceInfo& info, const storage::CreateDiskTarget& target,
                             const QList<InstanceApplyFileInfo>& files,
                             std::int64_t expire_date_ms) {
    // The volume id sent is the identity of the resolved target, since `info.volumn_id` has been
    // cleared by then. The spelling "volumn" is part of the key names in the request and in the
    // reply, so it cannot be changed on this side alone.
    QJsonObject body{{QStringLiteral("domainCode"), info.domain_code},
                     {QStringLiteral("instanceName"), info.name},
                     {QStringLiteral("volumnId"), QString::fromStdString(target.volume_identity)},
                     {QStringLiteral("volumnSize"), static_cast<double>(target.size)}};
    // For the run time and the expiry alike, 0 means "not given" and the key is left out.
    if (info.total_run_time > 0) {
        body.insert(QStringLiteral("totalRunTime"), info.total_run_time);
    }
    if (!files.isEmpty()) {
        QJsonArray list;
        for (const InstanceApplyFileInfo& file : files) {
            list.append(CreationApplyFileJson(file));
        }
        body.insert(QStringLiteral("instanceApplyFileList"), list);
    }
    if (expire_date_ms > 0) {
        body.insert(QStringLiteral("expireDate"), static_cast<qint64>(expire_date_ms));
    }
    return body;
}

// The service names the applied files in its reply; only the program's code (the first entry)
// is taken over, into the access-control list of the row now under the service's code. Without
// files, or with that row gone, nothing is written.
bool RecordProgramFileCode(db::Database* database, const QString& service_code,
                           QList<InstanceApplyFileInfo> files, const QJsonObject& data,
                           Notification* error) {
    // `files` is taken by value, since its first entry is changed below while the creation's own
    // list stays as it is.
    if (files.isEmpty()) {
        return true;
    }
    const QJsonArray list = data.value(QStringLiteral("fileList")).toArray();
    // Without a usable file code in the reply the entry keeps the code it had, and the list is
    // written all the same.
    if (!list.isEmpty()) {
        if (const auto file_code =
                ParseStringValue(list.first().toObject().value(QStringLiteral("fileCode")))) {
            files.first().file_code = file_code->trimmed();
        }
    }
    // Looks under the service's code, so ReplaceInstanceCodeAndMarkSuccess must have moved the row
    // first.
    std::optional<db::Instance> registered = ReadInstanceByCode(database, service_code, nullptr);
    if (!registered) {
        return true;
    }
    registered->acl = Utf8(instance_apply::BuildAclJson(files));
    return SaveInstance(database, *registered, error);
}

}  // namespace

// Gives the later checks and look-ups trimmed text to work with. In the file entries only name and
// hash are trimmed; the path stays as given.
InstanceInfo NormalizeInstanceInfo(const InstanceInfo& info) {
    InstanceInfo out = info;
    for (QString* text : {&out.instance_code, &out.domain_code, &out.name, &out.volumn_id,
                          &out.disk_partition, &out.creator}) {
        *text = text->trimmed();
    }
    for (InstanceApplyFileInfo& file : out.acl_files) {
        file.file_name = file.file_name.trimmed();
        file.file_hash = file.file_hash.trimmed();
    }
    return out;
}

// Trims once more, so it can also be given a record that was not normalised. The access-control
// list is not carried over; the caller sets it.
db::Instance InstanceRecordFromInfo(const InstanceInfo& info) {
    db::Instance row;
    row.instance_code = Utf8(info.instance_code.trimmed());
    row.domain_code = Utf8(info.domain_code.trimmed());
    row.status = static_cast<std::uint32_t>(info.status);
    row.sync_status = static_cast<std::uint32_t>(info.sync_status);
    row.read_status = 0;
    row.name = Utf8(info.name.trimmed());
    row.creator = Utf8(info.creator.trimmed());
    row.disk_partition = Utf8(info.disk_partition.trimmed());
    // A creation time of 0 counts as not set and becomes the current time.
    // ReplaceInstanceCodeAndMarkSuccess may later put the service's time in its place.
    row.created_at =
        info.created_at != 0 ? static_cast<std::uint64_t>(info.created_at) : CurrentTimestamp();
    // The volume id is left empty whatever `info` holds. FindInstanceUsingDisk recognises a row
    // without a volume id by its device path.
    row.volumn_id.clear();
    row.volumn_size = static_cast<std::uint64_t>(info.volumn_size);
    return row;
}

// Compares the texts first and the device paths built from them only when they differ. Two names
// count as different when a path cannot be built for either of them.
bool SameBlockDevice(const std::string& a_in, const std::string& b_in) {
    const std::string a = storage::Trim(a_in);
    const std::string b = storage::Trim(b_in);
    // Without this test two rows with no partition at all would count as sharing a disk.
    if (a.empty() || b.empty()) {
        return false;
    }
    if (a == b) {
        return true;
    }
    std::string device_a;
    std::string device_b;
    return storage::BuildDevicePathFromMountSource(a, device_a) &&
           storage::BuildDevicePathFromMountSource(b, device_b) && device_a == device_b;
}

// Looks for the user of a disk in the volume bindings first and in the instance rows after that.
// The return value only says whether the search worked: true with an empty code means the disk is
// free, so callers have to look at both.
bool FindInstanceUsingDisk(db::Database* database, const storage::CreateDiskTarget& target,
                           QString* instance_code, Notification* error) {
    // Cleared at the start, so that a value left from an earlier call cannot be taken for a match.
    if (instance_code != nullptr) {
        instance_code->clear();
    }
    if (database == nullptr) {
        return Fail(error, Notification::kDbNotInitialized);
    }
    const auto rows = database->GetAllObjects<db::Instance>(db::kInstanceTable);
    if (!rows) {
        return Fail(error, Notification::kLoadInstanceFailed);
    }
    // Returns true because finding a user is a successful search; false is kept for database
    // errors.
    const auto answer = [instance_code](const std::string& code) {
        if (instance_code != nullptr) {
            *instance_code = QString::fromStdString(code);
        }
        return true;
    };

    // The identity is matched against the prebind id, and against the volume id only when that
    // finds nothing. A failed query ends the search with an error, so that it cannot pass for a
    // free disk.
    const std::string key = storage::Trim(target.volume_identity);
    if (!key.empty()) {
        std::vector<db::InstanceVolumeBinding> bindings;
        if (!db::ReadInstanceVolumeBindingsByPrebindUuid(database, key, &bindings)) {
            return Fail(error, Notification::kLoadInstanceVolumeBindingFailed);
        }
        if (bindings.empty() &&
            !db::ReadInstanceVolumeBindingsByVolumeId(database, key, &bindings)) {
            return Fail(error, Notification::kLoadInstanceVolumeBindingFailed);
        }
        if (!bindings.empty()) {
            return answer(bindings.front().instance_code);
        }
    }

    for (const db::Instance& row : *rows) {
        // An instance in one of these states no longer blocks its disk, even though its row still
        // names it.
        if (ReleasesDisk(row.status)) {
            continue;
        }
        const std::string volume = storage::Trim(row.volumn_id);
        // A row with a volume id is judged by that id alone. With "v1" in the row and "v2" as the
        // key the disk counts as another one, even if the device paths agree. Only a row without
        // an id is compared by device path.
        const bool uses_disk = !volume.empty()
                                   ? !key.empty() && volume == key
                                   : SameBlockDevice(row.disk_partition, target.device_path);
        if (uses_disk) {
            return answer(row.instance_code);
        }
    }
    return true;
}

bool SaveCreatedInstanceAndBinding(db::Database* database, const db::Instance& record,
                                   const storage::CreateDiskTarget& target, Notification* error) {
    if (database == nullptr) {
        return Fail(error, Notification::kDbNotInitialized);
    }
    db::InstanceVolumeBinding binding;
    binding.instance_code = record.instance_code;
    binding.prebind_uuid = storage::Trim(target.volume_identity);
    binding.volume_id.clear();
    binding.phase = db::InstanceVolumePhaseToString(db::InstanceVolumePhase::kPrebindReady);
    // Checked before the transaction opens: a binding needs both the instance code and the disk's
    // identity, so a target without an identity cannot be saved.
    if (binding.instance_code.empty() || binding.prebind_uuid.empty()) {
        return Fail(error, Notification::kSaveInstanceVolumeBindingFailed);
    }
    Notification notice;
    // Row and binding go into one transaction, so that an instance is not stored without the
    // binding that ties it to its disk.
    const bool saved = database->RunTransaction([&] {
        return SaveInstance(database, record, &notice) &&
               db::SaveInstanceVolumeBinding(database, binding);
    });
    if (saved) {
        return true;
    }
    // SaveInstance writes a notice when it fails, the binding call takes none. An empty notice
    // therefore means that the row was not what failed, and the binding error is reported.
    return Fail(error, notice.Code() != Notification::kEmptyNotification
                           ? notice
                           : ErrorNotice(Notification::kSaveInstanceVolumeBindingFailed));
}

// Moves the row and its binding from the temporary code to the service's code and marks the row as
// confirmed. Values in the reply replace the local ones only where they are present and readable.
bool ReplaceInstanceCodeAndMarkSuccess(db::Database* database, const QString& temporary_code,
                                       const QString& service_code, const QJsonObject& data,
                                       Notification* error) {
    Notification notice;
    std::optional<db::Instance> row = ReadInstanceByCode(database, temporary_code, &notice);
    if (!row) {
        return Fail(error, notice);
    }
    row->instance_code = Utf8(service_code);
    row->sync_status = db::kSyncConfirmed;

    // A blank name in the reply does not wipe out the one the user entered.
    if (const auto name = ParseStringValue(data.value(QStringLiteral("instanceName")));
        name && !name->trimmed().isEmpty()) {
        row->name = Utf8(name->trimmed());
    }
    // 0 is accepted as a status, while a negative number is ignored: cast to unsigned, -1 would
    // become 4294967295.
    if (const auto status = ParseIntValue(data.value(QStringLiteral("instanceStatus")));
        status && *status >= 0) {
        row->status = static_cast<std::uint32_t>(*status);
    }
    if (const auto size = ParseUInt64Value(data.value(QStringLiteral("volumnSize")))) {
        row->volumn_size = *size;
    }
    // A missing time, or one that cannot be parsed, leaves the creation time set locally.
    if (const auto text = ParseStringValue(data.value(QStringLiteral("createTime")))) {
        if (const auto created = ParseDateTimeString(*text)) {
            row->created_at = *created;
        }
    }

    // Both changes share one transaction, so that the binding and the row do not end up under
    // different codes. Only SaveInstance fills the notice, hence the same fallback to the binding
    // error below.
    const bool saved = database->RunTransaction([&] {
        return db::RenameInstanceVolumeBindingInTransaction(database, Utf8(temporary_code),
                                                            Utf8(service_code)) &&
               SaveInstance(database, *row, &notice);
    });
    if (saved) {
        return true;
    }
    return Fail(error, notice.Code() != Notification::kEmptyNotification
                           ? notice
                           : ErrorNotice(Notification::kSaveInstanceVolumeBindingFailed));
}

void OpTask::CreateInstance(const InstanceInfo& info, const QString& program_path,
                            std::int64_t expire_date_ms, uint32_t operation_id) {
    CreateInstance(info, program_path, expire_date_ms, ArgvWhitelistSpec(), operation_id);
}

// What the steps of one creation carry from step to step; OpTask keeps nothing.
struct OpTask::InstanceCreation {
    InstanceInfo info;                   // normalised, creator filled in, then its disk resolved
    storage::CreateDiskTarget target;    // the resolved disk
    QList<InstanceApplyFileInfo> files;  // the program's files, the program first
    std::int64_t expire_date_ms = 0;
    uint32_t operation_id = 0;

    // This code stays the same throughout the creation, even after the row has moved. The failure
    // signals use it so that the receiver can match them to its request.
    const QString& TemporaryCode() const { return info.instance_code; }
};

void OpTask::CreateInstance(const InstanceInfo& input, const QString& program_path,
                            std::int64_t expire_date_ms, const ArgvWhitelistSpec& argv_spec,
                            uint32_t operation_id) {
    InstanceCreation creation;
    creation.operation_id = operation_id;
    creation.expire_date_ms = expire_date_ms;
    // Must come before the checks and the logging, which both use the trimmed fields.
    creation.info = NormalizeInstanceInfo(input);
    if (creation.info.creator.isEmpty()) {
        creation.info.creator = context_.user_id.trimmed();
    }
    LogOperationSubmitted(kCreateInstance, operation_id,
                          {{QStringLiteral("temporary_instance_code"), creation.TemporaryCode()},
                           {QStringLiteral("domain_code"), creation.info.domain_code}});

    // Failures before the request are reported only through the signal.
    db::Database* database = SessionDatabase();
    Notification notice;
    // The steps run from left to right and stop at the first failure, whose notice is the one
    // emitted. The order carries data: the disk step rewrites `info` and fills `target`, the
    // program step fills `files`, and the saving step needs all three. It is also the first step
    // that writes to the database, so an earlier failure leaves no row behind.
    if (!CheckInstanceInfo(creation.info, &notice) ||
        !db::ReadDomainByCode(database, creation.info.domain_code, &notice) ||
        !ResolveCreationDisk(database, &creation.info, &creation.target, &notice) ||
        !ResolveProgramFiles(program_path, argv_spec, &creation.files, &notice) ||
        !SaveRegisteringInstance(database, creation.info, creation.files, creation.target,
                                 &notice)) {
        emit InstanceCreateFailed(operation_id, creation.TemporaryCode(), notice);
        return;
    }
    // Only starts the request. The outcome reaches the caller later, as InstanceCreated or
    // InstanceCreateFailed.
    RegisterInstance(creation);
}

void OpTask::RegisterInstance(const InstanceCreation& creation) {
    // Not PostOperation: a failed request marks the row first and logs that marking before the
    // request's own failure record.
    auto* request = new HttpApi(context_.server_url, QString::fromLatin1(kCreateInstanceEndpoint),
                                user_config_.get(), this);
    // `creation` is captured by copy, because the object in CreateInstance is gone when the reply
    // arrives. Passing `this` as the context drops the connection if the task is destroyed first.
    connect(request, &HttpApi::ReceiveValidData, this, [this, creation](const QJsonObject& root) {
        FinishInstanceRegistration(creation, root);
    });
    // The request may be released here and again on Finished; Qt deletes an object once, however
    // often deleteLater is called.
    connect(request, &ActiveNotify::ErrorOccurred, this,
            [this, creation, request](const Notification& failure) {
                FailInstanceRegistration(creation, failure);
                request->deleteLater();
            });
    connect(request, &HttpApi::Finished, request, &QObject::deleteLater);
    // Called last, after the signals are connected, so that a failure raised at once still reaches
    // its handler.
    request->MakeApiCall(
        RegistrationBody(creation.info, creation.target, creation.files, creation.expire_date_ms));
}

void OpTask::FinishInstanceRegistration(const InstanceCreation& creation, const QJsonObject& root) {
    const uint32_t operation_id = creation.operation_id;
    db::Database* database = SessionDatabase();
    const QJsonObject data = root.value(QStringLiteral("data")).toObject();
    const QString service_code =
        ParseStringValue(data.value(QStringLiteral("instanceCode"))).value_or(QString()).trimmed();
    // Without a code from the service there is nothing to move the row to. It stays under the
    // temporary code, marked as failed, so that it does not look as if it were still registering.
    if (service_code.isEmpty()) {
        MarkCreationFailed(database, creation.TemporaryCode(), operation_id,
                           "mark-failed-missing-code");
        emit InstanceCreateFailed(operation_id, creation.TemporaryCode(),
                                  ErrorNotice(Notification::kApiMissingInstanceCode));
        return;
    }
    Notification failure;
    // The order is fixed: the first call moves the row to the service's code, and the second looks
    // it up there to add the program's file code.
    if (!ReplaceInstanceCodeAndMarkSuccess(database, creation.TemporaryCode(), service_code, data,
                                           &failure) ||
        !RecordProgramFileCode(database, service_code, creation.files, data, &failure)) {
        emit InstanceCreateFailed(operation_id, creation.TemporaryCode(), failure);
        return;
    }
    LogInfo(QStringLiteral("operation success"),
            {{QStringLiteral("operation"), QString::fromLatin1(kCreateInstance)},
             {QStringLiteral("operation_id"), static_cast<quint32>(operation_id)},
             {QStringLiteral("instance_code"), service_code}});
    // Success reports the service's code, under which the row is now stored, while the failure
    // signals above carry the temporary one.
    emit InstanceCreated(operation_id, service_code);
}

void OpTask::FailInstanceRegistration(const InstanceCreation& creation,
                                      const Notification& failure) {
    // The row is marked before the signal goes out, so a receiver that reads it in response finds
    // the failed status, provided the marking worked. A marking that fails leaves its own log
    // record ahead of the one for the request.
    MarkCreationFailed(SessionDatabase(), creation.TemporaryCode(), creation.operation_id,
                       "mark-failed-api-error");
    LogOperationFailure(kCreateInstance, creation.operation_id, failure,
                        TemporaryCodeField(creation.TemporaryCode()));
    emit InstanceCreateFailed(creation.operation_id, creation.TemporaryCode(), failure);
}

}  // namespace vesta
