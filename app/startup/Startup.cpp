#include "app/startup/Startup.h"

#include <dlfcn.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QtWebEngineQuick/qtwebenginequickglobal.h>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSettings>
#include <QSocketNotifier>
#include <QTimer>
#include <QtWebEngineQuick/QQuickWebEngineProfile>
#include <cstring>
#include <memory>

#include "app/auth/AuthUrlHandoff.h"
#include "app/auth/CasdoorHelper.h"
#include "app/auth/UrlScheme.h"
#include "app/billing/ArrearsManager.h"
#include "app/bridge/FileTransferBridge.h"
#include "app/bridge/VestaBridge.h"
#include "app/config/AppConfig.h"
#include "app/config/AppPaths.h"
#include "app/config/DesktopLinks.h"
#include "app/config/PathManager.h"
#include "app/config/ServerProfile.h"
#include "app/crash/SentryBridge.h"
#include "app/crash/SentryReporting.h"
#include "app/i18n/LanguageManager.h"
#include "app/instance/SingleApplication.h"
#include "app/log/AppLog.h"
#include "app/startup/BuildStamp_p.h"
#include "app/startup/LostDisplay_p.h"
#include "app/startup/MemoryPolicy.h"
#include "app/startup/Restart_p.h"
#include "app/startup/ScriptGarbage.h"
#include "app/startup/ShutdownWatchdog_p.h"
#include "app/startup/VirtualMachineProbe.h"
#include "app/update/UpdateManager.h"
#include "app/update/UpdateRules.h"
#include "core/api/secrets/ServiceEndpoints.h"

namespace {

constexpr char kServerSwitchedArgument[] = "--server-switched";
constexpr char kWindowIcon[] = ":/icons/CoffrelLogo.svg";
constexpr int kMemoryContextIntervalMs = 30000;

void setEnvironment(const char* name, const QString& value) {
    qputenv(name, value.toUtf8());
}

QString qmlDiskCacheDir(const QString& cacheDir) {
    return cacheDir + QStringLiteral("/qml/disk-cache");
}

QString casdoorWorkDir(const QString& rootDir) {
    return rootDir + QStringLiteral("/casdoor");
}

// Everything the console writes (databases, settings, logs, caches, the web engine's files, and
// the files the user has it write elsewhere) is the user's alone: made before anything is created,
// and inherited by the processes it starts.
void keepNewFilesToTheUser() {
    ::umask(S_IRWXG | S_IRWXO);
}

// The base data folder of an earlier version was made readable by everyone: closing the folder
// closes everything in it. A folder reached through a link is left as the link's owner set it.
void closeBaseDataFolder() {
    const QString base = appBaseDataDir();
    const QFileInfo folder(base);
    if (base.isEmpty() || folder.isSymLink() || !folder.isDir()) {
        return;
    }
    if (!QFile::setPermissions(
            base, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)) {
        qWarning().noquote() << QStringLiteral("[Startup] cannot close \"%1\" to others").arg(base);
    }
}

// Step 2: the folders the QML engine's disk cache needs before PathManager exists.
void prepareServerFolders() {
    const QString root = serverDataRoot();
    if (root.isEmpty()) {
        return;
    }
    const QString cacheDir = resolveCacheDir(root);
    QDir().mkpath(root);
    closeBaseDataFolder();
    QDir().mkpath(cacheDir);
    const QString diskCache = qmlDiskCacheDir(cacheDir);
    QDir().mkpath(diskCache);
    setEnvironment("QML_DISK_CACHE_PATH", diskCache);
    setEnvironment("QML_CACHE_PATH", diskCache);
}

// Step 10: no storage or HTTP cache of an earlier sign-in page survives a start.
void wipeSignInWebState(const QString& rootDir) {
    const QString work = casdoorWorkDir(rootDir);
    QDir().mkpath(work);
    for (const QString& name : {QStringLiteral("storage"), QStringLiteral("http-cache")}) {
        QDir folder(work + QLatin1Char('/') + name);
        if (folder.exists() && !folder.removeRecursively()) {
            qWarning().noquote()
                << QStringLiteral("[Startup] cannot remove \"%1\"").arg(folder.path());
        }
    }
}

// QtWebView's web-engine back end shows its pages in WebEngineView items of the engine's default
// profile, which Qt 6.4 makes off-the-record: storage and cache then live in memory only, and
// the sign-in page's state would follow no folder of ours. It is given a name and made to keep
// them on disk in the two folders that the wipe above clears at every start (at its default
// location, the base data directory's "QtWebEngine" folder, removeLegacyAppDataDirs would
// delete them instead). Runs before any web view exists.
void placeWebEngineStorage(const QString& rootDir) {
    QQuickWebEngineProfile* profile = QQuickWebEngineProfile::defaultProfile();
    const QString work = casdoorWorkDir(rootDir);
    // Paths first: a profile that turns persistent before has already opened its history and
    // preferences in the default folder.
    profile->setPersistentStoragePath(work + QStringLiteral("/storage"));
    profile->setCachePath(work + QStringLiteral("/http-cache"));
    profile->setStorageName(QStringLiteral("casdoor"));
    profile->setOffTheRecord(false);
}

// Where the QML engine keeps local-storage databases (the onboarding guide's flag). Its default
// is the base data directory's "QML" folder, which removeLegacyAppDataDirs deletes at every start.
QString offlineStoragePath(const QString& rootDir) {
    return rootDir + QStringLiteral("/QML/OfflineStorage");
}

// SIGINT and SIGTERM end the event loop instead of the process, so that shutdown still flushes
// the crash reports. The handler only writes one byte to a socket the event loop watches, and
// arms the watchdog that ends the process when the shutdown cannot (ShutdownWatchdog_p.h).
int terminationSockets[2] = {-1, -1};

void onTerminationSignal(int signal) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(terminationSockets[0], &byte, 1);
    armShutdownWatchdog(signal);
}

