#pragma once
// An instance from creation to running, end to end through the exported facade: two signed-in
// sessions in one process (the domain's owner and a user, each with a database, a database key
// and a single-sign-on token of their own; no shared token in the environment, see
// ThreeStandins) against the three stand-ins, with the storage fakes in place of the disk and
// the kernel. The service stand-in sends domains to their members and an instance to its
// domain's creator and its own creator, as the real service does.
//
// The scenario is cut into steps, each a method that asserts what it relies on and records what
// the next step needs (the domain's code, the instance's code, the mount request). Run them in
// order, each under ASSERT_NO_FATAL_FAILURE so that a failed step stops the test:
//
//   class InstanceRecovery : public vesta::test::InstanceEndToEnd {};
//   TEST_F(InstanceRecovery, ...) {
//       ASSERT_NO_FATAL_FAILURE(RunToRunning());  // or the four steps one by one:
//       // OwnerWithDomain(); UserCreatesInstance(); OwnerApproves(); UserStartsInstance();
//       ...                                       // the later work on the running instance
//       ASSERT_NO_FATAL_FAILURE(ExpectLogHoldsNoSecrets());
//   }
//
//   OwnerWithDomain()     the owner creates a domain and adds the user; the user syncs and
//                         finds it (DomainCode()).
//   UserCreatesInstance() the user creates an instance in that domain on the fake disk
//                         (Fakes().disk.create_target); InstanceCode() is the service's code.
//   OwnerApproves()       the owner syncs, finds the instance as the user's, and approves it;
//                         ForwardedKey() is the key text the approval sent for the user.
//   UserStartsInstance()  the user starts it: the provisioner receives the owner's domain
//                         private key (OwnerDomainKeyHex(), as the secrets stand-in unwraps it
//                         independently of our code) and the user's row ends running (status 3).
//
// Between or after the steps a test may script the fakes (Fakes()), the service stand-in
// (Standins().Service()), sync a session (Sync), run further operations with Await, or restart
// the user's session (ResetUser(), then SignInUser(), which signs in over the same folder).
// On the running instance, PrepareApplyFiles() lays out a program and a file of the instance,
// and UserFilesApplies() has the user file a whitelist apply for the one and an export apply for
// the other. WhitelistRoundTripEndToEndTest.cpp and InstanceRestartEndToEndTest.cpp build on
// the running instance this way.
// ExpectLogHoldsNoSecrets() shuts both sessions down (the core log is complete only then) and
// looks for the domain key in hexadecimal, either case, and for the forwarded key text.
//
// Threading: main thread; each wait runs the event loop. Owns the core log's capture and the
// storage fakes for the test's lifetime: one such fixture per test.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "common/Helpers.h"
#include "core/assets/UserAssets.h"
#include "core/db/DomainDb.h"
#include "core/db/DomainRecordFunctions.h"
#include "core/db/InstanceVolumeBindingFunctions.h"
#include "core/ops/OperationRecords.h"
#include "core/storage/InstanceApply.h"
#include "tests/core/assets/SessionsEndToEnd.h"
#include "tests/core/storage/Sha256Tool.h"
#include "tests/core/storage/fakes/StorageFakes.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/ThreeStandins.h"

namespace vesta::test {

class InstanceEndToEnd : public SessionsEndToEnd {
public:
    static constexpr std::uint32_t kRunning = 3;
    static constexpr int kKernelDomainId = 41;
    static constexpr const char* kDiskPath = "/mnt/e2e-data";
    static constexpr const char* kDevicePath = "/dev/e2e-sdb1";

protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(SessionsEndToEnd::SetUp());
        const auto owner = standins_.AddUser(QStringLiteral("owner"), QStringLiteral("u-owner"));
        const auto user = standins_.AddUser(QStringLiteral("user"), QStringLiteral("u-user"));
        ASSERT_TRUE(owner && user) << standins_.ErrorString().toStdString();
        owner_user_ = *owner;
        member_user_ = *user;
        ASSERT_EQ(standins_.Service()
                      .control("POST", QStringLiteral("/__control/visibility"),
                               QJsonObject{{"domains", "members"},
                                           {"applies", "members"},
                                           {"instances", "members"}})
                      .status,
                  200);

        // The disk the creation resolves, and a first start that formats it: the phase
        // callback sees the file system pending, then ready. The mount state names the device
        // but no volume id, so the row keeps the id reserved at the first start.
        fakes_.disk.create_target.device_path = kDevicePath;
        fakes_.disk.create_target.size = 8u << 20;
        fakes_.disk.create_target.volume_identity = "prebind-e2e";
        fakes_.disk.mount_phases = {storage::InstanceStoragePhase::kInnerFsPending,
                                    storage::InstanceStoragePhase::kReady};
        fakes_.disk.mount_state = {"/run/e2e/mnt", "qx-e2e", kDevicePath, "", true, true};
        fakes_.kernel.next_domain_id = kKernelDomainId;

