#pragma once
// QML context object "SentryBridge": lets QML leave breadcrumbs in crash reports.
// Ownership: created by start-up with the application as parent. Threading: GUI thread (QML);
// the calls underneath accept any thread. Does nothing while reporting is not started.

#include <QObject>
#include <QString>

class SentryBridge : public QObject {
    Q_OBJECT
public:
    explicit SentryBridge(QObject* parent = nullptr);

    // A breadcrumb of category "qml" and a structured log line "[qml] <message>". Level 1 is
    // "warning", 2 or more "error", anything else (0, negative) "info".
    Q_INVOKABLE void recordMessage(const QString& message, int level = 0);
};