void quitOnTerminationSignals(QCoreApplication& app) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, terminationSockets) !=
        0) {
        qWarning() << "[Startup] no termination-signal socket; SIGINT and SIGTERM end at once";
        return;
    }
    auto* notifier = new QSocketNotifier(terminationSockets[1], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
        char buffer[16];
        while (::read(terminationSockets[1], buffer, sizeof buffer) > 0) {
        }
        qInfo() << "[Startup] termination signal received, shutting down";
        QCoreApplication::quit();
    });
    startShutdownWatchdog();
    struct sigaction action = {};
    action.sa_handler = &onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

QString textOf(const QVariantMap& map, const char* key) {
    return map.value(QLatin1String(key)).toString();
}

QVariantMap cryptoData(uint32_t operationId, const QString& sourceFile, const QString& targetFile) {
    return {{QStringLiteral("operation_id"), QVariant::fromValue<uint>(operationId)},
            {QStringLiteral("source_file"), sourceFile},
            {QStringLiteral("target_file"), targetFile}};
}

// Step 25: direct connections without a context object, run in the emitting call.
void connectBreadcrumbs(CasdoorHelper* casdoor, VestaBridge* bridge, UpdateManager* update) {
    const QString auth = QStringLiteral("auth");
    QObject::connect(casdoor, &CasdoorHelper::loginSuccess, [auth](const QVariantMap& user) {
        setSentryUser(textOf(user, "authUserId"), textOf(user, "userName"), textOf(user, "email"));
        addSentryBreadcrumb(auth, QStringLiteral("info"), QStringLiteral("login succeeded"));
    });
    QObject::connect(casdoor, &CasdoorHelper::loginFailed, [auth](const QString& error) {
        addSentryBreadcrumb(auth, QStringLiteral("error"),
                            QStringLiteral("login failed: %1").arg(error));
    });
    QObject::connect(casdoor, &CasdoorHelper::logoutCompleted, [auth] {
        addSentryBreadcrumb(auth, QStringLiteral("info"), QStringLiteral("logout completed"));
        removeSentryUser();
    });
    QObject::connect(casdoor, &CasdoorHelper::logoutFailed, [auth](const QString& error) {
        addSentryBreadcrumb(auth, QStringLiteral("warning"),
                            QStringLiteral("logout failed: %1").arg(error));
    });

    // One breadcrumb per encryption event, with the run's id and files; a failure's notice is
    // not part of it.
    const auto cryptoCrumb = [](const char* level, const char* message) {
        return [level, message](uint32_t id, const QString& source, const QString& target) {
            addSentryBreadcrumb(QStringLiteral("vesta.crypto"), QString::fromLatin1(level),
                                QString::fromLatin1(message), cryptoData(id, source, target));
        };
    };
    QObject::connect(bridge, &VestaBridge::encryptFileStarted,
                     cryptoCrumb("info", "encryptFile started"));
    QObject::connect(bridge, &VestaBridge::encryptFileSucceeded,
                     cryptoCrumb("info", "encryptFile succeeded"));
    QObject::connect(bridge, &VestaBridge::encryptFileFailed,
                     cryptoCrumb("error", "encryptFile failed"));
    QObject::connect(bridge, &VestaBridge::encryptFileCanceled,
                     cryptoCrumb("info", "encryptFile canceled"));

    const QString updates = QStringLiteral("update");
    QObject::connect(
        update, &UpdateManager::updateAvailable,
        [updates](const QString& version, const QString&, bool force) {
            addSentryBreadcrumb(
                updates, QStringLiteral("info"), QStringLiteral("update available"),
                {{QStringLiteral("version"), version}, {QStringLiteral("force"), force}});
        });
    QObject::connect(update, &UpdateManager::checkUpdateFailed, [updates](const QString& message) {
        addSentryBreadcrumb(updates, QStringLiteral("warning"),
                            QStringLiteral("check update failed: %1").arg(message));
    });
    QObject::connect(update, &UpdateManager::downloadFinished, [updates] {
        addSentryBreadcrumb(updates, QStringLiteral("info"),
                            QStringLiteral("update download finished"));
    });
    QObject::connect(update, &UpdateManager::downloadFailed, [updates](const QString& message) {
        addSentryBreadcrumb(updates, QStringLiteral("warning"),
                            QStringLiteral("update download failed: %1").arg(message));
    });
}

