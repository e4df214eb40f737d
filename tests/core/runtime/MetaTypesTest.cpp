/*
 * Checks that the type names used in signal and slot signatures are known to Qt's meta-type system
 * and that values survive a queued call to another thread. The first test looks the names up
 * directly. The second connects a Spellings signal to a Receiver slot by signature text, emits it,
 * and lets the Receiver answer with its Received signal, which a spy collects. All routes end in
 * that one signal, so a single test body can judge them.
 */
#include <gtest/gtest.h>

#include <QMetaType>
#include <QObject>
#include <QSignalSpy>
#include <QThread>
#include <cstdint>

#include "common/Notification.h"
#include "core/runtime/MetaTypes.h"
#include "core/sdk/SdkRecords.h"

namespace vesta {
namespace {

// Emits the same notice through signals that spell its type in each registered way.
class Spellings : public QObject {
    Q_OBJECT
signals:
    // The signatures carry the type names as written here. Changing a spelling, even to another
    // name of the same type, changes which registered name is tested and breaks the matching
    // SIGNAL text.
    void Qualified(vesta::Notification notice);
    void Short(Notification notice);
    void Alias(vesta::ErrorInfo notice);
    void Id(uint32_t id);
    void Domain(DomainInfo domain);
};

// Lives on another thread and records what each slot received, and on which thread.
class Receiver : public QObject {
    Q_OBJECT
public slots:
    void OnQualified(vesta::Notification notice) { Got(notice); }
    void OnShort(Notification notice) { Got(notice); }
    void OnAlias(vesta::ErrorInfo notice) { Got(notice); }
    // Wraps the number in a notice so that it leaves through the same signal as the other routes;
    // OnDomain does this with pay_type.
    void OnId(uint32_t id) {
        on_own_thread = QThread::currentThread() == thread();
        emit Received(Notification(Notification::kHttpResponseError, Notification::kInfo,
                                   {{"status_code", id}}));
    }
    void OnDomain(DomainInfo domain) {
        on_own_thread = QThread::currentThread() == thread();
        emit Received(Notification(Notification::kHttpResponseError, Notification::kInfo,
                                   {{"status_code", domain.pay_type}}));
    }
signals:
    void Received(vesta::Notification notice);

public:
    // Written on the receiver's thread as a plain bool, so the test reads it after that thread has
    // ended.
    bool on_own_thread = false;

private:
    void Got(const Notification& notice) {
        // A slot called directly by the emitter would run on the test's thread and leave this
        // false.
        on_own_thread = QThread::currentThread() == thread();
        emit Received(notice);
    }
};

TEST(SdkMetaTypes, NamesResolveToTheirTypes) {
    EXPECT_EQ(RegisterSdkMetaTypes(), 0);  // already ran at load; again is harmless
    struct Name {
        const char* name;
        QMetaType type;
    };
    // Every name registered when the library is loaded.
    for (const Name& n : {
             Name{"vesta::ErrorInfo", QMetaType::fromType<Notification>()},
             Name{"Notification", QMetaType::fromType<Notification>()},
             Name{"vesta::Notification", QMetaType::fromType<Notification>()},
             Name{"uint32_t", QMetaType::fromType<std::uint32_t>()},
             Name{"vesta::DomainInfo", QMetaType::fromType<DomainInfo>()},
             Name{"DomainInfo", QMetaType::fromType<DomainInfo>()},
             Name{"vesta::InstanceApplyFileInfo", QMetaType::fromType<InstanceApplyFileInfo>()},
             Name{"InstanceApplyFileInfo", QMetaType::fromType<InstanceApplyFileInfo>()},
             Name{"vesta::InstanceInfo", QMetaType::fromType<InstanceInfo>()},
             Name{"InstanceInfo", QMetaType::fromType<InstanceInfo>()},
             Name{"vesta::AuditInfo", QMetaType::fromType<AuditInfo>()},
             Name{"AuditInfo", QMetaType::fromType<AuditInfo>()},
             Name{"vesta::MessageInfo", QMetaType::fromType<MessageInfo>()},
             Name{"MessageInfo", QMetaType::fromType<MessageInfo>()},
             Name{"vesta::UserInfo", QMetaType::fromType<UserInfo>()},
             Name{"UserInfo", QMetaType::fromType<UserInfo>()},
         }) {
        // An unregistered name yields an invalid type, which differs from the expected one, so a
        // missing registration fails here under its own name.
        EXPECT_EQ(QMetaType::fromName(n.name), n.type) << n.name;
    }
    // The short and the qualified spelling must share one id, or signatures using one would not
    // fit values registered under the other.
    EXPECT_EQ(QMetaType::fromName("DomainInfo").id(),
              QMetaType::fromName("vesta::DomainInfo").id());
}

struct Route {
    const char* name;
    const char* signal;
    const char* slot;
};

class SdkMetaTypesQueued : public ::testing::TestWithParam<Route> {};

TEST_P(SdkMetaTypesQueued, NoticeCrossesThreadsIntact) {
    const Route& r = GetParam();
    QThread thread;
    Receiver receiver;
    // Queued slots run on the thread the receiver belongs to, and they need that thread's event
    // loop, which start() brings up.
    receiver.moveToThread(&thread);
    thread.start();
    Spellings source;
    // String-based connections resolve the argument type by the name the signature spells.
    ASSERT_TRUE(QObject::connect(&source, r.signal, &receiver, r.slot, Qt::QueuedConnection));
    QSignalSpy received(&receiver, &Receiver::Received);

    const Notification notice(Notification::kHttpResponseError, Notification::kWarning,
                              {{"status_code", 503}, {"extra", QStringLiteral("x")}});
    // On these routes the receiver builds a new notice of type kInfo without the extra parameter,
    // so type, text and full parameters cannot be compared with the original.
    const bool carries_number =
        QByteArray(r.signal).contains("Id") || QByteArray(r.signal).contains("Domain");
    // The search is case-sensitive and covers the argument types too. The signature of a new route
    // must not contain a word tested earlier in this chain, and one that contains none is sent as
    // Alias.
    if (QByteArray(r.signal).contains("Id")) {
        emit source.Id(503u);
    } else if (QByteArray(r.signal).contains("Domain")) {
        DomainInfo domain;
        domain.pay_type = 503;
        emit source.Domain(domain);
    } else if (QByteArray(r.signal).contains("Qualified")) {
        emit source.Qualified(notice);
    } else if (QByteArray(r.signal).contains("Short")) {
        emit source.Short(notice);
    } else {
        emit source.Alias(notice);
    }

    // wait() looks for a further emission, so an answer that has already arrived is counted first.
    const bool arrived = received.size() == 1 || received.wait(10000);
    // The thread is stopped before the assertions because a failed ASSERT leaves the function, and
    // destroying a running QThread ends the process.
    thread.quit();
    thread.wait();
    ASSERT_TRUE(arrived);
    EXPECT_TRUE(receiver.on_own_thread);
    const auto got = received.at(0).at(0).value<Notification>();
    EXPECT_EQ(got.Code(), Notification::kHttpResponseError);
    // Read as unsigned because the number is stored as an int on the notice routes and as a
    // uint32_t on the Id route.
    EXPECT_EQ(got.Params().value(QStringLiteral("status_code")).toUInt(), 503u);
    if (!carries_number) {
        EXPECT_EQ(got.Type(), Notification::kWarning);
        EXPECT_EQ(got.DefaultText(), QStringLiteral("HTTP repsonse get error code 503"));
        EXPECT_EQ(got.Params(), notice.Params());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SdkMetaTypesQueued,
    ::testing::Values(Route{"qualified", SIGNAL(Qualified(vesta::Notification)),
                            SLOT(OnQualified(vesta::Notification))},
                      Route{"short", SIGNAL(Short(Notification)), SLOT(OnShort(Notification))},
                      Route{"error_info", SIGNAL(Alias(vesta::ErrorInfo)),
                            SLOT(OnAlias(vesta::ErrorInfo))},
                      Route{"uint32_t", SIGNAL(Id(uint32_t)), SLOT(OnId(uint32_t))},
                      Route{"domain_info", SIGNAL(Domain(DomainInfo)), SLOT(OnDomain(DomainInfo))}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace vesta

#include "MetaTypesTest.moc"
