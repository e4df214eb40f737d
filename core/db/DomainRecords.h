#pragma once
// Records of the per-user domain database: one value type per table, its binding (columns in
// table order, constraints, indexes), the field lists without `id`, and the schema function.
// Ownership: records are plain values; copies share the last-row-id cell.
// Threading: bindings and field lists are built once under the static's guard; any thread.
// Errors: CreateDomainDbSchema reports by its result; the database's error trace has details.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/db/Database.h"
#include "core/db/RecordBinding.h"
#include "vesta_core_export.h"

namespace vesta::db {

inline constexpr char kMetaTable[] = "meta";
inline constexpr char kDomainTable[] = "domain";
inline constexpr char kInstanceTable[] = "instance";
inline constexpr char kVisibleUserTable[] = "visible_user";
inline constexpr char kAuditTable[] = "audit";
inline constexpr char kMessageTable[] = "message";
inline constexpr char kEncryptRecordTable[] = "encrypt_record";
inline constexpr char kTransferRecordTable[] = "transfer_record";
inline constexpr char kInstanceVolumeBindingTable[] = "instance_volume_binding";

// Columns that rows are looked up by (Condition::Equal), named once.
namespace column {
inline constexpr char kId[] = "id";
inline constexpr char kVestaKey[] = "vesta_key";
inline constexpr char kDomainCode[] = "domain_code";
inline constexpr char kPublicKey[] = "public_key";
inline constexpr char kInstanceCode[] = "instance_code";
inline constexpr char kAuthUserId[] = "auth_user_id";
inline constexpr char kApplyCode[] = "apply_code";
inline constexpr char kApplyType[] = "apply_type";
inline constexpr char kMessageCode[] = "message_code";
inline constexpr char kTransferId[] = "transfer_id";
inline constexpr char kPrebindUuid[] = "prebind_uuid";
inline constexpr char kVolumeId[] = "volume_id";
inline constexpr char kPhase[] = "phase";
}  // namespace column

// The sync_status column of domain, instance and audit rows.
enum SyncStatus : std::uint32_t {
    kSyncSavedLocally = 0,  // stored before the service was asked
    kSyncRegistering = 1,   // the creation request is under way
    kSyncConfirmed = 2,     // registered under the service's code, or merged from the service
    kSyncFailed = 3,        // the service refused the creation; the row keeps its temporary code
};

// Byte-keyed store: the key is any byte string stored as text. Members: value, then key.
class VESTA_CORE_EXPORT Meta {
public:
    std::vector<std::uint8_t> vesta_value;
    std::string vesta_key;
    VESTA_DB_RECORD_ENGINE_MEMBERS;

    static const Fields& allFields();
    static const TableBinding& getObjectRelationBinding();
};

class VESTA_CORE_EXPORT Domain {
public:
    std::uint64_t id = 0;
    std::string domain_code;
    std::string name;
    std::string creator;
    std::uint32_t status = 0;
    std::uint32_t sync_status = 0;
    std::uint32_t read_status = 0;
    std::uint32_t payer = 0;
    std::uint32_t is_archived = 0;
    std::uint32_t domain_type = 1;
    std::string description;
    std::string public_key;
    std::string private_key;
    std::uint64_t created_at = 0;
    std::uint64_t updated_at = 0;
    VESTA_DB_RECORD_ENGINE_MEMBERS;

    static const Fields& allFields();
    static const TableBinding& getObjectRelationBinding();
};

class VESTA_CORE_EXPORT Instance {
public:
    std::uint64_t id = 0;
    std::string instance_code;
    std::string domain_code;
    std::uint32_t status = 0;
    std::uint32_t sync_status = 0;
    std::uint32_t read_status = 0;
    std::string name;
    std::string creator;
    std::string disk_partition;
    std::uint64_t created_at = 0;
    std::string volumn_id;
    std::uint64_t volumn_size = 0;
    std::string auth_file;
    std::string acl;
    std::string extra;
    std::uint64_t expire_at = 0;
    VESTA_DB_RECORD_ENGINE_MEMBERS;

