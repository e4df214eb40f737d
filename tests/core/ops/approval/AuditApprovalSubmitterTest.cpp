// The approval submitter's intake of announced applies: which scopes it keeps for the refresh of
// their apply, and which it skips.

#include "core/ops/approval/AuditApprovalSubmitter.h"
#include "tests/core/api/http/HttpTestSupport.h"
#include "tests/core/audit/AuditTestSupport.h"

namespace vesta::test {
namespace {

db::Audit Apply(const char* code, const char* files) {
    db::Audit a;
    a.apply_code = code;
    a.apply_type = 1;
    a.domain_code = "D1";
    a.instance_code = "I1";
    a.applicant = "U1";
    a.file_paths = files;
    return a;
}

TEST(AuditApprovalSubmitterTest, KeepsTheScopesWhoseApplyStillNeedsWork) {
    TempDomainDatabase db;
    ASSERT_TRUE(db.ok());
    const db::Audit stored[] = {
        Apply(
            "PENDING",
            R"([{"file_code":"F1","status":1,"kernel_submitted":1},{"file_code":"F2","status":0}])"),
        Apply(
            "DONE",
            R"([{"file_code":"F1","status":1,"kernel_submitted":1},{"file_code":"F2","status":2}])"),
        Apply("UNSUBMITTED", R"([{"file_code":"F1","is_approved":1,"kernel_submitted":0}])"),
        Apply("REJECTED", R"([{"file_code":"F1","status":2,"is_approved":0}])"),
    };
    for (const db::Audit& a : stored) {
        ASSERT_TRUE(InsertAudit(db.get(), a));
    }
    CapturedLog log;
    FakeConfig config;
    AuditApprovalSubmitter submitter(db.get(), &config, Context{});

    struct Case {
        AuditApprovalScope scope;
        bool kept;
    };
    const Case cases[] = {
        {{1, "PENDING", "D1", "I1"}, true},
        {{1, "PENDING", "D1", "I1"}, false},      // same kind and apply code again
        {{2, "PENDING", "D1", ""}, true},         // another kind is another key
        {{1, "DONE", "D1", "I1"}, false},         // decided and submitted
        {{1, "UNSUBMITTED", " ", "I1"}, false},   // blank domain code
        {{3, "UNSUBMITTED", "D1", "I1"}, false},  // unknown kind
        {{0, "UNSUBMITTED", "D1", "I1"}, false},
        {{1, "UNSUBMITTED", "D1", "I1"}, true},  // approved, not yet in the kernel whitelist
        {{2, "MISSING", "D1", ""}, true},        // not stored here: needs the service
        {{1, "REJECTED", "D1", "I1"}, false},
    };
    QList<AuditApprovalScope> scopes;
    QList<AuditApprovalScope> expected;
    for (const Case& c : cases) {
        scopes << c.scope;
        if (c.kept) {
            expected << c.scope;
        }
    }
    submitter.ProcessScopes(scopes);
    ASSERT_EQ(submitter.PendingScopes().size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(submitter.PendingScopes()[i].kind, expected[i].kind);
        EXPECT_EQ(submitter.PendingScopes()[i].apply_code, expected[i].apply_code);
        EXPECT_EQ(submitter.PendingScopes()[i].domain_code, expected[i].domain_code);
        EXPECT_EQ(submitter.PendingScopes()[i].instance_code, expected[i].instance_code);
    }
    int logged = 0;
    for (const auto& record : log.Records()) {
        if (record.message == QStringLiteral("audit approval scope pending")) {
            ++logged;
            EXPECT_EQ(record.fields.value(1).first, QStringLiteral("apply_code"));
        }
    }
    EXPECT_EQ(logged, expected.size());

    // Each call keeps its own "met in this call" set: a later list may bring a scope again.
    submitter.ProcessScopes({{1, "PENDING", "D1", "I1"}});
    EXPECT_EQ(submitter.PendingScopes().size(), expected.size() + 1);
}

}  // namespace
}  // namespace vesta::test
