#pragma once
// The merge loop shared by the sync updaters: applies one reply's "data" array to the domain
// database in a single transaction, one merge call per element, all or nothing.
// Ownership: borrows the database for the call. Threading: the caller's thread and connection
//   (the engine thread); runs nested as a savepoint when the caller already holds a transaction.
// Errors: false with *failure set to the notice to emit: 241 when "data" is not an array, the
//   failing element's notice, or 242 when a non-object element, a null database or a failed
//   commit left none. Nothing is logged or emitted here.
// Also the small readers and failure helpers the updaters' merge functions share.

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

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

// Hands a failure notice on, e.g. to the updater's Emit.
using ReportFn = std::function<void(const Notification& failure)>;

// MergeReplyData for an updater's DoUpdate: a failure notice goes to `report`, then false.
VESTA_CORE_EXPORT bool MergeReplyAndReport(db::Database* database, const QJsonObject& root,
                                           const MergeObjectFn& merge, const ReportFn& report);

// The same over an array already taken from the reply.
VESTA_CORE_EXPORT bool MergeDataArray(db::Database* database, const QJsonArray& data,
                                      const MergeObjectFn& merge, Notification* failure);

// True for a code that a local creation holds until the server answers: `prefix` ("TMP_D" or
// "TMP_I") followed by at least one more character. Such rows never match a server code.
VESTA_CORE_EXPORT bool IsTemporaryCode(const QString& code, const QString& prefix);

// The UTF-8 bytes of `text`, as the record columns hold them.
inline std::string Utf8(const QString& text) {
    return text.toUtf8().toStdString();
}

// Sets *out (when given) and returns false, for `return Fail(out, ...)` in a merge function.
inline bool Fail(Notification* out, const Notification& notice) {
    if (out != nullptr) {
        *out = notice;
    }
    return false;
}

// The same with an error notice of `code` without parameters.
inline bool Fail(Notification* out, Notification::NotificationCode code) {
    return Fail(out, Notification(code, Notification::kError));
}

// An optional string key: absent leaves *value untouched and succeeds; null gives empty text;
// another JSON type fails with the invalid-value notice naming `key`.
VESTA_CORE_EXPORT bool ReadOptionalString(const QJsonObject& object, const char* key,
                                          std::optional<QString>* value, Notification* out);

// An optional date-time text in seconds: absent succeeds untouched; null, another type or
// unparsable text fails with the invalid-value notice naming `key`.
VESTA_CORE_EXPORT bool ReadOptionalTime(const QJsonObject& object, const char* key,
                                        std::optional<std::uint64_t>* value, Notification* out);

}  // namespace vesta::sync
