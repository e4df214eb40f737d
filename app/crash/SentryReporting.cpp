/*
 * Translates the application's reporting calls into calls on the crash layer, turning Qt maps into
 * its values on the way. initSentry comes first: it fills the options, checks the crash handler,
 * starts the layer and then has the device, app, culture and runtime contexts set.
 * setSentryDeviceContext stores the fixed figures in a shared state, and updateSentryMemoryContext
 * combines them with fresh memory figures on each call. The same state holds the set that limits
 * critical events to one per key and reason, and the test seams that replace the DSN, the handler
 * check, the queue capacity and the /proc root.
 */
#include "app/crash/SentryReporting.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QGuiApplication>
#include <QLocale>
#include <QMetaType>
#include <QScreen>
#include <QSysInfo>
#include <QThread>
#include <QTimeZone>

#include "app/crash/CrashHandler_p.h"
#include "app/crash/DeviceFigures.h"
#include "app/crash/HandlerCheck.h"
#include "app/crash/SentryTesting.h"

#include <cmath>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#ifndef COFFREL_SENTRY_DSN
#define COFFREL_SENTRY_DSN ""
#endif

namespace crash = coffrel::crash;
using crash::Value;

namespace {

constexpr int kCloseFlushMs = 2000;

struct Seams {
    // Unset means the built-in DSN; a string set here replaces it even when that string is empty.
    std::optional<QString> dsn;
    bool handlerMissing = false;
    QString procRoot = QStringLiteral("/proc");
    int queueCapacity = 0;
};

// Process-wide state of the reporting calls; never destroyed (see crash::hub).
struct State {
    std::mutex reportedCriticalEventsMutex;
    // The pairs already reported. closeSentry does not touch them, so a pair stays silent after a
    // close and a new start in the same process; only testing::reset clears the set.
    std::set<std::pair<QString, QString>> reportedCriticalEvents;

    // Written by setSentryDeviceContext, read by the memory refresh (both on the GUI thread);
    // the mutex only keeps a stray call from another thread harmless.
    std::mutex deviceMutex;
    QString sentryAppVersion;
    QString sentryStartTime;
    // Holds no memory figures: the refresh adds those to its own copy, so an old figure cannot
    // linger here.
    QVariantMap sentryDeviceInfo;

    std::mutex seamsMutex;
    Seams seams;
};

// The first call creates the object, and C++ makes that initialisation thread-safe. Since it is
// never deleted, a call made while static objects are being destroyed still finds valid mutexes.
State& state() {
    static State* instance = new State;
    return *instance;
}

// Returns a copy, so callers use the strings after the lock is released and a later setter does
// not change them midway.
Seams seams() {
    std::lock_guard lock(state().seamsMutex);
    return state().seams;
}

// Whole seconds with a trailing "Z", for example 2024-05-01T12:00:00Z.
QString isoUtc(const QDateTime& time) {
    return time.toUTC().toString(Qt::ISODate);
}

}  // namespace

Value sentryValueFromMap(const QVariantMap& map) {
    Value out = Value(Value::Object{});
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        const QVariant& v = it.value();
        Value item;
        switch (v.typeId()) {
            case QMetaType::Bool:
                item = v.toBool();
                break;
            case QMetaType::ULongLong:
            case QMetaType::ULong: {
                // Read as unsigned: a value above the signed 64-bit range keeps its size.
                const qulonglong u = v.toULongLong();
                // 2147483647 is kept as an integer, 2147483648 becomes the double 2147483648.0.
                // Doubles are exact for integers up to 2^53; larger ones may be rounded.
                item = u <= qulonglong(std::numeric_limits<std::int32_t>::max())
                           ? Value(static_cast<std::int32_t>(u))
                           : Value(static_cast<double>(u));
                break;
            }
            case QMetaType::Int:
            case QMetaType::UInt:
            case QMetaType::LongLong:
            case QMetaType::Long: {
                const qlonglong i = v.toLongLong();
                // Both ends need checking because the value is signed: -2147483648 still fits,
                // -2147483649 goes out as a double.
                const bool fits = i >= std::numeric_limits<std::int32_t>::min() &&
                                  i <= std::numeric_limits<std::int32_t>::max();
                item = fits ? Value(static_cast<std::int32_t>(i)) : Value(static_cast<double>(i));
                break;
            }
            case QMetaType::Double:
            case QMetaType::Float:
                item = v.toDouble();
                break;
            default:
                // A variant that Qt cannot convert to a string, such as a nested map, gives an
                // empty string here; its key is still inserted.
                item = v.toString();
        }
        out.insert(it.key(), std::move(item));
    }
    return out;
}

