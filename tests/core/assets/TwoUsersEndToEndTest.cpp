// Two user sessions in one process through the exported facade, against the three stand-ins:
// the owner and a user, each with a database, a database key (wrapped by the user's own transit
// key) and a single-sign-on token of their own, and a third user who must see nothing. The
// service stand-in sends domains only to their members and applies only to the domain's creator
// and the applicant. The owner creates a domain, adds the user, the user finds it after a sync,
// the user's export apply reaches the owner's audits, and the owner's approval carries a
// signature that an independent peer verifies against the public key in the user's own copy of
// the domain.

#include <QCryptographicHash>
#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <vector>

#include "core/assets/UserAssets.h"
#include "tests/common/QtPrint.h"
#include "tests/core/assets/SessionsEndToEnd.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/ThreeStandins.h"

namespace vesta::test {
namespace {

using coffrel::test::StandinUser;
using coffrel::test::ThreeStandins;
using coffrel::test::WaitFor;

QString Sha256Hex(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Exit code of the independent approval peer (0: the signature verifies; -1: it did not run).
int VerifyApproval(const QString& public_key, const QString& file_hash, const QString& signature) {
    QProcess peer;
    peer.start(qEnvironmentVariable("COFFREL_PYTHON", QStringLiteral("/usr/bin/python3")),
               {qEnvironmentVariable("COFFREL_SOURCE_DIR") +
                    QStringLiteral("/tests/tessel/ecc_message_peer.py"),
                QStringLiteral("verify-approve"), public_key, file_hash, signature});
    if (!peer.waitForFinished(60000) || peer.exitStatus() != QProcess::NormalExit) {
        return -1;
    }
    return peer.exitCode();
}

class TwoUsersEndToEnd : public SessionsEndToEnd {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(SessionsEndToEnd::SetUp());
        for (const char* name : {"owner", "user", "third"}) {
            const auto added = standins_.AddUser(QString::fromLatin1(name),
                                                 QStringLiteral("u-") + QString::fromLatin1(name));
            ASSERT_TRUE(added) << standins_.ErrorString().toStdString();
            users_.push_back(*added);
        }
        ASSERT_EQ(standins_.Service()
                      .control("POST", QStringLiteral("/__control/visibility"),
                               QJsonObject{{"domains", "members"}, {"applies", "members"}})
                      .status,
                  200);
    }

    std::vector<StandinUser> users_;
};

TEST_F(TwoUsersEndToEnd, AnExportOfTheUserIsApprovedByTheOwnerAndVerifiesAgainstTheUsersCopy) {
    const StandinUser& owner_user = users_[0];
    const StandinUser& member_user = users_[1];
    auto owner = SignIn(owner_user);
    auto member = SignIn(member_user);
    auto third = SignIn(users_[2]);
    ASSERT_TRUE(owner->GetDomainDb() && member->GetDomainDb() && third->GetDomainDb());

    // 1. The owner creates a domain; the result names the service's code.
    DomainInfo info;
    info.name = QStringLiteral("shared-data");
    info.description = QStringLiteral("exports under review");
    info.pay_type = 1;
    const QList<QVariant> created =
        Await(owner.get(), &UserAssets::DomainCreated, &UserAssets::DomainCreateFailed,
              [&] { return owner->CreateDomain(info); });
    ASSERT_EQ(created.size(), 2);
    const QString code = created.at(1).toString();
    const QJsonArray stored_domains =
        standins_.Service().state().value(QStringLiteral("domains")).toArray();
    ASSERT_EQ(stored_domains.size(), 1);
    EXPECT_EQ(stored_domains[0].toObject().value("domainCode").toString(), code);
    EXPECT_EQ(stored_domains[0].toObject().value("authUserId").toString(), owner_user.id);

    // 2. The owner adds the user, whom the single sign-on knows.
    ASSERT_EQ(
        Await(owner.get(), &UserAssets::AddUserToDomainSuccess, &UserAssets::AddUserToDomainFailed,
              [&] { return owner->AddUserToDomain(code, member_user.id); })
            .size(),
        3);
    const QJsonArray lookups = standins_.Sso().requests(QStringLiteral("/api/get-user"));
    ASSERT_FALSE(lookups.isEmpty());
    EXPECT_EQ(lookups.last().toObject().value("args").toObject().value("userId").toString(),
              member_user.id);

    // 3. After a sync the user sees the domain, created by the owner, with the owner's key.
    Sync(member.get());
    const QList<DomainInfo> seen = member->ListDomains();
    ASSERT_EQ(seen.size(), 1);
    EXPECT_EQ(seen[0].domain_code, code);
    EXPECT_EQ(seen[0].name, info.name);
    EXPECT_EQ(seen[0].creator, owner_user.id);
    EXPECT_EQ(seen[0].creator_name, owner_user.id);
    ASSERT_EQ(seen[0].visible_users.size(), 1);
    EXPECT_EQ(seen[0].visible_users[0].auth_user_id, member_user.id);
    const QString public_key = seen[0].public_key;
    ASSERT_FALSE(public_key.isEmpty());
    const auto owners_copy = owner->DetailDomainInfo(code);
    ASSERT_TRUE(owners_copy);
    EXPECT_EQ(owners_copy->public_key, public_key);
    // With the single sign-on answering, the detail names the owner.
    const auto detail = member->DetailDomainInfo(code);
    ASSERT_TRUE(detail);
    EXPECT_EQ(detail->creator_name, owner_user.name);

    // 4. An export apply of the user reaches the owner's audits (and the applicant's own).
    const QString file_hash = Sha256Hex("quarterly.csv contents");
    const QJsonObject apply{{"applyCode", "A-export"},
                            {"applyType", 2},
                            {"domainCode", code},
                            {"instanceCode", "I-member"},
                            {"authUserId", member_user.id},
                            {"fileList", QJsonArray{QJsonObject{{"fileCode", "F-1"},
                                                                {"fileName", "quarterly.csv"},
                                                                {"fileHash", file_hash},
                                                                {"fileSize", 23},
                                                                {"isMaster", 0}}}}};
    ASSERT_EQ(standins_.Service()
                  .control("POST", QStringLiteral("/__control/records"),
                           QJsonObject{{"collection", "applies"}, {"upsert", QJsonArray{apply}}})
                  .status,
              200);
    Sync(owner.get());
    const QList<AuditInfo> audits = owner->ListAudits(code, 2);
    ASSERT_EQ(audits.size(), 1);
    EXPECT_EQ(audits[0].apply_code, "A-export");
    EXPECT_EQ(audits[0].applicant, member_user.id);
    EXPECT_EQ(audits[0].file_code, "F-1");
    EXPECT_EQ(audits[0].file_hash, file_hash);
    EXPECT_EQ(audits[0].status, 0);
    Sync(member.get());
    EXPECT_EQ(member->ListAudits(code, 2).size(), 1);

    // 5. The owner approves; the signature verifies against the user's copy of the key.
    ASSERT_TRUE(standins_.Service().clearRequests());
    ASSERT_EQ(Await(owner.get(), &UserAssets::AuditRequestSuccess, &UserAssets::AuditRequestFailed,
                    [&] {
                        return owner->AuditRequest(
                            QStringLiteral("A-export"), QStringLiteral("F-1"), true, QString(),
                            {{audits[0].file_code, audits[0].file_hash, audits[0].file_name}});
                    })
                  .size(),
              3);
    const QJsonArray decisions =
        standins_.Service().requests(QStringLiteral("/api/instanceApply/approve"));
    ASSERT_EQ(decisions.size(), 1);
    const QJsonObject decision = decisions[0].toObject().value("json").toObject();
    EXPECT_EQ(decision.value("applyCode").toString(), "A-export");
    EXPECT_EQ(decision.value("fileCode").toString(), "F-1");
    EXPECT_EQ(decision.value("isApproved").toInt(), 1);
    const QString signature = decision.value("approveSign").toString();
    EXPECT_EQ(VerifyApproval(public_key, file_hash, signature), 0);
    // A signature over another hash does not verify: the peer checks what it is given.
    EXPECT_EQ(VerifyApproval(public_key, Sha256Hex("another file"), signature), 2);
    // The decision is kept at the service and comes back with the next sync.
    Sync(owner.get());
    const QList<AuditInfo> decided = owner->ListAudits(code, 2);
    ASSERT_EQ(decided.size(), 1);
    EXPECT_EQ(decided[0].status, 1);

    // The third user sees neither the domain nor the apply.
    Sync(third.get());
    EXPECT_TRUE(third->ListDomains().isEmpty());
    EXPECT_FALSE(third->DetailDomainInfo(code));
    EXPECT_TRUE(third->ListAudits(code, 2).isEmpty());
}

}  // namespace
}  // namespace vesta::test
