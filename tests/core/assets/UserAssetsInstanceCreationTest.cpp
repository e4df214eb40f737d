// Instance creation through the exported facade against the three stand-ins, with the storage
// fakes: the temporary code each call submits, and the command-line rule that the short and
// the full form hand to the whitelist-file resolver.

#include <QRegularExpression>
#include <QSignalSpy>
#include <functional>
#include <set>
#include <vector>

#include "core/assets/UserAssets.h"
#include "core/db/DomainRecordFunctions.h"
#include "tests/core/assets/SessionTestSupport.h"
#include "tests/core/storage/fakes/StorageFakes.h"

namespace vesta::test {
namespace {

const QRegularExpression kTemporaryInstanceCode(
    QStringLiteral("^TMP_I[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));

class InstanceCreationFacade : public SessionSuite {
protected:
    std::unique_ptr<UserAssets> Started() {
        auto facade = std::make_unique<UserAssets>(db_path_, QString());
        facade->SetMetaDbPath(meta_path_);
        facade->SetCurrentUser(User().id, User().name, Standins().ServiceUrl(), User().access_token,
                               QStringLiteral("refresh-alice"));
        facade->Initialize();
        EXPECT_NE(facade->GetDomainDb(), nullptr);
        return facade;
    }

    // Starts the handle `call` returns and waits for the creation's one failure: (id, code,
    // notice) as the facade's listener received them.
    static QList<QVariant> Failure(UserAssets& facade, const std::function<Handle()>& call,
                                   uint32_t* id) {
        QSignalSpy failed(&facade, &UserAssets::InstanceCreateFailed);
        QSignalSpy created(&facade, &UserAssets::InstanceCreated);
        {
            const Handle handle = call();
            *id = handle.OperationId();
        }
        EXPECT_TRUE(WaitFor([&] { return failed.count() >= 1; }, 30000));
        Settle();
        EXPECT_EQ(failed.count(), 1);
        EXPECT_EQ(created.count(), 0);
        return failed.isEmpty() ? QList<QVariant>() : failed.first();
    }
};

// Whatever code the caller gives, each creation goes out under a new "TMP_I" code: 41 characters,
// a lowercase UUID without braces.
TEST_F(InstanceCreationFacade, EachCreationSubmitsANewTemporaryCode) {
    auto facade = Started();
    ASSERT_NE(facade->GetDomainDb(), nullptr);
    InstanceInfo info;
    info.instance_code = QStringLiteral("{ABC}");
    info.name = QStringLiteral("box");
    info.disk_partition = QStringLiteral("/mnt/data");  // no domain: fails before any disk work
    std::set<QString> codes;
    for (int i = 0; i < 3; ++i) {
        uint32_t id = 0;
        const QList<QVariant> args = Failure(
            *facade, [&] { return facade->CreateInstance(info, QString(), 0); }, &id);
        ASSERT_EQ(args.size(), 3);
        EXPECT_EQ(args.at(0).value<uint32_t>(), id);
        const QString code = args.at(1).toString();
        EXPECT_EQ(code.size(), 41);
        EXPECT_TRUE(kTemporaryInstanceCode.match(code).hasMatch()) << code.toStdString();
        EXPECT_EQ(args.at(2).value<Notification>().Code(),
                  Notification::kCreateInstanceEmptyDomainCode);
        codes.insert(code);
    }
    EXPECT_EQ(codes.size(), 3u);
}

// The short form hands the resolver an empty command-line rule, the full form the caller's; both
// the trimmed program path.
TEST_F(InstanceCreationFacade, TheShortFormResolvesWithAnEmptyCommandLineRule) {
    fakes::StorageFakes fakes;
    fakes.disk.create_target.device_path = "/dev/sdb1";
    fakes.disk.create_target.size = 4096;
    fakes.disk.create_target.volume_identity = "pre-1";
    instance_apply::WhitelistApplyFilesResult refused;
    refused.notification =
        Notification(Notification::kInstanceApplyFileNotFound, Notification::kError,
                     {{QStringLiteral("path"), QStringLiteral("/opt/app/tool")}});
    fakes.resolver.result = refused;

    auto facade = Started();
    ASSERT_NE(facade->GetDomainDb(), nullptr);
    db::Domain domain;
    domain.domain_code = "D1";
    domain.name = "finance";
    ASSERT_TRUE(db::SaveDomain(facade->GetDomainDb()->Database(), domain, nullptr));

    InstanceInfo info;
    info.domain_code = QStringLiteral(" D1 ");
    info.name = QStringLiteral("box");
    info.disk_partition = QStringLiteral("/mnt/data");
    const QString program = QStringLiteral("  /opt/app/tool \t");
    ArgvWhitelistSpec command_line;
    command_line.argv = QStringList{QStringLiteral("tool"), QStringLiteral("--serve")};
    command_line.match_mode = 1;

    struct Case {
        const char* label;
        std::function<Handle()> call;
        ArgvWhitelistSpec expected;
    };
    const std::vector<Case> cases = {
        {"short form", [&] { return facade->CreateInstance(info, program, 0); },
         ArgvWhitelistSpec()},
        {"full form", [&] { return facade->CreateInstance(info, program, 0, command_line); },
         command_line},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::size_t before = fakes.resolver.calls().size();
        uint32_t id = 0;
        const QList<QVariant> args = Failure(*facade, c.call, &id);
        ASSERT_EQ(args.size(), 3);
        EXPECT_EQ(args.at(2).value<Notification>().Code(),
                  Notification::kInstanceApplyFileNotFound);
        const auto calls = fakes.resolver.calls();
        ASSERT_EQ(calls.size(), before + 1);
        EXPECT_EQ(calls.back().program_path, QStringLiteral("/opt/app/tool"));
        ASSERT_TRUE(calls.back().whitelist_spec.has_value());
        EXPECT_TRUE(*calls.back().whitelist_spec == c.expected);
    }
    facade.reset();
}

}  // namespace
}  // namespace vesta::test
