// The file import of OpTask on a real engine thread over an encrypted temporary database, with a
// temporary folder as the instance's disk root (the storage fake) and the three stand-ins. Sealed
// sources are made by the toolkit directly; their key reaches the import either forwarded in the
// instance row (encrypted for the user id followed by the domain code) or wrapped by the user's
// own transit key in a domain created through the operation. The core log holds neither key, the
// forwarded text, the transit ciphertext nor the access token (checked after every test).

#include <QDir>
#include <QFileInfo>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/ops/FileImport.h"
#include "core/ops/OperationRecords.h"
#include "core/sdk/SdkRecords.h"
#include "core/storage/InstanceApply.h"
#include "tests/common/QtPrint.h"
#include "tests/core/ops/FileImportTestSupport.h"
#include "tests/core/ops/OperationFixture.h"
#include "tests/core/storage/fakes/StorageFakes.h"

namespace vesta::test {
namespace {

using coffrel::test::Settle;
using coffrel::test::WaitFor;

const QString kDomain = QStringLiteral("D-import");
const QString kInstance = QStringLiteral("I-import");  // forwarded key, disk "disk-1"
const QString kDisk = QStringLiteral("disk-1");

// The entries of a folder, sorted.
QStringList Entries(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::System,
                                  QDir::Name);
}

// Names the import chooses when the name is taken.
TEST(UniqueTargetPath, CountsUpFromOneKeepingTheSuffixAndPercentSigns) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString d = dir.path();
    for (const char* taken : {"report.pdf", "report (1).pdf", "notes", "archive.tar.gz", "a%2b.txt",
                              "%1 (%2).%3", ".profile"}) {
        ASSERT_TRUE(WriteWhole(d + "/" + QString::fromUtf8(taken), "x"));
    }
    ASSERT_TRUE(QFile::link(d + "/nowhere", d + "/dangling"));
    struct Case {
        QString path;
        QString expected;
    };
    const std::vector<Case> cases = {
        {QString(), QString()},
        {d + "/free.pdf", d + "/free.pdf"},
        {d + "/report.pdf", d + "/report (2).pdf"},
        {d + "/notes", d + "/notes (1)"},
        {d + "/archive.tar.gz", d + "/archive.tar (1).gz"},
        {d + "/a%2b.txt", d + "/a%2b (1).txt"},
        {d + "/%1 (%2).%3", d + "/%1 (%2) (1).%3"},
        {d + "/.profile", d + "/ (1).profile"},
        // A dangling link is an entry all the same: writing through it would land elsewhere.
        {d + "/dangling", d + "/dangling (1)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ops::UniqueTargetPath(c.path), c.expected) << c.path.toStdString();
    }
}

class FileImportTest : public OperationFixture {
protected:
    struct Progress {
        uint32_t operation_id;
        QString instance_code;
        QString file_path;
        uint64_t processed;
        uint64_t total;
        std::size_t outcomes_before;  // results recorded when it arrived
    };

    void ConnectOutcomes() override {
        QObject::connect(task_, &OpTask::ImportFileToInstanceSuccess, &receiver_,
                         Record<QString, QString>("ImportFileToInstanceSuccess"));
        QObject::connect(task_, &OpTask::ImportFileToInstanceFailed, &receiver_,
                         RecordFailure<QString, QString>("ImportFileToInstanceFailed"));
        QObject::connect(
            task_, &OpTask::ImportFileToInstanceProgress, &receiver_,
            [this](uint32_t id, const QString& code, const QString& path, uint64_t processed,
                   uint64_t total) {
                progress_.push_back({id, code, path, processed, total, outcomes_.size()});
            });
        QObject::connect(task_, &OpTask::DomainCreated, &receiver_,
                         Record<QString>("DomainCreated"));
        QObject::connect(task_, &OpTask::DomainCreateFailed, &receiver_,
                         RecordFailure<>("DomainCreateFailed"));
    }

