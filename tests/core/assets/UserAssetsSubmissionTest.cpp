// The operation methods of the user session against the three stand-ins: what CreateDomain hands
// to the operation, the process-wide temporary domain codes, trimmed and blank codes reaching the
// operations' own failures with the handle's id, the shared id counter and the start order.

#include <QRegularExpression>
#include <QSignalSpy>
#include <functional>
#include <vector>

#include "core/sdk/SdkRecords.h"
#include "tests/core/assets/SessionTestSupport.h"

namespace vesta::test {
namespace {

// Drives a user session's domain, audit, message and instance calls and checks the ids, codes and
// failure signals that come back. Most tests follow one path: attach a signal spy, make the call,
// note the handle's operation id, let the handle go out of scope, then wait for the failure
// carrying that id. The preparation tests instead read the returned record directly and need no
// initialized session. The pattern refuses a leading zero, so TMP_D10 matches while TMP_D0 and
// TMP_D010 do not.
const QRegularExpression kTemporaryDomainCode(QStringLiteral("^TMP_D[1-9][0-9]*$"));

// Skips the five characters of TMP_D, so TMP_D1700 gives 1700. A tail that is no number would give
// 0, which is why callers match the pattern first.
qint64 CodeNumber(const QString& code) {
    return code.mid(5).toLongLong();
}

// The session with CreateDomain's preparation open to the tests.
class PreparingSession : public TestSession {
public:
    using TestSession::PrepareDomainCreation;
    using TestSession::TestSession;
};

class OperationSubmission : public SessionSuite {
protected:
    // A gtest ASSERT cannot be used in a function that returns a value, so this only records a
    // failure and still returns the session. Each caller therefore repeats the database check as
    // an ASSERT before going on.
    std::unique_ptr<TestSession> Started() {
        auto session = MakeSession();
        session->Initialize();
        EXPECT_NE(session->GetDomainDb(), nullptr);
        return session;
    }
};

TEST_F(OperationSubmission, CreateDomainPreparesTheRecordWhateverTheCallerGave) {
    struct Case {
        const char* label;
        QString code;
        QString creator;
        int sync_status;
        QString expected_creator;
    };
    const QString user = User().id;
    // An empty creator and one of three spaces both fall back to the current user's id, while "
    // bob " becomes "bob". Each sync status is nonzero, so the 0 expected below can only come from
    // the preparation.
    const std::vector<Case> cases = {
        {"caller's code and empty creator", QStringLiteral("abc"), QString(), 2, user},
        {"blank creator", QStringLiteral("  "), QStringLiteral("   "), 3, user},
        {"own creator kept, trimmed", QStringLiteral("TMP_D1"), QStringLiteral(" bob "), 1,
         QStringLiteral("bob")},
    };
    PreparingSession session(db_path_, QString());
    // The id is padded with a space on both sides but expected bare as the creator, so a missing
    // trim would show in the first two cases.
    session.SetCurrentUser(QStringLiteral(" ") + user + QStringLiteral(" "), User().name,
                           QStringLiteral("http://127.0.0.1:1"), QString(), QString());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        DomainInfo info;
        info.domain_code = c.code;
        info.name = QStringLiteral("  Finance  ");
        info.creator = c.creator;
        info.sync_status = c.sync_status;
        info.pay_type = 1;
        const DomainInfo prepared = session.PrepareDomainCreation(info);
        EXPECT_TRUE(kTemporaryDomainCode.match(prepared.domain_code).hasMatch())
            << prepared.domain_code.toStdString();
        EXPECT_EQ(prepared.creator, c.expected_creator);
        EXPECT_EQ(prepared.sync_status, 0);
        EXPECT_EQ(prepared.name, QStringLiteral("Finance"));
        // The payment type is the caller's own choice and must pass through unchanged, unlike the
        // code and the sync status.
        EXPECT_EQ(prepared.pay_type, 1);
    }
}

// Two sessions of one process never hand out the same temporary code, however fast they create.
TEST_F(OperationSubmission, TemporaryDomainCodesIncreaseStrictlyAcrossSessions) {
    PreparingSession first(db_path_, QString());
    PreparingSession second(dir_.filePath(QStringLiteral("other.db")), QString());
    const DomainInfo info;
    std::vector<QString> codes;
    codes.reserve(1000);
    // Even turns use the first session and odd turns the second, so neighbouring codes come from
    // different sessions and a counter kept per session would repeat numbers. If all 1000 codes
    // started from one millisecond T and rose by one, the last would be T + 999, within the
    // allowance checked at the end.
    for (int i = 0; i < 1000; ++i) {
        codes.push_back(((i % 2) == 0 ? first : second).PrepareDomainCreation(info).domain_code);
    }
    for (size_t i = 0; i < codes.size(); ++i) {
        // Stops at a malformed code before its number is compared, since the comparison is
        // meaningful only for codes of this form.
        ASSERT_TRUE(kTemporaryDomainCode.match(codes[i]).hasMatch()) << codes[i].toStdString();
        if (i > 0) {
            ASSERT_GT(CodeNumber(codes[i]), CodeNumber(codes[i - 1])) << i;
        }
    }
    // Not ahead of the clock by more than the numbers it had to skip.
    EXPECT_LE(CodeNumber(codes.back()), QDateTime::currentMSecsSinceEpoch() + 1000);
}

// Blank codes are not judged by the session: each operation's own empty-code failure arrives with
// the handle's id and the trimmed (empty) code.
TEST_F(OperationSubmission, BlankCodesReachTheOperationsOwnFailure) {
    auto session = Started();
    ASSERT_NE(session->GetDomainDb(), nullptr);
    // The signals differ in their parameters, so each is held as a signature string and looked up
    // at run time.
    struct Case {
        const char* failed_signal;
        std::function<Handle(UserAssetsImpl&)> call;
        Notification::NotificationCode code;
    };
    const QString blank = QStringLiteral(" \t ");
    // RemoveUserFromDomain gets a usable domain, " D1 ", and a blank user, so its failure is about
    // the user id. The lambdas hold the blank string by reference, so it must outlive this table.
    const std::vector<Case> cases = {
        {SIGNAL(CloseDomainFailed(uint32_t, QString, Notification)),
         [&](UserAssetsImpl& s) { return s.CloseDomain(blank); },
         Notification::kCloseDomainEmptyDomainCode},
        {SIGNAL(ArchiveDomainFailed(uint32_t, QString, Notification)),
         [&](UserAssetsImpl& s) { return s.ArchiveDomain(blank); },
         Notification::kArchiveDomainEmptyDomainCode},
        {SIGNAL(UnarchiveDomainFailed(uint32_t, QString, Notification)),
         [&](UserAssetsImpl& s) { return s.UnarchiveDomain(blank); },
         Notification::kUnarchiveDomainEmptyDomainCode},
        {SIGNAL(DeleteDomainFailed(uint32_t, QString, Notification)),
         [&](UserAssetsImpl& s) { return s.DeleteDomain(blank); },
         Notification::kDeleteDomainEmptyDomainCode},
        {SIGNAL(DomainUpdateFailed(uint32_t, QString, Notification)),
         [&](UserAssetsImpl& s) { return s.UpdateDomainDesc(blank, QStringLiteral("d")); },
         Notification::kUpdateDomainDescEmptyDomainCode},
        {SIGNAL(AddUserToDomainFailed(uint32_t, QString, QString, Notification)),
         [&](UserAssetsImpl& s) { return s.AddUserToDomain(blank, QStringLiteral("u")); },
         Notification::kAddUserToDomainEmptyDomainCode},
        {SIGNAL(RemoveUserFromDomainFailed(uint32_t, QString, QString, Notification)),
         [&](UserAssetsImpl& s) { return s.RemoveUserFromDomain(QStringLiteral(" D1 "), blank); },
         Notification::kRemoveUserFromDomainEmptyUserId},
        {SIGNAL(AuditInstanceRequestFailed(uint32_t, QString, Notification)),
         [&](UserAssetsImpl& s) { return s.AuditInstanceRequest(blank, true, {}); },
         Notification::kAuditInstanceRequestEmptyInstanceCode},
        {SIGNAL(AuditRequestFailed(uint32_t, QString, QString, Notification)),
         [&](UserAssetsImpl& s) {
             return s.AuditRequest(blank, QStringLiteral("F1"), false, QStringLiteral("no"), {});
         },
         Notification::kAuditRequestEmptyAuditCode},
        {SIGNAL(MessageReadFailed(uint32_t, QString, Notification)),
         [&](UserAssetsImpl& s) { return s.ReadMessage(blank); },
         Notification::kReadMessageEmptyMessageCode},
        {SIGNAL(MessageDeleteFailed(uint32_t, QString, Notification)),
         [&](UserAssetsImpl& s) { return s.DeleteMessage(blank); },
         Notification::kDeleteMessageEmptyMessageCode},
        {SIGNAL(InstanceStartFailed(uint32_t, QString, Notification)),
         [&](UserAssetsImpl& s) { return s.StartInstance(blank); },
         Notification::kStartInstanceEmptyInstanceCode},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failed_signal);
        QSignalSpy failed(session.get(), c.failed_signal);
        // A signature string that matches no signal is found only at run time; without this check
        // it would look like a timeout.
        ASSERT_TRUE(failed.isValid());
        uint32_t id = 0;
        {
            // Nothing calls Start() here: the operation is launched when the handle leaves this
            // scope, so its id is read first.
            const Handle handle = c.call(*session);
            id = handle.OperationId();
        }
        ASSERT_TRUE(WaitFor([&] { return failed.count() >= 1; }, 20000));
        // The wait ends at the first failure; settling gives a duplicate time to arrive before the
        // exact count is checked.
        Settle();
        ASSERT_EQ(failed.count(), 1);
        const QList<QVariant> args = failed.at(0);
        // The signals carry three or four arguments, but the id is first and the notification last
        // in each, so one check serves the whole table.
        EXPECT_EQ(args.first().value<uint32_t>(), id);
        EXPECT_EQ(args.last().value<Notification>().Code(), c.code);
        if (args.size() > 2) {
            // The code as the operation received it (RemoveUserFromDomain: the trimmed domain).
            const QString code = args.at(1).toString();
            EXPECT_TRUE(code.isEmpty() || code == QStringLiteral("D1")) << code.toStdString();
        }
    }
}

