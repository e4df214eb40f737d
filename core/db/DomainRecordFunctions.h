#pragma once
// Reads and changes of the `domain` and `visible_user` rows of the per-user database.
// Conventions: the database comes first (null: not open, kDbNotInitialized); the notice comes last,
// may be
//   null, and is replaced by (code, kError, no parameters) only on failure. Keys are used as
//   given (UTF-8, exact), except UpdateVisibleUsersDomainCode, which trims both codes.
// Threading: no state and no locks; runs on the caller's thread with its own connection.
//   Multi-row changes run in one transaction (nested as a savepoint inside the caller's).
// Errors: codes per function below; nothing is logged.

#include <QString>
#include <optional>
#include <vector>

#include "common/Notification.h"
#include "core/db/Database.h"
#include "core/db/DomainRecords.h"
#include "vesta_core_export.h"

namespace vesta::db {

// kDbNotInitialized, kLoadDomainFailed (read failed), kDomainNotFound (no row).
VESTA_CORE_EXPORT std::optional<Domain> ReadDomainByCode(Database* database,
                                                         const QString& domain_code,
                                                         Notification* notice);
// id 0: a new row (the database assigns id); else the row with that id is rewritten.
// kDbNotInitialized, kSaveDomainFailed.
[[nodiscard]] VESTA_CORE_EXPORT bool SaveDomain(Database* database, const Domain& record,
                                                Notification* notice);

// Read-modify-write of one column; every other column keeps the value read. kDbNotInitialized,
// kLoadDomainFailed, kDomainNotFound, kSaveDomainFailed.
[[nodiscard]] VESTA_CORE_EXPORT bool UpdateDomainStatus(Database* database,
                                                        const QString& domain_code,
                                                        unsigned int status, Notification* notice);
[[nodiscard]] VESTA_CORE_EXPORT bool UpdateDomainSyncStatus(Database* database,
                                                            const QString& domain_code,
                                                            unsigned int sync_status,
                                                            Notification* notice);
[[nodiscard]] VESTA_CORE_EXPORT bool UpdateDomainArchived(Database* database,
                                                          const QString& domain_code,
                                                          unsigned int archived,
                                                          Notification* notice);
[[nodiscard]] VESTA_CORE_EXPORT bool UpdateDomainDescription(Database* database,
                                                             const QString& domain_code,
                                                             const QString& description,
                                                             Notification* notice);

// The temporary row becomes the server's domain (same id, new code, kSyncConfirmed) and its
// visible users follow, in one transaction. kDbNotInitialized, kLoadDomainFailed,
// kDomainNotFound, kSaveDomainFailed, kUpdateVisibleUsersDomainCodeFailed, else
// kReplaceDomainCodeFailed.
[[nodiscard]] VESTA_CORE_EXPORT bool ReplaceDomainCodeAndMarkSuccess(Database* database,
                                                                     const QString& old_code,
                                                                     const QString& new_code,
                                                                     Notification* notice);
// The domain row and its visible users, in one transaction. kDbNotInitialized,
// kLoadDomainFailed, kDomainNotFound, kDeleteVisibleUserFailed, kDeleteDomainRecordFailed.
[[nodiscard]] VESTA_CORE_EXPORT bool DeleteDomainRecords(Database* database,
                                                         const QString& domain_code,
                                                         Notification* notice);

// Ordered by id; an engaged empty list when there are none. kDbNotInitialized,
// kLoadVisibleUsersFailed.
VESTA_CORE_EXPORT std::optional<std::vector<VisibleUser>> ReadVisibleUsersByDomain(
    Database* database, const QString& domain_code, Notification* notice);
// The row with the smallest id over all domains; empty without a notice when none.
// kDbNotInitialized, kLoadVisibleUsersFailed.
VESTA_CORE_EXPORT std::optional<VisibleUser> ReadVisibleUserByAuthUserId(
    Database* database, const QString& auth_user_id, Notification* notice);
// Plain INSERT of every row under new ids, all or none. kDbNotInitialized (also for an empty
// list), kSaveVisibleUsersFailed.
[[nodiscard]] VESTA_CORE_EXPORT bool SaveVisibleUsers(Database* database,
                                                      const std::vector<VisibleUser>& rows,
                                                      Notification* notice);
// Both codes trimmed; no matching row is success. kDbNotInitialized,
// kUpdateVisibleUsersDomainCodeFailed.
[[nodiscard]] VESTA_CORE_EXPORT bool UpdateVisibleUsersDomainCode(Database* database,
                                                                  const QString& old_code,
                                                                  const QString& new_code,
                                                                  Notification* notice);

}  // namespace vesta::db
