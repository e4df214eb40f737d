// Instance start of OpTask: two requests in sequence ("/api/instance/detail" for the domain key
// forwarded to this user, then "/api/instance/run"), with the volume preparation, the mount and
// the kernel domain between them, all on the engine thread.
//
// Secrets: the forwarded key (the ciphertext of the detail reply) is stored in the row's extra
// text so that recovery can mount the volume again; its plaintext exists only as bytes and as the
// hexadecimal text inside the mount request. Neither reaches a log record or a notice: the
// submitted record names the instance code only, failure records add the phase, and HttpApi's
// own records name only the endpoint.

#include <QJsonValue>
#include <QPointer>

#include "common/Helpers.h"
#include "core/ops/InstanceVolume.h"
#include "core/ops/OpTask.h"
#include "core/ops/OperationRecords.h"
#include "core/storage/DiskProvisioner.h"

namespace vesta {

namespace {

constexpr char kStartInstance[] = "StartInstance";
constexpr std::uint32_t kInstanceRunning = 3;

QJsonObject InstanceBody(const QString& code) {
    return QJsonObject{{QStringLiteral("instanceCode"), code}};
}

}  // namespace

void OpTask::StartInstance(const QString& instance_code_in, uint32_t operation_id) {
    const QString code = instance_code_in.trimmed();
    LogOperationSubmitted(kStartInstance, operation_id, {{QStringLiteral("instance_code"), code}});
    const auto fail = [this, operation_id, code](const Notification& notice) {
        emit InstanceStartFailed(operation_id, code, notice);
    };
    Notification notice;
    const auto instance = ReadNamedInstance(SessionDatabase(), code,
                                            Notification::kStartInstanceEmptyInstanceCode, &notice);
    if (!instance) {
        fail(notice);
        return;
    }
    const QString seed =
        ReadForwardedKeySeed(SessionDatabase(), *instance, context_.user_id, &notice);
    if (seed.isEmpty()) {
        fail(notice);
        return;
    }

    PostOperation(
        {kStartInstance,
         operation_id,
         QStringLiteral("/api/instance/detail"),
         {{QStringLiteral("instance_code"), code},
          {QStringLiteral("phase"), QStringLiteral("detail")}}},
        InstanceBody(code),
        [this, operation_id, code, seed](const QJsonObject& root) {
            const QString key = root.value(QStringLiteral("data"))
                                    .toObject()
                                    .value(QStringLiteral("encryptedDomainPriKey"))
                                    .toString()
                                    .trimmed();
            MountAndRunInstance(code, seed, key, operation_id);
        },
        fail);
}

void OpTask::MountAndRunInstance(const QString& code, const QString& seed,
                                 const QString& forwarded_key, uint32_t operation_id) {
    const auto fail = [this, operation_id, code](const Notification& notice) {
        emit InstanceStartFailed(operation_id, code, notice);
    };
    if (forwarded_key.isEmpty()) {
        fail(ErrorNotice(Notification::kStartInstanceMissingForwardedKey));
        return;
    }
    Notification notice;
    const QPointer<OpTask> self(this);
    storage::InstanceMountState state;
    int domain_id = 0;
    if (!MountInstanceWithForwardedKey(
            [self]() { return self.isNull() ? nullptr : self->SessionDatabase(); }, code, seed,
            forwarded_key, true, &state, &domain_id, &notice)) {
        fail(notice);
        return;
    }

    PostOperation(
        {kStartInstance,
         operation_id,
         QStringLiteral("/api/instance/run"),
         {{QStringLiteral("instance_code"), code}}},
        InstanceBody(code),
        [this, operation_id, code, forwarded_key, state, domain_id, fail](const QJsonObject&) {
            Notification local;
            auto row = ReadInstanceByCode(SessionDatabase(), code, &local);
            if (row) {
                row->status = kInstanceRunning;
                RecordMountInInstanceRow(&*row, domain_id, &forwarded_key, state);
                if (SaveInstance(SessionDatabase(), *row, &local)) {
                    emit InstanceStarted(operation_id, code);
                    return;
                }
            }
            RollBackKernelDomainAndMount(domain_id, state);
            fail(local);
        },
        [state, domain_id, fail](const Notification& request_error) {
            RollBackKernelDomainAndMount(domain_id, state);
            fail(request_error);
        });
}

}  // namespace vesta
