/*
 * Carries a language start-up through a second process and back. runLanguageChild() runs in the
 * child: it initialises a LanguageManager and prints the outcome as JSON. childReport() runs in
 * the parent and turns that output into an object again, or records a test failure and returns an
 * empty one.
 */
#include "Children.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QJsonDocument>
#include <QSettings>
#include <cstdio>

#include "app/i18n/LanguageManager.h"
#include "common/Notification.h"

namespace coffrel::test {

int runLanguageChild(const QStringList& args) {
    if (args.size() != 1) {
        return 2;
    }
    // Both calls must come before the manager reads the default settings.
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, args.at(0));

    LanguageManager manager;
    QStringList emitted;
    // Connected before initialize(), whose signal would otherwise be missed.
    QObject::connect(&manager, &LanguageManager::languageChanged,
                     [&emitted](const QString& code) { emitted << code; });
    manager.initialize();

    const vesta::Notification notice(vesta::Notification::kNetworkInvalidServerUrl,
                                     vesta::Notification::kError);
    QJsonObject report;
    report[QStringLiteral("language")] = manager.currentLanguage();
    report[QStringLiteral("emitted")] = emitted.join(u',');
    report[QStringLiteral("interfaceText")] =
        QCoreApplication::translate("SettingsPage", "Interface Language:");
    report[QStringLiteral("noticeText")] = notice.Localized();
    // Compact output keeps the report on one line, as childReport() expects.
    std::fputs(QJsonDocument(report).toJson(QJsonDocument::Compact).constData(), stdout);
    std::fputs("\n", stdout);
    std::fflush(stdout);
    return 0;
}

QJsonObject childReport(const ChildRun& run) {
    if (!run.finished || run.crashed || run.exitCode != 0) {
        ADD_FAILURE() << "child failed (exit " << run.exitCode << "): " << run.err.toStdString();
        return {};
    }
    // Trimming removes the final newline, so last() is the report and not an empty piece. Earlier
    // output lines are ignored.
    const QJsonDocument doc = QJsonDocument::fromJson(run.out.trimmed().split('\n').last());
    if (!doc.isObject()) {
        ADD_FAILURE() << "child printed no report: " << run.out.toStdString();
        return {};
    }
    return doc.object();
}

}  // namespace coffrel::test
