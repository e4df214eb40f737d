// The file import into an instance, as the user session and the exported facade offer it.

#include "core/assets/UserAssets.h"
#include "core/assets/UserAssetsImpl.h"
#include "core/ops/OpTask.h"

namespace vesta {

Handle UserAssetsImpl::ImportFileToInstance(const QString& instance_code,
                                            const QString& file_path) {
    return SubmitOperation(
        "ImportFileToInstance",
        [code = instance_code.trimmed(), path = file_path.trimmed()](OpTask& op_task, uint32_t id) {
            op_task.ImportFileToInstance(code, path, id);
        });
}

Handle UserAssets::ImportFileToInstance(const QString& instance_code, const QString& file_path) {
    return impl_->ImportFileToInstance(instance_code, file_path);
}

}  // namespace vesta
