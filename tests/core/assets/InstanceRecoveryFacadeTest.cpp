// Instance recovery through the exported facade and its session: the code trimmed on the way,
// the result with the handle's id and the kernel domain id on the facade's own listeners, a blank
// code judged by the operation.

#include <QSignalSpy>

#include "core/assets/UserAssets.h"
#include "core/db/DomainRecordFunctions.h"
#include "core/db/InstanceVolumeBindingFunctions.h"
#include "core/ops/OperationRecords.h"
#include "tests/core/assets/SessionTestSupport.h"
#include "tests/core/storage/fakes/StorageFakes.h"

namespace vesta::test {
namespace {

// Runs two recoveries through one facade, one that can succeed and one with nothing but whitespace
// for a code, and tells their results apart by operation id. The storage fakes and the rows
// written straight into the facade's own database describe an instance that is already mounted.
// That database is there only after Initialize, and the rows and signal spies must be in place
// before the first recovery is submitted.
class InstanceRecoveryFacade : public SessionSuite {};

TEST_F(InstanceRecoveryFacade, RecoveryReachesTheFacadesListenersWithTheHandlesId) {
    // Still mounted from its own mapping: the recovery only verifies, so no key is needed.
    fakes::StorageFakes fakes;
    fakes.platform.mount_infos["/mnt/I-facade"] = {"/mnt/I-facade", "/mnt/I-facade",
                                                   "/dev/mapper/qx-I-facade"};
    fakes.platform.device_paths["/dev/mapper/qx-I-facade"] = "/dev/dm-5";

    // Declared after the fakes, so it is destroyed before them, also when an assertion returns
    // early.
    UserAssets facade(db_path_, QString());
    facade.SetMetaDbPath(meta_path_);
    facade.SetCurrentUser(User().id, User().name, Standins().ServiceUrl(), User().access_token,
                          QStringLiteral("refresh-alice"));
    facade.Initialize();
    ASSERT_NE(facade.GetDomainDb(), nullptr);
    db::Database* database = facade.GetDomainDb()->Database();
    ASSERT_NE(database, nullptr);

    db::Domain domain;
    domain.domain_code = "D-facade";
    domain.name = "facade";
    domain.creator = "u-owner";
    ASSERT_TRUE(db::SaveDomain(database, domain, nullptr));
    db::Instance row;
    row.instance_code = "I-facade";
    row.domain_code = "D-facade";
    row.status = 3;
    row.sync_status = db::kSyncConfirmed;
    row.volumn_id = "vol-f";
    // The success signal must carry this 12 while the fake kernel records no call, so the id can
    // only come from the stored row.
    row.extra = R"({"keelson_domain_id":12})";
    ASSERT_TRUE(SaveInstance(database, row, nullptr));
    db::InstanceVolumeBinding binding;
    binding.instance_code = "I-facade";
    binding.volume_id = "vol-f";
    binding.phase = "ready";
    ASSERT_TRUE(db::SaveInstanceVolumeBinding(database, binding));

    QSignalSpy recovered(&facade, &UserAssets::InstanceRecovered);
    QSignalSpy failed(&facade, &UserAssets::InstanceRecoverFailed);
    uint32_t first = 0;
    uint32_t second = 0;
    {
        // Only the id leaves the block: the handle is gone before the results are awaited.
        const Handle handle = facade.RecoverInstance(QStringLiteral(" I-facade\t"));
        first = handle.OperationId();
    }
    {
        const Handle handle = facade.RecoverInstance(QStringLiteral(" \t "));
        second = handle.OperationId();
    }
    EXPECT_EQ(second, first + 1);
    // Either outcome counts, so two failures end the wait at once and are caught by the separate
    // counts below.
    ASSERT_TRUE(WaitFor([&] { return recovered.count() + failed.count() >= 2; }, 30000));
    Settle();
    ASSERT_EQ(recovered.count(), 1);
    EXPECT_EQ(recovered.at(0).at(0).value<uint32_t>(), first);
    EXPECT_EQ(recovered.at(0).at(1).toString(), QStringLiteral("I-facade"));
    EXPECT_EQ(recovered.at(0).at(2).toInt(), 12);
    ASSERT_EQ(failed.count(), 1);
    EXPECT_EQ(failed.at(0).at(0).value<uint32_t>(), second);
    // The code " \t " arrives trimmed to nothing; a null QString equals an empty one.
    EXPECT_EQ(failed.at(0).at(1).toString(), QString());
    EXPECT_EQ(failed.at(0).at(2).value<Notification>().Code(),
              Notification::kRecoverInstanceEmptyInstanceCode);
    // The whole list is compared: one verification for two recoveries, so the blank code caused no
    // disk work.
    EXPECT_EQ(fakes.disk.Ops(), std::vector<std::string>{"VerifyInstanceStorage"});
    EXPECT_TRUE(fakes.kernel.Ops().empty());
    facade.Shutdown();
}

}  // namespace
}  // namespace vesta::test
