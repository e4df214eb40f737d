#pragma once
// The benchmarks that load QML draw a window without a display, in software, as the gallery draws
// its shots, unless the environment chooses otherwise. Call before the application object.

#include <QByteArray>
#include <QtGlobal>

inline void useOffscreenSoftwareQuick() {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")) {
        qputenv("QT_QUICK_BACKEND", "software");
    }
}
