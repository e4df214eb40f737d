// ListFeed's wiring from its source: the signal named is looked up in the source's meta-object
// when the feed is connected, its lists come as they were handed (the same data), and a wiring
// that cannot work ends the program at once with a line naming it, instead of a list that never
// comes: a name that is no list signal of the source, a source that names none and is no feed
// (once QML has set the feed's properties), a source on another thread, a list on another thread.

#include <gtest/gtest.h>

#include <QObject>
#include <QThread>
#include <QVariantList>
#include <QVariantMap>
#include <functional>
#include <string>
#include <thread>

#include "app/qml/Coffrel/Components/ListFeed.h"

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
                             "ListFeed: the source Source lives on another thread than the feed"},
                      Wiring{
                          "list_from_another_thread",
                          [] {
                              Source source;
                              ListFeed feed;
                              feed.setSource(&source);
                              feed.setSignalName(QStringLiteral("rowsLoaded"));
                              std::thread emitter([&source] { emit source.rowsLoaded({}); });
                              emitter.join();
                          },
                          "ListFeed: a list of its source came on a thread other than the feed's"}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace

#include "ListFeedWiringTest.moc"
