#pragma once
// The merge loop shared by the sync updaters: applies one reply's "data" array to the domain
// database in a single transaction, one merge call per element, all or nothing.
// Ownership: borrows the database for the call. Threading: the caller's thread and connection
//   (the engine thread); runs nested as a savepoint when the caller already holds a transaction.
// Errors: false with *failure set to the notice to emit: 241 when "data" is not an array, the
//   failing element's notice, or 242 when a non-object element, a null database or a failed
//   commit left none. Nothing is logged or emitted here.

#include <QJsonArray>
#include <QJsonObject>
#include <functional>

#include "common/Notification.h"
#include "core/db/Database.h"
#include "vesta_core_export.h"

namespace vesta::sync {

// Merges one server object; false with *out set when the object cannot be applied.
using MergeObjectFn = std::function<bool(const QJsonObject& object, Notification* out)>;

// Runs `merge` over root["data"] in one transaction; true when every element merged and the
// transaction committed (an empty array commits nothing and succeeds).
VESTA_CORE_EXPORT bool MergeReplyData(db::Database* database, const QJsonObject& root,
                                      const MergeObjectFn& merge, Notification* failure);

// The same over an array already taken from the reply.
VESTA_CORE_EXPORT bool MergeDataArray(db::Database* database, const QJsonArray& data,
                                      const MergeObjectFn& merge, Notification* failure);

// True for a code that a local creation holds until the server answers: `prefix` ("TMP_D" or
// "TMP_I") followed by at least one more character. Such rows never match a server code.
VESTA_CORE_EXPORT bool IsTemporaryCode(const QString& code, const QString& prefix);

}  // namespace vesta::sync
