// Instance start through the user session and the facade: the code trimmed here, everything
// else judged by OpTask::StartInstance on the engine thread.

#include "core/assets/UserAssets.h"
#include "core/assets/UserAssetsImpl.h"
#include "core/ops/OpTask.h"

namespace vesta {

Handle UserAssetsImpl::StartInstance(const QString& instance_code) {
    return SubmitOperation("StartInstance",
                           [code = instance_code.trimmed()](OpTask& op_task, uint32_t id) {
                               op_task.StartInstance(code, id);
                           });
}

Handle UserAssets::StartInstance(const QString& instance_code) {
    return impl_->StartInstance(instance_code);
}

}  // namespace vesta
