#include "app/startup/ScriptGarbage.h"

ScriptGarbageAfterLongLists::ScriptGarbageAfterLongLists(QJSEngine& engine)
    : QObject(&engine), engine_(engine) {}

void ScriptGarbageAfterLongLists::listArrived(qsizetype rows) {
    if (rows < kLongListRows || pending_) {
        return;
    }
    pending_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            pending_ = false;
            engine_.collectGarbage();
            ++collections_;
        },
        Qt::QueuedConnection);
}
