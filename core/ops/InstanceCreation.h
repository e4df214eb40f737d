#pragma once
// The record functions of instance creation (OpTask::CreateInstance, InstanceCreation.cpp): the
// normalisation the facade and the operation both apply, the row a creation stores, the check
// that a disk is not already used by another instance, and the two store steps of a creation
// (the row with its volume binding under the temporary code, then the move to the service's
// code).
// Conventions: the database functions take the session database (null: not open, code 71) and an
//   optional notice output written only on failure. Nothing here logs or throws.
// Threading: no state; the caller's thread and that thread's database connection (the engine
//   thread for the operation).

#include <QJsonObject>
#include <QString>
#include <string>

#include "common/Notification.h"
#include "core/db/Database.h"
#include "core/db/DomainRecords.h"
#include "core/sdk/SdkRecords.h"
#include "core/storage/DiskProvisioner.h"
#include "vesta_core_export.h"

namespace vesta {

// A copy of `info` with instance_code, domain_code, name, volumn_id, disk_partition and creator
// trimmed, and file_name and file_hash trimmed in every entry of acl_files. Numbers, the other
// texts and the entries' order and number are unchanged.
VESTA_CORE_EXPORT InstanceInfo NormalizeInstanceInfo(const InstanceInfo& info);

// The "instance" row a creation stores for a normalised record whose creator is already filled
// in: the texts trimmed, read_status 0, created_at the record's or now (seconds) when it is 0, an
// empty volumn_id, the record's status, sync_status and volumn_size. acl, auth_file, extra and
// expire_at keep the record defaults: the caller sets acl.
VESTA_CORE_EXPORT db::Instance InstanceRecordFromInfo(const InstanceInfo& info);

// Whether another instance already uses the disk of `target`. true when the check ran:
// `instance_code` is then the code of the first instance found on that disk, or empty.
// Looked up in this order: a volume binding whose prebind_uuid, then one whose volume_id, equals
// the target's trimmed identity; then the instance rows whose status is none of 2, 4 and 6 (a
// rejected, ended or expired instance holds no disk), in stored order: a row whose trimmed
// volumn_id equals the identity, or, when that volumn_id is empty, whose disk_partition is the
// same block device as the target's device path (SameBlockDevice).
// Failures: kDbNotInitialized, kLoadInstanceFailed, kLoadInstanceVolumeBindingFailed.
[[nodiscard]] VESTA_CORE_EXPORT bool FindInstanceUsingDisk(db::Database* database,
                                                           const storage::CreateDiskTarget& target,
                                                           QString* instance_code,
                                                           Notification* error);

// True when both texts, trimmed, designate the same block device: equal texts, or texts that
// both resolve to the same device through storage::BuildDevicePathFromMountSource. An empty text
// designates nothing.
VESTA_CORE_EXPORT bool SameBlockDevice(const std::string& a, const std::string& b);

// Stores `record` and its volume binding (the record's code, the target's trimmed identity as
// prebind_uuid, no volume id, phase "prebind_ready") in one transaction: both rows or neither.
// Failures: kDbNotInitialized; kSaveInstanceVolumeBindingFailed for an empty code or identity
// (nothing written) and for a failed binding write; kSaveInstanceFailed.
[[nodiscard]] VESTA_CORE_EXPORT bool SaveCreatedInstanceAndBinding(
    db::Database* database, const db::Instance& record, const storage::CreateDiskTarget& target,
    Notification* error);

// Moves the row stored under `temporary_code` to `service_code` at sync_status 2, with the
// registration reply's "instanceName" (a non-blank text, trimmed), "instanceStatus" (0 or more),
// "volumnSize" and "createTime" (date-time text, stored in seconds) where they are readable;
// its volume binding, if any, moves with it, in the same transaction. Nothing changes on failure.
// Failures: those of ReadInstanceByCode; kSaveInstanceFailed; kSaveInstanceVolumeBindingFailed
// (the service's code already has a binding, or the transaction failed).
[[nodiscard]] VESTA_CORE_EXPORT bool ReplaceInstanceCodeAndMarkSuccess(
    db::Database* database, const QString& temporary_code, const QString& service_code,
    const QJsonObject& data, Notification* error);

}  // namespace vesta
