/*
 * Folds a burst of long lists into one queued garbage collection, guarded by pending_.
 */
#include "app/startup/ScriptGarbage.h"

ScriptGarbageAfterLongLists::ScriptGarbageAfterLongLists(QJSEngine& engine)
    : QObject(&engine), engine_(engine) {}

void ScriptGarbageAfterLongLists::forgetLists() {
    // Emptied, not erased: the lambdas made in watch() keep indexes into lasts_.
    for (LastList& last : lasts_) {
        last.forget();
    }
}

void ScriptGarbageAfterLongLists::listArrived() {
    if (pending_) {
        return;
    }
    pending_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared here so that the next long list can queue a collection again.
            pending_ = false;
            engine_.collectGarbage();
            ++collections_;
        },
        Qt::QueuedConnection);
}
