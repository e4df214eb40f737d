#pragma once
// The local side of the audit decisions of OpTask (AuditOps.cpp): reading the audit row and its
// stored file list, and writing a decision the service has accepted back into the row.
// Conventions: the session database (null: kDbNotInitialized); an optional notice output written
//   only on failure; a file is looked up by its code after trimming, exactly; what an approver
//   was shown is compared with the stored texts as they are. Nothing here logs.
// Threading: no state; the caller's thread and that thread's database connection.

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "common/Notification.h"
#include "core/db/Database.h"
#include "core/db/DomainRecords.h"
#include "core/sdk/SdkRecords.h"

namespace vesta::audit_decisions {

// The first "audit" row of that apply code. kDbNotInitialized, kLoadAuditFailed (query),
// kAuditNotFound (no row).
std::optional<db::Audit> ReadAuditRecord(db::Database* database, const QString& audit_code,
                                         Notification* error);
// The row's stored file list; text that is not a JSON array: kInvalidAuditFilePaths.
std::optional<QJsonArray> ParseAuditFileList(const db::Audit& row, Notification* error);
// The first file object of that code: kInvalidAuditFilePaths, kAuditFileNotFound.
std::optional<QJsonObject> FindAuditFileByCode(const db::Audit& row, const QString& file_code,
                                               Notification* error);

// Whether `stored`, the file objects that approving a request signs, are the files its approver
// was shown: each with the same code, the same hash and the same name (for a command-line row its
// text, "argv[exact]: ..."; for an export its entry) as one shown, as many of each as shown, the
// texts as they are stored, whatever they end with. Otherwise false with a notice naming the
// first difference, in the stored order and then the shown one: a stored file shown under another
// hash, or under its code with other blank or invisible ends
// (kAuditRequestFileChangedSinceShown), a stored file shown with its code and hash under another
// name (kAuditRequestFileRenamedSinceShown, with the name shown as "shown_name"), a stored file
// whose code was not shown (kAuditRequestFileAddedSinceShown), a shown file no longer stored
// (kAuditRequestFileRemovedSinceShown); each with the file's code and name (the stored ones, the
// shown ones for a removed file).
bool MatchesShownFiles(const QJsonArray& stored, const QList<ShownAuditFile>& shown,
                       Notification* error);

// The decision of one file after the service accepted it, written into the row read afresh:
// "status" and "is_approved" set to 1 or 2; approving sets "approve_sign" to `value` and removes
// "reject_reason"; rejecting removes "approve_sign" and sets "reject_reason" to a non-empty
// `value` (removes it otherwise). The row's status then follows MasterFileApprovalStatus (its
// current status as the fallback), sync_status becomes 2 and the list is written compact.
// Failures: those of ReadAuditRecord and ParseAuditFileList, kAuditFileNotFound (nothing
// written), kSaveAuditFailed.
bool ApplyFileDecisionToAudit(db::Database* database, const QString& audit_code,
                              const QString& file_code, bool approved, const QString& value,
                              Notification* error);
// The same for every file of a batch, `values[i]` belonging to `files[i]` (empty when missing).
// Approving sets "approve_sign" only for a non-empty value; a batch file without a stored match
// is skipped. One write for the whole batch.
bool ApplyBatchDecisionToAudit(db::Database* database, const QString& audit_code,
                               const QJsonArray& files, bool approved, const QStringList& values,
                               Notification* error);

}  // namespace vesta::audit_decisions
