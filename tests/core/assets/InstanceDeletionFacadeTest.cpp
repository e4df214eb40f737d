// Instance deletion through the exported facade and its session: the code trimmed on the way, the
// result with the handle's id on the facade's own listeners, a blank code judged by the operation.

#include <QSignalSpy>

#include "core/assets/UserAssets.h"
#include "core/ops/OperationRecords.h"
#include "tests/core/assets/SessionTestSupport.h"

namespace vesta::test {
namespace {

class InstanceDeletionFacade : public SessionSuite {};

TEST_F(InstanceDeletionFacade, DeletionReachesTheFacadesListenersWithTheHandlesId) {
    UserAssets facade(db_path_, QString());
    facade.SetMetaDbPath(meta_path_);
    facade.SetCurrentUser(User().id, User().name, Standins().ServiceUrl(), User().access_token,
                          QStringLiteral("refresh-alice"));
    facade.Initialize();
    ASSERT_NE(facade.GetDomainDb(), nullptr);
    db::Database* database = facade.GetDomainDb()->Database();
    ASSERT_NE(database, nullptr);

    // A failed registration is removed locally, so the service is not involved.
    const QString code = QStringLiteral("TMP_I0c9e8d7f-6a5b-4c3d-8e2f-1a0b9c8d7e6f");
    db::Instance row;
    row.instance_code = code.toStdString();
    row.domain_code = "D1";
    row.sync_status = db::kSyncFailed;
    ASSERT_TRUE(SaveInstance(database, row, nullptr));

    QSignalSpy deleted(&facade, &UserAssets::InstanceDeleted);
    QSignalSpy failed(&facade, &UserAssets::InstanceDeleteFailed);
    uint32_t first = 0;
    uint32_t second = 0;
    {
        const Handle handle =
            facade.DeleteInstance(QStringLiteral("  ") + code + QStringLiteral("\t"));
        first = handle.OperationId();
    }
    {
        const Handle handle = facade.DeleteInstance(QStringLiteral(" \t "));
        second = handle.OperationId();
    }
    EXPECT_EQ(second, first + 1);
    ASSERT_TRUE(WaitFor([&] { return deleted.count() + failed.count() >= 2; }, 30000));
    Settle();
    ASSERT_EQ(deleted.count(), 1);
    EXPECT_EQ(deleted.at(0).at(0).value<uint32_t>(), first);
    EXPECT_EQ(deleted.at(0).at(1).toString(), code);
    ASSERT_EQ(failed.count(), 1);
    EXPECT_EQ(failed.at(0).at(0).value<uint32_t>(), second);
    EXPECT_EQ(failed.at(0).at(1).toString(), QString());
    EXPECT_EQ(failed.at(0).at(2).value<Notification>().Code(),
              Notification::kDeleteInstanceEmptyInstanceCode);
    Notification error;
    EXPECT_FALSE(ReadInstanceByCode(database, code, &error).has_value());
    EXPECT_EQ(error.Code(), Notification::kInstanceNotFound);
    EXPECT_TRUE(Standins().Service().requests(QStringLiteral("/api/instance/delete")).isEmpty());
    facade.Shutdown();
}

}  // namespace
}  // namespace vesta::test
