#pragma once
// The local side of the instance applies and of the whitelist removal of OpTask
// (InstanceApplies.cpp, WhitelistRemoval.cpp): the default reasons, the checks and instance
// look-up an apply starts with, the reading of the service's reply and the audit row that records
// an apply, the update of the instance's access-control list after a reply, the export root
// containment rule, and the audit look-up and deletion of a removal.
// Conventions: the session database (null: kDbNotInitialized); an optional notice output written
//   only on failure; codes are used as given (callers trim). Nothing here logs but the warning of
//   UpdateInstanceAcl.
// Threading: no state; the caller's thread and that thread's database connection.

#include <QJsonObject>
#include <QList>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/Notification.h"
#include "core/db/Database.h"
#include "core/db/DomainRecords.h"
#include "core/storage/InstanceApply.h"

namespace vesta::instance_applies {

inline constexpr int kWhitelistApply = 1;
inline constexpr int kExportApply = 2;

// "apply app whitelist" for a whitelist apply, "none" for every other type.
QString DefaultApplyReason(int apply_type);

// The instance row an apply of `file_path` to `instance_code` is filed for, once both are known
// to be non-empty. Failures: kAddInstanceApplyEmptyInstanceCode, kAddInstanceApplyEmptyFilePath
// (checked in this order, before the database), then those of ReadInstanceByCode.
std::optional<db::Instance> ReadApplyInstance(db::Database* database, const QString& instance_code,
                                              const QString& file_path, Notification* error);

// The trimmed "fileCode" of the first element of `data`'s "fileList"; empty for a missing or
// empty list (or a first element that is no object or has no text code).
QString ReplyFirstFileCode(const QJsonObject& data);

// "applyTime" of the reply's data as seconds since the epoch (text read by ParseDateTimeString);
// `now_seconds` when it is missing or cannot be read.
std::uint64_t ReplyApplyTime(const QJsonObject& data, std::uint64_t now_seconds);

// What an apply's audit row is built from.
struct ApplyAuditInput {
    int apply_type = kWhitelistApply;
    QString apply_code;
    QString file_code;  // the service's code of the recorded file; may be empty
    QString reason;     // as sent in "applyReason"
    std::uint64_t apply_time = 0;
    QString session_user_id;
    InstanceApplyFileInfo file;  // the program (type 1) or the exported file
    db::Instance instance;       // the instance row as read when the operation started
};

// The audit row of a filed apply: status 0, sync_status 2, read_status 0, one file, the
// applicant the trimmed session user (else the instance's trimmed creator), and as file_paths a
// compact one-element array holding the file with "is_master" 1 (whitelist) or -1 (export),
// "status" and "is_approved" 0 and its command line when it has one.
db::Audit BuildApplyAudit(const ApplyAuditInput& input);

// Records the service's acceptance of an apply: fills `input`'s apply code (the trimmed
// "applyCode" of the reply's "data"), file code (ReplyFirstFileCode) and apply time
// (ReplyApplyTime against `now_seconds`), then saves the audit row BuildApplyAudit makes of it.
// The rest of `input` is the caller's. Failures: kApiMissingApplyCode (a missing or blank apply
// code; nothing is saved), then those of SaveAudit.
[[nodiscard]] bool RecordAcceptedApply(db::Database* database, const QJsonObject& root,
                                       std::uint64_t now_seconds, ApplyAuditInput* input,
                                       Notification* error);

// Applies `edit` to the access-control list of the instance row as stored now (read again, so
// that replies answered in turn all keep their effect) and saves the row. A row that cannot be
// read is left as it is; a failed save only logs WARNING "access-control list not saved" with
// "instance_code". Neither is reported: the service has already answered.
void UpdateInstanceAcl(db::Database* database, const QString& instance_code,
                       const std::function<void(QList<InstanceApplyFileInfo>*)>& edit);

// Whether the canonical path `path` lies inside the canonical root `root`: equal to it, below it
// (the byte after the root is "/"), or anything absolute when the root is "/". Empty texts lie
// outside.
bool PathInsideRoot(const std::string& root, const std::string& path);

// The first audit row of a whitelist apply (type 1) of the instance whose stored file list (a
// JSON array; rows with anything else are skipped) holds an object of that trimmed file code.
// Failures: kDbNotInitialized, kLoadAuditsFailed (query), kAuditNotFound.
std::optional<db::Audit> FindWhitelistAuditByFileCode(db::Database* database,
                                                      const QString& instance_code,
                                                      const QString& file_code,
                                                      Notification* error);

// Deletes every audit row of the apply code; deleting none succeeds.
// Failures: kDbNotInitialized, kDeleteAuditFailed.
[[nodiscard]] bool DeleteAuditByApplyCode(db::Database* database, const QString& apply_code,
                                          Notification* error);

}  // namespace vesta::instance_applies
