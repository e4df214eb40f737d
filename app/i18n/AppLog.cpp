#include "app/i18n/AppLog.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QTextStream>
#include <QVariantMap>

#include "app/crash/SentryReporting.h"
#include "app/i18n/AppLogTesting.h"

#include <atomic>
#include <cstring>
#include <ctime>
#include <mutex>

namespace {

constexpr int kFatalFlushMs = 5000;
// Graphics-pipeline warnings handled in full; the next one leaves a note, the rest nothing.
constexpr int kGraphicsWarningsInFull = 10;
const QString kLogFileName = QStringLiteral("coffrel-client.log");

// Process-wide state. Never destroyed: messages may come from threads that outlive static
// destructors. logFile and logStream are only touched under logMutex.
QFile* logFile = nullptr;
QTextStream* logStream = nullptr;  // exists only while logFile is open
std::mutex& logMutex() {
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}
std::atomic<QtMessageHandler> previousMessageHandler{nullptr};
std::atomic<int> graphicsWarningCount{0};

// Local time "yyyy-MM-ddTHH:mm:ss" of now. Caller holds logMutex: the text of the current
// second is kept, so a busy log converts the time once a second rather than once a line.
const QString& timestampLocked() {
    static std::time_t cachedSecond = -1;
    static QString* cachedText = new QString;
    const std::time_t now = std::time(nullptr);
    if (now != cachedSecond) {
        std::tm local{};
        localtime_r(&now, &local);
        char text[32];
        const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
        *cachedText = QString::fromLatin1(text, static_cast<qsizetype>(n));
        cachedSecond = now;
    }
    return *cachedText;
}

void writeLocked(const QString& text) {
    *logStream << text;
    logStream->flush();
}

bool logOpenLocked() {
    return logStream != nullptr && logFile != nullptr && logFile->isOpen();
}

void closeLocked() {
    delete logStream;
    logStream = nullptr;
    if (logFile != nullptr) {
        logFile->close();
    }
}

QString levelTag(QtMsgType type) {
    switch (type) {
        case QtDebugMsg:
            return QStringLiteral("DEBUG");
        case QtInfoMsg:
            return QStringLiteral("INFO");
        case QtWarningMsg:
            return QStringLiteral("WARN");
        case QtCriticalMsg:
            return QStringLiteral("ERROR");
        case QtFatalMsg:
            return QStringLiteral("FATAL");
    }
    return QStringLiteral("LOG");
}

QString reportLevel(QtMsgType type) {
    switch (type) {
        case QtDebugMsg:
            return QStringLiteral("debug");
        case QtInfoMsg:
            return QStringLiteral("info");
        case QtWarningMsg:
            return QStringLiteral("warning");
        case QtCriticalMsg:
            return QStringLiteral("error");
        case QtFatalMsg:
            return QStringLiteral("fatal");
    }
    return QStringLiteral("info");
}

bool isGraphicsPipelineText(const QString& message) {
    return message.contains(QLatin1String("Failed to build graphics pipeline state")) ||
           message.contains(QLatin1String("MSL function for entry point"));
}

// "<file>:<line> <function>", either part left out when unknown; the category when both are.
QString locationOf(const QMessageLogContext& context) {
    QString location;
    if (context.file != nullptr && *context.file != '\0') {
        location = QString::fromUtf8(context.file);
        if (context.line > 0) {
            location += QLatin1Char(':') + QString::number(context.line);
        }
    }
    if (context.function != nullptr && *context.function != '\0') {
        if (!location.isEmpty()) {
            location += QLatin1Char(' ');
        }
        location += QString::fromUtf8(context.function);
    }
    if (location.isEmpty() && context.category != nullptr) {
        location = QString::fromUtf8(context.category);
    }
    return location;
}

void passOn(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (const QtMessageHandler previous = previousMessageHandler.load()) {
        previous(type, context, message);
    }
}

}  // namespace

