#pragma once
// The merge of one server apply object (or one file row of an apply) into its row of the audit
// table and the row's stored file list, for the audit sync updaters and the operations that
// refresh an apply.
// Ownership: borrows the database for the call. Threading: the caller's thread and connection
//   (the engine thread); opens no transaction: callers run it inside theirs.
// Errors: false with *out (when not null) set to the first problem found, in the order the
//   object is read (apply code, deletion flag, apply type, domain, instance, applicant, file
//   list, apply-level numbers and texts); nothing is written then.

#include <QJsonObject>
#include <QString>

#include "common/Notification.h"
#include "core/db/Database.h"
#include "vesta_core_export.h"

namespace vesta::audit {

struct AuditMergeOptions {
    // Used, trimmed, when neither the object nor the stored row gives a domain code.
    QString fallback_domain_code;
    // Used when the object has no "applyType" and this is above 0 (wins over the stored type).
    int fallback_apply_type = 0;
    // The object is one file row of an apply: "fileCode", the file's fields and "isDeleted"
    // stand at its top level, and "isDeleted" removes that file, not the apply.
    bool single_file = false;
};

// Merges the object into its audit row and stored file list, or deletes the row (apply-level
// "isDeleted" 1, or no file left). Keeps read_status, every column the object does not determine
// and, in the file list, every file and key the object does not mention. The row is rewritten
// under a new id, marked as confirmed by the service.
[[nodiscard]] VESTA_CORE_EXPORT bool MergeAuditObject(db::Database* db, const QJsonObject& object,
                                                      const AuditMergeOptions& options,
                                                      Notification* out);

}  // namespace vesta::audit
