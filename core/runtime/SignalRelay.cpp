/*
 * Connects two objects' matching signals by walking one class's meta-methods; a null object gives
 * 0.
 */
#include "core/runtime/SignalRelay.h"

#include <QMetaMethod>

namespace vesta {

int RelayOwnSignals(const QObject* from, const QMetaObject& own, const QObject* to) {
    if (from == nullptr || to == nullptr) {
        return 0;
    }
    const QMetaObject* target = to->metaObject();
    int relayed = 0;
    for (int i = own.methodOffset(); i < own.methodCount(); ++i) {
        const QMetaMethod signal = own.method(i);
        if (signal.methodType() != QMetaMethod::Signal) {
            continue;
        }
        // The lookup includes the target's base classes and returns an absolute index, as method()
        // expects; -1 means no match.
        const int index = target->indexOfSignal(signal.methodSignature().constData());
        if (index < 0) {
            continue;
        }
        if (QObject::connect(from, signal, to, target->method(index))) {
            ++relayed;
        }
    }
    return relayed;
}

}  // namespace vesta