        ASSERT_NO_FATAL_FAILURE(owner_ = SignIn(owner_user_));
        ASSERT_NO_FATAL_FAILURE(user_ = SignIn(member_user_));
    }

    void TearDown() override {
        user_.reset();
        owner_.reset();
    }

    // ---- The steps -----------------------------------------------------------------------

    void OwnerWithDomain() {
        DomainInfo info;
        info.name = QStringLiteral("instances-under-review");
        info.description = QStringLiteral("end to end");
        info.pay_type = 1;
        const QList<QVariant> created =
            Await(owner_.get(), &UserAssets::DomainCreated, &UserAssets::DomainCreateFailed,
                  [&] { return owner_->CreateDomain(info); });
        ASSERT_EQ(created.size(), 2);
        domain_code_ = created.at(1).toString();
        ASSERT_FALSE(domain_code_.isEmpty());
        ASSERT_EQ(Await(owner_.get(), &UserAssets::AddUserToDomainSuccess,
                        &UserAssets::AddUserToDomainFailed,
                        [&] { return owner_->AddUserToDomain(domain_code_, member_user_.id); })
                      .size(),
                  3);
        ASSERT_NO_FATAL_FAILURE(Sync(user_.get()));
        const QList<DomainInfo> seen = user_->ListDomains();
        ASSERT_EQ(seen.size(), 1);
        EXPECT_EQ(seen[0].domain_code, domain_code_);
        EXPECT_EQ(seen[0].creator, owner_user_.id);
    }

    void UserCreatesInstance() {
        ASSERT_FALSE(domain_code_.isEmpty()) << "OwnerWithDomain first";
        InstanceInfo info;
        info.domain_code = domain_code_;
        info.name = QStringLiteral("analysis-box");
        info.disk_partition = QString::fromLatin1(kDiskPath);
        const QList<QVariant> created =
            Await(user_.get(), &UserAssets::InstanceCreated, &UserAssets::InstanceCreateFailed,
                  [&] { return user_->CreateInstance(info, QString(), 0); });
        ASSERT_EQ(created.size(), 2);
        instance_code_ = created.at(1).toString();
        ASSERT_FALSE(instance_code_.isEmpty());
        ASSERT_FALSE(instance_code_.startsWith(QStringLiteral("TMP_I")));
        const auto resolved = fakes_.disk.CallsTo("ResolveCreateDiskTarget");
        ASSERT_EQ(resolved.size(), 1u);
        const auto row = UserInstance();
        ASSERT_TRUE(row);
        EXPECT_EQ(row->creator, member_user_.id.toStdString());
        EXPECT_EQ(row->disk_partition, kDevicePath);
    }

    void OwnerApproves() {
        ASSERT_FALSE(instance_code_.isEmpty()) << "UserCreatesInstance first";
        ASSERT_NO_FATAL_FAILURE(Sync(owner_.get()));
        const std::optional<InstanceInfo> seen = owner_->DetailInstance(instance_code_);
        ASSERT_TRUE(seen) << "the owner's sync did not bring the instance";
        EXPECT_EQ(seen->domain_code, domain_code_);
        EXPECT_EQ(seen->creator, member_user_.id);
        EXPECT_EQ(seen->status, 0);

        ASSERT_TRUE(standins_.Service().clearRequests());
        ASSERT_EQ(Await(owner_.get(), &UserAssets::AuditInstanceRequestSuccess,
                        &UserAssets::AuditInstanceRequestFailed,
                        [&] {
                            return owner_->AuditInstanceRequest(
                                instance_code_, true,
                                ShownInstance{seen->creator, seen->domain_code});
                        })
                      .size(),
                  2);
        const QJsonArray decisions =
            standins_.Service().requests(QStringLiteral("/api/instance/approve"));
        ASSERT_EQ(decisions.size(), 1);
        const QJsonObject body = decisions[0].toObject().value("json").toObject();
        EXPECT_EQ(body.value("instanceCode").toString(), instance_code_);
        EXPECT_EQ(body.value("isApproved").toInt(), 1);
        forwarded_key_ = body.value("encryptedDomainPriKey").toString();
        ASSERT_FALSE(forwarded_key_.trimmed().isEmpty());
        const std::optional<InstanceInfo> approved = owner_->DetailInstance(instance_code_);
        ASSERT_TRUE(approved);
        EXPECT_EQ(approved->status, 1);
    }