void logStartupLines() {
    qInfo() << "[Startup] coffrel-qt-client starting, version:"
            << QString::fromLatin1(kClientVersion) << "build:" << buildDateIso() << buildTimeIso();
    qInfo() << "[Startup] Qt runtime:" << QString::fromLatin1(qVersion())
            << "QSG_RHI_BACKEND:" << qEnvironmentVariable("QSG_RHI_BACKEND")
            << "QT_QUICK_BACKEND:" << qEnvironmentVariable("QT_QUICK_BACKEND")
            << "QMLSCENE_DEVICE:" << qEnvironmentVariable("QMLSCENE_DEVICE");
}

// Step 33: the flush and the close share one limit, so that a collector that does not answer
// delays the exit by at most that much.
void shutDownReporting() {
    closeReportingOnce(kShutdownFlushMs);
}

}  // namespace

void applyCacheDirEnvironment(PathManager* pathManager, UpdateManager* updateManager) {
    const QString cacheDir = pathManager->cacheDir();
    setEnvironment("APP_CACHE_DIR", cacheDir);
    setEnvironment("QML_DISK_CACHE_PATH", qmlDiskCacheDir(cacheDir));
    setEnvironment("QML_CACHE_PATH", qmlDiskCacheDir(cacheDir));
    if (updateManager) {
        updateManager->setCacheDirectory(cacheDir);
    }
}

void restartAfterServerSwitch(SingleApplication& app) {
    addSentryBreadcrumb(QStringLiteral("app"), QStringLiteral("info"),
                        QStringLiteral("environment switch requested"));
    app.closeServer();
    // The console quits whether the new one started or not (the user starts it again).
    const int error = startDetachedWithoutDescriptors(
        QCoreApplication::applicationFilePath(), {QString::fromLatin1(kServerSwitchedArgument)});
    if (error != 0) {
        qWarning().noquote() << QStringLiteral("[Startup] cannot start the console again: %1")
                                    .arg(QString::fromLocal8Bit(std::strerror(error)));
    }
    QCoreApplication::quit();
}

namespace {

// Steps 1 to 4 touch only the environment, the names and the web engine: no application yet.
void prepareProcess() {
    applyMemoryPolicy();
    keepNewFilesToTheUser();
    QCoreApplication::setApplicationName(QString::fromLatin1(kApplicationName));
    QCoreApplication::setOrganizationName(QString::fromLatin1(kOrganizationName));
    QCoreApplication::setOrganizationDomain(
        QString::fromLatin1(builtInSettings().organizationDomain));
    prepareServerFolders();
    applyVirtualMachineRendering();
    qputenv("QT_WEBVIEW_PLUGIN", "webengine");
    QtWebEngineQuick::initialize();
    QQuickStyle::setStyle(QStringLiteral("Basic"));
}

// The data folders, the settings' place and the environment, owned by the application.
PathManager* prepareDataFolders(QCoreApplication& app) {
    auto* pathManager = new PathManager(&app);
    const QString rootDir = pathManager->rootDir();
    removeLegacyAppDataDirs(rootDir);
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, rootDir);
    wipeSignInWebState(rootDir);
    // The environment is complete before the web engine's profile starts its threads, which read
    // it: adding a variable later can move the environment under a reading thread. Later changes
    // only replace values.
    setEnvironment("APP_ROOT_DIR", rootDir);
    applyCacheDirEnvironment(pathManager, nullptr);
    setEnvironment("CASDOOR_WORK_DIR", casdoorWorkDir(rootDir));
    return pathManager;
}

