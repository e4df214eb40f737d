#pragma once
// Record functions and small rules that every operation of OpTask shares: reading and saving the
// instance and audit rows, the seed identity under which a domain key is handed over, the test
// for a secrets-service ciphertext, and the back-off of the volume reclaim retries.
// Conventions: the database functions take the session database (null: not open, code 71) and an
//   optional notice output that is written only on failure. Texts are used exactly as given:
//   callers trim. Nothing here throws or logs.
// Threading: no state; the caller's thread and that thread's database connection.

#include <QString>
#include <cstdint>
#include <optional>

#include "common/Notification.h"
#include "core/db/Database.h"
#include "core/db/DomainRecords.h"
#include "vesta_core_export.h"

namespace vesta {

// The first "instance" row whose instance_code equals `instance_code` exactly.
// Failures: kDbNotInitialized, kLoadInstanceFailed (query), kInstanceNotFound (no row).
VESTA_CORE_EXPORT std::optional<db::Instance> ReadInstanceByCode(db::Database* database,
                                                                 const QString& instance_code,
                                                                 Notification* error);

// The instance row an operation names: an empty `instance_code` (the caller trims) is refused
// with `empty_code` before the database is read, any other is read with ReadInstanceByCode.
// Failures: `empty_code`, then those of ReadInstanceByCode.
VESTA_CORE_EXPORT std::optional<db::Instance> ReadNamedInstance(
    db::Database* database, const QString& instance_code, Notification::NotificationCode empty_code,
    Notification* error);

// Insert-or-replace of the record. A record with an id replaces the row of that id (or of its
// unique instance_code); a record with id 0 is written without the id column, so the database
// gives it one and a row of the same instance_code is replaced by the new row.
// Failures: kDbNotInitialized, kSaveInstanceFailed.
[[nodiscard]] VESTA_CORE_EXPORT bool SaveInstance(db::Database* database,
                                                  const db::Instance& record, Notification* error);

// Insert-or-replace of every column but the id: a record of a stored apply_code replaces that
// row, which gets a new id. Failures: kDbNotInitialized, kSaveAuditFailed.
[[nodiscard]] VESTA_CORE_EXPORT bool SaveAudit(db::Database* database, const db::Audit& record,
                                               Notification* error);

// The identity a domain's private key is encrypted for (crypto::EncryptBytesForAuthUserId): the
// user id trimmed of ASCII blanks only (audit::TrimmedAsciiBlanks) immediately followed by the
// trimmed domain code; empty when either is blank.
VESTA_CORE_EXPORT QString DomainKeySeedAuthUserId(const QString& user_id, const db::Domain& domain);

// A domain private key forwarded to a user (`forwarded_key`, encrypted for `seed`, see
// DomainKeySeedAuthUserId) opened as lowercase hexadecimal text in `key_hex`; the plain bytes
// are overwritten before return. False with the decryption's own text in `reason`.
[[nodiscard]] bool OpenForwardedDomainKey(const QString& forwarded_key, const QString& seed,
                                          QString* key_hex, QString* reason);

// True when the trimmed text starts with "vault:" (case-sensitive): a private key wrapped by the
// secrets service's transit encryption rather than any other text.
VESTA_CORE_EXPORT bool LooksLikeOpenBaoCiphertext(const QString& text);

// The wait before the next reclaim of a volume after `attempt` failed attempts:
// 30000 ms << clamp(attempt - 1, 0, 6), at most 1800000 ms.
VESTA_CORE_EXPORT std::int64_t NextVolumeReclaimBackoffMs(int attempt);

}  // namespace vesta
