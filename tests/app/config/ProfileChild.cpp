/*
 * Produces a report on the profile choice in a fresh process, and fetches that report for the
 * parent test. In the child the threads race before anything else asks for the profile, since only
 * the first request can show a race in making the choice. Then the selection is rewritten and the
 * id asked again, and after that the configuration values and paths are read. The results gather
 * in one JSON object, printed to stdout on a single line. The parent runs its own executable again
 * with the child argument and parses the last line printed.
 */
#include "ProfileChild.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QMetaMethod>
#include <QProcess>
#include <QSettings>
#include <array>
#include <cstdio>
#include <latch>
#include <thread>

#include "app/config/AppConfig.h"
#include "app/config/AppPaths.h"
#include "app/config/PathManager.h"
#include "app/config/ServerProfile.h"

namespace coffrel::test {

namespace {

// All threads ask for the active profile at once; true when they all got the same record.
bool sameRecordWhenThreadsRace() {
    constexpr int kThreads = 8;
    std::array<const ServerProfile*, kThreads> seen{};
    // Holds each thread until the eighth has arrived, so that the calls overlap instead of
    // following thread creation one by one.
    std::latch start(kThreads);
    std::array<std::thread, kThreads> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads[i] = std::thread([&seen, &start, i] {
            start.arrive_and_wait();
            // Each thread writes only its own slot, so the array needs no lock, and the joins
            // below make the writes visible here.
            seen[i] = &currentServerProfile();
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (const ServerProfile* record : seen) {
        // Compares addresses, so a second record with equal values would also count as a failure.
        if (record != &currentServerProfile()) {
            return false;
        }
    }
    return true;
}

// Selects the other profile in "server.ini", asks again and puts the file back as it was.
QString idAfterSelectionRewritten() {
    const QString path = serverIniPath();
    QFile file(path);
    // Taken before QSettings writes to the path, because afterwards the file exists either way and
    // the choice between restoring and removing would be lost.
    const bool existed = file.exists();
    QByteArray original;
    if (existed && file.open(QIODevice::ReadOnly)) {
        original = file.readAll();
        file.close();
    }
    {
        QSettings ini(path, QSettings::IniFormat);
        // Writes the opposite of the active choice: with "test" active the file now says "prod",
        // so a process that read it again would answer "prod" below.
        ini.setValue(QStringLiteral("server/profile"), currentServerProfile().isTest
                                                           ? QStringLiteral("prod")
                                                           : QStringLiteral("test"));
        // Puts the change on disk before the id is asked again; the enclosing scope then ends the
        // QSettings object before the file is restored.
        ini.sync();
    }
    const QString id = QString::fromLatin1(currentServerProfile().id);
    if (existed) {
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            file.write(original);
        }
    } else {
        QFile::remove(path);
    }
    return id;
}

}  // namespace

int runProfileChild() {
    QJsonObject report;
    report[QStringLiteral("sameRecordAcrossThreads")] = sameRecordWhenThreadsRace();
    report[QStringLiteral("idAfterRewrite")] = idAfterSelectionRewritten();

    // Every string and bool getter of AppConfig, read through the meta-object as QML would.
    AppConfig config;
    const QMetaObject* meta = config.metaObject();
    // Starting at methodOffset() leaves out the methods inherited from QObject, so a new getter
    // joins the report without a change here.
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        // Signals and slots have other method types and drop out here, as do invokable methods
        // that need arguments.
        if (method.methodType() != QMetaMethod::Method || method.parameterCount() != 0) {
            continue;
        }
        if (method.returnType() == QMetaType::QString) {
            QString value;
            method.invoke(&config, Qt::DirectConnection, Q_RETURN_ARG(QString, value));
            report[QString::fromLatin1(method.name())] = value;
        } else if (method.returnType() == QMetaType::Bool) {
            bool value = false;
            method.invoke(&config, Qt::DirectConnection, Q_RETURN_ARG(bool, value));
            report[QString::fromLatin1(method.name())] = value;
        }
    }
    report[QStringLiteral("serverDataRoot")] = serverDataRoot();
    PathManager paths;
    report[QStringLiteral("rootDir")] = paths.rootDir();

    std::fputs(QJsonDocument(report).toJson(QJsonDocument::Compact).constData(), stdout);
    std::fputs("\n", stdout);
    return 0;
}

QJsonObject runProfileChildProcess(const QStringList& extraArgs) {
    QProcess child;
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.start(QCoreApplication::applicationFilePath(),
                QStringList{QLatin1String(kProfileChildArg)} + extraArgs);
    // Also returns false when the child could not be started, not only after the 120 seconds.
    if (!child.waitForFinished(120000)) {
        child.kill();
        // Waits for the killed process to end before the QProcess object is destroyed.
        child.waitForFinished();
        ADD_FAILURE() << "profile child did not finish";
        return {};
    }
    const QByteArray out = child.readAllStandardOutput();
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
        ADD_FAILURE() << "profile child failed: " << child.readAllStandardError().toStdString();
        return {};
    }
    // Only the last line is parsed, so other text printed earlier on stdout does no harm. With no
    // output, split() still yields one empty element, so last() is valid and the parse fails
    // below.
    const QList<QByteArray> lines = out.trimmed().split('\n');
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(lines.last(), &error);
    if (!doc.isObject()) {
        ADD_FAILURE() << "profile child printed no report: " << out.toStdString();
        return {};
    }
    return doc.object();
}

}  // namespace coffrel::test
