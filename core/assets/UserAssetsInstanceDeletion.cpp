// Instance deletion through the user session and the exported facade: the code is trimmed here
// and judged by OpTask::DeleteInstance on the engine thread, whose InstanceDeleted or
// InstanceDeleteFailed carries the Handle's id.

#include "core/assets/UserAssets.h"
#include "core/assets/UserAssetsImpl.h"
#include "core/ops/OpTask.h"

namespace vesta {

Handle UserAssetsImpl::DeleteInstance(const QString& instance_code) {
    return SubmitOperation("DeleteInstance",
                           [code = instance_code.trimmed()](OpTask& op_task, uint32_t id) {
                               op_task.DeleteInstance(code, id);
                           });
}

Handle UserAssets::DeleteInstance(const QString& instance_code) {
    return impl_->DeleteInstance(instance_code);
}

}  // namespace vesta
