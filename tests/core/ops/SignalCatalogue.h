// The operation signals, in declaration order, that the runner, the user session and the facade
// all declare, and the reader the catalogue tests use to list a class's own signals.
#pragma once

#include <gtest/gtest.h>

#include <QMetaMethod>
#include <QMetaObject>
#include <QString>
#include <QStringList>

namespace vesta::test {

inline const QStringList& OperationSignals() {
    static const QStringList signatures = {
        "DomainCreated(uint32_t,QString)",
        "DomainCreateFailed(uint32_t,Notification)",
        "DomainUpdated(uint32_t,QString)",
        "DomainUpdateFailed(uint32_t,QString,Notification)",
        "CloseDomainSuccess(uint32_t,QString)",
        "CloseDomainFailed(uint32_t,QString,Notification)",
        "ArchiveDomainSuccess(uint32_t,QString)",
        "ArchiveDomainFailed(uint32_t,QString,Notification)",
        "UnarchiveDomainSuccess(uint32_t,QString)",
        "UnarchiveDomainFailed(uint32_t,QString,Notification)",
        "DeleteDomainSuccess(uint32_t,QString)",
        "DeleteDomainFailed(uint32_t,QString,Notification)",
        "AddUserToDomainSuccess(uint32_t,QString,QString)",
        "AddUserToDomainFailed(uint32_t,QString,QString,Notification)",
        "RemoveUserFromDomainSuccess(uint32_t,QString,QString)",
        "RemoveUserFromDomainFailed(uint32_t,QString,QString,Notification)",
        "InstanceCreated(uint32_t,QString)",
        "InstanceCreateFailed(uint32_t,QString,Notification)",
        "InstanceStarted(uint32_t,QString)",
        "InstanceStartFailed(uint32_t,QString,Notification)",
        "InstanceRecovered(uint32_t,QString,int)",
        "InstanceRecoverFailed(uint32_t,QString,Notification)",
        "InstanceDeleted(uint32_t,QString)",
        "InstanceDeleteFailed(uint32_t,QString,Notification)",
        "AddWhitelistToInstanceSuccess(uint32_t,QString,QString)",
        "AddWhitelistToInstanceFailed(uint32_t,QString,QString,Notification)",
        "RemoveWhitelistFromInstanceSuccess(uint32_t,QString,QString)",
        "RemoveWhitelistFromInstanceFailed(uint32_t,QString,QString,Notification)",
        "ImportFileToInstanceSuccess(uint32_t,QString,QString)",
        "ImportFileToInstanceFailed(uint32_t,QString,QString,Notification)",
        "ImportFileToInstanceProgress(uint32_t,QString,QString,uint64_t,uint64_t)",
        "ExportFileFromInstanceSuccess(uint32_t,QString,QString)",
        "ExportFileFromInstanceFailed(uint32_t,QString,QString,Notification)",
        "AuditRequestSuccess(uint32_t,QString,QString)",
        "AuditRequestFailed(uint32_t,QString,QString,Notification)",
        "AuditInstanceRequestSuccess(uint32_t,QString)",
        "AuditInstanceRequestFailed(uint32_t,QString,Notification)",
        "MessageRead(uint32_t,QString)",
        "MessageReadFailed(uint32_t,QString,Notification)",
        "AllMessagesRead(uint32_t)",
        "AllMessagesReadFailed(uint32_t,Notification)",
        "MessageDeleted(uint32_t,QString)",
        "MessageDeleteFailed(uint32_t,QString,Notification)",
    };
    return signatures;
}

// The class's own methods, which must all be signals whose first parameter is the operation id.
inline QStringList OwnSignals(const QMetaObject& meta) {
    QStringList own;
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        const QMetaMethod method = meta.method(i);
        EXPECT_EQ(method.methodType(), QMetaMethod::Signal) << method.methodSignature().data();
        EXPECT_EQ(method.parameterNames().value(0), "operation_id")
            << method.methodSignature().data();
        own << QString::fromLatin1(method.methodSignature());
    }
    return own;
}

}  // namespace vesta::test
