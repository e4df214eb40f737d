/*
 * Retranslates the owning engine, doing nothing for an object without one.
 */
#include "app/qml/Coffrel/Pages/InterfaceTexts.h"

#include <QQmlEngine>

void InterfaceTexts::retranslate() const {
    if (QQmlEngine* engine = qmlEngine(this)) {
        engine->retranslate();
    }
}