// The comparison is exact and case-sensitive, so "Error" or an unknown word is logged as info.
// Only the exact text "debug" is dropped.
void sentryLogAtLevel(const QString& level, const QString& text) {
    if (level == QLatin1String("debug")) {
        return;
    }
    crash::Level l = crash::Level::Info;
    if (level == QLatin1String("fatal")) {
        l = crash::Level::Fatal;
    } else if (level == QLatin1String("error")) {
        l = crash::Level::Error;
    } else if (level == QLatin1String("warning")) {
        l = crash::Level::Warning;
    }
    crash::log(l, text);
}

void addSentryBreadcrumb(const QString& category, const QString& level, const QString& message,
                         const QVariantMap& data) {
    // The guard test breaks a loop: a message logged from inside the reporting layer could
    // otherwise come back here as a new breadcrumb.
    if (!crash::isStarted() || crash::ReportingGuard::active()) {
        return;
    }
    crash::Breadcrumb breadcrumb;
    breadcrumb.category = category;
    breadcrumb.level = level;
    breadcrumb.message = message;
    if (!data.isEmpty()) {
        breadcrumb.data = sentryValueFromMap(data);
    }
    crash::addBreadcrumb(std::move(breadcrumb));
    // Both texts go into a single arg() call, which replaces the markers in one pass; a "%2"
    // inside the category therefore stays as it is.
    sentryLogAtLevel(level, QStringLiteral("[%1] %2").arg(category, message));
}

void captureCriticalEvent(const QString& eventKey, const QString& reasonCode,
                          const QVariantMap& extra) {
    // Tested before the pair is recorded, so a call made while reporting is off does not use up
    // the pair's one report.
    if (!crash::isStarted() || crash::ReportingGuard::active()) {
        return;
    }
    {
        std::lock_guard lock(state().reportedCriticalEventsMutex);
        // Checking and recording are one step under the lock: of two threads with the same pair,
        // one gets true and goes on, the other returns. The lock ends with this block, before the
        // event is built and captured.
        if (!state().reportedCriticalEvents.emplace(eventKey, reasonCode).second) {
            return;
        }
    }
    const QString text = QStringLiteral("%1: %2").arg(eventKey, reasonCode);
    crash::Event event;
    event.level = crash::Level::Error;
    event.logger = QStringLiteral("app.critical");
    event.message = text;
    event.tags = {{QStringLiteral("alert_worthy"), QStringLiteral("true")},
                  {QStringLiteral("event_key"), eventKey},
                  {QStringLiteral("reason_code"), reasonCode}};
    // Made of the same two parts as the key in the set, so that the collector groups events by key
    // and reason and not by message text.
    event.fingerprint = QStringList{eventKey, reasonCode};
    if (!extra.isEmpty()) {
        event.extra = sentryValueFromMap(extra);
    }
    crash::captureEvent(event);
    sentryLogAtLevel(QStringLiteral("error"), QStringLiteral("[app.critical] ") + text);
}

void setSentryTag(const QString& key, const QString& value) {
    crash::setTag(key, value);
}

void setSentryUser(const QString& id, const QString& userName, const QString& email) {
    Value user = Value(Value::Object{});
    // Empty fields are left out instead of sent as empty strings. With all three empty, setUser
    // still receives an object, one without members; removeSentryUser is the separate call for
    // taking the user away.
    if (!id.isEmpty()) {
        user.insert(QStringLiteral("id"), id);
    }
    if (!userName.isEmpty()) {
        user.insert(QStringLiteral("username"), userName);
    }
    if (!email.isEmpty()) {
        user.insert(QStringLiteral("email"), email);
    }
    crash::setUser(std::move(user));
}

void removeSentryUser() {
    crash::removeUser();
}

