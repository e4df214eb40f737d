// A restart of the user's machine, end to end: the user's instance is running with a whitelist
// apply and an export apply that the owner approved; then the user's session ends, the kernel
// forgets its domains and whitelists, and nothing is mounted any more. A new session of the same
// user over the same folder recovers the instance with the forwarded key its row kept (the
// service is not asked for it), mounts it with the owner's domain key, gets a new kernel domain
// and hands the approved entries to the kernel again.

#include <QSet>

#include "core/storage/KeelsonClient.h"
#include "tests/core/approval/ApprovalTestSupport.h"
#include "tests/core/assets/InstanceEndToEnd.h"

namespace vesta::test {
namespace {

constexpr int kRestartedDomainId = 77;

class InstanceRestartEndToEnd : public InstanceEndToEnd {
protected:
    void TearDown() override {
        InstanceEndToEnd::TearDown();  // the sessions end before the kernel fake they used
        kernel::SetKeelsonClientForTest(&Fakes().kernel);
    }

    // The service stand-in's records of this instance's applies, each file approved and signed
    // over its hash with the owner's domain private key by the independent ECC peer
    // (sign-approve), as the owner's approval would leave them. Their codes.
    QSet<QString> SeedApprovalsAtTheService() {
        const QString key = OwnerDomainKeyHex();
        EXPECT_EQ(key.size(), 64);
        QJsonArray applies;
        QSet<QString> codes;
        const QJsonArray stored = Standins().Service().state().value("applies").toArray();
        for (const QJsonValue& value : stored) {
            QJsonObject apply = value.toObject();
            if (apply.value("instanceCode").toString() != InstanceCode()) {
                continue;
            }
            QJsonArray files;
            for (const QJsonValue& entry : apply.value("fileList").toArray()) {
                QJsonObject file = entry.toObject();
                const QString sign = PeerSignApprove(key, file.value("fileHash").toString());
                EXPECT_EQ(sign.size(), 130) << "the ECC peer did not sign";
                file.insert("isApproved", 1);
                file.insert("approveSign", sign);
                files.append(file);
            }
            apply.insert("fileList", files);
            applies.append(apply);
            codes.insert(apply.value("applyCode").toString());
        }
        EXPECT_EQ(Standins()
                      .Service()
                      .control("POST", QStringLiteral("/__control/records"),
                               QJsonObject{{"collection", "applies"}, {"upsert", applies}})
                      .status,
                  200);
        return codes;
    }

    // The kernel after the restart: no domain, no whitelist, and the next domain id its own.
    fakes::FakeKeelsonClient restarted_kernel_;
};

TEST_F(InstanceRestartEndToEnd, ANewSessionRecoversWithTheStoredKeyAndReplaysTheApprovedApplies) {
    ASSERT_NO_FATAL_FAILURE(RunToRunning());
    ASSERT_NO_FATAL_FAILURE(PrepareApplyFiles());
    ASSERT_NO_FATAL_FAILURE(UserFilesApplies(0));
    const QSet<QString> apply_codes = SeedApprovalsAtTheService();
    ASSERT_EQ(apply_codes.size(), 2);
    const QString domain_key = OwnerDomainKeyHex();
    const QString exported_hash = testing::Sha256SumOfFile(ExportedPath());
    ASSERT_EQ(exported_hash.size(), 64);

    // The restart: the session ends, the kernel starts empty, nothing is mounted (the fake
    // platform's mount table is empty), and the volume opens as formatted.
    ResetUser();
    restarted_kernel_.next_domain_id = kRestartedDomainId;
    kernel::SetKeelsonClientForTest(&restarted_kernel_);
    Fakes().disk.mount_phases = {storage::InstanceStoragePhase::kReady};
    const std::size_t mounts_before = Fakes().disk.CallsTo("MountInstance").size();
    ASSERT_TRUE(Standins().Service().clearRequests());
    ASSERT_NO_FATAL_FAILURE(SignInUser());

    const QList<QVariant> recovered =
        Await(User(), &UserAssets::InstanceRecovered, &UserAssets::InstanceRecoverFailed,
              [&] { return User()->RecoverInstance(InstanceCode()); });
    ASSERT_EQ(recovered.size(), 3);
    EXPECT_EQ(recovered.at(1).toString(), InstanceCode());
    EXPECT_EQ(recovered.at(2).toInt(), kRestartedDomainId);

    // The key came from the row: no detail request, and the provisioner got the owner's key.
    EXPECT_TRUE(Standins().Service().requests(QStringLiteral("/api/instance/detail")).isEmpty());
    const auto mounts = Fakes().disk.CallsTo("MountInstance");
    ASSERT_EQ(mounts.size(), mounts_before + 1);
    EXPECT_EQ(QString::fromStdString(mounts.back().request.domain_private_key),
              domain_key.toLower());
    const auto row = UserInstance();
    ASSERT_TRUE(row);
    EXPECT_EQ(row->status, kRunning);
    const QString extra = QString::fromStdString(row->extra);
    EXPECT_EQ(instance_apply::ParseKeelsonDomainId(extra), kRestartedDomainId);
    EXPECT_EQ(instance_apply::ParseForwardedSkey(extra), ForwardedKey());

    // The replay: each stored apply's files asked for once, and both approved entries in the
    // new kernel domain (the file whitelist takes no domain).
    ASSERT_TRUE(coffrel::test::WaitFor(
        [&] {
            return !restarted_kernel_.CallsTo("AddProcWhitelist").empty() &&
                   !restarted_kernel_.CallsTo("AddFileWhitelist").empty();
        },
        kWaitMs))
        << "kernel calls after the restart: " << restarted_kernel_.Ops().size();
    QSet<QString> asked;
    const QJsonArray refreshes =
        Standins().Service().requests(QStringLiteral("/api/instanceApply/files"));
    for (const QJsonValue& request : refreshes) {
        asked.insert(request.toObject().value("json").toObject().value("applyCode").toString());
    }
    EXPECT_EQ(asked, apply_codes);
    EXPECT_EQ(refreshes.size(), apply_codes.size());
    EXPECT_EQ(restarted_kernel_.CallsTo("CreateDomain").size(), 1u);
    const auto processes = restarted_kernel_.CallsTo("AddProcWhitelist");
    ASSERT_EQ(processes.size(), 1u);
    EXPECT_EQ(processes[0].domain_id, kRestartedDomainId);
    EXPECT_EQ(processes[0].path, Utf8(ProgramPath()));
    EXPECT_EQ(processes[0].hash, Utf8(ProgramHash()));
    const auto files = restarted_kernel_.CallsTo("AddFileWhitelist");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].path, Utf8(ExportedPath()));
    EXPECT_EQ(files[0].hash, Utf8(exported_hash));

    ASSERT_NO_FATAL_FAILURE(ExpectLogHoldsNoSecrets());
}

}  // namespace
}  // namespace vesta::test
