// The message centre given the bridge's message list again and again, as after each
// synchronisation, with and without the collection that follows a long list
// (ScriptGarbageAfterLongLists):
//   load:       from the list's signal until the page has taken it (the list made in the script
//               engine, filtered and paged);
//   collection: the collection that follows, from the event loop's turn that runs it.
// At 1 000, 10 000 and 100 000 messages, medians of the rounds, and the collection's time over
// the load's ("ratio"): the price of the collection, which grows with what the engine keeps.
// Then, each in a process of its own, the resident memory after 20 loads of 10 000 messages and
// a rest (the engine's garbage collected, the allocator trimmed), with and without the
// collection after each list.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QVariantList>
#include <QVariantMap>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "app/config/AppConfig.h"
#include "app/crash/DeviceFigures.h"
#include "app/qml/CoffrelQmlPlugins.h"
#include "app/startup/MemoryPolicy.h"
#include "app/startup/ScriptGarbage.h"
#include "bench/support/Median.h"
#include "bench/support/OffscreenQuick.h"

namespace {

using coffrel::bench::figures::median;

constexpr int kRounds = 9;
constexpr int kMemoryLoads = 20;
constexpr int kMemoryRows = 10000;

// What the page asks of the bridge: its list, reloaded on request.
class MessageSource : public QObject {
    Q_OBJECT
public:
    Q_INVOKABLE void loadMessageList() {}

signals:
    void messageListLoaded(QVariantList messages);
    void messageRead(QString operation_id, QString message_code);
    void allMessagesRead(QString operation_id);
};

constexpr char kPageQml[] = R"QML(
import QtQuick
import Coffrel.Components 1.0
MessageCenter {
    width: 1000
    height: 800
}
)QML";

// Message maps with every key the bridge's message list has.
QVariantList messages(int count) {
    QVariantList list;
    list.reserve(count);
    for (int i = 0; i < count; ++i) {
        const QString text = QStringLiteral("User %1 asked to run a program in security domain %2.")
                                 .arg(i % 97)
                                 .arg(i % 1000);
        const QString time =
            QStringLiteral("2024-05-01 10:%1:00").arg(i % 60, 2, 10, QLatin1Char('0'));
        list.append(QVariantMap{{QStringLiteral("content"), text},
                                {QStringLiteral("createTime"), time},
                                {QStringLiteral("createdAt"), time},
                                {QStringLiteral("isRead"), i % 3 == 0 ? 0 : 1},
                                {QStringLiteral("message"), text},
                                {QStringLiteral("messageCode"), QStringLiteral("M%1").arg(i)},
                                {QStringLiteral("rawTime"), 1714557600000LL + i},
                                {QStringLiteral("readStatus"), i % 3 == 0 ? 0 : 1},
                                {QStringLiteral("recipient"), QStringLiteral("demo")},
                                {QStringLiteral("type"), 1}});
    }
    return list;
}

double msSince(const QElapsedTimer& timer) {
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

// The message centre over a stand-in bridge, with or without the collection after long lists.
struct MessagePage {
    explicit MessagePage(bool collect) {
        engine.addImportPath(QStringLiteral("qrc:/"));
        engine.rootContext()->setContextProperty(QStringLiteral("AppConfig"), &config);
        engine.rootContext()->setContextProperty(QStringLiteral("VestaBridge"), &source);
        if (collect) {
            lists = new ScriptGarbageAfterLongLists(engine);
            lists->watch(&source, &MessageSource::messageListLoaded);
        }
        QQmlComponent component(&engine);
        component.setData(QByteArray(kPageQml), QUrl(QStringLiteral("qrc:/bench/MessagePage.qml")));
        page.reset(qobject_cast<QQuickItem*>(component.create()));
        if (!page) {
            std::fprintf(stderr, "bench_app_script_garbage: %s\n",
                         qPrintable(component.errorString()));
            std::exit(1);
        }
    }

    AppConfig config;
    MessageSource source;
    QQmlEngine engine;
    ScriptGarbageAfterLongLists* lists = nullptr;  // the engine's child
    std::unique_ptr<QQuickItem> page;
};

// One process's memory figure: `loads` lists of `rows` messages, then a rest.
int memoryRun(bool collect) {
    applyMemoryPolicy();
    MessagePage page(collect);
    for (int load = 0; load < kMemoryLoads; ++load) {
        emit page.source.messageListLoaded(messages(kMemoryRows));
        QCoreApplication::processEvents();
    }
    page.engine.collectGarbage();
    trimFreeMemory();
    std::printf("%lld\n", static_cast<long long>(
                              coffrel::crash::device::residentBytes(QStringLiteral("/proc"))));
    return 0;
}

qint64 childResidentBytes(const char* program, const char* mode) {
    QProcess child;
    child.start(QString::fromLocal8Bit(program), {QString::fromLatin1(mode)});
    if (!child.waitForFinished(600000) || child.exitCode() != 0) {
        std::fprintf(stderr, "bench_app_script_garbage: the %s run failed\n", mode);
        std::exit(1);
    }
    return child.readAllStandardOutput().trimmed().toLongLong();
}

}  // namespace

int main(int argc, char** argv) {
    useOffscreenSoftwareQuick();
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    // The memory figures' own processes.
    const QStringList args = QCoreApplication::arguments();
    if (args.contains(QLatin1String("--memory-plain"))) {
        return memoryRun(false);
    }
    if (args.contains(QLatin1String("--memory-collect"))) {
        return memoryRun(true);
    }

    MessagePage page(true);
    MessageSource& source = page.source;
    ScriptGarbageAfterLongLists* const lists = page.lists;

    for (const int rows : {1000, 10000, 100000}) {
        const QVariantList list = messages(rows);
        std::vector<double> loads, collections, ratios;
        for (int round = 0; round < kRounds; ++round) {
            const int before = lists->collections();
            QElapsedTimer timer;
            timer.start();
            emit source.messageListLoaded(list);
            const double load = msSince(timer);
            timer.restart();
            QCoreApplication::processEvents();
            const double collection = msSince(timer);
            if (lists->collections() != before + 1) {
                std::fprintf(stderr, "bench_app_script_garbage: no collection after %d rows\n",
                             rows);
                return 1;
            }
            loads.push_back(load);
            collections.push_back(collection);
            ratios.push_back(collection / load);
        }
        std::printf(
            "messages %6d: load %8.1f ms  collection %7.1f ms  ratio %.2f  (collection %.2f us "
            "per message)\n",
            rows, median(loads), median(collections), median(ratios),
            median(collections) * 1000.0 / rows);
        std::fflush(stdout);
    }

    const qint64 without = childResidentBytes(argv[0], "--memory-plain");
    const qint64 with = childResidentBytes(argv[0], "--memory-collect");
    std::printf(
        "resident after %d loads of %d messages and a rest: without the collection %.1f MiB, "
        "with it %.1f MiB (%.3f)\n",
        kMemoryLoads, kMemoryRows, static_cast<double>(without) / (1 << 20),
        static_cast<double>(with) / (1 << 20),
        static_cast<double>(with) / static_cast<double>(without));
    return 0;
}

#include "ScriptGarbageBench.moc"
