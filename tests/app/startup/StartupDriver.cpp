// A console program for the start-up tests: the real start-up (runConsole) over a QML entry
// chosen by the test, pointed at stand-ins on free ports through the test seams, and observable
// from the test process.
//
// Environment (all optional):
//   COFFREL_DRIVER_PROFILE  JSON object of ServerProfile fields ("apiBaseUrl", "casdoorEndpoint",
//                           ...) over the built-in "test" profile, installed before start-up
//   COFFREL_DRIVER_PROFILE_AFTER_SWITCH  the same, in its place in a process started with
//                           "--server-switched" (the console a server switch started)
//   COFFREL_DRIVER_DSN      the crash-report address (the collector stand-in)
//   COFFREL_DRIVER_ENTRY    the QML entry (default "qrc:/main.qml")
//   COFFREL_DRIVER_EVENTS   file that every event is appended to, one JSON object per line with
//                           "event", "pid" and "t" (ms since the epoch)
//   COFFREL_DRIVER_HOLD_FILE_JOBS  milliseconds: each file job (the console's sealing, unsealing
//                           and copying) waits after its first processed bytes until it is
//                           cancelled, at most that long (the core's test seam), so that the
//                           console's end meets it running
// Events: "ready" (the event loop runs; "arguments", "commands", "inherited": the descriptors open
// when main() began, each {"fd", "target"}), "windowShown" (the first Qt Quick
// window became visible), "firstFrame" (its first frame was shown; "signInWebView": whether the
// sign-in page's web view was made by then), "pageReady" (the first object
// in that window with a pageReadyToShow signal, the sign-in view, emitted it), "message" (the
// single instance received "text"), "evaluated" ("id", "result", "error"), "aboutToQuit" (the event
// loop ended), "returned" (the start-up returned "status", the engine and application destroyed).
// Commands, one per line, each answered by an "evaluated" event, go to the process's command pipe
// "<events file>.<pid>.in" (a FIFO made before "ready", named there as "commands", removed when
// the application object goes), so that a test reaches a process it did not start too:
//   "eval <id> <expression>"  the expression in the engine's root context with the first window
//                             as scope object (the context objects and the entry's properties are
//                             in reach)
//   "evalIn <id> <objectName> <expression>"  the expression with the window's first object of
//                             that name as scope object, in the context it was made in (the ids
//                             of its file are in reach)
//   "env <id> <NAME>"         the process's environment variable NAME (null when unset)
//   "endpoints <id>"          {"sso", "openBao"}: the service addresses the core was given
//   "webProfile <id>"         {"storage", "cache", "offTheRecord", "name"}: the web engine's
//                             default profile
//   "offlineStorage <id>"     the QML engine's offline storage folder
//   "capture <id> <key> <reason>"  a critical event
// The detached process of a server switch runs this program again with the same environment.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QJSValue>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QMetaMethod>
#include <QPointer>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSocketNotifier>
#include <QStringList>
#include <QTimer>
#include <QtWebEngineQuick/QQuickWebEngineProfile>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <string>

#include "app/config/ServerProfileTestSeam.h"
#include "app/crash/SentryReporting.h"
#include "app/crash/SentryTesting.h"
#include "app/instance/SingleApplication.h"
#include "app/qml/CoffrelQmlPlugins.h"
#include "app/startup/Startup.h"
#include "core/api/secrets/ServiceEndpoints.h"
#include "core/sdk/FileJobTestSeam.h"

namespace {

// The descriptors open when main() began (what the process was started with), as
// {"fd", "target"} objects: read before anything of the program opens one.
QJsonArray& inheritedDescriptors() {
    static QJsonArray descriptors;
    return descriptors;
}

void noteInheritedDescriptors() {
    DIR* folder = ::opendir("/proc/self/fd");
    if (folder == nullptr) {
        return;
    }
    const int own = ::dirfd(folder);
    while (const dirent* entry = ::readdir(folder)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || fd == own) {
            continue;
        }
        char target[4096];
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
        inheritedDescriptors().append(QJsonObject{
            {QStringLiteral("fd"), static_cast<int>(fd)},
            {QStringLiteral("target"),
             QString::fromLocal8Bit(target, length > 0 ? static_cast<qsizetype>(length) : 0)}});
    }
    ::closedir(folder);
}

