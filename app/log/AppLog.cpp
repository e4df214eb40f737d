#include "app/log/AppLog.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QStringMatcher>
#include <QVariantMap>

#include "app/crash/SentryReporting.h"
#include "app/log/AppLogTesting.h"
#include "common/LogFile.h"

#include <atomic>
#include <cstring>
#include <ctime>
#include <mutex>

namespace {

constexpr int kFatalFlushMs = 5000;
constexpr QFileDevice::Permissions kFolderPermissions =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
// Graphics-pipeline warnings handled in full; the next one leaves a note, the rest nothing.
constexpr int kGraphicsWarningsInFull = 10;
const QString kLogFileName = QStringLiteral("coffrel-client.log");

// Process-wide state. Never destroyed: messages may come from threads that outlive static
// destructors.
std::mutex& logMutex() {
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}
// The log file, kept open between lines, under the rule of the program's log files
// (common/LogFile.h). Its path is empty while there is no file logging. Only touched under
// logMutex. Each line is composed as UTF-8 and handed to the system in one write, which is also
// its flush.
vesta::LogFile& logFileLocked() {
    static auto* file = new vesta::LogFile(vesta::LogFile::Handle::kKeptOpen);
    return *file;
}
std::atomic<QtMessageHandler> previousMessageHandler{nullptr};
std::atomic<int> graphicsWarningCount{0};

// Local time "yyyy-MM-ddTHH:mm:ss" of now. Caller holds logMutex: the text of the current
// second is kept, so a busy log converts the time once a second rather than once a line.
const QByteArray& timestampLocked() {
    static std::time_t cachedSecond = -1;
    static QByteArray* cachedText = new QByteArray;
    const std::time_t now = std::time(nullptr);
    if (now != cachedSecond) {
        std::tm local{};
        localtime_r(&now, &local);
        char text[32];
        const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
        *cachedText = QByteArray(text, static_cast<qsizetype>(n));
        cachedSecond = now;
    }
    return *cachedText;
}

// A failed write is not reported: there is nowhere left to report it.
void writeLocked(const QByteArray& text) {
    static_cast<void>(logFileLocked().Append(text));
}

bool logOpenLocked() {
    return !logFileLocked().Path().isEmpty();
}

// File logging off.
void closeLocked() {
    logFileLocked().SetPath(QString());
}

const char* levelTag(QtMsgType type) {
    switch (type) {
        case QtDebugMsg:
            return "DEBUG";
        case QtInfoMsg:
            return "INFO";
        case QtWarningMsg:
            return "WARN";
        case QtCriticalMsg:
            return "ERROR";
        case QtFatalMsg:
            return "FATAL";
    }
    return "LOG";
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

// The texts looked for in messages, each searched with a table built once. Never destroyed,
// like the rest of this state; matchers are only read after they are built, so any thread may
// search with them.
struct Texts {
    QStringMatcher clipboard{u"Retrying to obtain clipboard"};
    QStringMatcher graphicsPipeline{u"Failed to build graphics pipeline state"};
    QStringMatcher msl{u"MSL function for entry point"};
    QStringMatcher webView{u"No WebView plug-in found!"};
};
const Texts& texts() {
    static const Texts* built = new Texts;
    return *built;
}

bool isGraphicsPipelineText(const QString& message) {
    return texts().graphicsPipeline.indexIn(message) >= 0 || texts().msl.indexIn(message) >= 0;
}

// "<file>:<line> <function>", either part left out when unknown; the category when both are.
// UTF-8, as the context holds it.
QByteArray locationOf(const QMessageLogContext& context) {
    QByteArray location;
    if (context.file != nullptr && *context.file != '\0') {
        location = context.file;
        if (context.line > 0) {
            location += ':';
            location += QByteArray::number(context.line);
        }
    }
    if (context.function != nullptr && *context.function != '\0') {
        if (!location.isEmpty()) {
            location += ' ';
        }
        location += context.function;
    }
    if (location.isEmpty() && context.category != nullptr) {
        location = context.category;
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
    if (folderReady) {
        // Only the user reads the log: it names the user's domains and files. A folder that
        // cannot be narrowed (not the user's own) is still written to.
        QFile::setPermissions(dir, kFolderPermissions);
    }
    bool opened = false;
    {
        std::lock_guard lock(logMutex());
        closeLocked();
        if (folderReady) {
            vesta::LogFile& file = logFileLocked();
            file.SetPath(QDir(dir).filePath(kLogFileName));
            opened = file.Open();
            if (!opened) {
                closeLocked();
            }
        }
        if (opened) {
            writeLocked(QByteArray(30, '=') + '\n' + timestampLocked() +
                        " [INFO] Application started\n");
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
    return logFileLocked().Path();
}

void appMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtWarningMsg && texts().clipboard.indexIn(message) >= 0) {
        return;
    }
    if (type == QtWarningMsg && isGraphicsPipelineText(message)) {
        // One fetch-and-add: exactly one caller sees the count reach the limit.
        const int seen = graphicsWarningCount.fetch_add(1);
        if (seen == kGraphicsWarningsInFull) {
            std::lock_guard lock(logMutex());
            if (logOpenLocked()) {
                writeLocked(timestampLocked() +
                            " [WARN] default further graphics pipeline warnings suppressed\n");
            }
            return;
        }
        if (seen > kGraphicsWarningsInFull) {
            return;
        }
    }

    const QByteArray location = locationOf(context);
    {
        // Composed outside the lock but for the time, which the lock guards.
        const QByteArray text = message.toUtf8();
        const char* level = levelTag(type);
        QByteArray line;
        line.reserve(19 + 3 + qsizetype(std::strlen(level)) + 1 + location.size() + 1 +
                     text.size() + 1);
        std::lock_guard lock(logMutex());
        if (logOpenLocked()) {
            line += timestampLocked();
            line += " [";
            line += level;
            line += "] ";
            if (!location.isEmpty()) {
                line += location;
                line += ' ';
            }
            line += text;
            line += '\n';
            writeLocked(line);
        }
    }

    // The console's own "vesta" lines reach crash reports through their own breadcrumbs
    // already; only a fatal one is reported here too.
    const bool ownLine = context.category != nullptr && std::strcmp(context.category, "vesta") == 0;
    if (!ownLine || type == QtFatalMsg) {
        QVariantMap data;
        if (!location.isEmpty()) {
            data.insert(QStringLiteral("location"), QString::fromUtf8(location));
        }
        addSentryBreadcrumb(QStringLiteral("qt"), reportLevel(type), message, data);
        if (type == QtFatalMsg) {
            // The process ends right after the handlers return: send what is queued first.
            flushSentry(kFatalFlushMs);
        } else if (texts().webView.indexIn(message) >= 0) {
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
    logFileLocked().SetBound(0);
}

void setSizeBound(qint64 bytes) {
    std::lock_guard lock(logMutex());
    logFileLocked().SetBound(bytes);
}

}  // namespace coffrel::applog::testing
