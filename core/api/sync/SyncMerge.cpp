/*
 * Applies the "data" array of a reply in one database transaction, so that it takes effect whole
 * or not at all. MergeReplyAndReport calls MergeReplyData, which checks the array and hands it to
 * MergeDataArray, where the loop runs; a failure notice travels back the same way.
 */
#include "core/api/sync/SyncMerge.h"

#include "common/JsonFields.h"

namespace vesta::sync {

namespace {

Notification MergeFailed() {
    return Notification(Notification::kUpdaterMergeFailed, Notification::kError);
}

}  // namespace

bool MergeReplyData(db::Database* database, const QJsonObject& root, const MergeObjectFn& merge,
                    Notification* failure) {
    const QJsonValue data = root.value(QLatin1String("data"));
    if (!data.isArray()) {
        return Fail(failure, Notification::kUpdaterInvalidDataArray);
    }
    return MergeDataArray(database, data.toArray(), merge, failure);
}

bool MergeReplyAndReport(db::Database* database, const QJsonObject& root,
                         const MergeObjectFn& merge, const ReportFn& report) {
    Notification failure;
    if (MergeReplyData(database, root, merge, &failure)) {
        return true;
    }
    report(failure);
    return false;
}

bool MergeDataArray(db::Database* database, const QJsonArray& data, const MergeObjectFn& merge,
                    Notification* failure) {
    if (database == nullptr) {
        return Fail(failure, MergeFailed());
    }
    // Lives outside the lambda so that the reason of the failing element is still there after the
    // rollback its false return causes.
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
    // An empty notice means that the commit failed or the merge function gave no reason.
    return Fail(failure,
                notice.Code() == Notification::kEmptyNotification ? MergeFailed() : notice);
}

// The bare prefix does not count: "TMP_D" gives false, "TMP_D7" true.
bool IsTemporaryCode(const QString& code, const QString& prefix) {
    return code.size() > prefix.size() && code.startsWith(prefix);
}

}  // namespace vesta::sync