void writeEvent(const QString& name, QJsonObject data = {}) {
    const QByteArray path = qgetenv("COFFREL_DRIVER_EVENTS");
    if (path.isEmpty()) {
        return;
    }
    data.insert(QStringLiteral("event"), name);
    data.insert(QStringLiteral("pid"), static_cast<qint64>(::getpid()));
    data.insert(QStringLiteral("t"), QDateTime::currentMSecsSinceEpoch());
    const QByteArray line = QJsonDocument(data).toJson(QJsonDocument::Compact) + '\n';
    const int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        return;
    }
    // One write of one line: O_APPEND keeps the lines of two processes apart.
    [[maybe_unused]] const ssize_t written = ::write(fd, line.constData(), line.size());
    ::close(fd);
}

QJsonValue toJson(const QVariant& value) {
    if (value.canConvert<QObject*>() && value.value<QObject*>()) {
        return QString::fromLatin1(value.value<QObject*>()->metaObject()->className());
    }
    return QJsonValue::fromVariant(value);
}

// Writes "pageReady" the first time the sign-in view says its page may be shown.
class PageReadyRelay : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
public slots:
    void fired() {
        if (!done_) {
            done_ = true;
            writeEvent(QStringLiteral("pageReady"));
        }
    }

private:
    bool done_ = false;
};

// Lives in the application object from its construction on.
class DriverAgent : public QObject {
public:
    explicit DriverAgent(QObject* parent) : QObject(parent) {
        qApp->installEventFilter(this);
        connect(qApp, &QCoreApplication::aboutToQuit, this,
                [] { writeEvent(QStringLiteral("aboutToQuit")); });
        // Runs once the event loop does, so never in a start that only hands over.
        QTimer::singleShot(0, this, [this] { onLoopStarted(); });
    }

