// Instance recovery of OpTask: the local side of an instance the service counts as running is
// restored after a restart. A volume still mounted from the instance's own mapping is only
// verified; a volume not mounted is mounted again with the domain key (the copy stored at the
// last start, else one fetched with "/api/instance/detail" and then stored), its kernel domain is
// created again and the instance's approved whitelist entries are handed to the kernel again.
// Everything runs on the engine thread.
//
// Secrets: the forwarded key is read from the row or from the detail reply and written back only
// when it came from the service; its plaintext exists only as bytes and as the hexadecimal text
// inside the mount request. No log record or notice carries either.

#include "core/ops/InstanceRecovery.h"

#include <QJsonValue>
#include <QPointer>

#include "common/Helpers.h"
#include "core/approval/AuditApprovalSubmitter.h"
#include "core/ops/InstanceVolume.h"
#include "core/ops/OpTask.h"
#include "core/ops/OperationRecords.h"
#include "core/storage/DiskProvisioner.h"
#include "core/storage/InstanceApply.h"
#include "core/storage/InstanceStorage.h"
#include "core/storage/StoragePlatform.h"

namespace vesta {

namespace {

constexpr char kRecoverInstance[] = "RecoverInstance";
constexpr std::uint32_t kInstanceRunning = 3;

// The device path of `source`, or `source` itself when it does not convert.
std::string DevicePathOr(const std::string& source) {
    std::string device;
    return storage::BuildDevicePathFromMountSource(source, device) ? device : source;
}

}  // namespace

MountPointClass ClassifyInstanceMountPoint(const std::string& mount_point,
                                           const std::string& mapping_path, std::string* source) {
    if (source != nullptr) {
        source->clear();
    }
    std::string resolved;
    std::string containing;
    std::string reported;
    if (!storage::ResolveMountInfoForPath(mount_point, resolved, containing, reported) ||
        containing != resolved) {
        return MountPointClass::kNotMounted;
    }
    // A source may name a link to the mapping (for example /dev/mapper/x -> /dev/dm-3): two
    // conversions bring both sides to the same device path.
    const std::string mounted = DevicePathOr(DevicePathOr(reported));
    std::string expected;
    if (!storage::BuildDevicePathFromMountSource(mapping_path, expected) || mounted != expected) {
        if (source != nullptr) {
            *source = reported;
        }
        return MountPointClass::kOtherSource;
    }
    return MountPointClass::kOwnMapping;
}

void OpTask::RecoverInstance(const QString& instance_code_in, uint32_t operation_id) {
    const QString code = instance_code_in.trimmed();
    LogOperationSubmitted(kRecoverInstance, operation_id,
                          {{QStringLiteral("instance_code"), code}});
    const auto fail = [this, operation_id, code](const Notification& notice) {
        emit InstanceRecoverFailed(operation_id, code, notice);
    };
    Notification notice;
    const auto instance = ReadNamedInstance(
        SessionDatabase(), code, Notification::kRecoverInstanceEmptyInstanceCode, &notice);
    if (!instance) {
        fail(notice);
        return;
    }
    if (instance->status != kInstanceRunning) {
        fail(ErrorNotice(Notification::kRecoverInstanceNotRunning));
        return;
    }
    PreparedInstanceVolume prepared;
    if (!PrepareInstanceVolumeForMount(SessionDatabase(), code, false, &prepared, &notice)) {
        fail(notice);
        return;
    }
    const QString seed =
        ReadForwardedKeySeed(SessionDatabase(), *instance, context_.user_id, &notice);
    if (seed.isEmpty()) {
        fail(notice);
        return;
    }

    const std::string code_bytes = Utf8(code);
    const std::string mount_point = storage::MountPointForInstance(code_bytes);
    std::string source;
    const MountPointClass mount_class = ClassifyInstanceMountPoint(
        mount_point, storage::LuksMapperPathForInstance(code_bytes), &source);
    const QString extra = QString::fromStdString(instance->extra);

    if (mount_class == MountPointClass::kOtherSource) {
        fail(ErrorNotice(Notification::kRecoverInstanceMountConflict,
                         {{QStringLiteral("mount_point"), QString::fromStdString(mount_point)},
                          {QStringLiteral("source"), QString::fromStdString(source)}}));
        return;
    }
    if (mount_class == MountPointClass::kOwnMapping) {
        const std::string volume_id = storage::Trim(prepared.instance.volumn_id);
        storage::VerifiedInstanceStorage verified;
        if (!storage::GetDiskProvisioner().VerifyInstanceStorage(code_bytes, volume_id, true,
                                                                 verified, &notice)) {
            fail(notice);
            return;
        }
        // An instance known from its row alone gains the binding a start would have left.
        if (prepared.phase == storage::InstanceStoragePhase::kRecordedVolumeOnly &&
            !PersistInstanceVolumePhase(SessionDatabase(), code, volume_id,
                                        storage::InstanceStoragePhase::kReady)) {
            fail(ErrorNotice(
                Notification::kStoragePhasePersistenceFailed,
                {{QStringLiteral("phase"), QStringLiteral("ready")},
                 {QStringLiteral("device"), QString::fromStdString(verified.device_path)}}));
            return;
        }
        emit InstanceRecovered(operation_id, code, instance_apply::ParseKeelsonDomainId(extra));
        return;
    }

    const QString stored_key = instance_apply::ParseForwardedSkey(extra);
    if (!stored_key.isEmpty()) {
        FinishRecoverInstance(code, seed, stored_key, false, operation_id);
        return;
    }
    PostOperation(
        {kRecoverInstance,
         operation_id,
         QStringLiteral("/api/instance/detail"),
         {{QStringLiteral("instance_code"), code},
          {QStringLiteral("phase"), QStringLiteral("detail")}}},
        QJsonObject{{QStringLiteral("instanceCode"), code}},
        [this, operation_id, code, seed, fail](const QJsonObject& root) {
            const QString key = root.value(QStringLiteral("data"))
                                    .toObject()
                                    .value(QStringLiteral("encryptedDomainPriKey"))
                                    .toString()
                                    .trimmed();
            if (key.isEmpty()) {
                fail(ErrorNotice(Notification::kStartInstanceMissingForwardedKey));
                return;
            }
            FinishRecoverInstance(code, seed, key, true, operation_id);
        },
        fail);
}

void OpTask::FinishRecoverInstance(const QString& code, const QString& seed,
                                   const QString& forwarded_key, bool store_key,
                                   uint32_t operation_id) {
    const auto fail = [this, operation_id, code](const Notification& notice) {
        emit InstanceRecoverFailed(operation_id, code, notice);
    };
    Notification notice;
    if (!ReadInstanceByCode(SessionDatabase(), code, &notice)) {
        fail(notice);
        return;
    }
    const QPointer<OpTask> self(this);
    storage::InstanceMountState state;
    int domain_id = 0;
    if (!MountInstanceWithForwardedKey(
            [self]() { return self.isNull() ? nullptr : self->SessionDatabase(); }, code, seed,
            forwarded_key, false, &state, &domain_id, &notice)) {
        fail(notice);
        return;
    }

    auto row = ReadInstanceByCode(SessionDatabase(), code, &notice);
    if (!row) {
        RollBackKernelDomainAndMount(domain_id, state);
        fail(notice);
        return;
    }
    RecordMountInInstanceRow(&*row, domain_id, store_key ? &forwarded_key : nullptr, state);
    if (!SaveInstance(SessionDatabase(), *row, &notice)) {
        RollBackKernelDomainAndMount(domain_id, state);
        fail(notice);
        return;
    }

    // The replay runs on after this returns; its outcome is not this operation's result.
    ReapplyInstanceWhitelistToKernel(SessionDatabase(), SessionConfig(), context_, code, domain_id,
                                     this);
    LogInfo(QStringLiteral("instance recovered"),
            {{QStringLiteral("operation"), QString::fromLatin1(kRecoverInstance)},
             {QStringLiteral("operation_id"), static_cast<quint32>(operation_id)},
             {QStringLiteral("instance_code"), code},
             {QStringLiteral("keelson_domain_id"), domain_id}});
    emit InstanceRecovered(operation_id, code, domain_id);
}

}  // namespace vesta
