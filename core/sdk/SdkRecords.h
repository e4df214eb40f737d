#pragma once
// The value records that the SDK takes and returns, and its log level. Plain structs with public
// fields in a fixed order, default-constructible, copyable and movable, with no behaviour.
// `InstanceApplyFileInfo` (core/storage/InstanceApply.h) and `ErrorInfo`, the SDK's second name
// of `Notification` (core/runtime/MetaTypes.h), are the two SDK types defined below this folder.
// Meta types: the records that travel in queued signals (DomainInfo, InstanceApplyFileInfo,
// InstanceInfo, AuditInfo, MessageInfo, UserInfo) are registered under their short and qualified
// names when the core library is loaded; VisibleUserInfo, EncryptRecordInfo,
// TransferRecordInfo, ShownAuditFile and ShownInstance travel only in direct calls and are not
// registered.
// Threading: values; no shared state.

#include <QList>
#include <QMetaType>
#include <QString>
#include <cstdint>

#include "core/runtime/MetaTypes.h"
#include "core/storage/InstanceApply.h"
#include "vesta_core_export.h"

namespace vesta {

// The numbers equal the core logger's severities.
enum class LogLevel : int { Debug = 0, Info = 1, Warning = 2, Error = 3 };

// A user who may see a domain.
struct VisibleUserInfo {
    QString account;
    QString auth_user_id;    // single-sign-on id
    QString auth_user_name;  // single-sign-on name
    QString display_name;    // reads: account when not empty, else auth_user_name
};

// One security domain.
struct DomainInfo {
    QString domain_code;  // "TMP_D" + digits while its creation is pending
    QString name;
    QString public_key;   // hex text, as stored
    QString private_key;  // the secrets service's wrapped form, as stored
    QString description;
    int pay_type = 0;
    int domain_type = 1;
    QList<VisibleUserInfo> visible_users;
    int status = 0;
    int sync_status = 0;
    int is_archived = 0;
    QString creator;  // user id of the creator
    QString creator_name;
    QString creator_display_name;
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;
};

// One security instance.
struct InstanceInfo {
    QString instance_code;  // "TMP_I" + a UUID while its creation is pending
    QString domain_code;
    QString name;
    int total_run_time = 0;  // asked for on creation; not stored, so reads leave 0
    QString volumn_id;       // spelt as the stored column and the service's keys spell it
    std::int64_t volumn_size = 0;
    QString disk_partition;
    QString creator;
    int status = 0;
    int sync_status = 0;
    std::int64_t created_at = 0;
    QList<InstanceApplyFileInfo> acl_files;
    int keelson_domain_id = 0;
    std::int64_t expire_at = 0;
};

// One file of an apply under audit (an apply with n files gives n records).
struct AuditInfo {
    QString apply_code;
    QString applicant;
    QString file_code;
    QString file_name;
    QString file_hash;
    std::uint64_t file_size = 0;
    bool is_master = false;
    int status = 0;
    std::int64_t apply_time = 0;
    QString instance_code;
    std::int64_t expire_time = 0;
    QString reason;  // the applicant's reason for the whole apply (row)
};

// One file of a whitelist or export request as its approver was shown it: what approving the
// request may sign. The code, the hash and the name are compared with the stored request, the
// name as stored: for a command-line row its whole text ("argv[exact]: ..."), for an export the
// entry its dialog lists.
struct ShownAuditFile {
    QString file_code;
    QString file_hash;
    QString file_name;
};

// An instance request as its approver was shown it: to whom, and for which domain, approving it
// hands the domain's private key.
struct ShownInstance {
    QString creator;  // user id of the instance's creator
    QString domain_code;
};

// One notice of the message centre; each field is the message row's column of the same name.
struct MessageInfo {
    QString recipient;
    QString message_code;
    QString content;
    int type = 0;
    std::int64_t time = 0;
    int read_status = 0;
    std::int64_t created_at = 0;
};

// A signed-in user.
struct UserInfo {
    QString user_id;
    QString user_name;
    QString access_token;
    QString refresh_token;
};

// A row of the meta database's trusted servers.
struct TrustedServerInfo {
    QString server_url;
    QString info;
};

// One entry of the file-encryption history.
struct EncryptRecordInfo {
    std::int64_t id = 0;  // 0 or negative asks for a new row
    QString domain_code;
    QString src_path;
    QString dst_path;
    std::int64_t size = 0;
    std::int64_t created_at = 0;
    bool ok = false;
    QString error;
};

// One entry of the peer-to-peer transfer history.
struct TransferRecordInfo {
    std::int64_t id = 0;  // 0 or negative: a new row, or the row of the same transfer_id
    QString transfer_id;
    int direction = 1;
    QString file_path;
    QString file_name;
    std::int64_t size = 0;
    std::int64_t bytes = 0;
    QString room_code;
    QString domain_code;
    QString instance_code;
    std::int64_t started_at = 0;
    std::int64_t finished_at = 0;
    int status = 0;
    QString error;
};

// Registers "LogLevel", "vesta::LogLevel", "TrustedServerInfo", "vesta::TrustedServerInfo",
// "ErrorInfo" and "vesta::ErrorInfo" (the last two for Notification). The application assets
// call it from their constructor; calling it again does no harm. Any thread.
VESTA_CORE_EXPORT void RegisterAppAssetsMetaTypes();

}  // namespace vesta

Q_DECLARE_METATYPE(vesta::LogLevel)
Q_DECLARE_METATYPE(vesta::DomainInfo)
Q_DECLARE_METATYPE(vesta::InstanceInfo)
Q_DECLARE_METATYPE(vesta::AuditInfo)
Q_DECLARE_METATYPE(vesta::MessageInfo)
Q_DECLARE_METATYPE(vesta::UserInfo)
Q_DECLARE_METATYPE(vesta::TrustedServerInfo)
