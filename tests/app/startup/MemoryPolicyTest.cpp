// The console's allocator policy: the trim after a large load runs once, after the last load of a
// burst, and leaves no timer behind that would wake the resting console; the trim gives freed
// pages back that the policy keeps while the console works.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QStringList>
#include <QTest>
#include <memory>
#include <vector>

#include "app/startup/MemoryPolicy.h"
#include "app/startup/ScriptGarbage.h"

namespace {

// Stands in for the bridge: a list signal whose list is its last argument, and script garbage on
// request, an object the script drops at once and the engine deletes when it collects.
class ListSource : public QObject {
    Q_OBJECT
public:
    Q_INVOKABLE QObject* makeGarbage() {
        auto* garbage = new QObject;  // returned without a parent: the script engine owns it
        garbage_ = garbage;
        return garbage;
    }
    // Called by the script's handler of rowsLoaded, with the list it was given.
    Q_INVOKABLE void noteHandled(int rows) {
        handledRows = rows;
        garbageAliveInHandler = garbageAlive();
    }
    // Whether the garbage still exists, once the deletions the engine asked for have been done.
    bool garbageAlive() {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return !garbage_.isNull();
    }

    qsizetype handledRows = -1;
    bool garbageAliveInHandler = false;

signals:
    void rowsLoaded(QString code, QVariantList rows);

private:
    QPointer<QObject> garbage_;
};

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

constexpr int kWaitMs = 60000;

// The process's resident memory in KiB.
long residentKib() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').value(0).toLong();
        }
    }
    return -1;
}

TEST(StartupMemoryPolicyTest, TrimsOnceAfterTheLastLoadOfABurstAndThenRests) {
    IdleMemoryTrim trim(50);
    QSignalSpy trimmed(&trim, &IdleMemoryTrim::trimmed);
    // A page change asks for several lists, one after the other.
    for (int load = 0; load < 5; ++load) {
        trim.schedule();
        QCoreApplication::processEvents();
    }
    EXPECT_TRUE(trim.pending());
    ASSERT_TRUE(trimmed.wait(kWaitMs));
    EXPECT_EQ(trim.trims(), 1);
    // Nothing is left to wake the console: no timer runs until the next load.
    EXPECT_FALSE(trim.pending());
    QTest::qWait(300);
    EXPECT_EQ(trimmed.count(), 1);

    // The next load brings one trim more.
    trim.schedule();
    ASSERT_TRUE(trimmed.wait(kWaitMs));
    EXPECT_EQ(trim.trims(), 2);
    EXPECT_FALSE(trim.pending());
}

// The policy keeps what a large load freed (the next load reuses it without faulting pages in),
// where the allocator's defaults give blocks of this size straight back; the trim gives it back.
// The sanitizer's allocator replaces the C library's: nothing to see there.
TEST(StartupMemoryPolicyTest, FreedListsStayUntilTheTrimGivesThemBack) {
    if (kSanitized) {
        GTEST_SKIP() << "the address sanitizer's allocator replaces the C library's";
    }
    applyMemoryPolicy();
    constexpr std::size_t kBlockBytes = 1024 * 1024;  // a list's array or a batch of its rows
    constexpr long kBlocks = 32;
    std::vector<std::unique_ptr<char[]>> blocks;
    blocks.reserve(kBlocks);
    for (long i = 0; i < kBlocks; ++i) {
        blocks.emplace_back(new char[kBlockBytes]);
        std::fill_n(blocks.back().get(), kBlockBytes, static_cast<char>(i + 1));
    }
    const long loaded = residentKib();
    blocks.clear();
    const long freed = residentKib();
    constexpr long kLoadKib = kBlocks * 1024;
    // Kept: at most a tenth given back by the frees themselves.
    EXPECT_GT(freed, loaded - kLoadKib / 10) << "loaded " << loaded << " KiB, freed " << freed;
    EXPECT_TRUE(trimFreeMemory());
    const long trimmed = residentKib();
    EXPECT_LT(trimmed, freed - kLoadKib / 2) << "freed " << freed << " KiB, trimmed " << trimmed;
}

// A receiver of aboutToTrim drops what it no longer needs (the console: the script engine's
// garbage after a sign-out); that memory goes back with the trim that follows at once, which the
// policy's high trim threshold would otherwise keep in the process.
TEST(StartupMemoryPolicyTest, WhatIsDroppedJustBeforeTheTrimGoesBackWithIt) {
    applyMemoryPolicy();
    constexpr std::size_t kBlockBytes = 1024 * 1024;
    constexpr long kBlocks = 32;
    std::vector<std::unique_ptr<char[]>> held;
    held.reserve(kBlocks);
    for (long i = 0; i < kBlocks; ++i) {
        held.emplace_back(new char[kBlockBytes]);
        std::fill_n(held.back().get(), kBlockBytes, static_cast<char>(i + 1));
    }
    IdleMemoryTrim trim(50);
    QStringList order;
    long whileHeld = 0;
    QObject::connect(&trim, &IdleMemoryTrim::aboutToTrim, &trim, [&] {
        order << QStringLiteral("aboutToTrim");
        whileHeld = residentKib();
        held.clear();
    });
    QObject::connect(&trim, &IdleMemoryTrim::trimmed, &trim,
                     [&] { order << QStringLiteral("trimmed"); });
    QSignalSpy trimmed(&trim, &IdleMemoryTrim::trimmed);
    trim.schedule();
    ASSERT_TRUE(trimmed.wait(kWaitMs));
    EXPECT_EQ(order, (QStringList{QStringLiteral("aboutToTrim"), QStringLiteral("trimmed")}));
    EXPECT_TRUE(held.empty());
    if (!kSanitized) {
        constexpr long kLoadKib = kBlocks * 1024;
        const long after = residentKib();
        EXPECT_LT(after, whileHeld - kLoadKib / 2)
            << "held " << whileHeld << " KiB, after " << after;
    }
}