bool openLogFile(const QString& cacheDir) {
    const QString dir = cacheDir.isEmpty() ? QString() : QDir(cacheDir).filePath("logs");
    const bool folderReady = !dir.isEmpty() && QDir().mkpath(dir);
    bool opened = false;
    {
        std::lock_guard lock(logMutex());
        closeLocked();
        if (folderReady) {
            if (logFile == nullptr) {
                logFile = new QFile;
            }
            logFile->setFileName(QDir(dir).filePath(kLogFileName));
            opened = logFile->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text);
        }
        if (opened) {
            logStream = new QTextStream(logFile);
            writeLocked(QString(30, QLatin1Char('=')) + QLatin1Char('\n') + timestampLocked() +
                        QStringLiteral(" [INFO] Application started\n"));
        }
    }
    if (!opened) {
        // The handler is not installed yet: this reaches the console only.
        qWarning() << "[Startup] Cannot open the log file in" << dir
                   << "- the run is not logged to a file";
    }
    return opened;
}

QString logFilePath() {
    std::lock_guard lock(logMutex());
    return logOpenLocked() ? logFile->fileName() : QString();
}

void appMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtWarningMsg && message.contains(QLatin1String("Retrying to obtain clipboard"))) {
        return;
    }
    if (type == QtWarningMsg && isGraphicsPipelineText(message)) {
        // One fetch-and-add: exactly one caller sees the count reach the limit.
        const int seen = graphicsWarningCount.fetch_add(1);
        if (seen == kGraphicsWarningsInFull) {
            std::lock_guard lock(logMutex());
            if (logOpenLocked()) {
                writeLocked(timestampLocked() +
                            QStringLiteral(
                                " [WARN] default further graphics pipeline warnings suppressed\n"));
            }
            return;
        }
        if (seen > kGraphicsWarningsInFull) {
            return;
        }
    }

    const QString location = locationOf(context);
    const QString level = levelTag(type);
    {
        std::lock_guard lock(logMutex());
        if (logOpenLocked()) {
            QString line = timestampLocked();
            line.reserve(line.size() + level.size() + location.size() + message.size() + 8);
            line += QStringLiteral(" [") + level + QStringLiteral("] ");
            if (!location.isEmpty()) {
                line += location + QLatin1Char(' ');
            }
            line += message + QLatin1Char('\n');
            writeLocked(line);
        }
    }

    // The console's own "vesta" lines reach crash reports through their own breadcrumbs
    // already; only a fatal one is reported here too.
    const bool ownLine = context.category != nullptr && std::strcmp(context.category, "vesta") == 0;
    if (!ownLine || type == QtFatalMsg) {
        QVariantMap data;
        if (!location.isEmpty()) {
            data.insert(QStringLiteral("location"), location);
        }
        addSentryBreadcrumb(QStringLiteral("qt"), reportLevel(type), message, data);
        if (type == QtFatalMsg) {
            // The process ends right after the handlers return: send what is queued first.
            flushSentry(kFatalFlushMs);
        } else if (message.contains(QLatin1String("No WebView plug-in found!"))) {
            QVariantMap extra = data;
            extra.insert(QStringLiteral("message"), message);
            captureCriticalEvent(QStringLiteral("startup.webview_unavailable"),
                                 QStringLiteral("plugin_missing"), extra);
        } else if (isGraphicsPipelineText(message)) {
            QVariantMap extra = data;
            extra.insert(QStringLiteral("message"), message);
            captureCriticalEvent(QStringLiteral("render.pipeline_failed"),
                                 QStringLiteral("graphics_pipeline"), extra);
        }
    }

    passOn(type, context, message);
}

void installAppMessageHandler() {
    const QtMessageHandler replaced = qInstallMessageHandler(appMessageHandler);
    // A second install must not make the handler pass messages on to itself.
    if (replaced != appMessageHandler) {
        previousMessageHandler.store(replaced);
    }
}

namespace coffrel::applog::testing {

void reset() {
    std::lock_guard lock(logMutex());
    closeLocked();
    graphicsWarningCount.store(0);
}

}  // namespace coffrel::applog::testing
