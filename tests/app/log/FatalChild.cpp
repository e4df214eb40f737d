/*
 * Sets up reporting, the log file and the message handler before raising the fatal message; return
 * values 2 and 3 mean it stopped short of that.
 */
#include "FatalChild.h"

#include <QMessageLogger>

#include "app/crash/SentryReporting.h"
#include "app/crash/SentryTesting.h"
#include "app/log/AppLog.h"

namespace coffrel::test {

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
    // Kept in a named variable because QMessageLogger stores only the pointer, which must stay
    // valid through the fatal call.
    const QByteArray category = args.at(2).toUtf8();
    QMessageLogger(nullptr, 0, nullptr, category.constData())
        .fatal("%s", args.at(3).toUtf8().constData());
}

}  // namespace coffrel::test