    void SetUp() override {
        OperationFixture::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(files_.isValid());
        ASSERT_TRUE(disk_.isValid());
        root_ = disk_.filePath(QStringLiteral("root"));  // created by the import
        fakes_.platform.disk_roots[kDisk.toStdString()] = root_.toStdString();
        keys_ = crypto::GenerateKeyPair();
        ASSERT_EQ(keys_.private_key.size(), 64);
        forwarded_ = ForwardKey(keys_.private_key, user_->id + kDomain);
        ASSERT_FALSE(forwarded_.isEmpty());
        secrets_ << keys_.private_key << forwarded_;
        SeedDomain(kDomain, QStringLiteral("vault:v1:unused"));
        SeedInstance(kInstance, kDomain, QStringLiteral(" disk-1 "),
                     instance_apply::WithForwardedSkey(QStringLiteral("{}"), forwarded_));
    }

    // Public keys are unique among domains: a domain other than kDomain gets one of its own.
    void SeedDomain(const QString& code, const QString& private_key) {
        db::Domain row;
        row.domain_code = code.toStdString();
        row.name = "imports";
        row.creator = user_->id.toStdString();
        row.status = 1;
        row.sync_status = db::kSyncConfirmed;
        row.public_key = code == kDomain ? keys_.public_key.toStdString()
                                         : crypto::GenerateKeyPair().public_key.toStdString();
        row.private_key = private_key.toStdString();
        ASSERT_TRUE(db::SaveDomain(Db(), row, nullptr));
    }
    void SeedInstance(const QString& code, const QString& domain, const QString& disk,
                      const QString& extra) {
        db::Instance row;
        row.instance_code = code.toStdString();
        row.domain_code = domain.toStdString();
        row.creator = user_->id.toStdString();
        row.name = "instance";
        row.status = 3;
        row.sync_status = db::kSyncConfirmed;
        row.disk_partition = disk.toStdString();
        row.extra = extra.toStdString();
        ASSERT_TRUE(SaveInstance(Db(), row, nullptr));
    }

    QString Source(const QString& name) const { return files_.filePath(name); }
    QString Target(const QString& name) const { return root_ + QLatin1Char('/') + name; }

    OperationOutcome Import(const QString& instance_code, const QString& path, uint32_t id = 39) {
        progress_.clear();
        return Run([&](OpTask* t) { t->ImportFileToInstance(instance_code, path, id); });
    }
    // Transit decryptions the secrets stand-in has served since its last reset.
    static int Decryptions() {
        int count = 0;
        for (const QJsonValue& entry : Secrets().requests()) {
            count += entry.toObject()
                             .value(QStringLiteral("path"))
                             .toString()
                             .startsWith(QStringLiteral("/v1/transit/decrypt/"))
                         ? 1
                         : 0;
        }
        return count;
    }
    // Waits until the import's manager, and with it its worker thread, has gone.
    static bool ManagersGone() {
        return WaitFor([] { return ManagerThreads() == 0; }, kWaitMs);
    }

