#pragma once
// What the files of VestaBridge share and nothing else includes: its plain log lines.

#include <QDebug>
#include <QString>

// One line at info or warning level through the default logging category, unquoted.
inline void logInfo(const QString& text) {
    qInfo().noquote() << text;
}

inline void logWarning(const QString& text) {
    qWarning().noquote() << text;
}
