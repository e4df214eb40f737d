// Instance creation as the session and the facade offer it: the record prepared on the session
// thread (normalised, given a temporary code, sync_status 0), then one engine task that runs
// OpTask::CreateInstance.

#include <QUuid>

#include "core/assets/UserAssets.h"
#include "core/assets/UserAssetsImpl.h"
#include "core/ops/InstanceCreation.h"
#include "core/ops/OpTask.h"

namespace vesta {

QString UserAssetsImpl::NextTemporaryInstanceCode() {
    return QStringLiteral("TMP_I") + QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
}

Handle UserAssetsImpl::CreateInstance(const InstanceInfo& info, const QString& program_path,
                                      std::int64_t expire_date_ms,
                                      const ArgvWhitelistSpec& argv_spec) {
    InstanceInfo prepared = NormalizeInstanceInfo(info);
    prepared.instance_code = NextTemporaryInstanceCode();
    prepared.sync_status = 0;
    return SubmitOperation(
        "CreateInstance", [prepared = std::move(prepared), path = program_path.trimmed(),
                           expire_date_ms, argv_spec](OpTask& op_task, uint32_t id) {
            op_task.CreateInstance(prepared, path, expire_date_ms, argv_spec, id);
        });
}

Handle UserAssets::CreateInstance(const InstanceInfo& info, const QString& program_path,
                                  std::int64_t expire_date_ms, const ArgvWhitelistSpec& argv_spec) {
    return impl_->CreateInstance(info, program_path, expire_date_ms, argv_spec);
}

Handle UserAssets::CreateInstance(const InstanceInfo& info, const QString& program_path,
                                  std::int64_t expire_date_ms) {
    return impl_->CreateInstance(info, program_path, expire_date_ms, ArgvWhitelistSpec());
}

}  // namespace vesta