    fakes::StorageFakes fakes_;  // before the engine starts, after it stopped
    QTemporaryDir files_;
    QTemporaryDir disk_;
    QString root_;
    crypto::KeyPair keys_;
    QString forwarded_;
    std::vector<Progress> progress_;
};

// Plain files are copied and sealed ones unsealed into the disk root, each under a free name
// that the files already there keep.
TEST_F(FileImportTest, FilesLandInTheRootUnderFreeNames) {
    struct Case {
        const char* source;  // "*.sealed": made from the plaintext with the domain's public key
        std::vector<const char*> taken;
        const char* target;
    };
    const std::vector<Case> cases = {
        {"report.pdf", {}, "report.pdf"},
        {"report.pdf", {"report.pdf"}, "report (1).pdf"},
        {"notes", {"notes"}, "notes (1)"},
        {"archive.tar.gz", {"archive.tar.gz"}, "archive.tar (1).gz"},
        {"a%2b.txt", {"a%2b.txt"}, "a%2b (1).txt"},
        {"report.pdf.sealed", {}, "report.pdf"},
        {"report.pdf.sealed", {"report.pdf", "report (1).pdf"}, "report (2).pdf"},
        {"report.pdf.SEALED", {}, "report.pdf.SEALED"},
    };
    uint32_t id = 100;
    for (const Case& c : cases) {
        const QString source_name = QString::fromUtf8(c.source);
        SCOPED_TRACE(c.source);
        ASSERT_TRUE(QDir(root_).removeRecursively());
        ASSERT_TRUE(QDir().mkpath(root_));
        for (const char* taken : c.taken) {
            ASSERT_TRUE(WriteWhole(Target(QString::fromUtf8(taken)), "already there"));
        }
        const QByteArray plain = Pattern(20000 + id, id);
        const QString source = Source(source_name);
        QFile::remove(source);
        if (source_name.endsWith(QStringLiteral(".sealed"))) {
            ASSERT_TRUE(WriteWhole(Source(QStringLiteral("plain")), plain));
            SealFile(Source(QStringLiteral("plain")), source, keys_.public_key);
            ASSERT_NE(ReadWhole(source), plain);
        } else {
            ASSERT_TRUE(WriteWhole(source, plain));
        }
        ++id;
        const OperationOutcome outcome = Import(kInstance, source, id);
        EXPECT_EQ(outcome.signal, "ImportFileToInstanceSuccess")
            << outcome.notice.DefaultText().toStdString();
        EXPECT_EQ(outcome.operation_id, id);
        EXPECT_EQ(outcome.texts, QStringList({kInstance, source}));
        EXPECT_EQ(ReadWhole(Target(QString::fromUtf8(c.target))), plain);
        for (const char* taken : c.taken) {
            EXPECT_EQ(ReadWhole(Target(QString::fromUtf8(taken))), "already there");
        }
        EXPECT_EQ(Entries(root_).size(), c.taken.size() + 1)
            << Entries(root_).join(" ").toStdString();
        EXPECT_TRUE(QFile::exists(source));
    }
    EXPECT_TRUE(Failures().empty());
}

// The key held by the domain row, wrapped by the user's own transit key, is unwrapped by the
// secrets service for the one import.
TEST_F(FileImportTest, SealedFileOpensWithTheDomainKeyFromTheSecretsService) {
    DomainInfo info;
    info.domain_code = QStringLiteral("TMP_D1700000000039");
    info.name = QStringLiteral("wrapped");
    info.pay_type = 1;
    const OperationOutcome created = Run([&](OpTask* t) { t->CreateDomain(info, 1); });
    ASSERT_EQ(created.signal, "DomainCreated") << created.notice.DefaultText().toStdString();
    const QString domain_code = created.texts.value(0);
    const auto domain = db::ReadDomainByCode(Db(), domain_code, nullptr);
    ASSERT_TRUE(domain);
    const QString wrapped = QString::fromStdString(domain->private_key);
    ASSERT_TRUE(LooksLikeOpenBaoCiphertext(wrapped));
    secrets_ << wrapped;
    SeedInstance(QStringLiteral("I-wrapped"), domain_code, kDisk, QStringLiteral("{}"));
    ASSERT_TRUE(Secrets().clearRequests());

    const QByteArray plain = Pattern(300000, 7);
    ASSERT_TRUE(WriteWhole(Source(QStringLiteral("plain")), plain));
    SealFile(Source(QStringLiteral("plain")), Source(QStringLiteral("data.bin.sealed")),
             QString::fromStdString(domain->public_key));
    const OperationOutcome outcome =
        Import(QStringLiteral("I-wrapped"), Source(QStringLiteral("data.bin.sealed")));
    ASSERT_EQ(outcome.signal, "ImportFileToInstanceSuccess")
        << outcome.notice.DefaultText().toStdString();
    EXPECT_EQ(ReadWhole(Target(QStringLiteral("data.bin"))), plain);
    EXPECT_EQ(Decryptions(), 1);

    // A wrapped key that the secrets service cannot open ends the import with its notice.
    SeedDomain(QStringLiteral("D-broken"), QStringLiteral("vault:v1:AAAAbm90IGEga2V5"));
    SeedInstance(QStringLiteral("I-broken"), QStringLiteral("D-broken"), kDisk,
                 QStringLiteral("{}"));
    const OperationOutcome broken =
        Import(QStringLiteral("I-broken"), Source(QStringLiteral("data.bin.sealed")));
    EXPECT_EQ(broken.signal, "ImportFileToInstanceFailed");
    EXPECT_NE(broken.notice.Code(), Notification::kEmptyNotification);
    EXPECT_EQ(Entries(root_), QStringList({QStringLiteral("data.bin")}));
    EXPECT_TRUE(Failures().empty());
}

// Every failure before the job starts: its notice, no failure record, nothing in the root.
TEST_F(FileImportTest, FailuresBeforeTheJobWriteNothing) {
    SeedInstance(QStringLiteral("I-nodisk"), kDomain, QStringLiteral("  "), QStringLiteral("{}"));
    SeedInstance(QStringLiteral("I-otherdisk"), kDomain, QStringLiteral("disk-2"),
                 QStringLiteral("{}"));
    SeedDomain(QStringLiteral("D-nokey"), QStringLiteral("  "));
    SeedInstance(QStringLiteral("I-nokey"), QStringLiteral("D-nokey"), kDisk, QStringLiteral("{}"));
    SeedDomain(QStringLiteral("D-plainkey"), keys_.private_key);
    SeedInstance(QStringLiteral("I-plainkey"), QStringLiteral("D-plainkey"), kDisk,
                 QStringLiteral("{}"));
    SeedInstance(QStringLiteral("I-nodomain"), QStringLiteral("D-gone"), kDisk,
                 instance_apply::WithForwardedSkey(QStringLiteral("{}"), forwarded_));
    SeedInstance(QStringLiteral("I-nodomain-wrapped"), QStringLiteral("D-gone"), kDisk,
                 QStringLiteral("{}"));
    SeedInstance(QStringLiteral("I-badforward"), kDomain, kDisk,
                 instance_apply::WithForwardedSkey(QStringLiteral("{}"),
                                                   QStringLiteral("bm90IGEgY2lwaGVydGV4dA==")));
    // Forwarded for another user: the seed does not open it.
    const QString foreign = ForwardKey(keys_.private_key, QStringLiteral("u-bob") + kDomain);
    SeedInstance(QStringLiteral("I-foreign"), kDomain, kDisk,
                 instance_apply::WithForwardedSkey(QStringLiteral("{}"), foreign));
    secrets_ << foreign;
    ASSERT_TRUE(WriteWhole(Source(QStringLiteral("plain.txt")), "plain"));
    ASSERT_TRUE(WriteWhole(Source(QStringLiteral("x.sealed")), "sealed"));
    const QString plain = Source(QStringLiteral("plain.txt"));
    const QString sealed = Source(QStringLiteral("x.sealed"));

    struct Case {
        const char* label;
        QString instance_code;
        QString path;
        Notification::NotificationCode code;
        QString param_name = {};  // with param_value, when the notice carries one
        QString param_value = {};
        bool builtin_platform = false;
    };
    const std::vector<Case> cases = {
        {"blank instance code", QStringLiteral("  "), plain,
         Notification::kImportFileEmptyInstanceCode},
        {"blank path", kInstance, QStringLiteral(" \t"), Notification::kImportFileEmptyFilePath},
        {"unknown instance", QStringLiteral("I-none"), plain, Notification::kInstanceNotFound},
        {"folder as source", kInstance, files_.path(), Notification::kImportFileInvalidFile,
         QStringLiteral("path"), files_.path()},
        {"missing source", kInstance, Source(QStringLiteral("none")),
         Notification::kImportFileInvalidFile, QStringLiteral("path"),
         Source(QStringLiteral("none"))},
        {"blank disk", QStringLiteral("I-nodisk"), plain,
         Notification::kImportFileEmptyDiskPartition},
        {"disk the fake does not know", QStringLiteral("I-otherdisk"), plain,
         Notification::kStoragePlatformUnsupported},
        {"built-in disk look-up", kInstance, plain, Notification::kStoragePlatformUnsupported,
         QString(), QString(), true},
        {"empty domain key", QStringLiteral("I-nokey"), sealed,
         Notification::kImportFileEmptyPrivateKey},
        {"domain key not wrapped", QStringLiteral("I-plainkey"), sealed,
         Notification::kImportFileResolveKeyFailed, QStringLiteral("reason"),
         QStringLiteral("stored domain key is not an OpenBao ciphertext")},
        {"no domain, forwarded key", QStringLiteral("I-nodomain"), sealed,
         Notification::kImportFileMissingDomain},
        {"no domain, wrapped key", QStringLiteral("I-nodomain-wrapped"), sealed,
         Notification::kImportFileMissingDomain},
        {"forwarded text not a ciphertext", QStringLiteral("I-badforward"), sealed,
         Notification::kImportFileResolveKeyFailed},
        {"forwarded for another user", QStringLiteral("I-foreign"), sealed,
         Notification::kImportFileResolveKeyFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.builtin_platform) {
            storage::SetStoragePlatformForTest(nullptr);
        }
        const std::size_t lookups = fakes_.platform.calls().size();
        const OperationOutcome outcome = Import(c.instance_code, c.path, 7);
        if (c.builtin_platform) {
            storage::SetStoragePlatformForTest(&fakes_.platform);
        }
        EXPECT_EQ(outcome.signal, "ImportFileToInstanceFailed");
        EXPECT_EQ(outcome.operation_id, 7u);
        EXPECT_EQ(outcome.texts, QStringList({c.instance_code.trimmed(), c.path.trimmed()}));
        EXPECT_EQ(outcome.notice.Code(), c.code) << outcome.notice.DefaultText().toStdString();
        EXPECT_EQ(outcome.notice.Type(), Notification::kError);
        if (!c.param_name.isEmpty()) {
            EXPECT_EQ(outcome.notice.Params().value(c.param_name).toString(), c.param_value);
        }
        if (c.code == Notification::kImportFileResolveKeyFailed) {
            EXPECT_FALSE(
                outcome.notice.Params().value(QStringLiteral("reason")).toString().isEmpty());
        }
        // The disk is looked up only after the instance's own checks.
        const bool looked_up = fakes_.platform.calls().size() > lookups;
        EXPECT_EQ(looked_up, c.code != Notification::kImportFileEmptyInstanceCode &&
                                 c.code != Notification::kImportFileEmptyFilePath &&
                                 c.code != Notification::kInstanceNotFound &&
                                 c.code != Notification::kImportFileInvalidFile &&
                                 c.code != Notification::kImportFileEmptyDiskPartition &&
                                 !c.builtin_platform);
        EXPECT_TRUE(progress_.empty());
        EXPECT_TRUE(Entries(root_).isEmpty()) << Entries(root_).join(" ").toStdString();
    }
    EXPECT_TRUE(Failures().empty());
    EXPECT_EQ(Decryptions(), 0);
}

// A job that fails reports its notice once, with one failure record, and no success although
// its manager ends it with Finish; the manager and its thread are then released.
TEST_F(FileImportTest, FailingJobReportsOnceAndNoSuccess) {
    // A root that is a regular file: the copy cannot create its target.
    const QString not_a_folder = Source(QStringLiteral("not-a-folder"));
    ASSERT_TRUE(WriteWhole(not_a_folder, "file"));
    fakes_.platform.disk_roots["disk-file"] = not_a_folder.toStdString();
    SeedInstance(QStringLiteral("I-filedisk"), kDomain, QStringLiteral("disk-file"),
                 QStringLiteral("{}"));
    ASSERT_TRUE(WriteWhole(Source(QStringLiteral("copy.txt")), Pattern(50000, 3)));
    // Not a sealed file: the unsealing fails.
    ASSERT_TRUE(WriteWhole(Source(QStringLiteral("junk.bin.sealed")), Pattern(5000, 4)));

    struct Case {
        const char* label;
        QString instance_code;
        QString path;
        int lowest_code;  // the worker's own codes
        int highest_code;
    };
    const std::vector<Case> cases = {
        {"copy", QStringLiteral("I-filedisk"), Source(QStringLiteral("copy.txt")), 60, 67},
        {"unsealing", kInstance, Source(QStringLiteral("junk.bin.sealed")), 48, 59},
    };
    uint32_t id = 60;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::size_t records = Failures().size();
        const OperationOutcome outcome = Import(c.instance_code, c.path, ++id);
        EXPECT_EQ(outcome.signal, "ImportFileToInstanceFailed");
        EXPECT_EQ(outcome.operation_id, id);
        EXPECT_EQ(outcome.texts, QStringList({c.instance_code, c.path}));
        EXPECT_GE(static_cast<int>(outcome.notice.Code()), c.lowest_code);
        EXPECT_LE(static_cast<int>(outcome.notice.Code()), c.highest_code);
        // Finish has come and gone once the manager is released; still the one result.
        EXPECT_TRUE(ManagersGone());
        Settle();
        EXPECT_EQ(outcomes_.size(), 1u);
        const auto failures = Failures();
        ASSERT_EQ(failures.size(), records + 1);
        const LogFields& fields = failures.back().fields;
        const auto field = [&fields](const char* name) {
            for (const LogField& f : fields) {
                if (f.first == QLatin1String(name)) {
                    return f.second.toString();
                }
            }
            return QStringLiteral("<none>");
        };
        EXPECT_EQ(field("operation"), QStringLiteral("ImportFileToInstance"));
        EXPECT_EQ(field("operation_id"), QString::number(id));
        EXPECT_EQ(field("instance_code"), c.instance_code);
        EXPECT_EQ(field("file_path"), c.path);
        EXPECT_EQ(field("code"), QString::number(static_cast<int>(outcome.notice.Code())));
    }
    EXPECT_TRUE(Entries(root_).isEmpty()) << Entries(root_).join(" ").toStdString();
}

