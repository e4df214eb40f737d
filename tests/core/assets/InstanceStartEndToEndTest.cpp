// An instance from creation to running through two users' sessions: the user creates it in the
// owner's domain, the owner approves it, the user starts it with the owner's domain key, and the
// core log keeps neither that key nor the text it was forwarded in.

#include "tests/core/assets/InstanceEndToEnd.h"

namespace vesta::test {
namespace {

using InstanceStartEndToEnd = InstanceEndToEnd;

TEST_F(InstanceStartEndToEnd, TheUsersInstanceApprovedByTheOwnerStartsWithTheOwnersDomainKey) {
    ASSERT_NO_FATAL_FAILURE(RunToRunning());

    // The service marked it running, and the user's next sync keeps the row running with the
    // local members of its extra text.
    ASSERT_NO_FATAL_FAILURE(Sync(User()));
    const auto row = UserInstance();
    ASSERT_TRUE(row);
    EXPECT_EQ(row->status, kRunning);
    const QString extra = QString::fromStdString(row->extra);
    EXPECT_EQ(instance_apply::ParseKeelsonDomainId(extra), kKernelDomainId);
    EXPECT_EQ(instance_apply::ParseForwardedSkey(extra), ForwardedKey());
    // The owner sees it running too.
    ASSERT_NO_FATAL_FAILURE(Sync(Owner()));
    const auto owners = Owner()->DetailInstance(InstanceCode());
    ASSERT_TRUE(owners);
    EXPECT_EQ(owners->status, static_cast<int>(kRunning));

    ASSERT_NO_FATAL_FAILURE(ExpectLogHoldsNoSecrets());
}

// Before the owner's approval the service holds no key for the user: the start fails before any
// disk work (the detail has no forwarded key), and nothing is mounted or left in the kernel.
TEST_F(InstanceStartEndToEnd, AStartBeforeTheApprovalMountsNothing) {
    ASSERT_NO_FATAL_FAILURE(OwnerWithDomain());
    ASSERT_NO_FATAL_FAILURE(UserCreatesInstance());
    QSignalSpy failed(User(), &UserAssets::InstanceStartFailed);
    { const Handle handle = User()->StartInstance(InstanceCode()); }
    ASSERT_TRUE(coffrel::test::WaitFor([&] { return failed.count() >= 1; }, kWaitMs));
    EXPECT_EQ(failed.at(0).at(2).value<Notification>().Code(),
              Notification::kStartInstanceMissingForwardedKey);
    EXPECT_TRUE(Fakes().disk.CallsTo("MountInstance").empty());
    EXPECT_TRUE(Fakes().kernel.Ops().empty());
    const auto row = UserInstance();
    ASSERT_TRUE(row);
    EXPECT_NE(row->status, kRunning);
}

}  // namespace
}  // namespace vesta::test
