#pragma once
// The stored audit file list: the JSON array text kept in the `file_paths` column of an audit
// row, one object per file of the apply, identified by its trimmed "file_code". This is the one
// reading and writing of that text: the sync merges, the approval submitter and the operations
// that create or decide applies all go through these functions.
// Ownership: plain values in and out; the database functions borrow the handle.
// Threading: stateless; any thread (the database calls run on the caller's connection and open
// no transaction of their own).
// Errors: false plus an error notification written through `out` when it is not null; readers of
// the text never fail (unreadable text is an empty list).

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <optional>
#include <string>

#include "common/Notification.h"
#include "core/db/Database.h"
#include "vesta_core_export.h"

namespace vesta {

// The approval decision of an apply from its file list: the first element whose "is_master"
// reads as the integer 1 decides, else the first element; it gives its "status", else its
// "is_approved", else `fallback`. An empty list gives `fallback`. Non-objects read as {}.
VESTA_CORE_EXPORT int MasterFileApprovalStatus(const QJsonArray& files, int fallback);

namespace audit {

// Keys of one stored file object.
inline constexpr char kFileCodeKey[] = "file_code";
inline constexpr char kFileNameKey[] = "file_name";
inline constexpr char kFilePathKey[] = "file_path";
inline constexpr char kFileHashKey[] = "file_hash";
inline constexpr char kFileSizeKey[] = "file_size";
inline constexpr char kIsMasterKey[] = "is_master";
inline constexpr char kIsApprovedKey[] = "is_approved";
inline constexpr char kStatusKey[] = "status";
inline constexpr char kApproveSignKey[] = "approve_sign";
inline constexpr char kApproveTimeKey[] = "approve_time";
inline constexpr char kExpireTimeKey[] = "expire_time";
inline constexpr char kRejectReasonKey[] = "reject_reason";
inline constexpr char kKernelSubmittedKey[] = "kernel_submitted";
inline constexpr char kArgvSpecKey[] = "argv_spec";

// Decisions held in "status" / "is_approved".
inline constexpr int kFilePending = 0;
inline constexpr int kFileApproved = 1;
inline constexpr int kFileRejected = 2;

// The stored text as a list: empty, non-JSON and non-array text read as an empty list.
VESTA_CORE_EXPORT QJsonArray ParseAuditFileList(const std::string& file_paths);
// The same list; `*is_array` (not null) tells whether the text was a JSON array at all, for the
// callers that must refuse anything else (empty text is no array).
VESTA_CORE_EXPORT QJsonArray ParseAuditFileList(const std::string& file_paths, bool* is_array);
// Compact UTF-8 JSON text of the list.
std::string SerializeAuditFileList(const QJsonArray& list);

// The text without the blanks and invisible format characters (a byte order mark, a zero-width
// space) at its ends: the digits of a stored hash, which is what an approval signs and what the
// kernel whitelist is given.
QString BareText(const QString& text);
// The text without the ASCII blanks (space, tab, line breaks) at its ends; every other character
// kept: an id or code the service sent, trimmed of what a JSON writer pads with, and otherwise as
// the service has it (an id that ends in an ideographic or no-break space is another id).
QString TrimmedAsciiBlanks(const QString& text);
// The element's trimmed "file_code" (a non-object or a non-string code reads as empty text).
QString AuditFileCode(const QJsonValue& element);
// Index of the first element whose trimmed "file_code" equals the trimmed `code`; -1 when none.
qsizetype FindAuditFileIndex(const QJsonArray& list, const QString& code);
// The first object element with that code.
VESTA_CORE_EXPORT std::optional<QJsonObject> FindAuditFileObject(const QJsonArray& list,
                                                                 const QString& code);
// The file's decision: "status" when it reads as an integer, else "is_approved", else nullopt.
std::optional<int> AuditFileDecision(const QJsonObject& file);
// Whether the file has been placed in the kernel whitelist ("kernel_submitted" reads as 1).
VESTA_CORE_EXPORT bool IsKernelSubmitted(const QJsonObject& file);

// Replaces the first element with the object's trimmed "file_code", or appends the object.
// False (list unchanged) when the code is empty.
VESTA_CORE_EXPORT bool UpsertAuditFileObject(QJsonArray* list, const QJsonObject& object);
// Removes every element with that trimmed code.
VESTA_CORE_EXPORT void RemoveAuditFileObjects(QJsonArray* list, const QString& code);

// Absent: false; present: the integer reader, 1 meaning deleted (kUpdaterInvalidIsDeleted when
// unreadable).
[[nodiscard]] VESTA_CORE_EXPORT bool ReadIsDeletedFlag(const QJsonObject& object, bool* deleted,
                                                       Notification* out);
// One server file object (camel-case keys) merged over the stored element of its code (or {}):
// "file_code" set, each server key present replaces its stored key; every other stored key stays.
// Fails with kUpdaterMissingFileCode or kUpdaterInvalidFieldValue {field}.
[[nodiscard]] VESTA_CORE_EXPORT bool MergeAuditFileObject(const QJsonObject& server_file,
                                                          const QJsonArray& list,
                                                          QJsonObject* result, Notification* out);
// Merges an apply object into the list: with `single_file` the object is one file row (its
// "isDeleted" removes that file); otherwise its "fileList" (absent: no change). Fails with
// kUpdaterInvalidIsDeleted, kUpdaterInvalidFileList, kUpdaterInvalidFileObject,
// kUpdaterMissingFileCode or kUpdaterInvalidFieldValue. On failure the list may be partly
// changed; callers discard it.
[[nodiscard]] VESTA_CORE_EXPORT bool MergeAuditFileList(QJsonArray* list, const QJsonObject& object,
                                                        bool single_file, Notification* out);

// Deletes every audit row of the apply code; true also when none existed. Fails with
// kDbNotInitialized or kUpdaterDeleteAuditFailed.
[[nodiscard]] VESTA_CORE_EXPORT bool DeleteAuditByApplyCode(db::Database* db, const QString& code,
                                                            Notification* out);

}  // namespace audit
}  // namespace vesta
