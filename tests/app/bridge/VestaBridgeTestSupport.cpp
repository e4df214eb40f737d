/*
 * Gives the bridge tests their surroundings and their means of checking. A fixture builds a home
 * directory and a collector for each test and reads back what crash reporting delivered, a
 * recorder turns one object's signals into a single ordered list, a guard fixes local time, and a
 * helper runs a Python script and parses its JSON. The environment, the C library's zone and the
 * logging rules belong to the whole process, so the code that changes them also undoes the change.
 */
#include "VestaBridgeTestSupport.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QMetaMethod>
#include <QProcess>
#include <ctime>

#include "app/config/AppPaths.h"
#include "app/config/ServerProfile.h"
#include "app/crash/SentryReporting.h"

namespace coffrel::test {

namespace {

constexpr int kFlushMs = 15000;

}  // namespace

QJsonValue runBridgeCheck(const QStringList& args) {
    QProcess process;
    process.start(qEnvironmentVariable("COFFREL_PYTHON", QStringLiteral("/usr/bin/python3")),
                  QStringList{QStringLiteral(COFFREL_BRIDGE_CHECK_SCRIPT)} + args);
    // waitForFinished is false both when the interpreter could not start and when the minute runs
    // out, so the exit status and code are read only from a process that has ended.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        ADD_FAILURE() << "bridge_check.py " << args.join(' ').toStdString()
                      << " failed: " << process.readAllStandardError().toStdString();
        return QJsonValue::Undefined;
    }
    const QJsonDocument document = QJsonDocument::fromJson(process.readAllStandardOutput());
    if (document.isArray()) {
        return document.array();
    }
    return document.object();
}

// POSIX counts the offset westwards, so CST-8 is eight hours ahead of UTC: 1700000000 reads
// 2023-11-15T06:13:20 here and 2023-11-14T22:13:20 in UTC.
PinnedTimeZone::PinnedTimeZone() : env_(std::make_unique<ScopedEnv>("TZ", QByteArray("CST-8"))) {
    tzset();
}

PinnedTimeZone::~PinnedTimeZone() {
    // Reset by hand, since members are destroyed after this body and tzset() would still read the
    // pinned TZ.
    env_.reset();
    tzset();
}

SignalRecorder::SignalRecorder(QObject* source) {
    const QMetaObject* meta = source->metaObject();
    const QMetaMethod slot = metaObject()->method(metaObject()->indexOfSlot("record()"));
    // Starting at methodOffset() leaves out inherited signals, such as QObject's destroyed.
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        if (method.methodType() != QMetaMethod::Signal) {
            continue;
        }
        // The spy first, so that it holds the arguments when record() runs.
        const QByteArray signature = "2" + method.methodSignature();
        // The leading 2 is what the SIGNAL() macro puts before a signature; the key i is the index
        // senderSignalIndex() gives in record().
        spies_[i] = std::make_unique<QSignalSpy>(source, signature.constData());
        connect(source, method, this, slot);
    }
}

void SignalRecorder::record() {
    const int index = senderSignalIndex();
    const auto spy = spies_.find(index);
    if (spy == spies_.end() || spy->second->isEmpty()) {
        ADD_FAILURE() << "a signal without its spy: " << index;
        return;
    }
    // Taking the arguments out empties the spy, so its first entry at the next emission is that
    // emission's own.
    emissions_.push_back(Emission{QString::fromLatin1(sender()->metaObject()->method(index).name()),
                                  spy->second->takeFirst()});
}

QStringList SignalRecorder::names() const {
    QStringList out;
    for (const Emission& emission : emissions_) {
        out << emission.name;
    }
    return out;
}

int SignalRecorder::count(const QString& name) const {
    return static_cast<int>(of(name).size());
}

std::vector<SignalRecorder::Emission> SignalRecorder::of(const QString& name) const {
    std::vector<Emission> out;
    for (const Emission& emission : emissions_) {
        if (emission.name == name) {
            out.push_back(emission);
        }
    }
    return out;
}

// The reads' lines and the end of each synchronisation are off in the program; the tests check
// them.
const QString kReadLinesOn =
    QStringLiteral("coffrel.bridge.reads.info=true\ncoffrel.bridge.sync.debug=true");

void BridgeFixture::SetUp() {
    QLoggingCategory::setFilterRules(kReadLinesOn);
    home_ = std::make_unique<TestHome>();
    ASSERT_TRUE(home_->isValid());
    CrashReportTest::SetUp();
    ASSERT_TRUE(startCollector());
    init();
    ASSERT_TRUE(QDir().mkpath(dataRoot()));
}

void BridgeFixture::TearDown() {
    CrashReportTest::TearDown();
    home_.reset();
    QLoggingCategory::setFilterRules(QString());
}

QString BridgeFixture::serverRoot() const {
    return home_->appBaseDataDir() + QLatin1Char('/') + serverProfileHash(currentServerProfile());
}

QString BridgeFixture::dataRoot() const {
    return serverRoot() + QStringLiteral("/vesta");
}

// The first event in events() with both tags wins, so a test that probes twice needs a different
// reason each time. A failed flush is recorded, but the search still runs.
QJsonArray BridgeFixture::probeBreadcrumbs(const QString& reason) {
    captureCriticalEvent(QStringLiteral("test.probe"), reason);
    EXPECT_TRUE(flushSentry(kFlushMs));
    for (const QJsonValue& event : events()) {
        if (event[QStringLiteral("tags")][QStringLiteral("event_key")] ==
                QJsonValue("test.probe") &&
            event[QStringLiteral("tags")][QStringLiteral("reason_code")] == QJsonValue(reason)) {
            return event[QStringLiteral("breadcrumbs")][QStringLiteral("values")].toArray();
        }
    }
    ADD_FAILURE() << "no probe event " << reason.toStdString();
    return {};
}

QJsonArray BridgeFixture::ofCategory(const QJsonArray& breadcrumbs, const QString& category) {
    QJsonArray out;
    for (const QJsonValue& crumb : breadcrumbs) {
        if (crumb[QStringLiteral("category")].toString() == category) {
            out.append(crumb);
        }
    }
    return out;
}

// Does not flush, unlike probeBreadcrumbs: an event still on its way is not in the result.
QJsonArray BridgeFixture::criticalEvents(const QString& eventKey) {
    QJsonArray out;
    for (const QJsonValue& event : events()) {
        if (event[QStringLiteral("tags")][QStringLiteral("event_key")].toString() == eventKey) {
            out.append(event);
        }
    }
    return out;
}

// Quotes, backslashes and line breaks inside strings appear escaped, so a search for text holding
// them must use the escaped form.
QByteArray BridgeFixture::collectorText() {
    return QJsonDocument(collector_->requests()).toJson(QJsonDocument::Compact);
}

}  // namespace coffrel::test
