// Instance recovery through the user session and the exported facade: the code is trimmed here
// and judged by OpTask::RecoverInstance on the engine thread, whose InstanceRecovered or
// InstanceRecoverFailed carries the Handle's id.

#include "core/assets/UserAssets.h"
#include "core/assets/UserAssetsImpl.h"
#include "core/ops/OpTask.h"

namespace vesta {

Handle UserAssetsImpl::RecoverInstance(const QString& instance_code) {
    return SubmitOperation("RecoverInstance",
                           [code = instance_code.trimmed()](OpTask& op_task, uint32_t id) {
                               op_task.RecoverInstance(code, id);
                           });
}

Handle UserAssets::RecoverInstance(const QString& instance_code) {
    return impl_->RecoverInstance(instance_code);
}

}  // namespace vesta
