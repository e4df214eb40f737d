#include <gtest/gtest.h>

#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/Notification.h"
#include "core/sdk/FileCopyManager.h"
#include "core/sdk/FileJobTestSeam.h"
#include "core/sdk/Handle.h"
#include "tests/core/sdk/FileJobTestSupport.h"
#include "tests/support/EventLoopWait.h"

namespace vesta {
namespace {

using test::JobEvent;
using test::JobRecorder;

std::uint32_t StartJob(Handle handle) {
    return handle.OperationId();
}

// The exported manager's face: an ActiveNotify that declares the five job signals itself, in
// their order, as the encryption manager does.
TEST(FileCopyManagerFace, DeclaresTheFiveJobSignalsItself) {
    EXPECT_EQ(FileCopyManager::staticMetaObject.superClass(), &ActiveNotify::staticMetaObject);
    EXPECT_EQ(test::OwnSignals(FileCopyManager::staticMetaObject), test::JobManagerSignals());
}

class CopyJobs : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        log_ = std::make_unique<coffrel::test::CapturedLog>();
    }

    QString Path(const QString& name) const { return dir_.filePath(name); }

    // Runs one copy to its end and gives the recorder of its signals.
    std::unique_ptr<JobRecorder> Copy(FileCopyManager& manager, const QString& source,
                                      const QString& target, std::uint32_t* number = nullptr) {
        auto rec = std::make_unique<JobRecorder>(&manager);
        const std::uint32_t n = StartJob(manager.CopyFile(source, target));
        EXPECT_TRUE(rec->WaitEnd(n));
        if (number != nullptr) {
            *number = n;
        }
        return rec;
    }

    // Nothing the copy worker reports is written to the core log.
    void ExpectNothingLogged() const {
        for (const coffrel::test::CapturedLog::Record& record : log_->Records()) {
            ADD_FAILURE() << "logged: " << record.message.toStdString();
        }
    }

    QTemporaryDir dir_;
    std::unique_ptr<coffrel::test::CapturedLog> log_;
};

struct ProgressCase {
    const char* name;
    qsizetype size;
    std::vector<std::uint64_t> processed;  // one Progress per 8192-byte chunk
};

class CopyProgress : public CopyJobs, public ::testing::WithParamInterface<ProgressCase> {};