// Progress is relayed under the import's id with the trimmed instance code and source path,
// before the result, up to the file's size.
TEST_F(FileImportTest, ProgressCarriesTheSourcePathBeforeTheResult) {
    const QByteArray bytes = Pattern(100000, 9);
    const QString source = Source(QStringLiteral("progress.bin"));
    ASSERT_TRUE(WriteWhole(source, bytes));
    const OperationOutcome outcome =
        Import(QStringLiteral("  ") + kInstance + QStringLiteral(" "),
               QStringLiteral("\t") + source + QStringLiteral("  "), 77);
    ASSERT_EQ(outcome.signal, "ImportFileToInstanceSuccess")
        << outcome.notice.DefaultText().toStdString();
    EXPECT_EQ(outcome.texts, QStringList({kInstance, source}));
    ASSERT_FALSE(progress_.empty());
    uint64_t last = 0;
    for (const Progress& p : progress_) {
        EXPECT_EQ(p.operation_id, 77u);
        EXPECT_EQ(p.instance_code, kInstance);
        EXPECT_EQ(p.file_path, source);
        EXPECT_EQ(p.total, static_cast<uint64_t>(bytes.size()));
        EXPECT_GE(p.processed, last);
        EXPECT_EQ(p.outcomes_before, 0u);
        last = p.processed;
    }
    EXPECT_EQ(last, static_cast<uint64_t>(bytes.size()));
    EXPECT_EQ(ReadWhole(Target(QStringLiteral("progress.bin"))), bytes);
    EXPECT_TRUE(ManagersGone());
}

