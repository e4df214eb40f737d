// Instance start through the exported facade and the user session against the three stand-ins
// and the storage fakes: the handle's id reaches the facade's listener, the provisioner gets the
// domain key the forwarded text holds, and the row ends running.

#include <QSignalSpy>

#include "core/assets/UserAssets.h"
#include "core/crypto/CryptoHelpers.h"
#include "core/db/DomainRecordFunctions.h"
#include "core/db/InstanceVolumeBindingFunctions.h"
#include "core/ops/OperationRecords.h"
#include "core/storage/InstanceApply.h"
#include "tests/core/assets/SessionTestSupport.h"
#include "tests/core/storage/fakes/StorageFakes.h"

namespace vesta::test {
namespace {

const QString kCode = QStringLiteral("I-facade");
const QString kDomain = QStringLiteral("D-facade");

class FacadeInstanceStart : public SessionSuite {};

TEST_F(FacadeInstanceStart, StartsThroughTheFacadeWithTheHandlesId) {
    // Declared before the facade, so that when a failed ASSERT returns early the facade is
    // destroyed first and the fakes still exist for it.
    fakes::StorageFakes fakes;
    fakes.kernel.next_domain_id = 12;
    fakes.disk.mount_phases = {storage::InstanceStoragePhase::kReady};
    fakes.disk.mount_state = {"/mnt/I-facade", "qx-I-facade", "", "", true, true};
    CapturedLog log;

    auto facade = std::make_unique<UserAssets>(db_path_, QString());
    facade->SetMetaDbPath(meta_path_);
    facade->SetCurrentUser(User().id, User().name, Standins().ServiceUrl(), User().access_token,
                           QStringLiteral("refresh-alice"));
    facade->Initialize();
    ASSERT_NE(facade->GetDomainDb(), nullptr);
    db::Database* database = facade->GetDomainDb()->Database();

    const crypto::KeyPair pair = crypto::GenerateKeyPair();
    // Lowercase is the form compared with later. The raw key bytes are encrypted, not this text,
    // so the case makes no difference to them.
    const QString key_hex = pair.private_key.toLower();
    QString forwarded;
    QString error;
    // The key is encrypted for the user id directly followed by the domain code, so both parts
    // have to match the signed-in user and the domain of the record below.
    ASSERT_TRUE(crypto::EncryptBytesForAuthUserId(QByteArray::fromHex(key_hex.toLatin1()),
                                                  User().id + kDomain, &forwarded, &error));
    db::Domain domain;
    domain.domain_code = kDomain.toStdString();
    domain.name = "facade";
    domain.creator = "u-owner";
    domain.status = 1;
    ASSERT_TRUE(db::SaveDomain(database, domain, nullptr));
    db::Instance row;
    row.instance_code = kCode.toStdString();
    row.domain_code = kDomain.toStdString();
    row.status = 1;
    row.volumn_id = "vol-f";
    ASSERT_TRUE(SaveInstance(database, row, nullptr));
    ASSERT_EQ(
        Standins()
            .Service()
            .control("POST", QStringLiteral("/__control/records"),
                     QJsonObject{{QStringLiteral("collection"), QStringLiteral("instances")},
                                 {QStringLiteral("upsert"),
                                  QJsonArray{QJsonObject{
                                      {QStringLiteral("instanceCode"), kCode},
                                      {QStringLiteral("domainCode"), kDomain},
                                      {QStringLiteral("status"), 1},
                                      {QStringLiteral("encryptedDomainPriKey"), forwarded}}}}})
            .status,
        200);

    // The spies must exist before the start, since a signal emitted earlier would not be counted.
    QSignalSpy started(facade.get(), &UserAssets::InstanceStarted);
    QSignalSpy failed(facade.get(), &UserAssets::InstanceStartFailed);
    uint32_t id = 0;
    {
        // The blanks around the code are deliberate: the signal must carry the trimmed code. The
        // handle dies with this block, so the start has to finish without it.
        const Handle handle = facade->StartInstance(QStringLiteral(" I-facade\t"));
        id = handle.OperationId();
    }
    ASSERT_TRUE(WaitFor([&] { return started.count() + failed.count() >= 1; }, 60000));
    Settle();
    // The message is built only when the check fails, so at(0) is never evaluated on an empty
    // list.
    ASSERT_EQ(failed.count(), 0)
        << failed.at(0).at(2).value<Notification>().DefaultText().toStdString();
    ASSERT_EQ(started.count(), 1);
    EXPECT_EQ(started.at(0).at(0).value<uint32_t>(), id);
    EXPECT_EQ(started.at(0).at(1).toString(), kCode);

    const auto mounts = fakes.disk.CallsTo("MountInstance");
    ASSERT_EQ(mounts.size(), 1u);
    EXPECT_EQ(mounts[0].request.domain_private_key, key_hex.toStdString());
    EXPECT_EQ(mounts[0].request.phase, storage::InstanceStoragePhase::kRecordedVolumeOnly);
    const auto stored = ReadInstanceByCode(database, kCode, nullptr);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->status, 3u);
    // 12 is the id set in the kernel fake above. Finding it here shows that it was written into
    // the row's extra text.
    EXPECT_EQ(instance_apply::ParseKeelsonDomainId(QString::fromStdString(stored->extra)), 12);
    std::optional<db::InstanceVolumeBinding> binding;
    ASSERT_TRUE(db::ReadInstanceVolumeBinding(database, kCode.toStdString(), &binding));
    ASSERT_TRUE(binding);
    EXPECT_EQ(binding->phase, "ready");

    // Destroying the facade first lets the log text include what its teardown writes.
    facade.reset();
    const QByteArray text = log.FileText();
    EXPECT_FALSE(text.isEmpty());
    EXPECT_FALSE(text.contains(key_hex.toLatin1()));
    EXPECT_FALSE(text.contains(key_hex.toUpper().toLatin1()));
    EXPECT_FALSE(text.contains(forwarded.toLatin1()));
}

}  // namespace
}  // namespace vesta::test