TEST_P(CopyProgress, OneProgressPerChunkThenFinish) {
    const ProgressCase& c = GetParam();
    const QByteArray source = test::Pattern(c.size, 3);
    test::WriteFile(Path("src"), source);
    FileCopyManager manager;
    for (const std::uint32_t want_number : {0u, 1u}) {  // numbered from 0 per manager
        QFile::remove(Path("dst"));
        std::uint32_t n = 99;
        const auto rec = Copy(manager, Path("src"), Path("dst"), &n);
        EXPECT_EQ(n, want_number);
        std::vector<std::uint64_t> processed;
        for (const JobEvent& e : rec->Events()) {
            if (e.kind == JobEvent::kProgress) {
                EXPECT_EQ(e.total, static_cast<std::uint64_t>(c.size));
                EXPECT_EQ(e.handle, n);
                processed.push_back(e.processed);
            }
        }
        EXPECT_EQ(processed, c.processed);
        QStringList want = {QStringLiteral("Start"), QStringLiteral("Finish")};
        if (!c.processed.empty()) {
            want.insert(1, QStringLiteral("Progress"));
        }
        EXPECT_EQ(rec->Words(), want);
        ASSERT_TRUE(QFileInfo::exists(Path("dst")));
        EXPECT_EQ(test::ReadFile(Path("dst")), source);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CopyProgress,
    ::testing::Values(ProgressCase{"empty", 0, {}}, ProgressCase{"one_chunk", 8192, {8192}},
                      ProgressCase{"three_chunks", 20000, {8192, 16384, 20000}}),
    [](const auto& row) { return std::string(row.param.name); });

enum class Where { kEmptyText, kFile, kMissing, kFolder, kInMissingFolder, kSpecial };

struct CopyFailureCase {
    const char* name;
    Where source;
    Where target;
    const char* special;  // the path of kSpecial
    Notification::NotificationCode code;
    bool path_is_target;
    bool has_path = true;
    bool progress = false;  // the failure comes after chunks were written
};

class CopyFailures : public CopyJobs, public ::testing::WithParamInterface<CopyFailureCase> {};

// Start, Message and ErrorOccurred with one notice, Finish; nothing in the core log; a target
// the copy created is gone, and no file the copy did not create has changed.
TEST_P(CopyFailures, EndWithMessageThenFinish) {
    const CopyFailureCase& c = GetParam();
    const QByteArray source_bytes = test::Pattern(100, 4);
    test::WriteFile(Path("file"), source_bytes);
    const QByteArray existing = test::Pattern(300, 5);
    test::WriteFile(Path("existing"), existing);
    ASSERT_TRUE(QDir().mkpath(Path("folder")));
    auto path_of = [&](Where w, const QString& file) {
        switch (w) {
            case Where::kEmptyText:
                return QString();
            case Where::kFile:
                return Path(file);
            case Where::kMissing:
                return Path("missing");
            case Where::kFolder:
                return Path("folder");
            case Where::kInMissingFolder:
                return Path("no-such/out");
            case Where::kSpecial:
                return QString::fromLatin1(c.special);
        }
        return QString();
    };
    const QString source = path_of(c.source, QStringLiteral("file"));
    const QString target =
        path_of(c.target,
                c.source == Where::kEmptyText ? QStringLiteral("existing") : QStringLiteral("new"));
    if (c.source == Where::kSpecial) {
        QFile probe(source);
        if (!QFileInfo(source).isFile() || (c.code == Notification::kFileCopyOpenSourceFailed &&
                                            probe.open(QIODevice::ReadOnly))) {
            GTEST_SKIP() << source.toStdString() << " does not give this failure here";
        }
    }
    const QStringList before = test::Entries(dir_.path());

    FileCopyManager manager;
    std::uint32_t n = 99;
    const auto rec = Copy(manager, source, target, &n);

    QStringList words = rec->Words();
    if (c.progress) {
        EXPECT_EQ(words.removeAll(QStringLiteral("Progress")), 1);
    }
    EXPECT_EQ(words, QStringList({"Start", "Message", "Error", "Finish"}));
    const auto messages = rec->Of(JobEvent::kMessage);
    const auto errors = rec->Of(JobEvent::kError);
    ASSERT_EQ(messages.size(), 1u);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(messages[0].handle, n);
    const Notification& notice = messages[0].notice;
    EXPECT_EQ(notice.Code(), c.code);
    EXPECT_EQ(notice.Type(), Notification::kError);
    EXPECT_EQ(errors[0].notice.Code(), c.code);
    QHash<QString, QVariant> want;
    if (c.has_path) {
        want.insert(QStringLiteral("path"), c.path_is_target ? target : source);
    }
    EXPECT_EQ(notice.Params(), want);
    EXPECT_EQ(errors[0].notice.Params(), want);

    ExpectNothingLogged();
    EXPECT_EQ(test::Entries(dir_.path()), before);
    EXPECT_EQ(test::ReadFile(Path("file")), source_bytes);
    EXPECT_EQ(test::ReadFile(Path("existing")), existing);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CopyFailures,
    ::testing::Values(
        CopyFailureCase{"source_text_empty", Where::kEmptyText, Where::kFile, nullptr,
                        Notification::kFileCopySourceFileEmpty, false, false},
        CopyFailureCase{"source_missing", Where::kMissing, Where::kFile, nullptr,
                        Notification::kFileCopyInvalidSourceFile, false},
        CopyFailureCase{"source_folder", Where::kFolder, Where::kFile, nullptr,
                        Notification::kFileCopyInvalidSourceFile, false},
        // A write-only kernel setting: a regular file that nobody, root included, can read.
        CopyFailureCase{"source_unreadable", Where::kSpecial, Where::kFile,
                        "/proc/sys/vm/drop_caches", Notification::kFileCopyOpenSourceFailed, false},
        CopyFailureCase{"target_text_empty", Where::kFile, Where::kEmptyText, nullptr,
                        Notification::kFileCopyDestinationFileEmpty, true, false},
        CopyFailureCase{"target_in_missing_folder", Where::kFile, Where::kInMissingFolder, nullptr,
                        Notification::kFileCopyOpenDestinationFailed, true},
        CopyFailureCase{"target_folder", Where::kFile, Where::kFolder, nullptr,
                        Notification::kFileCopyOpenDestinationFailed, true},
        // A regular file to QFileInfo whose first read, at offset 0, fails with EIO.
        CopyFailureCase{"read_error", Where::kSpecial, Where::kFile, "/proc/self/mem",
                        Notification::kFileCopyReadFailed, false},
        // The 100 bytes fit the write buffer: the full disk shows only when it is flushed.
        CopyFailureCase{"write_error_at_flush", Where::kFile, Where::kSpecial, "/dev/full",
                        Notification::kFileCopyWriteFailed, true, true, true}),
    [](const auto& row) { return std::string(row.param.name); });

// Opening the target would empty the source before it is read: a target that is the source by
// any name is refused, and the source keeps its bytes.
TEST_F(CopyJobs, CopyOntoTheSourceItselfIsRefused) {
    ASSERT_TRUE(QDir().mkpath(Path("sub")));
    const QByteArray bytes = test::Pattern(20000, 7);
    test::WriteFile(Path("src"), bytes);
    ASSERT_EQ(::link(QFile::encodeName(Path("src")).constData(),
                     QFile::encodeName(Path("hard")).constData()),
              0);
    ASSERT_TRUE(QFile::link(Path("src"), Path("soft")));
    FileCopyManager manager;
    const QString dir = dir_.path();
    for (const QString& target :
         {Path("src"), dir + QStringLiteral("/./src"), dir + QStringLiteral("/sub/../src"),
          Path("hard"), Path("soft")}) {
        SCOPED_TRACE(target.toStdString());
        const auto rec = Copy(manager, Path("src"), target);
        EXPECT_EQ(rec->Words(), QStringList({"Start", "Message", "Error", "Finish"}));
        ASSERT_EQ(rec->Of(JobEvent::kMessage).size(), 1u);
        const Notification notice = rec->Of(JobEvent::kMessage)[0].notice;
        EXPECT_EQ(notice.Code(), Notification::kFileCopyOpenDestinationFailed);
        EXPECT_EQ(notice.Params().value(QStringLiteral("path")).toString(), target);
        EXPECT_EQ(test::ReadFile(Path("src")), bytes);
    }
    // The other way round too: a link as source, the file as target.
    const auto rec = Copy(manager, Path("hard"), Path("src"));
    EXPECT_EQ(rec->Of(JobEvent::kMessage).size(), 1u);
    EXPECT_EQ(test::ReadFile(Path("src")), bytes);
}

TEST_F(CopyJobs, ALongerExistingTargetHoldsExactlyTheSource) {
    const QByteArray source = test::Pattern(20000, 8);
    test::WriteFile(Path("src"), source);
    test::WriteFile(Path("dst"), test::Pattern(50000, 9));
    FileCopyManager manager;
    const auto rec = Copy(manager, Path("src"), Path("dst"));
    EXPECT_EQ(rec->Words(), QStringList({"Start", "Progress", "Finish"}));
    EXPECT_EQ(test::ReadFile(Path("dst")), source);
}

struct CancelCase {
    const char* name;
    bool target_exists;
};

class CopyCancel : public CopyJobs, public ::testing::WithParamInterface<CancelCase> {};

// A copy cancelled while it runs: a target it created is gone; a target that existed keeps the
// chunks written into it, which are the start of the source.
TEST_P(CopyCancel, DuringARun) {
    const CancelCase& c = GetParam();
    const QByteArray source = test::Pattern(64 * 1024 * 1024, 10);
    test::WriteFile(Path("src"), source);
    if (c.target_exists) {
        test::WriteFile(Path("dst"), QByteArray(100, 'x'));
    }
    FileCopyManager manager;
    JobRecorder rec(&manager);
    // The hold keeps the copy at its check after its first chunk, so the cancel below meets it
    // running however fast the machine is.
    const ScopedFileJobHold held(std::chrono::minutes(1));
    const std::uint32_t n = StartJob(manager.CopyFile(Path("src"), Path("dst")));
    ASSERT_TRUE(rec.WaitProgress(n));
    manager.Cancel(n);
    ASSERT_TRUE(rec.WaitEnd(n));
    QStringList words = rec.Words();
    words.removeAll(QStringLiteral("Progress"));
    EXPECT_EQ(words, QStringList({"Start", "Canceled"}));
    if (!c.target_exists) {
        EXPECT_FALSE(QFileInfo::exists(Path("dst")));
        return;
    }
    const QByteArray kept = test::ReadFile(Path("dst"));
    EXPECT_GE(kept.size(), FileCopyWorker::kChunkSize);
    EXPECT_LT(kept.size(), source.size());
    EXPECT_EQ(kept, source.left(kept.size()));
    const auto progress = rec.Of(JobEvent::kProgress);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(static_cast<std::uint64_t>(kept.size()), progress.back().processed);
}

// Progress reaches the manager's thread while the copy runs, not only when it ends, and goes on
// reaching a slot that waits in a nested event loop.
TEST_F(CopyJobs, ProgressArrivesDuringTheRun) {
    test::WriteFile(Path("src"), test::Pattern(64 * 1024 * 1024, 11));
    FileCopyManager manager;
    JobRecorder rec(&manager);
    int nested_waits = 0;
    bool more_came_while_nested = false;
    // Whether the copy was still running when its first progress arrived, read before the nested
    // wait below, which may last until the copy ends.
    bool running = false;
    // The copy waits two seconds after its first chunk, so that its first progress cannot come
    // after its end on a busy machine; a progress held back until the end still comes late.
    const ScopedFileJobHold held(std::chrono::seconds(2));
    QObject::connect(&manager, &FileCopyManager::Progress, &rec, [&] {
        if (nested_waits++ > 0) {
            return;
        }
        running = rec.Terminals(0) == 0;
        const std::size_t seen = rec.Of(JobEvent::kProgress).size();
        more_came_while_nested = coffrel::test::WaitFor(
            [&] { return rec.Of(JobEvent::kProgress).size() > seen || rec.Terminals(0) > 0; });
    });
    const std::uint32_t n = StartJob(manager.CopyFile(Path("src"), Path("dst")));
    ASSERT_TRUE(coffrel::test::WaitFor([&] { return !rec.Of(JobEvent::kProgress).empty(); }));
    ASSERT_TRUE(rec.WaitEnd(n));
    EXPECT_TRUE(running);
    EXPECT_TRUE(more_came_while_nested);
    EXPECT_EQ(rec.Of(JobEvent::kProgress).size(), 64u * 1024 * 1024 / 8192);
    EXPECT_EQ(rec.Words(), QStringList({"Start", "Progress", "Finish"}));
}

INSTANTIATE_TEST_SUITE_P(Rows, CopyCancel,
                         ::testing::Values(CancelCase{"new_target", false},
                                           CancelCase{"existing_target", true}),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace vesta
