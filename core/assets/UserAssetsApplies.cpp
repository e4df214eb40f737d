// The instance-apply and whitelist-removal methods of the user session and of its exported
// facade: the session prepares the arguments and submits the operation; the facade forwards.

#include "core/assets/UserAssets.h"
#include "core/assets/UserAssetsImpl.h"
#include "core/ops/OpTask.h"

namespace vesta {

// Turns whitelist applies, whitelist removals and file exports into tasks for the engine thread.
// The session methods trim and copy their arguments into a closure, and SubmitOperation returns a
// Handle that carries it with a fresh operation id. When the Handle's call runs, the closure is
// posted to the engine, where OpTask gets the same id. The copies are needed because the caller's
// references may be gone by then. Without an engine or an OpTask the request is logged and
// dropped.
Handle UserAssetsImpl::AddWhitelistToInstance(const QString& instance_code,
                                              const QString& file_path, qint64 expire_date_ms,
                                              const ArgvWhitelistSpec& argv_spec,
                                              const QString& apply_reason) {
    // Only the ends are trimmed: " /opt/my tool " is sent as "/opt/my tool". The expiry and the
    // command-line rule go through as given.
    return SubmitOperation(
        "AddWhitelistToInstance",
        [code = instance_code.trimmed(), path = file_path.trimmed(), expire_date_ms, argv_spec,
         reason = apply_reason.trimmed()](OpTask& op_task, uint32_t id) {
            op_task.AddWhitelistToInstance(code, path, expire_date_ms, argv_spec, reason, id);
        });
}

Handle UserAssetsImpl::RemoveWhitelistFromInstance(const QString& instance_code,
                                                   const QString& file_code) {
    // A blank code is not refused here; it is submitted as an empty string.
    return SubmitOperation(
        "RemoveWhitelistFromInstance",
        [code = instance_code.trimmed(), file = file_code.trimmed()](OpTask& op_task, uint32_t id) {
            op_task.RemoveWhitelistFromInstance(code, file, id);
        });
}

Handle UserAssetsImpl::ExportFileFromInstance(const QString& instance_code,
                                              const QString& file_path) {
    return SubmitOperation(
        "ExportFileFromInstance",
        [code = instance_code.trimmed(), path = file_path.trimmed()](OpTask& op_task, uint32_t id) {
            op_task.ExportFileFromInstance(code, path, id);
        });
}

Handle UserAssets::AddWhitelistToInstance(const QString& instance_code, const QString& file_path,
                                          qint64 expire_date_ms, const ArgvWhitelistSpec& argv_spec,
                                          const QString& apply_reason) {
    return impl_->AddWhitelistToInstance(instance_code, file_path, expire_date_ms, argv_spec,
                                         apply_reason);
}

Handle UserAssets::AddWhitelistToInstance(const QString& instance_code, const QString& file_path,
                                          qint64 expire_date_ms) {
    // The reason is a null QString, and trimmed() returns a string with nothing to trim unchanged,
    // so it is still null when OpTask receives it.
    return impl_->AddWhitelistToInstance(instance_code, file_path, expire_date_ms,
                                         ArgvWhitelistSpec(), QString());
}

Handle UserAssets::RemoveWhitelistFromInstance(const QString& instance_code,
                                               const QString& file_code) {
    return impl_->RemoveWhitelistFromInstance(instance_code, file_code);
}

Handle UserAssets::ExportFileFromInstance(const QString& instance_code, const QString& file_path) {
    return impl_->ExportFileFromInstance(instance_code, file_path);
}

}  // namespace vesta