TEST_F(OperationSubmission, CreateDomainWithoutANameFailsWithTheHandlesId) {
    CapturedLog log;
    auto session = Started();
    ASSERT_NE(session->GetDomainDb(), nullptr);
    QSignalSpy failed(session.get(), &UserAssetsImpl::DomainCreateFailed);
    DomainInfo info;
    // This code does not fit the temporary pattern, so the match on the log entry below proves
    // that it was replaced.
    info.domain_code = QStringLiteral("abc");
    info.name = QStringLiteral("   ");
    info.pay_type = 1;
    uint32_t id = 0;
    {
        const Handle handle = session->CreateDomain(info);
        id = handle.OperationId();
    }
    ASSERT_TRUE(WaitFor([&] { return failed.count() >= 1; }, 20000));
    Settle();
    ASSERT_EQ(failed.count(), 1);
    EXPECT_EQ(failed.at(0).at(0).value<uint32_t>(), id);
    EXPECT_EQ(failed.at(0).at(1).value<Notification>().Code(),
              Notification::kCreateDomainEmptyDomainName);
    // The failure signal carries only the id and the notification, so the code handed to the
    // operation is read from the log.
    const auto submitted = log.WithMessage(QStringLiteral("operation submitted"));
    ASSERT_EQ(submitted.size(), 1u);
    EXPECT_TRUE(kTemporaryDomainCode
                    .match(submitted[0].Field(QStringLiteral("temporary_domain_code")).toString())
                    .hasMatch());
}