// The engine collects once the script's handler has taken a long list, not before it and not for
// a short list; a burst of long lists brings one collection.
TEST(StartupMemoryPolicyTest, GarbageIsCollectedOnceTheScriptHasTakenALongList) {
    constexpr qsizetype kLong = ScriptGarbageAfterLongLists::kLongListRows;
    struct Case {
        const char* name;
        std::vector<qsizetype> burst;  // the lengths of the lists sent one after the other
        int collections;
    };
    const Case cases[] = {
        {"one row short of long", {kLong - 1}, 0},
        {"long", {kLong}, 1},
        {"short lists only", {3, 0, kLong - 1}, 0},
        {"a burst of long and short lists", {10 * kLong, 5, kLong}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QQmlEngine engine;
        ListSource source;
        auto* lists = new ScriptGarbageAfterLongLists(engine);
        lists->watch(&source, &ListSource::rowsLoaded);
        engine.rootContext()->setContextProperty(QStringLiteral("source"), &source);
        QQmlComponent component(&engine);
        component.setData(R"(
            import QtQml
            QtObject {
                property var rows: []
                function dropGarbage() { source.makeGarbage() }
                property Connections handler: Connections {
                    target: source
                    function onRowsLoaded(code, list) {
                        rows = list
                        source.noteHandled(list.length)
                    }
                }
            })",
                          QUrl());
        std::unique_ptr<QObject> view(component.create());
        ASSERT_NE(view, nullptr) << component.errorString().toStdString();
        QMetaObject::invokeMethod(view.get(), "dropGarbage");

        for (const qsizetype rows : c.burst) {
            emit source.rowsLoaded(QStringLiteral("code"), QVariantList(rows, 1));
            EXPECT_EQ(source.handledRows, rows);
            EXPECT_TRUE(source.garbageAliveInHandler);
        }
        QCoreApplication::processEvents();
        EXPECT_EQ(lists->collections(), c.collections);
        EXPECT_EQ(source.garbageAlive(), c.collections == 0);
    }
}

// A long list handed again (the very list, as the bridge hands it while nothing changed) made no
// garbage: no collection follows it; another long list after it is collected after again.
TEST(ScriptGarbageAfterLongLists, AListHandedAgainIsNotCollectedAfter) {
    QQmlEngine engine;
    ListSource source;
    auto* lists = new ScriptGarbageAfterLongLists(engine);
    lists->watch(&source, &ListSource::rowsLoaded);
    const QVariantList list(ScriptGarbageAfterLongLists::kLongListRows, 1);
    emit source.rowsLoaded(QStringLiteral("code"), list);
    QCoreApplication::processEvents();
    EXPECT_EQ(lists->collections(), 1);
    emit source.rowsLoaded(QStringLiteral("code"), list);
    QCoreApplication::processEvents();
    EXPECT_EQ(lists->collections(), 1);
    emit source.rowsLoaded(QStringLiteral("code"), QVariantList(list.size(), 2));
    QCoreApplication::processEvents();
    EXPECT_EQ(lists->collections(), 2);
}

// The last long list is known by its data, held: while it is held no later list can lie where it
// lies and pass for it. A short list lets go of it, and so does a sign-out (forgetLists), after
// which the same list is collected after again.
TEST(ScriptGarbageAfterLongLists, HoldsTheLastLongListUntilLetGo) {
    QQmlEngine engine;
    ListSource source;
    auto* lists = new ScriptGarbageAfterLongLists(engine);
    lists->watch(&source, &ListSource::rowsLoaded);
    QVariantList list(ScriptGarbageAfterLongLists::kLongListRows, 1);
    emit source.rowsLoaded(QStringLiteral("code"), list);
    QCoreApplication::processEvents();
    EXPECT_FALSE(list.isDetached()) << "held";
    emit source.rowsLoaded(QStringLiteral("code"), QVariantList(3, 1));
    EXPECT_TRUE(list.isDetached()) << "let go for a short list";

    emit source.rowsLoaded(QStringLiteral("code"), list);
    QCoreApplication::processEvents();
    EXPECT_EQ(lists->collections(), 2);
    lists->forgetLists();
    EXPECT_TRUE(list.isDetached()) << "let go at a sign-out";
    emit source.rowsLoaded(QStringLiteral("code"), list);
    QCoreApplication::processEvents();
    EXPECT_EQ(lists->collections(), 3);
}

}  // namespace

#include "MemoryPolicyTest.moc"
