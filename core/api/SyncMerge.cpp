/*
 * Runs a caller's merge function over the elements of a reply's "data" array inside one database
 * transaction. MergeReplyData checks the array and passes it to MergeDataArray, whose lambda stops
 * at the first failing element and carries its notice out through a captured local.
 */
#include "core/api/SyncMerge.h"

namespace vesta::sync {

namespace {

void SetFailure(Notification* failure, const Notification& notice) {
    if (failure != nullptr) {
        *failure = notice;
    }
}

Notification MergeFailed() {
    return Notification(Notification::kUpdaterMergeFailed, Notification::kError);
}

}  // namespace

bool MergeReplyData(db::Database* database, const QJsonObject& root, const MergeObjectFn& merge,
                    Notification* failure) {
    const QJsonValue data = root.value(QLatin1String("data"));
    if (!data.isArray()) {
        SetFailure(failure,
                   Notification(Notification::kUpdaterInvalidDataArray, Notification::kError));
        return false;
    }
    return MergeDataArray(database, data.toArray(), merge, failure);
}

bool MergeDataArray(db::Database* database, const QJsonArray& data, const MergeObjectFn& merge,
                    Notification* failure) {
    if (database == nullptr) {
        SetFailure(failure, MergeFailed());
        return false;
    }
    Notification notice;
    const bool committed = database->RunTransaction([&] {
        for (const QJsonValue& element : data) {
            if (!element.isObject()) {
                notice = MergeFailed();
                return false;
            }
            if (!merge(element.toObject(), &notice)) {
                return false;
            }
        }
        return true;
    });
    if (committed) {
        return true;
    }
    // The notice is still empty when the commit itself failed or merge returned false without
    // filling it; the general merge failure then gives the caller a reason.
    SetFailure(failure, notice.Code() == Notification::kEmptyNotification ? MergeFailed() : notice);
    return false;
}

bool IsTemporaryCode(const QString& code, const QString& prefix) {
    // The size test rejects the bare prefix: with "TMP_D", "TMP_D" is false and "TMP_D7" is true.
    return code.size() > prefix.size() && code.startsWith(prefix);
}

}  // namespace vesta::sync