    static const Fields& allFields();
    static const TableBinding& getObjectRelationBinding();
};

class VESTA_CORE_EXPORT VisibleUser {
public:
    std::uint64_t id = 0;
    std::string domain_code;
    std::string account;
    std::string auth_user_id;
    std::string auth_user_name;
    VESTA_DB_RECORD_ENGINE_MEMBERS;

    static const Fields& allFields();
    static const TableBinding& getObjectRelationBinding();
};

class VESTA_CORE_EXPORT Audit {
public:
    std::uint64_t id = 0;
    std::string apply_code;
    std::uint32_t apply_type = 0;
    std::string instance_code;
    std::string domain_code;
    std::string applicant;
    std::uint64_t file_count = 0;
    std::uint64_t total_file_size = 0;
    std::uint32_t status = 0;
    std::uint32_t sync_status = 0;
    std::uint32_t read_status = 0;
    std::uint64_t apply_time = 0;
    std::string reason;
    std::string file_paths;
    VESTA_DB_RECORD_ENGINE_MEMBERS;

    static const Fields& allFields();
    static const TableBinding& getObjectRelationBinding();
};

class VESTA_CORE_EXPORT Message {
public:
    std::uint64_t id = 0;
    std::string recipient;
    std::string message_code;
    std::string content;
    std::uint32_t type = 0;
    std::uint64_t time = 0;
    std::uint32_t read_status = 0;
    std::uint64_t created_at = 0;
    VESTA_DB_RECORD_ENGINE_MEMBERS;

    static const Fields& allFields();
    static const TableBinding& getObjectRelationBinding();
};

class VESTA_CORE_EXPORT EncryptRecord {
public:
    std::uint64_t id = 0;
    std::string domain_code;
    std::string src_path;
    std::string dst_path;
    std::uint64_t size = 0;
    std::uint64_t created_at = 0;
    std::uint32_t ok = 0;
    std::string error;
    VESTA_DB_RECORD_ENGINE_MEMBERS;

    static const Fields& allFields();
    static const TableBinding& getObjectRelationBinding();
};

class VESTA_CORE_EXPORT TransferRecord {
public:
    std::uint64_t id = 0;
    std::string transfer_id;
    std::uint32_t direction = 1;
    std::string file_path;
    std::string file_name;
    std::uint64_t size = 0;
    std::uint64_t bytes = 0;
    std::string room_code;
    std::string domain_code;
    std::string instance_code;
    std::uint64_t started_at = 0;
    std::uint64_t finished_at = 0;
    std::uint32_t status = 0;
    std::string error;
    VESTA_DB_RECORD_ENGINE_MEMBERS;

    static const Fields& allFields();
    static const TableBinding& getObjectRelationBinding();
};

class VESTA_CORE_EXPORT InstanceVolumeBinding {
public:
    std::string instance_code;
    std::string prebind_uuid;
    std::string volume_id;
    std::string phase = "prebind_ready";
    VESTA_DB_RECORD_ENGINE_MEMBERS;

    static const Fields& allFields();
    static const TableBinding& getObjectRelationBinding();
};

// Every column but `id`, in column order: inserts that let the database assign `id`.
VESTA_CORE_EXPORT const Fields& DomainFieldsWithoutId();
VESTA_CORE_EXPORT const Fields& InstanceFieldsWithoutId();
VESTA_CORE_EXPORT const Fields& EncryptRecordFieldsWithoutId();
VESTA_CORE_EXPORT const Fields& TransferRecordFieldsWithoutId();

// Creates the nine tables in order (or completes them); stops at the first failure.
[[nodiscard]] VESTA_CORE_EXPORT bool CreateDomainDbSchema(Database& database);

}  // namespace vesta::db
