#pragma once
// The merge loop shared by the sync updaters: applies one reply's "data" array to the domain
// database in a single transaction, one merge call per element, all or nothing.
// Ownership: borrows the database for the call. Threading: the caller's thread and connection
//   (the engine thread); runs nested as a savepoint when the caller already holds a transaction.
// Errors: false with *failure set to the notice to emit: kUpdaterInvalidDataArray when "data" is
//   not an array, the failing element's notice, or kUpdaterMergeFailed when a non-object element,
//   a null database or a failed commit left none. Nothing is logged or emitted here.
// Internal to vesta_core (not exported).

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/Notification.h"
#include "core/db/Database.h"

namespace vesta::sync {

// Merges one server object; false with *out set when the object cannot be applied.
using MergeObjectFn = std::function<bool(const QJsonObject& object, Notification* out)>;

// Runs `merge` over root["data"] in one transaction; true when every element merged and the
// transaction committed (an empty array commits nothing and succeeds).
bool MergeReplyData(db::Database* database, const QJsonObject& root, const MergeObjectFn& merge,
                    Notification* failure);

// Hands a failure notice on, e.g. to the updater's Emit.
using ReportFn = std::function<void(const Notification& failure)>;

// MergeReplyData for an updater's DoUpdate: a failure notice goes to `report`, then false.
bool MergeReplyAndReport(db::Database* database, const QJsonObject& root,
                         const MergeObjectFn& merge, const ReportFn& report);

// The same over an array already taken from the reply.
bool MergeDataArray(db::Database* database, const QJsonArray& data, const MergeObjectFn& merge,
                    Notification* failure);

// True for a code that a local creation holds until the server answers: `prefix` ("TMP_D" or
// "TMP_I") followed by at least one more character. Such rows never match a server code.
bool IsTemporaryCode(const QString& code, const QString& prefix);

}  // namespace vesta::sync
