#pragma once
// Shared by the VestaBridge tests (against the fake core and against the real one): a fixture
// with a private home, the collector stand-in behind crash reporting and the captured console
// log; a pinned time zone; a recorder of the bridge's signals in emission order; and the
// independent readers of bridge_check.py.

#include <QJsonArray>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QSignalSpy>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <map>
#include <memory>
#include <vector>

#include "tests/app/crash/CrashTestSupport.h"
#include "tests/app/support/TestHome.h"
#include "tests/support/ScopedEnv.h"

namespace coffrel::test {

// Runs tests/app/bridge/bridge_check.py with `args`; its JSON output (undefined on failure, which
// is also reported as a test failure).
QJsonValue runBridgeCheck(const QStringList& args);

// Local time in a zone of UTC+8 without summer time while the guard lives (TZ set and the C
// library told), the zone before afterwards. Main thread only.
class PinnedTimeZone {
public:
    PinnedTimeZone();
    ~PinnedTimeZone();
    PinnedTimeZone(const PinnedTimeZone&) = delete;
    PinnedTimeZone& operator=(const PinnedTimeZone&) = delete;

private:
    std::unique_ptr<ScopedEnv> env_;
};

// Every signal of `source` as it is emitted, in order, with its arguments.
class SignalRecorder : public QObject {
    Q_OBJECT
public:
    struct Emission {
        QString name;
        QList<QVariant> args;
    };

    explicit SignalRecorder(QObject* source);

    const std::vector<Emission>& emissions() const { return emissions_; }
    QStringList names() const;
    int count(const QString& name) const;
    // The emissions of one signal, in order.
    std::vector<Emission> of(const QString& name) const;
    void clear() { emissions_.clear(); }

private slots:
    void record();

private:
    std::map<int, std::unique_ptr<QSignalSpy>> spies_;  // by signal index
    std::vector<Emission> emissions_;
};

// Crash reporting started against a collector of the test's own, a private home (and so a
// per-test data root), the console's log captured (logs_).
class BridgeFixture : public CrashReportTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // The core data directory as start-up makes it: <per-server data root>/vesta.
    QString dataRoot() const;
    QString metaDbPath() const { return dataRoot() + QStringLiteral("/meta.db"); }
    // <appBaseDataDir>/<profile hash>: where "vesta-core.log" belongs.
    QString serverRoot() const;

    // Sends a critical event of key "test.probe" with `reason` and returns the breadcrumbs it
    // carried (the last 100 of the process), once the collector has it.
    QJsonArray probeBreadcrumbs(const QString& reason);
    // The breadcrumbs of one category, from probeBreadcrumbs.
    static QJsonArray ofCategory(const QJsonArray& breadcrumbs, const QString& category);
    // Critical events of `eventKey` received so far.
    QJsonArray criticalEvents(const QString& eventKey);
    // Everything the collector received, as JSON text.
    QByteArray collectorText();

    std::unique_ptr<TestHome> home_;
};

}  // namespace coffrel::test