// Shutdown alone, before OpTask is deleted, stops a running import: its manager and thread go,
// the part written goes with the cancelled copy, and no result follows.
TEST_F(FileImportTest, ShutdownCancelsARunningImportWithoutAResult) {
    const QString source = Source(QStringLiteral("large.img"));
    {
        QFile file(source);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(qint64{2} * 1024 * 1024 * 1024));  // sparse
    }
    progress_.clear();
    outcomes_.clear();
    OnEngine([&] { task_->ImportFileToInstance(kInstance, source, 90); });
    ASSERT_TRUE(WaitFor([this] { return !progress_.empty(); }, kWaitMs));
    EXPECT_EQ(ManagerThreads(), 1);
    OnEngine([&] { task_->Shutdown(); });
    const std::size_t reported = progress_.size();
    EXPECT_TRUE(ManagersGone());
    EXPECT_FALSE(QFileInfo::exists(Target(QStringLiteral("large.img"))));
    QTest::qWait(200);
    Settle();
    EXPECT_EQ(progress_.size(), reported);
    EXPECT_TRUE(outcomes_.empty());
    EXPECT_TRUE(Failures().empty());
}

// A session shut down while the secrets service is still unwrapping the key reports nothing of
// the import and starts no job when the key arrives afterwards.
TEST_F(FileImportTest, ShutdownBeforeTheKeyArrivesEndsTheImportSilently) {
    DomainInfo info;
    info.domain_code = QStringLiteral("TMP_D1700000000040");
    info.name = QStringLiteral("late");
    info.pay_type = 1;
    const OperationOutcome created = Run([&](OpTask* t) { t->CreateDomain(info, 1); });
    ASSERT_EQ(created.signal, "DomainCreated") << created.notice.DefaultText().toStdString();
    const auto domain = db::ReadDomainByCode(Db(), created.texts.value(0), nullptr);
    ASSERT_TRUE(domain);
    secrets_ << QString::fromStdString(domain->private_key);
    SeedInstance(QStringLiteral("I-late"), created.texts.value(0), kDisk, QStringLiteral("{}"));
    ASSERT_TRUE(WriteWhole(Source(QStringLiteral("plain")), "late bytes"));
    SealFile(Source(QStringLiteral("plain")), Source(QStringLiteral("late.txt.sealed")),
             QString::fromStdString(domain->public_key));
    ASSERT_TRUE(Secrets().clearRequests());
    ASSERT_TRUE(Secrets().script(
        QJsonObject{{QStringLiteral("times"), -1}, {QStringLiteral("delay"), 1.5}}));

    outcomes_.clear();
    OnEngine([&] {
        task_->ImportFileToInstance(QStringLiteral("I-late"),
                                    Source(QStringLiteral("late.txt.sealed")), 91);
    });
    ASSERT_TRUE(WaitFor([] { return !Secrets().requests().isEmpty(); }, kWaitMs));
    OnEngine([&] { task_->Shutdown(); });
    // The answer comes to the client that OpTask still holds; nothing may follow from it.
    EXPECT_TRUE(WaitFor([] { return Decryptions() > 0; }, kWaitMs));
    QTest::qWait(2500);
    Settle();
    EXPECT_TRUE(outcomes_.empty());
    EXPECT_EQ(ManagerThreads(), 0);
    EXPECT_TRUE(Entries(root_).isEmpty()) << Entries(root_).join(" ").toStdString();
}

}  // namespace
}  // namespace vesta::test
