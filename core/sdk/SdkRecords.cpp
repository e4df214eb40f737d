#include "core/sdk/SdkRecords.h"

#include <QMetaType>

namespace vesta {

void RegisterAppAssetsMetaTypes() {
    qRegisterMetaType<LogLevel>("LogLevel");
    qRegisterMetaType<LogLevel>("vesta::LogLevel");
    qRegisterMetaType<TrustedServerInfo>("TrustedServerInfo");
    qRegisterMetaType<TrustedServerInfo>("vesta::TrustedServerInfo");
    qRegisterMetaType<Notification>("ErrorInfo");
    qRegisterMetaType<Notification>("vesta::ErrorInfo");
}

namespace {

// The records that travel in queued signals, under both names, once when the library is
// loaded (beside Notification and uint32_t, which RegisterSdkMetaTypes registers then).
[[maybe_unused]] const bool kRecordMetaTypesRegistered = [] {
    qRegisterMetaType<DomainInfo>("vesta::DomainInfo");
    qRegisterMetaType<DomainInfo>("DomainInfo");
    qRegisterMetaType<InstanceApplyFileInfo>("vesta::InstanceApplyFileInfo");
    qRegisterMetaType<InstanceApplyFileInfo>("InstanceApplyFileInfo");
    qRegisterMetaType<InstanceInfo>("vesta::InstanceInfo");
    qRegisterMetaType<InstanceInfo>("InstanceInfo");
    qRegisterMetaType<AuditInfo>("vesta::AuditInfo");
    qRegisterMetaType<AuditInfo>("AuditInfo");
    qRegisterMetaType<MessageInfo>("vesta::MessageInfo");
    qRegisterMetaType<MessageInfo>("MessageInfo");
    qRegisterMetaType<UserInfo>("vesta::UserInfo");
    qRegisterMetaType<UserInfo>("UserInfo");
    return true;
}();

}  // namespace
}  // namespace vesta