QString readCpuName() {
    return crash::device::processorName(seams().procRoot);
}

// Builds the whole "app" and "device" contexts each time, not just their memory keys, from the
// values that setSentryDeviceContext stored. The process files are read before the lock is taken.
void updateSentryMemoryContext() {
    if (!crash::isStarted()) {
        return;
    }
    const QString root = seams().procRoot;
    const crash::device::Memory memory = crash::device::systemMemory(root);
    const qint64 resident = crash::device::residentBytes(root);

    QVariantMap app;
    QVariantMap device;
    {
        std::lock_guard lock(state().deviceMutex);
        app.insert(QStringLiteral("app_version"), state().sentryAppVersion);
        app.insert(QStringLiteral("app_start_time"), state().sentryStartTime);
        device = state().sentryDeviceInfo;
    }
    app.insert(QStringLiteral("app_name"), QCoreApplication::applicationName());
    app.insert(QStringLiteral("app_arch"), QSysInfo::currentCpuArchitecture());
    // A figure that is zero or negative counts as unknown, and its key is left out so that the
    // report does not claim zero bytes. The two checks below follow the same rule.
    if (resident > 0) {
        app.insert(QStringLiteral("app_memory"), resident);
    }
    if (memory.totalBytes > 0) {
        device.insert(QStringLiteral("memory_size"), memory.totalBytes);
    }
    if (memory.availableBytes > 0) {
        device.insert(QStringLiteral("free_memory"), memory.availableBytes);
    }
    crash::setContext(QStringLiteral("app"), sentryValueFromMap(app));
    crash::setContext(QStringLiteral("device"), sentryValueFromMap(device));
}

void setSentryDeviceContext(const QString& appVersion) {
    if (!crash::isStarted()) {
        return;
    }
    const QString root = seams().procRoot;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QString arch = QSysInfo::currentCpuArchitecture();

    QVariantMap info;
    info.insert(QStringLiteral("arch"), arch);
    info.insert(QStringLiteral("model"), QSysInfo::prettyProductName());
    info.insert(QStringLiteral("family"), QStringLiteral("Desktop"));
    info.insert(QStringLiteral("processor_count"), QThread::idealThreadCount());
    const qint64 uptime = crash::device::uptimeMs(root);
    // Zero is accepted here, unlike for the other figures, and only a negative uptime leaves the
    // key out. With an uptime of 60000 ms at 12:00:00, the boot time is 11:59:00.
    if (uptime >= 0) {
        info.insert(QStringLiteral("boot_time"), isoUtc(now.addMSecs(-uptime)));
    }
    const QString cpu = crash::device::processorName(root);
    if (!cpu.isEmpty()) {
        info.insert(QStringLiteral("cpu_description"), cpu);
    }
    const int mhz = crash::device::processorMhz(root);
    if (mhz > 0) {
        info.insert(QStringLiteral("processor_frequency"), mhz);
    }
    // Only a GUI application has screens; a console one leaves the screen keys out.
    const bool gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
    // Also skips the block when a GUI application has no primary screen at the moment.
    if (QScreen* screen = gui ? QGuiApplication::primaryScreen() : nullptr) {
        // QScreen gives its size in device-independent pixels, so the ratio turns it into physical
        // ones: 1536x864 at 1.25 becomes 1920x1080.
        const double ratio = screen->devicePixelRatio();
        // std::llround rounds half away from zero.
        const qlonglong width = std::llround(screen->size().width() * ratio);
        const qlonglong height = std::llround(screen->size().height() * ratio);
        info.insert(QStringLiteral("screen_resolution"),
                    QStringLiteral("%1x%2").arg(width).arg(height));
        info.insert(QStringLiteral("screen_width_pixels"), width);
        info.insert(QStringLiteral("screen_height_pixels"), height);
        info.insert(QStringLiteral("screen_density"), ratio);
    }
    {
        // Must be stored before updateSentryMemoryContext is called below, because that function
        // builds both contexts from these three members. The lock has to end first, since it takes
        // the same mutex.
        std::lock_guard lock(state().deviceMutex);
        state().sentryAppVersion = appVersion;
        state().sentryStartTime = isoUtc(now);
        state().sentryDeviceInfo = std::move(info);
    }
    updateSentryMemoryContext();

    Value culture;
    culture.insert(QStringLiteral("locale"), QLocale::system().name().replace(u'-', u'_'));
    culture.insert(QStringLiteral("timezone"), QString::fromUtf8(QTimeZone::systemTimeZoneId()));
    crash::setContext(QStringLiteral("culture"), std::move(culture));
    Value runtime;
    runtime.insert(QStringLiteral("name"), QStringLiteral("Qt"));
    runtime.insert(QStringLiteral("version"), QString::fromLatin1(qVersion()));
    crash::setContext(QStringLiteral("runtime"), std::move(runtime));

    crash::setTag(QStringLiteral("qt_version"), QString::fromLatin1(qVersion()));
    crash::setTag(QStringLiteral("arch"), arch);
    crash::setTag(QStringLiteral("app_version"), appVersion);
}

