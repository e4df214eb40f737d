#include "Children.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QJsonDocument>
#include <QMessageLogger>
#include <QProcess>
#include <QSettings>
#include <cstdio>

#include "app/crash/SentryReporting.h"
#include "app/crash/SentryTesting.h"
#include "app/i18n/AppLog.h"
#include "app/i18n/LanguageManager.h"
#include "common/Notification.h"

namespace coffrel::test {

int runLanguageChild(const QStringList& args) {
    if (args.size() != 1) {
        return 2;
    }
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, args.at(0));

    LanguageManager manager;
    QStringList emitted;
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
    std::fputs(QJsonDocument(report).toJson(QJsonDocument::Compact).constData(), stdout);
    std::fputs("\n", stdout);
    std::fflush(stdout);
    return 0;
}

int runFatalChild(const QStringList& args) {
    if (args.size() != 4) {
        return 2;
    }
    const QString cacheDir = args.at(1);
    crash::testing::setDsn(args.at(0));
    initSentry(QStringLiteral("1.1.4"), true, cacheDir + QStringLiteral("/sentry"));
    if (!openLogFile(cacheDir)) {
        return 3;
    }
    installAppMessageHandler();
    const QByteArray category = args.at(2).toUtf8();
    QMessageLogger(nullptr, 0, nullptr, category.constData())
        .fatal("%s", args.at(3).toUtf8().constData());
}

ChildRun runChild(const QStringList& args, const QProcessEnvironment& env) {
    QProcess child;
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), args);
    ChildRun run;
    run.finished = child.waitForFinished(120000);
    if (!run.finished) {
        child.kill();
        child.waitForFinished();
    }
    run.crashed = child.exitStatus() == QProcess::CrashExit;
    run.exitCode = child.exitCode();
    run.out = child.readAllStandardOutput();
    run.err = child.readAllStandardError();
    return run;
}

QJsonObject childReport(const ChildRun& run) {
    if (!run.finished || run.crashed || run.exitCode != 0) {
        ADD_FAILURE() << "child failed (exit " << run.exitCode << "): " << run.err.toStdString();
        return {};
    }
    const QJsonDocument doc = QJsonDocument::fromJson(run.out.trimmed().split('\n').last());
    if (!doc.isObject()) {
        ADD_FAILURE() << "child printed no report: " << run.out.toStdString();
        return {};
    }
    return doc.object();
}

}  // namespace coffrel::test