// The log file, crash reporting (for the active profile, which this chooses) and the message
// handler, then the memory context refreshed while the application runs.
const ServerProfile& startLogAndReporting(const PathManager& pathManager, QCoreApplication& app) {
    openLogFile(pathManager.cacheDir());
    const ServerProfile& profile = currentServerProfile();
    initSentry(QString::fromLatin1(kClientVersion), profile.isTest,
               pathManager.featureCacheDir(QStringLiteral("sentry")));
    installAppMessageHandler();
    endOnLostDisplay();
    logStartupLines();

    auto* memoryTimer = new QTimer(&app);
    memoryTimer->setInterval(kMemoryContextIntervalMs);
    QObject::connect(memoryTimer, &QTimer::timeout, &app, [] { updateSentryMemoryContext(); });
    memoryTimer->start();
    return profile;
}

// The update manager, its downloads in the cache folder wherever that moves.
UpdateManager* publishUpdateManager(QQmlContext& context, PathManager* pathManager,
                                    QCoreApplication& app) {
    auto* updateManager = new UpdateManager(&app);
    applyCacheDirEnvironment(pathManager, updateManager);
    QObject::connect(
        pathManager, &PathManager::cacheDirChanged, updateManager,
        [pathManager, updateManager] { applyCacheDirEnvironment(pathManager, updateManager); });
    context.setContextProperty(QStringLiteral("UpdateManager"), updateManager);
    return updateManager;
}

// The settings object, whose server switch restarts the program once the event loop is back.
void publishAppConfig(QQmlContext& context, SingleApplication& app) {
    auto* appConfig = new AppConfig(&app);
    context.setContextProperty(QStringLiteral("AppConfig"), appConfig);
    QObject::connect(
        appConfig, &AppConfig::restartRequested, &app, [&app] { restartAfterServerSwitch(app); },
        Qt::QueuedConnection);
}

// The interface language: the engine retranslates and the reports carry it as a tag.
void publishLanguageManager(QQmlApplicationEngine& engine, QCoreApplication& app) {
    auto* languageManager = new LanguageManager(&app);
    languageManager->initialize();
    engine.rootContext()->setContextProperty(QStringLiteral("LanguageManager"), languageManager);
    QQmlApplicationEngine* engineForRetranslate = &engine;
    QObject::connect(languageManager, &LanguageManager::languageChanged, engineForRetranslate,
                     [engineForRetranslate] { engineForRetranslate->retranslate(); });
    setSentryTag(QStringLiteral("language"), languageManager->currentLanguage());
    QObject::connect(languageManager, &LanguageManager::languageChanged,
                     [](const QString& code) { setSentryTag(QStringLiteral("language"), code); });
}

// The console bridge over the core's files in the data folder, on the active profile's service.
VestaBridge* publishVestaBridge(QQmlContext& context, const PathManager& pathManager,
                                const ServerProfile& profile, QCoreApplication& app) {
    const QString coreDataDir = pathManager.featureDataDir(QStringLiteral("vesta"));
    QDir().mkpath(coreDataDir);
    auto* vestaBridge =
        new VestaBridge(QDir(coreDataDir).filePath(QStringLiteral("meta.db")), coreDataDir,
                        QString::fromLatin1(profile.apiBaseUrl), QString(), &app);
    vestaBridge->initialize();
    context.setContextProperty(QStringLiteral("VestaBridge"), vestaBridge);
    return vestaBridge;
}