    void UserStartsInstance() {
        ASSERT_FALSE(forwarded_key_.isEmpty()) << "OwnerApproves first";
        const std::size_t mounts_before = fakes_.disk.CallsTo("MountInstance").size();
        const QList<QVariant> started =
            Await(user_.get(), &UserAssets::InstanceStarted, &UserAssets::InstanceStartFailed,
                  [&] { return user_->StartInstance(instance_code_); });
        ASSERT_EQ(started.size(), 2);
        EXPECT_EQ(started.at(1).toString(), instance_code_);

        const auto mounts = fakes_.disk.CallsTo("MountInstance");
        ASSERT_EQ(mounts.size(), mounts_before + 1);
        const QString key = OwnerDomainKeyHex();
        ASSERT_EQ(key.size(), 64);
        EXPECT_EQ(QString::fromStdString(mounts.back().request.domain_private_key), key.toLower())
            << "the provisioner did not get the owner's domain key";
        // The first start formats the volume: both phases were recorded.
        EXPECT_EQ(mounts.back().persist_answers, (std::vector<bool>{true, true}));

        const auto row = UserInstance();
        ASSERT_TRUE(row);
        EXPECT_EQ(row->status, kRunning);
        const QString extra = QString::fromStdString(row->extra);
        EXPECT_EQ(instance_apply::ParseKeelsonDomainId(extra), kKernelDomainId);
        EXPECT_EQ(instance_apply::ParseForwardedSkey(extra), forwarded_key_);
        std::optional<db::InstanceVolumeBinding> binding;
        ASSERT_TRUE(db::ReadInstanceVolumeBinding(user_->GetDomainDb()->Database(),
                                                  instance_code_.toStdString(), &binding));
        ASSERT_TRUE(binding);
        EXPECT_EQ(binding->phase, "ready");
        EXPECT_FALSE(binding->volume_id.empty());
        EXPECT_EQ(binding->volume_id, row->volumn_id);
    }

    void RunToRunning() {
        ASSERT_NO_FATAL_FAILURE(OwnerWithDomain());
        ASSERT_NO_FATAL_FAILURE(UserCreatesInstance());
        ASSERT_NO_FATAL_FAILURE(OwnerApproves());
        ASSERT_NO_FATAL_FAILURE(UserStartsInstance());
    }

    // The files of the applies, each in a temporary folder of its own and known to the fake
    // platform by its canonical path: a program outside the instance (ProgramPath(), with its
    // sha256sum as ProgramHash()), which the whitelist-file resolver fake resolves to the
    // program alone (no command line), and a file inside the instance root (ExportedPath()),
    // which the fake platform gives for the instance's device.
    void PrepareApplyFiles() {
        apply_root_ = std::make_unique<QTemporaryDir>();
        apply_programs_ = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(apply_root_->isValid() && apply_programs_->isValid());
        const QString root_path = QFileInfo(apply_root_->path()).canonicalFilePath();
        fakes_.platform.real_paths[Utf8(apply_root_->path())] = Utf8(root_path);
        fakes_.platform.real_paths[Utf8(root_path)] = Utf8(root_path);
        fakes_.platform.disk_roots[kDevicePath] = Utf8(apply_root_->path());
        program_ = Resolvable(*apply_programs_, QStringLiteral("bin/report-tool"),
                              "#!/bin/sh\necho report\n");
        exported_ =
            Resolvable(*apply_root_, QStringLiteral("out/summary.csv"), "region,total\nnorth,12\n");
        program_hash_ = testing::Sha256SumOfFile(program_);
        ASSERT_EQ(program_hash_.size(), 64);
        InstanceApplyFileInfo resolved;
        resolved.file_name = QStringLiteral("report-tool");
        resolved.file_path = program_;
        resolved.file_hash = program_hash_;
        resolved.file_size = static_cast<std::uint64_t>(QFileInfo(program_).size());
        resolved.is_master = 1;
        instance_apply::WhitelistApplyFilesResult resolution;
        resolution.ok = true;
        resolution.files = {resolved};
        fakes_.resolver.result = resolution;
    }

    // Through the facade, the user files a whitelist apply for the program (expiring at
    // `expire_ms`, milliseconds since the epoch; 0: no expiry) and an export apply for the file.
    void UserFilesApplies(qint64 expire_ms) {
        ASSERT_FALSE(program_.isEmpty()) << "PrepareApplyFiles first";
        ASSERT_EQ(
            Await(
                user_.get(), &UserAssets::AddWhitelistToInstanceSuccess,
                &UserAssets::AddWhitelistToInstanceFailed,
                [&] { return user_->AddWhitelistToInstance(instance_code_, program_, expire_ms); })
                .size(),
            3);
        ASSERT_EQ(Await(user_.get(), &UserAssets::ExportFileFromInstanceSuccess,
                        &UserAssets::ExportFileFromInstanceFailed,
                        [&] { return user_->ExportFileFromInstance(instance_code_, exported_); })
                      .size(),
                  3);
    }

