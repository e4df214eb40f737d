/*
 * Turns QML's numeric message level into the level text of a breadcrumb and hands it to
 * addSentryBreadcrumb under the category "qml".
 */
#include "app/crash/SentryBridge.h"

#include "app/crash/SentryReporting.h"

SentryBridge::SentryBridge(QObject* parent) : QObject(parent) {}

void SentryBridge::recordMessage(const QString& message, int level) {
    QString levelText = QStringLiteral("info");
    if (level == 1) {
        levelText = QStringLiteral("warning");
    } else if (level >= 2) {
        levelText = QStringLiteral("error");
    }
    addSentryBreadcrumb(QStringLiteral("qml"), levelText, message);
}