// The lists the bridge loads and drops (on sign-in and sign-out, after each synchronisation, on a
// page that lists domains, instances, requests or messages) leave their memory free in the
// process: it goes back to the system once the console rests after them, together with the
// script engine's garbage and the pages the database kept for the reads. The domain and message
// lists reach the views natively (ListFeed) and make no script garbage; a domain's instances and
// requests pass through the script engine, which collects the list they replaced at once once the
// views have taken a long one. A list the bridge hands again (nothing changed since it was read)
// frees nothing: neither a collection nor a trim follows it.
ScriptGarbageAfterLongLists* trimMemoryAfterLoads(VestaBridge* bridge, QQmlEngine& engine,
                                                  QCoreApplication& app) {
    auto* lists = new ScriptGarbageAfterLongLists(engine);
    lists->watch(bridge, &VestaBridge::instancesLoaded);
    lists->watch(bridge, &VestaBridge::auditsLoaded);
    auto* trim = new IdleMemoryTrim(IdleMemoryTrim::kDefaultDelayMs, &app);
    // Each holds the list it was handed last, as the bridge does; the empty lists of a sign-out
    // replace them.
    const auto scheduleForNewList = [trim, last = LastList()](const QVariantList& list) mutable {
        if (!last.handedAgain(list)) {
            trim->schedule();
        }
    };
    QObject::connect(bridge, &VestaBridge::domainListLoaded, trim, scheduleForNewList);
    QObject::connect(bridge, &VestaBridge::messageListLoaded, trim, scheduleForNewList);
    QObject::connect(bridge, &VestaBridge::auditsLoaded, trim, &IdleMemoryTrim::schedule);
    QObject::connect(bridge, &VestaBridge::instancesLoaded, trim, &IdleMemoryTrim::schedule);
    QQmlEngine* scripts = &engine;
    QObject::connect(trim, &IdleMemoryTrim::aboutToTrim, scripts,
                     [scripts] { scripts->collectGarbage(); });
    QObject::connect(trim, &IdleMemoryTrim::aboutToTrim, bridge, &VestaBridge::releaseReadMemory);
    return lists;
}

// A sign-out releases the console face with its pages and dialogs, and the lists held to know
// one handed again. Once the window rests after it, the script engine's garbage and the compiled
// components that nothing uses any more go as well, and then the free pages go back to the
// system.
void trimMemoryAfterSignOut(CasdoorHelper* casdoor, ScriptGarbageAfterLongLists* lists,
                            QQmlEngine& engine, QCoreApplication& app) {
    auto* trim = new IdleMemoryTrim(IdleMemoryTrim::kDefaultDelayMs, &app);
    QObject::connect(casdoor, &CasdoorHelper::logoutCompleted, lists,
                     &ScriptGarbageAfterLongLists::forgetLists);
    QObject::connect(casdoor, &CasdoorHelper::logoutCompleted, trim, &IdleMemoryTrim::schedule);
    QQmlEngine* released = &engine;
    QObject::connect(trim, &IdleMemoryTrim::aboutToTrim, released, [released] {
        released->collectGarbage();
        released->trimComponentCache();
    });
}

// The desktop's ways in: the URL scheme, the opener of web addresses, and sign-in addresses
// handed over by later starts or given to this one.
void connectDesktop(SingleApplication& app) {
    registerUrlScheme();
    // Web addresses go through an opener whose failure the window can show.
    DesktopLinks::instance().installOpener();
    QObject::connect(&app, &SingleApplication::messageReceived, &app, [](const QString& message) {
        handOffAuthUrl(message, casdoorAuthCodeHandler());
    });
    QTimer::singleShot(0, &app, [] { handleStartupAuthUrls(); });
}

// Starting the web engine (its default profile) takes a fifth of a second and more, so it waits
// until the window has shown its first frame. The window reads the context property
// "SignInWebEngineHeld" and keeps its sign-in view from making a web view until its own
// "signInWebEngineReady" is set, which happens here right after the profile's storage is placed.
// A window that shows no frame in a few seconds gets it all the same.
constexpr int kWebEngineFallbackMs = 3000;

void startWebEngineAfterFirstFrame(QQmlApplicationEngine& engine, const QString& rootDir,
                                   QCoreApplication& app) {
    const QList<QObject*> roots = engine.rootObjects();
    auto* window = roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(roots.first());
    if (window == nullptr) {
        placeWebEngineStorage(rootDir);
        return;
    }
    const QPointer<QQuickWindow> target(window);
    auto frame = std::make_shared<QMetaObject::Connection>();
    auto start = [frame, target, rootDir] {
        if (!*frame) {
            return;  // started already
        }
        QObject::disconnect(*frame);
        *frame = {};
        placeWebEngineStorage(rootDir);
        if (target) {
            target->setProperty("signInWebEngineReady", true);
        }
    };
    // Emitted on the render thread; several may be queued before the first arrives.
    *frame =
        QObject::connect(window, &QQuickWindow::frameSwapped, &app, start, Qt::QueuedConnection);
    QTimer::singleShot(kWebEngineFallbackMs, &app, start);
}

