// The relay of an object's own signals to another object's signals of the same signature, and
// the relay of notices built on it.

#include <gtest/gtest.h>

#include <QObject>
#include <QSignalSpy>
#include <QStringList>
#include <thread>

#include "core/runtime/ActiveNotify.h"
#include "core/runtime/SignalRelay.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/SignalRecorder.h"

namespace vesta {
namespace {

using coffrel::test::SignalRecorder;

class Source : public QObject {
    Q_OBJECT
signals:
    void First(int value);
    void Renamed(int value);  // the target has no signal of this name
    void Typed(int value);    // the target's Typed takes a text
    void Last(int value, QString text);
public slots:
    void Slot(int) {}
};

// A subclass's own signals are not its base's.
class SubSource : public Source {
    Q_OBJECT
signals:
    void Extra(int value);
};

class Target : public QObject {
    Q_OBJECT
signals:
    void Last(int value, QString text);
    void Extra(int value);
    void Typed(QString value);
    void First(int value);
    void Slot(int value);
};

// Same-named signals of the same signature are relayed, in the source's declaration order
// whatever the target's; a name the target lacks, another signature, a slot and a subclass's own
// signals are not.
TEST(SignalRelay, ConnectsOwnSignalsOfTheSameSignatureInDeclarationOrder) {
    SubSource source;
    Target target;
    ASSERT_EQ(RelayOwnSignals<Source>(&source, &target), 2);
    SignalRecorder recorder(&target, Target::staticMetaObject);

    emit source.Last(4, QStringLiteral("four"));
    emit source.Renamed(2);
    emit source.Typed(3);
    emit source.Slot(5);
    emit source.Extra(6);
    emit source.First(1);
    EXPECT_EQ(recorder.Names(), (QStringList{"Last", "First"}));
    ASSERT_EQ(recorder.Of("Last").size(), 1);
    EXPECT_EQ(recorder.Of("Last")[0], (QVariantList{4, QStringLiteral("four")}));
    EXPECT_EQ(recorder.Of("First")[0], (QVariantList{1}));
}

TEST(SignalRelay, NothingWithoutBothObjects) {
    Source source;
    EXPECT_EQ(RelayOwnSignals<Source>(&source, nullptr), 0);
    EXPECT_EQ(RelayOwnSignals<Source>(nullptr, &source), 0);
}

// Emitted on another thread, the relayed signal arrives queued on the target's thread, once.
TEST(SignalRelay, QueuedToTheTargetsThread) {
    Source source;
    Target target;
    ASSERT_EQ(RelayOwnSignals(&source, &target), 2);
    SignalRecorder recorder(&target, Target::staticMetaObject, {}, Qt::DirectConnection);
    std::thread([&] { emit source.Last(7, QStringLiteral("seven")); }).join();
    EXPECT_TRUE(recorder.Emissions().empty());
    ASSERT_TRUE(coffrel::test::WaitFor([&] { return !recorder.Emissions().empty(); }));
    coffrel::test::Settle();
    const auto got = recorder.Emissions();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].args, (QVariantList{7, QStringLiteral("seven")}));
    EXPECT_EQ(got[0].thread, target.thread());
}

class Notifier : public ActiveNotify {
public:
    using ActiveNotify::EmitError;
    using ActiveNotify::EmitMessage;
    using ActiveNotify::EmitWarning;
};

// Each notice of the child becomes the owner's own, on the signal of its kind, once.
TEST(SignalRelay, NoticesBecomeTheOwnersOwn) {
    Notifier child;
    ActiveNotify owner;
    RelayNotices(&child, &owner);
    SignalRecorder recorder(&owner, ActiveNotify::staticMetaObject);
    child.EmitWarning(Notification::kDbNotInitialized);
    child.EmitMessage(Notification::kDbNotInitialized);
    child.EmitError(Notification::kDbNotInitialized);
    EXPECT_EQ(recorder.Names(),
              (QStringList{"WarningOccurred", "MessageReceived", "ErrorOccurred"}));
    const auto got = recorder.Emissions();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].args.value(0).value<Notification>().Type(), Notification::kWarning);
    EXPECT_EQ(got[2].args.value(0).value<Notification>().Code(), Notification::kDbNotInitialized);
}

}  // namespace
}  // namespace vesta

#include "SignalRelayTest.moc"
