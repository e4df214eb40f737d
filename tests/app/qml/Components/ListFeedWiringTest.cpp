// ListFeed's wiring from its source: the signal named is looked up in the source's meta-object
// when the feed is connected, its lists come as they were handed (the same data), and a wiring
// that cannot work ends the program at once with a line naming it, instead of a list that never
// comes: a name that is no list signal of the source, a source that names none and is no feed
// (once QML has set the feed's properties), a source on another thread. A list that comes later
// on another thread leaves the program running: logged as critical, dropped.

#include <gtest/gtest.h>

#include <QObject>
#include <QThread>
#include <QVariantList>
#include <QVariantMap>
#include <functional>
#include <string>
#include <thread>

#include "app/qml/Coffrel/Components/ListFeed.h"
#include "tests/app/support/LogCapture.h"

namespace {

class Source : public QObject {
    Q_OBJECT
signals:
    void rowsLoaded(QVariantList rows);
    void countChanged(int count);
    void codeLoaded(QString code, QVariantList rows);
};

TEST(ListFeedWiring, TheNamedSignalsListsComeAsTheyWereHanded) {
    Source source;
    ListFeed feed;
    feed.setSource(&source);
    feed.setSignalName(QStringLiteral("rowsLoaded"));
    const QVariantList list{QVariantMap{{QStringLiteral("code"), 1}},
                            QVariantMap{{QStringLiteral("code"), 2}}};
    emit source.rowsLoaded(list);
    EXPECT_TRUE(feed.list().isSharedWith(list));
    EXPECT_EQ(feed.count(), 2);

    ListFeed follower;  // as QML makes it: connected once complete
    follower.classBegin();
    follower.setSource(&feed);
    follower.componentComplete();
    EXPECT_TRUE(follower.list().isSharedWith(list));
}

// A list emitted on a worker thread once the feed works: the feed keeps the list it held, takes
// nothing (no listTaken), and one critical line says what was dropped; the next list on the
// feed's thread is taken as usual.
TEST(ListFeedWiring, AListFromAnotherThreadIsLoggedAndDropped) {
    Source source;
    ListFeed feed;
    feed.setSource(&source);
    feed.setSignalName(QStringLiteral("rowsLoaded"));
    const QVariantList held{QVariantMap{{QStringLiteral("code"), 1}}};
    emit source.rowsLoaded(held);
    int taken = 0;
    QObject::connect(&feed, &ListFeed::listTaken, [&taken] { ++taken; });

    const coffrel::test::LogCapture log;
    const QVariantList late{QVariantMap{{QStringLiteral("code"), 2}},
                            QVariantMap{{QStringLiteral("code"), 3}}};
    std::thread emitter([&source, &late] { emit source.rowsLoaded(late); });
    emitter.join();
    EXPECT_TRUE(feed.list().isSharedWith(held));
    EXPECT_EQ(feed.count(), 1);
    EXPECT_EQ(taken, 0);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u) << log.contents().toStdString();
    EXPECT_EQ(lines[0].type, QtCriticalMsg);
    EXPECT_EQ(lines[0].text,
              QStringLiteral("ListFeed: a list of its source came on a thread other than the "
                             "feed's; the list is dropped"));

    emit source.rowsLoaded(late);
    EXPECT_TRUE(feed.list().isSharedWith(late));
    EXPECT_EQ(taken, 1);
}

struct Wiring {
    const char* name;
    std::function<void()> wire;  // ends the program
    const char* says;
};

void PrintTo(const Wiring& row, std::ostream* out) {
    *out << row.name;
}

class ListFeedWiringDeathTest : public ::testing::TestWithParam<Wiring> {};

TEST_P(ListFeedWiringDeathTest, EndsTheProgramAtOnceNamingTheFault) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(GetParam().wire(), GetParam().says);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ListFeedWiringDeathTest,
    ::testing::Values(Wiring{"misspelt_name",
                             [] {
                                 Source source;
                                 ListFeed feed;
                                 feed.setSource(&source);
                                 feed.setSignalName(QStringLiteral("rowLoaded"));
                             },
                             "ListFeed: Source has no signal rowLoaded\\(QVariantList\\)"},
                      Wiring{"misspelt_name_set_by_qml",
                             [] {
                                 Source source;
                                 ListFeed feed;
                                 feed.classBegin();
                                 feed.setSignalName(QStringLiteral("rowLoaded"));
                                 feed.setSource(&source);
                                 feed.componentComplete();
                             },
                             "ListFeed: Source has no signal rowLoaded\\(QVariantList\\)"},
                      Wiring{"signal_without_a_list",
                             [] {
                                 Source source;
                                 ListFeed feed;
                                 feed.setSignalName(QStringLiteral("countChanged"));
                                 feed.setSource(&source);
                             },
                             "ListFeed: Source has no signal countChanged\\(QVariantList\\)"},
                      Wiring{"list_not_the_only_argument",
                             [] {
                                 Source source;
                                 ListFeed feed;
                                 feed.setSource(&source);
                                 feed.setSignalName(QStringLiteral("codeLoaded"));
                             },
                             "ListFeed: Source has no signal codeLoaded\\(QVariantList\\)"},
                      Wiring{"no_signal_named",
                             [] {
                                 Source source;
                                 ListFeed feed;
                                 feed.classBegin();
                                 feed.setSource(&source);
                                 feed.componentComplete();
                             },
                             "ListFeed: the source Source is no feed and no signal is named"},
                      Wiring{"source_on_another_thread",
                             [] {
                                 QThread other;
                                 Source source;
                                 source.moveToThread(&other);
                                 ListFeed feed;
                                 feed.setSignalName(QStringLiteral("rowsLoaded"));
                                 feed.setSource(&source);
                             },
                             "ListFeed: the source Source lives on another thread than the feed"}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace

#include "ListFeedWiringTest.moc"