// Loads the entry; one that gives no root object ends the event loop with -1 and a report.
void loadEntry(QQmlApplicationEngine& engine, const QUrl& qmlEntry, QCoreApplication& app) {
    engine.addImportPath(QStringLiteral("qrc:/"));
    engine.rootContext()->setContextProperty(QStringLiteral("SignInWebEngineHeld"), true);
    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreated, &app,
        [qmlEntry](QObject* object, const QUrl& url) {
            if (object || url != qmlEntry) {
                return;
            }
            captureCriticalEvent(QStringLiteral("startup.qml_load_failed"),
                                 QStringLiteral("root_object_missing"),
                                 {{QStringLiteral("url"), url.toString()}});
            QCoreApplication::exit(-1);
        },
        Qt::QueuedConnection);
    engine.load(qmlEntry);
}

}  // namespace

void keepGlDriverLoadedUnderSanitizer() {
#if defined(__SANITIZE_ADDRESS__)
    // RTLD_NODELETE: the OpenGL layer's own dlclose of the same driver no longer unloads it.
    ::dlopen(COFFREL_GL_DRIVER_DIR "/swrast_dri.so", RTLD_LAZY | RTLD_NODELETE);
#endif
}

int runConsole(int& argc, char** argv, const QUrl& qmlEntry) {
    keepGlDriverLoadedUnderSanitizer();
    prepareProcess();
    // Lets the shutdown watchdog stand down once everything below, the application included,
    // is gone.
    const ShutdownScope shutdownScope;
    SingleApplication app(argc, argv);
    if (app.isSecondary()) {
        app.sendMessage(startupHandoffMessage(QCoreApplication::arguments()));
        return 0;
    }
    quitOnTerminationSignals(app);

    PathManager* pathManager = prepareDataFolders(app);
    const ServerProfile& profile = startLogAndReporting(*pathManager, app);
    QGuiApplication::setWindowIcon(QIcon(QString::fromLatin1(kWindowIcon)));

    auto engine = std::make_unique<QQmlApplicationEngine>();
    engine->setOfflineStoragePath(offlineStoragePath(pathManager->rootDir()));
    QQmlContext& context = *engine->rootContext();
    context.setContextProperty(QStringLiteral("PathManager"), pathManager);
    CasdoorHelper* casdoor = CasdoorHelper::instance();
    context.setContextProperty(QStringLiteral("CasdoorHelper"), casdoor);
    UpdateManager* updateManager = publishUpdateManager(context, pathManager, app);
    context.setContextProperty(QStringLiteral("SentryBridge"), new SentryBridge(&app));
    publishAppConfig(context, app);
    publishLanguageManager(*engine, app);
    vesta::SetServiceEndpoints(QString::fromLatin1(profile.casdoorEndpoint),
                               QString::fromLatin1(profile.openBaoUrl));
    VestaBridge* vestaBridge = publishVestaBridge(context, *pathManager, profile, app);
    auto* transferBridge = new FileTransferBridge(&app);
    context.setContextProperty(QStringLiteral("FileTransferBridge"), transferBridge);
    auto* arrearsManager = new ArrearsManager(&app);
    context.setContextProperty(QStringLiteral("ArrearsManager"), arrearsManager);
    connectBreadcrumbs(casdoor, vestaBridge, updateManager);
    ScriptGarbageAfterLongLists* const lists = trimMemoryAfterLoads(vestaBridge, *engine, app);
    trimMemoryAfterSignOut(casdoor, lists, *engine, app);
    connectDesktop(app);
    loadEntry(*engine, qmlEntry, app);
    startWebEngineAfterFirstFrame(*engine, pathManager->rootDir(), app);

    const int result = QCoreApplication::exec();
    noteEventLoopEnded();

    shutDownReporting();
    engine.reset();
    // The transfer bridge goes before the application object too: it cancels a transfer under
    // way and waits for its worker, whose room request and signalling socket then end while Qt
    // still delivers events (once the application object is gone, Qt delivers none to any
    // thread, and the network objects of a stopped request are never released).
    delete transferBridge;
    // The console bridge goes before the application object, so that a signed-in session is
    // closed while the application still exists: closed from the application's destructor, the
    // session's operation runner and the synchronisation it started were never deleted.
    delete vestaBridge;
    // The update check and the billing overview go before the application object as well. Each
    // request manager ends its HTTP thread as it goes, which closes the connections it keeps; the
    // first TLS connection of a run that made none that worked (the service could not be reached)
    // sets up Qt's TLS back end only then, which needs the application object and warns without
    // it.
    delete updateManager;
    delete arrearsManager;
    return result;
}
