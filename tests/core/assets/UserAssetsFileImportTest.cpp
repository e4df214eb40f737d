// The file import through the exported facade of a user session against the three stand-ins,
// with a temporary folder as the instance's disk root: the call and its relayed signals, and a
// session shut down while a large import runs (no thread left, nothing reported afterwards, and
// under the sanitizer build nothing leaked).

#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <memory>
#include <vector>

#include "core/assets/UserAssets.h"
#include "core/ops/OperationRecords.h"
#include "tests/core/assets/SessionTestSupport.h"
#include "tests/core/ops/FileImportTestSupport.h"
#include "tests/core/storage/fakes/StorageFakes.h"

namespace vesta::test {
namespace {

const QString kInstance = QStringLiteral("I-import");

class FacadeFileImport : public SessionSuite {
protected:
    // One signal of the facade's import, as it arrived.
    struct Event {
        QString signal;
        uint32_t operation_id;
        QString instance_code;
        QString file_path;
    };

    void SetUp() override {
        SessionSuite::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(files_.isValid());
        root_ = dir_.filePath(QStringLiteral("disk-root"));
        fakes_.platform.disk_roots["disk-1"] = root_.toStdString();
        base_threads_ = ManagerThreads();
    }

    // A facade of the suite's user, initialised, with one instance row on "disk-1", its signals
    // of the import recorded.
    std::unique_ptr<UserAssets> Started() {
        auto assets = std::make_unique<UserAssets>(db_path_, QString());
        assets->SetMetaDbPath(meta_path_);
        assets->SetCurrentUser(User().id, User().name, Standins().ServiceUrl(), User().access_token,
                               QStringLiteral("refresh-alice"));
        assets->Initialize();
        EXPECT_NE(assets->GetDomainDb(), nullptr);
        if (assets->GetDomainDb() == nullptr) {
            return assets;
        }
        db::Instance row;
        row.instance_code = kInstance.toStdString();
        row.domain_code = "D-import";
        row.creator = User().id.toStdString();
        row.name = "instance";
        row.status = 3;
        row.sync_status = db::kSyncConfirmed;
        row.disk_partition = "disk-1";
        EXPECT_TRUE(SaveInstance(assets->GetDomainDb()->Database(), row, nullptr));
        UserAssets* a = assets.get();
        QObject::connect(
            a, &UserAssets::ImportFileToInstanceProgress, &receiver_,
            [this](uint32_t id, const QString& code, const QString& path, uint64_t, uint64_t) {
                events_.push_back({"Progress", id, code, path});
            });
        QObject::connect(a, &UserAssets::ImportFileToInstanceSuccess, &receiver_,
                         [this](uint32_t id, const QString& code, const QString& path) {
                             events_.push_back({"Success", id, code, path});
                         });
        QObject::connect(
            a, &UserAssets::ImportFileToInstanceFailed, &receiver_,
            [this](uint32_t id, const QString& code, const QString& path, const Notification&) {
                events_.push_back({"Failed", id, code, path});
            });
        return assets;
    }

    fakes::StorageFakes fakes_;  // before any session starts, after every session ended
    QTemporaryDir files_;
    QString root_;
    int base_threads_ = 0;
    QObject receiver_;
    std::vector<Event> events_;
};

TEST_F(FacadeFileImport, ImportReportsUnderTheHandlesIdWithTrimmedTexts) {
    auto assets = Started();
    ASSERT_NE(assets->GetDomainDb(), nullptr);
    const QString source = files_.filePath(QStringLiteral("notes.txt"));
    const QByteArray bytes = Pattern(40000, 5);
    ASSERT_TRUE(WriteWhole(source, bytes));
    uint32_t id = 0;
    {
        const Handle handle = assets->ImportFileToInstance(QStringLiteral(" ") + kInstance,
                                                           source + QStringLiteral("\n"));
        id = handle.OperationId();
    }
    EXPECT_GE(id, 1u);
    ASSERT_TRUE(WaitFor(
        [this] { return !events_.empty() && events_.back().signal != QLatin1String("Progress"); },
        60000));
    Settle();
    ASSERT_GE(events_.size(), 2u);
    for (std::size_t i = 0; i < events_.size(); ++i) {
        EXPECT_EQ(events_[i].signal, i + 1 < events_.size() ? "Progress" : "Success");
        EXPECT_EQ(events_[i].operation_id, id);
        EXPECT_EQ(events_[i].instance_code, kInstance);
        EXPECT_EQ(events_[i].file_path, source);
    }
    EXPECT_EQ(ReadWhole(root_ + QStringLiteral("/notes.txt")), bytes);
    assets->Shutdown();
}

// Shutting the session down while a large copy runs cancels it: its thread ends with the
// session, the part written is removed, and no signal of it arrives afterwards.
TEST_F(FacadeFileImport, ShutdownDuringALargeImportLeavesNothingRunning) {
    auto assets = Started();
    ASSERT_NE(assets->GetDomainDb(), nullptr);
    // Sparse: large to copy, cheap to make.
    const QString source = files_.filePath(QStringLiteral("large.img"));
    {
        QFile file(source);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(qint64{2} * 1024 * 1024 * 1024));
    }
    assets->ImportFileToInstance(kInstance, source);
    ASSERT_TRUE(WaitFor([this] { return !events_.empty(); }, 60000));
    // The session's own crypto manager and the import's manager.
    EXPECT_EQ(ManagerThreads(), base_threads_ + 2);

    assets->Shutdown();
    const std::size_t reported = events_.size();
    EXPECT_TRUE(WaitFor([this] { return ManagerThreads() == base_threads_; }, 10000));
    EXPECT_TRUE(EngineThreadsBecome(0));
    EXPECT_FALSE(QFileInfo::exists(root_ + QStringLiteral("/large.img")));
    assets.reset();
    QTest::qWait(200);
    Settle();
    EXPECT_EQ(events_.size(), reported);
    for (const Event& e : events_) {
        EXPECT_EQ(e.signal, "Progress");
    }
}

}  // namespace
}  // namespace vesta::test
