// The instance-apply and whitelist-removal methods of the user session and of the exported
// facade against the three stand-ins and the storage fakes: blank codes reach each operation's
// own failure with the handle's id, and the facade's two whitelist forms hand the operation what
// it needs (the short one: no command line and the default reason).

#include <QSignalSpy>
#include <functional>
#include <vector>

#include "common/Helpers.h"
#include "core/assets/UserAssets.h"
#include "core/db/DomainDb.h"
#include "core/ops/OperationRecords.h"
#include "tests/core/assets/SessionTestSupport.h"
#include "tests/core/storage/fakes/StorageFakes.h"
#include "tests/support/TestFiles.h"

namespace vesta::test {
namespace {

const QString kCreate = QStringLiteral("/api/instanceApply/create");

// Takes the suite's signed-in user and the fresh database paths from SessionSuite; its TearDown
// settles the event loop after each test.
class ApplySubmission : public SessionSuite {};

TEST_F(ApplySubmission, BlankCodesReachTheOperationsOwnFailure) {
    auto session = MakeSession();
    session->Initialize();
    ASSERT_NE(session->GetDomainDb(), nullptr);
    // The signal is kept as SIGNAL text, so a signature that no longer matches compiles and shows
    // up only at run time, in the isValid() check of the loop.
    struct Case {
        const char* failed_signal;
        std::function<Handle(UserAssetsImpl&)> call;
        Notification::NotificationCode code;
    };
    // Whitespace rather than an empty string, so the expected codes come back only if blank input
    // is treated as empty. The lambdas capture it by reference, so it has to outlive the case
    // table.
    const QString blank = QStringLiteral(" \t ");
    // Each case leaves a single argument blank. The export passes a usable instance code, " I1 ",
    // so its failure must be about the file path and not the instance.
    const std::vector<Case> cases = {
        {SIGNAL(AddWhitelistToInstanceFailed(uint32_t, QString, QString, Notification)),
         [&](UserAssetsImpl& s) {
             return s.AddWhitelistToInstance(blank, QStringLiteral("/bin/ls"), 0, {}, QString());
         },
         Notification::kAddInstanceApplyEmptyInstanceCode},
        {SIGNAL(ExportFileFromInstanceFailed(uint32_t, QString, QString, Notification)),
         [&](UserAssetsImpl& s) { return s.ExportFileFromInstance(QStringLiteral(" I1 "), blank); },
         Notification::kAddInstanceApplyEmptyFilePath},
        {SIGNAL(RemoveWhitelistFromInstanceFailed(uint32_t, QString, QString, Notification)),
         [&](UserAssetsImpl& s) {
             return s.RemoveWhitelistFromInstance(blank, QStringLiteral("F"));
         },
         Notification::kRemoveWhitelistEmptyInstanceCode},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failed_signal);
        // A new spy per case, connected before the call, so the count starts at zero although all
        // cases share one session.
        QSignalSpy failed(session.get(), c.failed_signal);
        ASSERT_TRUE(failed.isValid());
        uint32_t id = 0;
        {
            // The operation starts when the last copy of the handle goes away, so the id is read
            // inside this block and the wait comes after it.
            const Handle handle = c.call(*session);
            id = handle.OperationId();
        }
        ASSERT_TRUE(WaitFor([&] { return failed.count() >= 1; }, 20000));
        // Gives a second, unwanted failure signal time to arrive before the exact count is
        // checked.
        Settle();
        ASSERT_EQ(failed.count(), 1);
        EXPECT_EQ(failed.at(0).first().value<uint32_t>(), id);
        EXPECT_EQ(failed.at(0).last().value<Notification>().Code(), c.code);
        const QString code = failed.at(0).at(1).toString();
        // The signal carries the trimmed code: " I1 " arrives as "I1" and a blank one as empty, so
        // " \t " passed through unchanged would fail here.
        EXPECT_TRUE(code.isEmpty() || code == QStringLiteral("I1")) << code.toStdString();
    }
}

// Both whitelist forms of the facade file an apply; the short one without a command line and
// with the default reason, the full one with what it was given (trimmed).
TEST_F(ApplySubmission, FacadeWhitelistForms) {
    // Declared before the facade, so it is destroyed after it and its recorded calls stay readable
    // to the end of the test.
    fakes::StorageFakes fakes;
    UserAssets facade(db_path_, QString());
    facade.SetMetaDbPath(meta_path_);
    facade.SetCurrentUser(User().id, User().name, Standins().ServiceUrl(), User().access_token,
                          QStringLiteral("refresh-alice"));
    facade.Initialize();
    ASSERT_NE(facade.GetDomainDb(), nullptr);
    // The instance is written straight into the session's domain database, so both applies find a
    // row for their code without a sync.
    db::Instance row;
    row.instance_code = "I-facade";
    row.domain_code = "D1";
    row.status = 3;
    ASSERT_TRUE(SaveInstance(facade.GetDomainDb()->Database(), row, nullptr));
    const QString program = dir_.filePath(QStringLiteral("tool"));
    ASSERT_TRUE(coffrel::test::WriteFile(program, "#!/bin/sh\n"));

    // One spy serves both forms: index 0 is the short one and index 1 the full one.
    QSignalSpy succeeded(&facade, &UserAssets::AddWhitelistToInstanceSuccess);
    ArgvWhitelistSpec command_line;
    command_line.argv = QStringList{program, QStringLiteral("-v")};
    uint32_t short_id = 0;
    uint32_t full_id = 0;
    {
        const Handle short_form =
            facade.AddWhitelistToInstance(QStringLiteral(" I-facade "), program, 0);
        short_id = short_form.OperationId();
    }
    // The full form starts only after the short one has succeeded; the indexes into the signals,
    // resolver calls and sent requests below rely on this order.
    ASSERT_TRUE(WaitFor([&] { return succeeded.count() >= 1; }, 20000));
    {
        // The padding of program and reason is deliberate: the signal must carry the bare path,
        // and " audit run " must be sent as "audit run".
        const Handle full_form =
            facade.AddWhitelistToInstance(QStringLiteral("I-facade"), QStringLiteral(" ") + program,
                                          5, command_line, QStringLiteral("  audit run "));
        full_id = full_form.OperationId();
    }
    ASSERT_TRUE(WaitFor([&] { return succeeded.count() >= 2; }, 20000));
    Settle();
    ASSERT_EQ(succeeded.count(), 2);
    EXPECT_EQ(succeeded.at(0).at(0).value<uint32_t>(), short_id);
    EXPECT_EQ(succeeded.at(1).at(0).value<uint32_t>(), full_id);
    EXPECT_EQ(succeeded.at(1).at(2).toString(), program);

    const std::vector<fakes::ResolveCall> resolved = fakes.resolver.calls();
    ASSERT_EQ(resolved.size(), 2u);
    // The short form still hands over a specification, only with an empty argv; the assertion
    // guards the dereference after it.
    ASSERT_TRUE(resolved[0].whitelist_spec);
    EXPECT_TRUE(resolved[0].whitelist_spec->argv.isEmpty());
    ASSERT_TRUE(resolved[1].whitelist_spec);
    EXPECT_EQ(*resolved[1].whitelist_spec, command_line);

    const QJsonArray sent = Standins().Service().requests(kCreate);
    ASSERT_EQ(sent.size(), 2);
    const QJsonObject first = sent.at(0).toObject().value("json").toObject();
    const QJsonObject second = sent.at(1).toObject().value("json").toObject();
    EXPECT_EQ(first.value("applyReason").toString(), "apply app whitelist");
    // The short form passed 0 and the field is left out altogether; the full form passed 5 and
    // sends it as a JSON number, not as text.
    EXPECT_FALSE(first.contains("expireDate"));
    EXPECT_EQ(second.value("applyReason").toString(), "audit run");
    EXPECT_EQ(second.value("expireDate"), QJsonValue(5));
    facade.Shutdown();
}

}  // namespace
}  // namespace vesta::test
