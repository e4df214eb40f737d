// The whitelist and export round trip on a running instance, end to end through two users'
// sessions: the user files a whitelist apply for a program and an export apply for a file of the
// instance, the owner approves both, the user's next sync hands both entries to the kernel with
// the start's kernel domain and the service's time limit, and the user's removal of the
// whitelist entry reaches the kernel, the service and the user's own audit rows.

#include "tests/core/assets/InstanceEndToEnd.h"

namespace vesta::test {
namespace {

constexpr std::int64_t kWhitelistSeconds = 7200;

class WhitelistRoundTripEndToEnd : public InstanceEndToEnd {
protected:
    // The owner's one audit row of `apply_type` for this instance's domain, after a sync.
    std::optional<AuditInfo> OwnersAudit(std::uint32_t apply_type) {
        const QList<AuditInfo> audits = Owner()->ListAudits(DomainCode(), apply_type);
        EXPECT_EQ(audits.size(), 1) << "apply type " << apply_type;
        return audits.isEmpty() ? std::nullopt : std::optional<AuditInfo>(audits.first());
    }

    std::vector<fakes::KeelsonCall> KernelCalls(const std::string& op) {
        return Fakes().kernel.CallsTo(op);
    }
};

TEST_F(WhitelistRoundTripEndToEnd, ApprovedAppliesReachTheKernelAndTheRemovalUndoesTheWhitelist) {
    ASSERT_NO_FATAL_FAILURE(RunToRunning());

    ASSERT_NO_FATAL_FAILURE(PrepareApplyFiles());
    const QString program = ProgramPath();
    const QString exported = ExportedPath();
    const QString program_hash = ProgramHash();

    // 1. The user files both applies through the facade; the whitelist one expires.
    const QJsonObject clock =
        Standins()
            .Service()
            .control("POST", QStringLiteral("/__control/clock"), QJsonObject{})
            .json()
            .toObject();
    const qint64 now_ms = static_cast<qint64>(clock.value("serverTime").toDouble()) * 1000;
    ASSERT_GT(now_ms, 0);
    const qint64 expire_ms = now_ms + 24 * 3600 * 1000;
    ASSERT_NO_FATAL_FAILURE(UserFilesApplies(expire_ms));

    // 2. The owner finds both after a sync and approves them.
    ASSERT_NO_FATAL_FAILURE(Sync(Owner()));
    const auto whitelist = OwnersAudit(1);
    const auto export_apply = OwnersAudit(2);
    ASSERT_TRUE(whitelist && export_apply);
    EXPECT_EQ(whitelist->applicant, UserAccount().id);
    EXPECT_EQ(whitelist->file_hash, program_hash);
    EXPECT_EQ(export_apply->file_hash, testing::Sha256SumOfFile(exported));
    for (const AuditInfo& audit : {*whitelist, *export_apply}) {
        ASSERT_EQ(Await(Owner(), &UserAssets::AuditRequestSuccess, &UserAssets::AuditRequestFailed,
                        [&] {
                            return Owner()->AuditRequest(
                                audit.apply_code, audit.file_code, true, QString(),
                                {{audit.file_code, audit.file_hash, audit.file_name}});
                        })
                      .size(),
                  3);
    }

    // 3. The user's next sync hears of both decisions; the service's clock at the refresh of the
    // whitelist apply's files leaves two hours and half a second, rounded up.
    ASSERT_EQ(
        Standins()
            .Service()
            .control("POST", QStringLiteral("/__control/applyFiles"),
                     QJsonObject{{"serverTime",
                                  static_cast<double>(expire_ms - kWhitelistSeconds * 1000 - 500)}})
            .status,
        200);
    ASSERT_NO_FATAL_FAILURE(Sync(User()));
    ASSERT_TRUE(coffrel::test::WaitFor(
        [&] {
            return !KernelCalls("AddProcWhitelist").empty() &&
                   !KernelCalls("AddFileWhitelist").empty();
        },
        kWaitMs))
        << "kernel calls: " << Fakes().kernel.Ops().size();
    const auto processes = KernelCalls("AddProcWhitelist");
    ASSERT_EQ(processes.size(), 1u);
    EXPECT_EQ(processes[0].domain_id, kKernelDomainId);
    EXPECT_EQ(processes[0].path, Utf8(program));
    EXPECT_EQ(processes[0].hash, Utf8(program_hash));
    EXPECT_EQ(processes[0].ttl_seconds, static_cast<std::uint32_t>(kWhitelistSeconds + 1));
    const auto files = KernelCalls("AddFileWhitelist");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].path, Utf8(exported));
    EXPECT_EQ(files[0].hash, Utf8(testing::Sha256SumOfFile(exported)));
    EXPECT_EQ(files[0].ttl_seconds, 0u);

    // 4. The user removes the whitelist entry: the kernel first, then the service; the user's
    // audit row of that apply goes, the export's stays.
    ASSERT_TRUE(Standins().Service().clearRequests());
    ASSERT_EQ(Await(User(), &UserAssets::RemoveWhitelistFromInstanceSuccess,
                    &UserAssets::RemoveWhitelistFromInstanceFailed,
                    [&] {
                        return User()->RemoveWhitelistFromInstance(InstanceCode(),
                                                                   whitelist->file_code);
                    })
                  .size(),
              3);
    const auto removals = KernelCalls("RemoveProcWhitelist");
    ASSERT_EQ(removals.size(), 1u);
    EXPECT_EQ(removals[0].domain_id, kKernelDomainId);
    EXPECT_EQ(removals[0].path, Utf8(program));
    const QJsonArray withdrawn =
        Standins().Service().requests(QStringLiteral("/api/instanceApply/removeWhitelist"));
    ASSERT_EQ(withdrawn.size(), 1);
    const QJsonObject body = withdrawn[0].toObject().value("json").toObject();
    EXPECT_EQ(body.value("applyCode").toString(), whitelist->apply_code);
    EXPECT_EQ(body.value("fileCode").toString(), whitelist->file_code);
    for (const AuditInfo& audit : User()->ListAudits(DomainCode(), 1)) {
        EXPECT_NE(audit.apply_code, whitelist->apply_code);
    }
    EXPECT_EQ(User()->ListAudits(DomainCode(), 2).size(), 1);

    ASSERT_NO_FATAL_FAILURE(ExpectLogHoldsNoSecrets());
}

}  // namespace
}  // namespace vesta::test