    ~DriverAgent() override {
        if (commands_ >= 0) {
            delete input_;
            ::close(commands_);
            ::unlink(commandPath_.constData());
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) {
            if (auto* window = qobject_cast<QQuickWindow*>(watched)) {
                // Only the first window counts; nothing is looked at afterwards.
                qApp->removeEventFilter(this);
                window_ = window;
                writeEvent(QStringLiteral("windowShown"));
                // Queued from the render thread: several may be on their way before the first
                // arrives, so only the first one writes.
                firstFrame_ = connect(window, &QQuickWindow::frameSwapped, this, [this] {
                    disconnect(firstFrame_);
                    if (!frameSeen_) {
                        frameSeen_ = true;
                        writeEvent(QStringLiteral("firstFrame"),
                                   {{QStringLiteral("signInWebView"), hasSignInWebView()}});
                    }
                });
                watchForSignInView();
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    // Whether the window holds the sign-in page's web view yet.
    bool hasSignInWebView() const {
        if (!window_) {
            return false;
        }
        const QString name = QStringLiteral("signInWebView");
        return window_->findChild<QObject*>(name) != nullptr ||
               window_->contentItem()->findChild<QObject*>(name) != nullptr;
    }

    // The sign-in view may be made later than the window (by a loader or a state), so the
    // window's objects are looked through until one has the signal, for at most a minute.
    void watchForSignInView() {
        auto* search = new QTimer(this);
        search->setInterval(10);
        connect(search, &QTimer::timeout, this, [this, search, tries = 0]() mutable {
            if (!window_ || ++tries > 6000) {
                search->deleteLater();
                return;
            }
            QObjectList candidates = window_->findChildren<QObject*>();
            candidates.append(window_->contentItem()->findChildren<QObject*>());
            for (QObject* object : candidates) {
                const QMetaObject* meta = object ? object->metaObject() : nullptr;
                const int signal = meta ? meta->indexOfSignal("pageReadyToShow()") : -1;
                if (signal >= 0) {
                    search->deleteLater();
                    auto* relay = new PageReadyRelay(this);
                    QObject::connect(
                        object, meta->method(signal), relay,
                        relay->metaObject()->method(relay->metaObject()->indexOfSlot("fired()")));
                    return;
                }
            }
        });
        search->start();
    }

    void onLoopStarted() {
        openCommandPipe();
        writeEvent(
            QStringLiteral("ready"),
            {{QStringLiteral("arguments"), QJsonValue::fromVariant(QCoreApplication::arguments())},
             {QStringLiteral("commands"), QString::fromLocal8Bit(commandPath_)},
             {QStringLiteral("inherited"), inheritedDescriptors()}});
        if (auto* app = qobject_cast<SingleApplication*>(qApp)) {
            connect(app, &SingleApplication::messageReceived, this, [](const QString& text) {
                writeEvent(QStringLiteral("message"), {{QStringLiteral("text"), text}});
            });
        }
    }

    void openCommandPipe() {
        const QByteArray events = qgetenv("COFFREL_DRIVER_EVENTS");
        if (events.isEmpty()) {
            return;
        }
        commandPath_ = events + '.' + QByteArray::number(::getpid()) + ".in";
        ::unlink(commandPath_.constData());
        if (::mkfifo(commandPath_.constData(), 0600) != 0) {
            commandPath_.clear();
            return;
        }
        // Open for writing too, so that a test closing its end never ends the pipe; not inherited
        // by the process of a server switch, which makes a pipe of its own.
        commands_ = ::open(commandPath_.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (commands_ < 0) {
            ::unlink(commandPath_.constData());
            commandPath_.clear();
            return;
        }
        input_ = new QSocketNotifier(commands_, QSocketNotifier::Read, this);
        connect(input_, &QSocketNotifier::activated, this, [this] { readCommands(); });
    }

    void readCommands() {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(commands_, buffer, sizeof buffer)) > 0) {
            pending_.append(buffer, n);
        }
        qsizetype end;
        while ((end = pending_.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(pending_.left(end));
            pending_.remove(0, end + 1);
            run(line);
        }
    }

    void run(const QString& line) {
        const QStringList words = line.split(QLatin1Char(' '));
        if (words.size() < 2) {
            return;
        }
        const QString& command = words.at(0);
        const QString& id = words.at(1);
        const QString rest = words.mid(2).join(QLatin1Char(' '));
        QJsonObject report{{QStringLiteral("id"), id}};
        if (command == QLatin1String("eval")) {
            evaluate(window_, rest, report);
        } else if (command == QLatin1String("evalIn")) {
            const qsizetype gap = rest.indexOf(QLatin1Char(' '));
            evaluate(findObject(rest.left(gap)), gap < 0 ? QString() : rest.mid(gap + 1), report);
        } else if (command == QLatin1String("env")) {
            report.insert(QStringLiteral("result"),
                          qEnvironmentVariableIsSet(rest.toUtf8().constData())
                              ? QJsonValue(qEnvironmentVariable(rest.toUtf8().constData()))
                              : QJsonValue(QJsonValue::Null));
        } else if (command == QLatin1String("endpoints")) {
            report.insert(
                QStringLiteral("result"),
                QJsonObject{{QStringLiteral("sso"), vesta::ConfiguredSsoServiceUrl()},
                            {QStringLiteral("openBao"), vesta::ConfiguredOpenBaoServiceUrl()}});
        } else if (command == QLatin1String("webProfile")) {
            QQuickWebEngineProfile* profile = QQuickWebEngineProfile::defaultProfile();
            report.insert(QStringLiteral("result"),
                          QJsonObject{{QStringLiteral("storage"), profile->persistentStoragePath()},
                                      {QStringLiteral("cache"), profile->cachePath()},
                                      {QStringLiteral("offTheRecord"), profile->isOffTheRecord()},
                                      {QStringLiteral("name"), profile->storageName()}});
        } else if (command == QLatin1String("offlineStorage")) {
            QQmlEngine* engine = window_ ? qmlEngine(window_) : nullptr;
            report.insert(QStringLiteral("result"),
                          engine ? QJsonValue(engine->offlineStoragePath()) : QJsonValue());
        } else if (command == QLatin1String("capture") && words.size() >= 4) {
            captureCriticalEvent(words.at(2), words.at(3));
            report.insert(QStringLiteral("result"), true);
        } else {
            report.insert(QStringLiteral("error"), QStringLiteral("unknown command"));
        }
        writeEvent(QStringLiteral("evaluated"), report);
    }

    // The first object named `name` in the window (the window itself included), or null.
    QObject* findObject(const QString& name) const {
        if (!window_ || name.isEmpty()) {
            return nullptr;
        }
        if (window_->objectName() == name) {
            return window_;
        }
        if (auto* found = window_->findChild<QObject*>(name)) {
            return found;
        }
        return window_->contentItem()->findChild<QObject*>(name);
    }

    // `scope` is the window or one of its objects; a window object is evaluated in the context
    // it was made in, the window in the root context.
    void evaluate(QObject* scope, const QString& expression, QJsonObject& report) {
        QQmlEngine* engine = window_ ? qmlEngine(window_) : nullptr;
        if (!engine) {
            report.insert(QStringLiteral("error"), QStringLiteral("no QML window"));
            return;
        }
        if (!scope) {
            report.insert(QStringLiteral("error"), QStringLiteral("no such object"));
            return;
        }
        QQmlContext* context = scope == window_ ? nullptr : qmlContext(scope);
        QQmlExpression evaluation(context ? context : engine->rootContext(), scope, expression);
        bool undefined = false;
        const QVariant result = evaluation.evaluate(&undefined);
        if (evaluation.hasError()) {
            report.insert(QStringLiteral("error"), evaluation.error().toString());
        } else if (!undefined) {
            QVariant plain = result;
            if (plain.userType() == qMetaTypeId<QJSValue>()) {
                plain = plain.value<QJSValue>().toVariant();
            }
            report.insert(QStringLiteral("result"), toJson(plain));
        }
    }

    QPointer<QQuickWindow> window_;
    QMetaObject::Connection firstFrame_;
    bool frameSeen_ = false;
    QByteArray commandPath_;
    int commands_ = -1;
    QSocketNotifier* input_ = nullptr;
    QByteArray pending_;
};

void startAgent() {
    new DriverAgent(qApp);
}

// Texts of the installed profile: the seam copies them, but they must live until it has.
std::list<QByteArray> profileTexts;

bool installProfile(int argc, char** argv) {
    QByteArray json = qgetenv("COFFREL_DRIVER_PROFILE");
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "--server-switched") == 0 &&
            qEnvironmentVariableIsSet("COFFREL_DRIVER_PROFILE_AFTER_SWITCH")) {
            json = qgetenv("COFFREL_DRIVER_PROFILE_AFTER_SWITCH");
        }
    }
    if (json.isEmpty()) {
        return true;
    }
    const QJsonObject fields = QJsonDocument::fromJson(json).object();
    ServerProfile profile = builtInServerProfile(true);
    const auto text = [&fields](const char* key, const char*& field) {
        const QJsonValue value = fields.value(QLatin1String(key));
        if (value.isString()) {
            profileTexts.push_back(value.toString().toUtf8());
            field = profileTexts.back().constData();
        }
    };
    text("id", profile.id);
    text("apiBaseUrl", profile.apiBaseUrl);
    text("soketiWsHost", profile.soketiWsHost);
    text("casdoorEndpoint", profile.casdoorEndpoint);
    text("casdoorClientId", profile.casdoorClientId);
    text("casdoorRedirectUri", profile.casdoorRedirectUri);
    text("websiteUrl", profile.websiteUrl);
    text("walletUrl", profile.walletUrl);
    text("userCenterUrl", profile.userCenterUrl);
    text("openBaoUrl", profile.openBaoUrl);
    text("transferSignalUrl", profile.transferSignalUrl);
    return installServerProfileForTesting(profile);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(startAgent)

int main(int argc, char** argv) {
    noteInheritedDescriptors();
    if (!installProfile(argc, argv)) {
        std::fprintf(stderr, "the driver's server profile could not be installed\n");
        return 2;
    }
    if (qEnvironmentVariableIsSet("COFFREL_DRIVER_DSN")) {
        coffrel::crash::testing::setDsn(qEnvironmentVariable("COFFREL_DRIVER_DSN"));
    }
    if (const int held = qEnvironmentVariableIntValue("COFFREL_DRIVER_HOLD_FILE_JOBS"); held > 0) {
        vesta::HoldFileJobsForTesting(std::chrono::milliseconds(held));
    }
    const QString entry =
        qEnvironmentVariable("COFFREL_DRIVER_ENTRY", QString::fromLatin1(kMainQmlEntry));
    const int status = runConsole(argc, argv, QUrl(entry));
    writeEvent(QStringLiteral("returned"), {{QStringLiteral("status"), status}});
    return status;
}

#include "StartupDriver.moc"