// SyncData and the operations share one counter; handles reach the engine in start order.
TEST_F(OperationSubmission, IdsAreSharedAndTasksRunInStartOrder) {
    auto session = Started();
    ASSERT_NE(session->GetDomainDb(), nullptr);
    QSignalSpy closed(session.get(), &UserAssetsImpl::CloseDomainFailed);
    QSignalSpy synced(session.get(), &UserAssetsImpl::DataSyncFinished);
    // The first id of a session is 1, and this sync takes it.
    EXPECT_EQ(session->SyncData().OperationId(), 1u);
    Handle a = session->CloseDomain(QString());
    Handle b = session->CloseDomain(QStringLiteral("  "));
    Handle job = session->EncryptFile(QStringLiteral("/nonexistent/a"), QStringLiteral("/tmp/b"),
                                      QStringLiteral("00"));
    // A crypto job has id 0 and uses up no number: it is created before ReadAllMessages, which
    // still gets 4 right after b's 3.
    EXPECT_EQ(job.OperationId(), 0u);
    EXPECT_EQ(a.OperationId(), 2u);
    EXPECT_EQ(b.OperationId(), 3u);
    EXPECT_EQ(session->ReadAllMessages().OperationId(), 4u);
    // Started in the reverse of their creation, so the failures must arrive as 3, then 2; ordering
    // by id would give 2, then 3.
    b.Start();
    a.Start();
    ASSERT_TRUE(WaitFor([&] { return closed.count() >= 2; }, 20000));
    Settle();
    ASSERT_EQ(closed.count(), 2);
    EXPECT_EQ(closed.at(0).at(0).value<uint32_t>(), 3u);
    EXPECT_EQ(closed.at(1).at(0).value<uint32_t>(), 2u);
    // The sync runs beside the two closes and is awaited separately, with a longer limit, so its
    // finish has no fixed place among their failures.
    EXPECT_TRUE(WaitFor([&] { return synced.count() >= 1; }, 30000));
}

}  // namespace
}  // namespace vesta::test