    // Shuts both sessions down, then reads the whole core log: neither the domain key (when a
    // step has fetched it) in either case nor the forwarded key text may be there.
    void ExpectLogHoldsNoSecrets() {
        user_.reset();
        owner_.reset();
        const QByteArray text = log_.FileText();
        ASSERT_FALSE(text.isEmpty()) << "no core log was written";
        if (!instance_code_.isEmpty()) {  // the log is the operations' log
            EXPECT_TRUE(text.contains(instance_code_.toLatin1()));
        }
        if (!domain_key_hex_.isEmpty()) {
            EXPECT_FALSE(text.contains(domain_key_hex_.toLower().toLatin1()));
            EXPECT_FALSE(text.contains(domain_key_hex_.toUpper().toLatin1()));
        }
        if (!forwarded_key_.isEmpty()) {
            EXPECT_FALSE(text.contains(forwarded_key_.toLatin1()));
        }
    }

    // ---- Helpers for the steps and for later work ------------------------------------------

    void ResetUser() { user_.reset(); }
    void SignInUser() { user_ = SignIn(member_user_); }

    // The user's row of the instance, read from the user's own database.
    std::optional<db::Instance> UserInstance() const {
        if (!user_ || user_->GetDomainDb() == nullptr) {
            return std::nullopt;
        }
        return ReadInstanceByCode(user_->GetDomainDb()->Database(), instance_code_, nullptr);
    }

    // The owner's domain private key in hexadecimal, as the secrets stand-in unwraps the
    // owner's stored copy (hvac, independent of our code); fetched once.
    QString OwnerDomainKeyHex() {
        if (!domain_key_hex_.isEmpty()) {
            return domain_key_hex_;
        }
        const auto domain =
            db::ReadDomainByCode(owner_->GetDomainDb()->Database(), domain_code_, nullptr);
        EXPECT_TRUE(domain);
        if (!domain) {
            return {};
        }
        QProcess check;
        check.start(qEnvironmentVariable("COFFREL_PYTHON", QStringLiteral("/usr/bin/python3")),
                    QStringList{qEnvironmentVariable("COFFREL_SOURCE_DIR") +
                                    QStringLiteral("/tests/core/ops/domain_key_check.py"),
                                standins_.Secrets().url().toString(), owner_user_.access_token,
                                QString::fromStdString(domain->private_key)});
        EXPECT_TRUE(check.waitForFinished(kWaitMs));
        EXPECT_EQ(check.exitCode(), 0) << check.readAllStandardError().toStdString();
        domain_key_hex_ = QJsonDocument::fromJson(check.readAllStandardOutput())
                              .object()
                              .value(QStringLiteral("private_key"))
                              .toString();
        return domain_key_hex_;
    }

    coffrel::test::ThreeStandins& Standins() { return standins_; }
    fakes::StorageFakes& Fakes() { return fakes_; }
    coffrel::test::CapturedLog& Log() { return log_; }
    UserAssets* Owner() const { return owner_.get(); }
    UserAssets* User() const { return user_.get(); }
    const coffrel::test::StandinUser& OwnerAccount() const { return owner_user_; }
    const coffrel::test::StandinUser& UserAccount() const { return member_user_; }
    const QString& DomainCode() const { return domain_code_; }
    const QString& InstanceCode() const { return instance_code_; }
    const QString& ForwardedKey() const { return forwarded_key_; }
    const QString& ProgramPath() const { return program_; }
    const QString& ProgramHash() const { return program_hash_; }
    const QString& ExportedPath() const { return exported_; }

private:
    // A file of `bytes` at `relative` under `folder`, known to the fake platform by its
    // canonical path; that path.
    QString Resolvable(const QTemporaryDir& folder, const QString& relative,
                       const QByteArray& bytes) {
        const QString path = folder.filePath(relative);
        EXPECT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
        file.close();
        const QString canonical = QFileInfo(path).canonicalFilePath();
        EXPECT_FALSE(canonical.isEmpty()) << path.toStdString();
        fakes_.platform.real_paths[Utf8(path)] = Utf8(canonical);
        fakes_.platform.real_paths[Utf8(canonical)] = Utf8(canonical);
        return canonical;
    }

    // Declared in order of need: the log and the fakes outlive the sessions that use them.
    coffrel::test::CapturedLog log_;
    fakes::StorageFakes fakes_;
    coffrel::test::StandinUser owner_user_;
    coffrel::test::StandinUser member_user_;
    std::unique_ptr<UserAssets> owner_;
    std::unique_ptr<UserAssets> user_;
    QString domain_code_;
    QString instance_code_;
    QString forwarded_key_;
    QString domain_key_hex_;
    std::unique_ptr<QTemporaryDir> apply_root_;
    std::unique_ptr<QTemporaryDir> apply_programs_;
    QString program_;
    QString program_hash_;
    QString exported_;
};

}  // namespace vesta::test
