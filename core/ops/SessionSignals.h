#pragma once
// The result signals of the session's operations, declared once: the operation runner OpTask
// emits them, and the user session and its exported facade (core/assets/UserAssetsSignals.h)
// derive them from here and re-emit them unchanged, signal to signal (RelayOwnSignals over
// SessionSignals::staticMetaObject). The class declares signals only.
//
// Each operation reports its outcome through exactly one signal of its success/failure pair (the
// file import also reports progress); the first argument is always the caller's operation id, a
// failure's notice always the last. A new operation's pair goes here, after the last pair, and
// nowhere else below the console bridge. The order of the declarations is the order of the
// exported facade's signals: keep it.

#include <QString>
#include <cstdint>

#include "common/Notification.h"
#include "core/runtime/ActiveNotify.h"
#include "vesta_core_export.h"

namespace vesta {

class VESTA_CORE_EXPORT SessionSignals : public ActiveNotify {
    Q_OBJECT
public:
    using ActiveNotify::ActiveNotify;

signals:
    void DomainCreated(uint32_t operation_id, QString domain_code);
    void DomainCreateFailed(uint32_t operation_id, Notification notification);
    void DomainUpdated(uint32_t operation_id, QString domain_code);
    void DomainUpdateFailed(uint32_t operation_id, QString domain_code, Notification notification);
    void CloseDomainSuccess(uint32_t operation_id, QString domain_code);
    void CloseDomainFailed(uint32_t operation_id, QString domain_code, Notification notification);
    void ArchiveDomainSuccess(uint32_t operation_id, QString domain_code);
    void ArchiveDomainFailed(uint32_t operation_id, QString domain_code, Notification notification);
    void UnarchiveDomainSuccess(uint32_t operation_id, QString domain_code);
    void UnarchiveDomainFailed(uint32_t operation_id, QString domain_code,
                               Notification notification);
    void DeleteDomainSuccess(uint32_t operation_id, QString domain_code);
    void DeleteDomainFailed(uint32_t operation_id, QString domain_code, Notification notification);
    void AddUserToDomainSuccess(uint32_t operation_id, QString domain_code, QString user_id);
    void AddUserToDomainFailed(uint32_t operation_id, QString domain_code, QString user_id,
                               Notification notification);
    void RemoveUserFromDomainSuccess(uint32_t operation_id, QString domain_code, QString user_id);
    void RemoveUserFromDomainFailed(uint32_t operation_id, QString domain_code, QString user_id,
                                    Notification notification);
    void InstanceCreated(uint32_t operation_id, QString instance_code);
    void InstanceCreateFailed(uint32_t operation_id, QString instance_code,
                              Notification notification);
    void InstanceStarted(uint32_t operation_id, QString instance_code);
    void InstanceStartFailed(uint32_t operation_id, QString instance_code,
                             Notification notification);
    void InstanceRecovered(uint32_t operation_id, QString instance_code, int keelson_domain_id);
    void InstanceRecoverFailed(uint32_t operation_id, QString instance_code,
                               Notification notification);
    void InstanceDeleted(uint32_t operation_id, QString instance_code);
    void InstanceDeleteFailed(uint32_t operation_id, QString instance_code,
                              Notification notification);
    void AddWhitelistToInstanceSuccess(uint32_t operation_id, QString instance_code,
                                       QString file_path);
    void AddWhitelistToInstanceFailed(uint32_t operation_id, QString instance_code,
                                      QString file_path, Notification notification);
    void RemoveWhitelistFromInstanceSuccess(uint32_t operation_id, QString instance_code,
                                            QString file_code);
    void RemoveWhitelistFromInstanceFailed(uint32_t operation_id, QString instance_code,
                                           QString file_code, Notification notification);
    void ImportFileToInstanceSuccess(uint32_t operation_id, QString instance_code,
                                     QString file_path);
    void ImportFileToInstanceFailed(uint32_t operation_id, QString instance_code, QString file_path,
                                    Notification notification);
    void ImportFileToInstanceProgress(uint32_t operation_id, QString instance_code,
                                      QString file_path, uint64_t processed_bytes,
                                      uint64_t total_bytes);
    void ExportFileFromInstanceSuccess(uint32_t operation_id, QString instance_code,
                                       QString file_path);
    void ExportFileFromInstanceFailed(uint32_t operation_id, QString instance_code,
                                      QString file_path, Notification notification);
    void AuditRequestSuccess(uint32_t operation_id, QString audit_code, QString file_code);
    void AuditRequestFailed(uint32_t operation_id, QString audit_code, QString file_code,
                            Notification notification);
    void AuditInstanceRequestSuccess(uint32_t operation_id, QString instance_code);
    void AuditInstanceRequestFailed(uint32_t operation_id, QString instance_code,
                                    Notification notification);
    void MessageRead(uint32_t operation_id, QString message_code);
    void MessageReadFailed(uint32_t operation_id, QString message_code, Notification notification);
    void AllMessagesRead(uint32_t operation_id);
    void AllMessagesReadFailed(uint32_t operation_id, Notification notification);
    void MessageDeleted(uint32_t operation_id, QString message_code);
    void MessageDeleteFailed(uint32_t operation_id, QString message_code,
                             Notification notification);
};

}  // namespace vesta