void initSentry(const QString& appVersion, bool isTest, const QString& sentryCacheDir) {
    const Seams s = seams();
    crash::Options options;
    options.dsn = s.dsn.value_or(QStringLiteral(COFFREL_SENTRY_DSN));
    options.release = QStringLiteral("coffrel-client@") + appVersion;
    options.environment = isTest ? QStringLiteral("test") : QStringLiteral("production");
    options.enableLogs = true;
    options.databasePath = QDir(sentryCacheDir).filePath(QStringLiteral("db"));
    // Zero, the seam's initial value, leaves the default that Options brings with it.
    if (s.queueCapacity > 0) {
        options.queueCapacity = s.queueCapacity;
    }

    // Checked before start, so with no usable handler nothing is started at all, and the calls
    // that test isStarted() stay idle.
    if (s.handlerMissing || !crash::crashHandlerReady(options.databasePath)) {
        qWarning() << "[Config] Sentry crashpad_handler not found at:" << options.databasePath
                   << "- Sentry crash reporting disabled";
        return;
    }
    const int code = crash::start(options);
    if (code != crash::kStarted) {
        qWarning() << "[Config] Sentry initialization failed, code:" << code;
        return;
    }
    qInfo() << "[Config] Sentry initialized successfully";
    // Only after a successful start: setSentryDeviceContext returns at once while isStarted() is
    // false.
    setSentryDeviceContext(appVersion);
}

bool flushSentry(int timeoutMs) {
    return crash::flush(timeoutMs);
}

void closeSentry() {
    closeSentry(kCloseFlushMs);
}

void closeSentry(int flushTimeoutMs) {
    crash::close(flushTimeoutMs);
}

namespace coffrel::crash::testing {

void setDsn(const QString& dsn) {
    std::lock_guard lock(state().seamsMutex);
    state().seams.dsn = dsn;
}

void setHandlerMissing(bool missing) {
    std::lock_guard lock(state().seamsMutex);
    state().seams.handlerMissing = missing;
}

void setProcRoot(const QString& root) {
    std::lock_guard lock(state().seamsMutex);
    state().seams.procRoot = root;
}

void setQueueCapacity(int capacity) {
    std::lock_guard lock(state().seamsMutex);
    state().seams.queueCapacity = capacity;
}

void setFaultInCrashHandler(bool fault) {
    crash::detail::testing::setFaultInHandler(fault);
}

void reset() {
    // Closing comes first, while the seams and the stored figures are still in place; a timeout of
    // 0 asks for no waiting time.
    crash::close(0);
    crash::detail::discardPreparedCrashFile();
    // This switch lives in the crash handler and not in Seams, so resetting the seams below would
    // not clear it.
    crash::detail::testing::setFaultInHandler(false);
    {
        std::lock_guard lock(state().reportedCriticalEventsMutex);
        state().reportedCriticalEvents.clear();
    }
    {
        std::lock_guard lock(state().deviceMutex);
        state().sentryAppVersion.clear();
        state().sentryStartTime.clear();
        state().sentryDeviceInfo.clear();
    }
    std::lock_guard lock(state().seamsMutex);
    // A fresh Seams brings back every initial value at once, including the "/proc" root. The
    // mutexes are taken one after another in this function, never nested.
    state().seams = Seams();
}

}  // namespace coffrel::crash::testing
