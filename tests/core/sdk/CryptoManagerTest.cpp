#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaType>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "common/Notification.h"
#include "core/crypto/CryptoHelpers.h"
#include "core/crypto/CryptoPack.h"
#include "core/sdk/CryptoManager.h"
#include "core/sdk/FileJobTestSeam.h"
#include "core/sdk/Handle.h"
#include "tessel/bytes.h"
#include "tessel/fixed_labels.h"
#include "tessel/seal_file.h"
#include "tests/core/sdk/FileJobTestSupport.h"
#include "tests/core/sdk/WorkerThreadGate.h"
#include "tests/support/EventLoopWait.h"

namespace vesta {
namespace {

using test::JobEvent;
using test::JobRecorder;
using RawBytes = tessel::internal::bytes<unsigned char, 0>;

// Starts a job the way the console does, by dropping its handle at once; gives its number.
std::uint32_t StartJob(Handle handle) {
    return handle.OperationId();
}

// While one lives, each job started waits after its first sealed bytes until it is cancelled:
// a Cancel or a Stop that follows a progress report meets a running job however fast the
// machine seals. A minute at most, so that a cancel that does not come fails as a job that ended.
constexpr std::chrono::minutes kHeld{1};

RawBytes RawKey(const QString& hex) {
    const QByteArray text = hex.toLatin1();
    return tessel::internal::bytes<unsigned char, 1>(
               reinterpret_cast<const unsigned char*>(text.constData()),
               static_cast<std::uint64_t>(text.size()))
        .as<RawBytes>();
}

// The exported manager's face: an ActiveNotify that declares the five job signals itself, in
// their order, so that programs outside the library connect to its own signals.
TEST(CryptoManagerFace, DeclaresTheFiveJobSignalsItself) {
    EXPECT_EQ(CryptoManager::staticMetaObject.superClass(), &ActiveNotify::staticMetaObject);
    EXPECT_EQ(test::OwnSignals(CryptoManager::staticMetaObject), test::JobManagerSignals());
    EXPECT_EQ(test::OwnSignals(CryptoWorker::staticMetaObject),
              QStringList({QStringLiteral("Start()"), QStringLiteral("Progress(uint64_t,uint64_t)"),
                           QStringLiteral("Finish()"), QStringLiteral("Canceled()")}));
}

class CryptoJobs : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        keys_ = crypto::GenerateKeyPair();
        ASSERT_EQ(keys_.public_key.size(), 128);
        ASSERT_EQ(keys_.private_key.size(), 64);
        log_ = std::make_unique<coffrel::test::CapturedLog>();
    }

    QString Path(const QString& name) const { return dir_.filePath(name); }

    // Waits, with no event loop running (so that a job's reports wait in this thread's queue),
    // until the file `name` exists; false when it did not within a minute.
    bool WaitUntilWritten(const QString& name) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!QFileInfo::exists(Path(name)) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return QFileInfo::exists(Path(name));
    }

    // A sealed file made by the toolkit directly, for the unsealing jobs.
    void SealDirect(const QString& source, const QString& target) const {
        tessel::default_crypto_pack pack;
        RawBytes integrity;
        ASSERT_EQ(tessel::seal_file(&pack, RawKey(keys_.public_key), source.toStdString(),
                                    target.toStdString(), integrity),
                  0u);
    }

    QTemporaryDir dir_;
    crypto::KeyPair keys_;
    std::unique_ptr<coffrel::test::CapturedLog> log_;
};

TEST_F(CryptoJobs, RoundTripsKeepTheBytesWithMonotonicProgress) {
    // Names outside ASCII reach the toolkit in the local 8-bit encoding.
    const QString kPlain = QStringLiteral("pla\u00een \u6587\u4ef6");
    const QString kSealed = kPlain + QStringLiteral(".sealed");
    const QString kBack = QStringLiteral("r\u00e9sultat");
    CryptoManager manager;
    std::uint32_t next_number = 0;  // the first job of a manager is number 0
    for (const qsizetype size : {0, 1, 65536, 65537, 3 * 1024 * 1024 + 123}) {
        SCOPED_TRACE("size " + std::to_string(size));
        const QByteArray plain = test::Pattern(size, static_cast<std::uint32_t>(size) + 1);
        test::WriteFile(Path(kPlain), plain);
        // Keys as users paste them: surrounded by blanks, and in upper case.
        const bool pasted = size % 2 == 1;
        const QString public_key =
            pasted ? QStringLiteral(" %1\n").arg(keys_.public_key.toUpper()) : keys_.public_key;
        const QString private_key =
            pasted ? QStringLiteral("\t%1 ").arg(keys_.private_key.toUpper()) : keys_.private_key;
        {
            JobRecorder rec(&manager);
            const std::uint32_t n =
                StartJob(manager.EncryptFile(Path(kPlain), Path(kSealed), public_key));
            EXPECT_EQ(n, next_number++);
            ASSERT_TRUE(rec.WaitEnd(n));
            EXPECT_EQ(rec.Words(), QStringList({"Start", "Progress", "Finish"}));
            rec.ExpectMonotonicProgress(static_cast<std::uint64_t>(size));
            for (const JobEvent& e : rec.Events()) {
                EXPECT_EQ(e.handle, n);
                EXPECT_TRUE(e.on_main_thread);
            }
        }
        const auto sealed_size = static_cast<std::uint64_t>(QFileInfo(Path(kSealed)).size());
        {
            JobRecorder rec(&manager);
            const std::uint32_t n =
                StartJob(manager.DecryptFile(Path(kSealed), Path(kBack), private_key));
            EXPECT_EQ(n, next_number++);
            ASSERT_TRUE(rec.WaitEnd(n));
            EXPECT_EQ(rec.Words(), QStringList({"Start", "Progress", "Finish"}));
            rec.ExpectMonotonicProgress(sealed_size);
        }
        EXPECT_EQ(test::ReadFile(Path(kBack)), plain);
        QStringList names{kPlain, kSealed, kBack};
        names.sort();
        EXPECT_EQ(test::Entries(dir_.path()), names);  // no temporary file left
        for (const QString& name : names) {
            QFile::remove(Path(name));
        }
    }
}

// Interop with the independent Python sealer and unsealer.
TEST_F(CryptoJobs, FilesOpenWithTheIndependentPeer) {
    const QString python = qEnvironmentVariable("COFFREL_PYTHON");
    const QString source_dir = qEnvironmentVariable("COFFREL_SOURCE_DIR");
    if (python.isEmpty() || source_dir.isEmpty()) {
        GTEST_SKIP() << "COFFREL_PYTHON / COFFREL_SOURCE_DIR not set";
    }
    auto peer = [&](const QString& mode, const QString& key, const QString& in,
                    const QString& out) {
        QProcess p;
        p.start(python, {source_dir + QStringLiteral("/tests/tessel/ecc_message_peer.py"), mode,
                         key, in, out, QString::fromLatin1(tessel::labels::message_label),
                         QString::fromLatin1(tessel::labels::derivation_key_label),
                         QString::fromLatin1(tessel::labels::integrity_seed),
                         out + QStringLiteral(".integrity")});
        if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit) {
            return -1;
        }
        return p.exitCode();
    };
    CryptoManager manager;
    const QByteArray plain = test::Pattern(150000, 9);  // three records, the last one short
    test::WriteFile(Path("plain"), plain);

    {
        JobRecorder rec(&manager);
        const std::uint32_t n =
            StartJob(manager.EncryptFile(Path("plain"), Path("worker.sealed"), keys_.public_key));
        ASSERT_TRUE(rec.WaitEnd(n));
        ASSERT_EQ(rec.Words(), QStringList({"Start", "Progress", "Finish"}));
    }
    ASSERT_EQ(peer("unseal", keys_.private_key, Path("worker.sealed"), Path("peer.back")), 0);
    EXPECT_EQ(test::ReadFile(Path("peer.back")), plain);

    ASSERT_EQ(peer("seal", keys_.public_key, Path("plain"), Path("peer.sealed")), 0);
    {
        JobRecorder rec(&manager);
        const std::uint32_t n = StartJob(
            manager.DecryptFile(Path("peer.sealed"), Path("worker.back"), keys_.private_key));
        ASSERT_TRUE(rec.WaitEnd(n));
        ASSERT_EQ(rec.Words(), QStringList({"Start", "Progress", "Finish"}));
    }
    EXPECT_EQ(test::ReadFile(Path("worker.back")), plain);
}

enum class Op { kSeal, kUnseal };
enum class Src { kEmptyText, kPlain, kMissing, kFolder, kSealed, kDamaged };
enum class Dst { kEmptyText, kNew, kInMissingFolder };
enum class Key { kRight, kBlank, kHexPrefix, kNonHex, kPrivateAsPublic, kOtherPrivate };

struct FailureCase {
    const char* name;
    Op op;
    Src src;
    Dst dst;
    Key key;
    Notification::NotificationCode code;
    bool path = true;              // {path: source}
    const char* reason = nullptr;  // {reason}
    bool ret = false;              // {ret: 4294967295}
    bool toolkit_ran = false;      // Progress may come before the failure
};

class CryptoFailures : public CryptoJobs, public ::testing::WithParamInterface<FailureCase> {};

// Every failure: Start, ErrorOccurred and Message with one notice, then Finish; the notice in the
// core log without the key; nothing left on disk.
TEST_P(CryptoFailures, EndWithMessageThenFinish) {
    const FailureCase& c = GetParam();
    const QString work = Path("work");
    ASSERT_TRUE(QDir().mkpath(work));
    const QString plain = work + QStringLiteral("/plain");
    test::WriteFile(plain, test::Pattern(100000));
    SealDirect(plain, work + QStringLiteral("/sealed"));
    QByteArray damaged = test::ReadFile(work + QStringLiteral("/sealed"));
    damaged.chop(10);  // the last record cut short
    test::WriteFile(work + QStringLiteral("/damaged"), damaged);
    ASSERT_TRUE(QDir().mkpath(work + QStringLiteral("/folder")));

    const QString source = [&] {
        switch (c.src) {
            case Src::kEmptyText:
                return QString();
            case Src::kPlain:
                return plain;
            case Src::kMissing:
                return work + QStringLiteral("/missing");
            case Src::kFolder:
                return work + QStringLiteral("/folder");
            case Src::kSealed:
                return work + QStringLiteral("/sealed");
            case Src::kDamaged:
                return work + QStringLiteral("/damaged");
        }
        return QString();
    }();
    const QString target = c.dst == Dst::kEmptyText ? QString()
                           : c.dst == Dst::kNew     ? work + QStringLiteral("/out")
                                                    : work + QStringLiteral("/no-such/out");
    const QString right = c.op == Op::kSeal ? keys_.public_key : keys_.private_key;
    QString non_hex = right;
    non_hex[10] = QLatin1Char('g');
    const QString key = [&] {
        switch (c.key) {
            case Key::kRight:
                return right;
            case Key::kBlank:
                return QStringLiteral(" \t ");
            case Key::kHexPrefix:
                return QStringLiteral("0x") + right;
            case Key::kNonHex:
                return non_hex;
            case Key::kPrivateAsPublic:
                return keys_.private_key;  // 32 bytes where 64 are needed
            case Key::kOtherPrivate:
                return crypto::GenerateKeyPair().private_key;
        }
        return QString();
    }();
    const QStringList before = test::Entries(work);

    CryptoManager manager;
    JobRecorder rec(&manager);
    const std::uint32_t n = StartJob(c.op == Op::kSeal ? manager.EncryptFile(source, target, key)
                                                       : manager.DecryptFile(source, target, key));
    ASSERT_TRUE(rec.WaitEnd(n));

    QStringList words = rec.Words();
    if (c.toolkit_ran) {
        words.removeAll(QStringLiteral("Progress"));
    }
    EXPECT_EQ(words, QStringList({"Start", "Error", "Message", "Finish"}));
    const auto errors = rec.Of(JobEvent::kError);
    const auto messages = rec.Of(JobEvent::kMessage);
    ASSERT_EQ(errors.size(), 1u);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].handle, n);
    EXPECT_EQ(rec.Of(JobEvent::kFinish).at(0).handle, n);
    const Notification& notice = messages[0].notice;
    EXPECT_EQ(notice.Code(), c.code);
    EXPECT_EQ(notice.Type(), Notification::kError);
    EXPECT_EQ(errors[0].notice.Code(), c.code);
    EXPECT_EQ(errors[0].notice.Params(), notice.Params());

    QHash<QString, QVariant> want;
    if (c.path) {
        want.insert(QStringLiteral("path"), source);
    }
    if (c.reason != nullptr) {
        want.insert(QStringLiteral("reason"), QString::fromUtf8(c.reason));
    }
    if (c.ret) {
        want.insert(QStringLiteral("ret"), 4294967295u);
        EXPECT_EQ(notice.Params().value(QStringLiteral("ret")).metaType(),
                  QMetaType::fromType<std::uint32_t>());
    }
    EXPECT_EQ(notice.Params(), want);

    bool logged = false;
    for (const coffrel::test::CapturedLog::Record& record : log_->Records()) {
        for (const auto& [field, value] : record.fields) {
            logged |= record.message == QLatin1String("notify.error") &&
                      field == QLatin1String("code") && value.toInt() == c.code;
            if (key.trimmed().size() > 8) {
                EXPECT_FALSE(value.toString().contains(key.trimmed().right(40)))
                    << "key material in the log: " << field.toStdString();
            }
        }
    }
    EXPECT_TRUE(logged);
    EXPECT_EQ(test::Entries(work), before);  // neither target nor temporary file
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CryptoFailures,
    ::testing::Values(
        FailureCase{"seal_source_text_empty", Op::kSeal, Src::kEmptyText, Dst::kNew, Key::kRight,
                    Notification::kCryptoEncryptSourceFileEmpty, false},
        FailureCase{"unseal_source_text_empty", Op::kUnseal, Src::kEmptyText, Dst::kNew,
                    Key::kRight, Notification::kCryptoDecryptSourceFileEmpty, false},
        FailureCase{"seal_target_text_empty", Op::kSeal, Src::kPlain, Dst::kEmptyText, Key::kRight,
                    Notification::kCryptoEncryptDestinationFileEmpty, false},
        FailureCase{"unseal_target_text_empty", Op::kUnseal, Src::kSealed, Dst::kEmptyText,
                    Key::kRight, Notification::kCryptoDecryptDestinationFileEmpty, false},
        FailureCase{"seal_key_blank", Op::kSeal, Src::kPlain, Dst::kNew, Key::kBlank,
                    Notification::kCryptoEncryptPublicKeyEmpty, false},
        FailureCase{"unseal_key_blank", Op::kUnseal, Src::kSealed, Dst::kNew, Key::kBlank,
                    Notification::kCryptoDecryptPrivateKeyEmpty, false},
        FailureCase{"seal_source_missing", Op::kSeal, Src::kMissing, Dst::kNew, Key::kRight,
                    Notification::kCryptoEncryptSourceFileNotFound},
        FailureCase{"seal_source_folder", Op::kSeal, Src::kFolder, Dst::kNew, Key::kRight,
                    Notification::kCryptoEncryptSourceFileNotFound},
        FailureCase{"unseal_source_missing", Op::kUnseal, Src::kMissing, Dst::kNew, Key::kRight,
                    Notification::kCryptoDecryptSourceFileNotFound},
        FailureCase{"unseal_source_folder", Op::kUnseal, Src::kFolder, Dst::kNew, Key::kRight,
                    Notification::kCryptoDecryptSourceFileNotFound},
        FailureCase{"seal_key_0x", Op::kSeal, Src::kPlain, Dst::kNew, Key::kHexPrefix,
                    Notification::kCryptoEncryptException, true, "invalid hex string"},
        FailureCase{"seal_key_not_hex", Op::kSeal, Src::kPlain, Dst::kNew, Key::kNonHex,
                    Notification::kCryptoEncryptException, true, "invalid hex string"},
        FailureCase{"unseal_key_0x", Op::kUnseal, Src::kSealed, Dst::kNew, Key::kHexPrefix,
                    Notification::kCryptoDecryptException, true, "invalid hex string"},
        FailureCase{"unseal_key_not_hex", Op::kUnseal, Src::kSealed, Dst::kNew, Key::kNonHex,
                    Notification::kCryptoDecryptException, true, "invalid hex string"},
        FailureCase{"seal_public_key_of_32_bytes", Op::kSeal, Src::kPlain, Dst::kNew,
                    Key::kPrivateAsPublic, Notification::kCryptoEncryptException, true,
                    "lantern lib ecc_encrypt fail", false, true},
        FailureCase{"seal_target_in_missing_folder", Op::kSeal, Src::kPlain, Dst::kInMissingFolder,
                    Key::kRight, Notification::kCryptoEncryptException, true,
                    "open sealed file failed!", false, true},
        FailureCase{"unseal_damaged_file", Op::kUnseal, Src::kDamaged, Dst::kNew, Key::kRight,
                    Notification::kCryptoDecryptTesselFailed, true, nullptr, true, true},
        FailureCase{"unseal_target_in_missing_folder", Op::kUnseal, Src::kSealed,
                    Dst::kInMissingFolder, Key::kRight, Notification::kCryptoDecryptTesselFailed,
                    true, nullptr, true, true},
        FailureCase{"unseal_wrong_private_key", Op::kUnseal, Src::kSealed, Dst::kNew,
                    Key::kOtherPrivate, Notification::kCryptoDecryptException, true,
                    "lantern lib ecc_decrypt fail", false, true}),
    [](const auto& row) { return std::string(row.param.name); });

// An empty file has no records, so the key is never used: any hex text seals it.
TEST_F(CryptoJobs, EmptySourceSealsWithAnyHexKey) {
    test::WriteFile(Path("empty"), QByteArray());
    CryptoManager manager;
    int i = 0;
    for (const QString& key :
         {keys_.public_key, QStringLiteral("ab"), keys_.private_key, QStringLiteral("ABC")}) {
        SCOPED_TRACE(key.toStdString());
        const QString target = Path(QStringLiteral("empty.%1.sealed").arg(i++));
        JobRecorder rec(&manager);
        const std::uint32_t n = StartJob(manager.EncryptFile(Path("empty"), target, key));
        ASSERT_TRUE(rec.WaitEnd(n));
        ASSERT_EQ(rec.Words(), QStringList({"Start", "Progress", "Finish"}));
        const auto progress = rec.Of(JobEvent::kProgress);
        ASSERT_EQ(progress.size(), 1u);
        EXPECT_EQ(progress[0].processed, 0u);
        EXPECT_EQ(progress[0].total, 0u);
        ASSERT_TRUE(QFileInfo::exists(target));
        EXPECT_EQ(QFileInfo(target).size(), 0);
    }
}

TEST_F(CryptoJobs, CancelBeforeStartEndsAtOnceAndTheHandleStartsNothing) {
    test::WriteFile(Path("plain"), test::Pattern(1000));
    const QStringList before = test::Entries(dir_.path());
    CryptoManager manager;
    JobRecorder rec(&manager);
    for (const Op op : {Op::kSeal, Op::kUnseal}) {
        Handle h = op == Op::kSeal
                       ? manager.EncryptFile(Path("plain"), Path("out"), keys_.public_key)
                       : manager.DecryptFile(Path("plain"), Path("out"), keys_.private_key);
        const std::uint32_t n = h.OperationId();
        manager.Cancel(n);
        // Emitted inside Cancel, on the caller's thread: no event loop has run.
        ASSERT_EQ(rec.Terminals(n), 1);
        EXPECT_EQ(rec.Events().back().kind, JobEvent::kCanceled);
        EXPECT_TRUE(rec.Events().back().on_main_thread);
        h.Start();
        h = Handle();
        manager.Cancel(n);  // ended: nothing more
        coffrel::test::Settle();
    }
    EXPECT_EQ(rec.Words(), QStringList({"Canceled", "Canceled"}));
    EXPECT_EQ(test::Entries(dir_.path()), before);
}

TEST_F(CryptoJobs, CancelAfterStartBeforeTheRunEndsAtOnceAndTheQueuedCallDoesNothing) {
    test::WriteFile(Path("plain"), test::Pattern(1000));
    const QStringList before = test::Entries(dir_.path());
    CryptoManager manager;
    JobRecorder rec(&manager);
    std::uint32_t n = 0;
    {
        test::WorkerThreadGate gate(&manager);  // the queued call cannot begin
        n = StartJob(manager.EncryptFile(Path("plain"), Path("out"), keys_.public_key));
        ASSERT_EQ(rec.Words(), QStringList({"Start"}));
        manager.Cancel(n);
        EXPECT_EQ(rec.Words(), QStringList({"Start", "Canceled"}));
    }
    coffrel::test::Settle();
    // A second gate passes only after the queued call has run: it emitted and wrote nothing.
    { test::WorkerThreadGate after_the_call(&manager); }
    coffrel::test::Settle();
    EXPECT_EQ(rec.Words(), QStringList({"Start", "Canceled"}));
    EXPECT_EQ(rec.Terminals(n), 1);
    EXPECT_EQ(test::Entries(dir_.path()), before);
}

TEST_F(CryptoJobs, CancelDuringARunEndsWithCanceledAndLeavesNothing) {
    // Records enough for the toolkit's pool of threads.
    test::WriteFile(Path("plain"), test::Pattern(512 * 1024, 5));
    const QStringList before = test::Entries(dir_.path());
    CryptoManager manager;
    JobRecorder rec(&manager);
    const ScopedFileJobHold held(kHeld);
    const std::uint32_t n =
        StartJob(manager.EncryptFile(Path("plain"), Path("out"), keys_.public_key));
    // A progress report shows that the toolkit runs (its output file has no name until the end).
    ASSERT_TRUE(rec.WaitProgress(n));
    manager.Cancel(n);
    manager.Cancel(n);
    ASSERT_TRUE(rec.WaitEnd(n));
    manager.Cancel(n);
    coffrel::test::Settle();
    QStringList words = rec.Words();
    words.removeAll(QStringLiteral("Progress"));
    EXPECT_EQ(words, QStringList({"Start", "Canceled"}));
    EXPECT_EQ(test::Entries(dir_.path()), before);
}

TEST_F(CryptoJobs, CancelOfUnknownOrEndedJobsEmitsNothing) {
    test::WriteFile(Path("plain"), test::Pattern(10));
    CryptoManager manager;
    JobRecorder rec(&manager);
    manager.Cancel(0);  // never issued
    manager.Cancel(12345);
    const std::uint32_t n =
        StartJob(manager.EncryptFile(Path("plain"), Path("out"), keys_.public_key));
    ASSERT_TRUE(rec.WaitEnd(n));
    const std::size_t seen = rec.Events().size();
    manager.Cancel(n);
    coffrel::test::Settle();
    EXPECT_EQ(rec.Events().size(), seen);
    EXPECT_EQ(rec.Words(), QStringList({"Start", "Progress", "Finish"}));
}

TEST_F(CryptoJobs, ListAndCallbackOverloadsCreateNoJob) {
    test::WriteFile(Path("plain"), test::Pattern(10));
    CryptoManager manager;
    JobRecorder rec(&manager);
    {
        Handle list = manager.EncryptFile(QStringList{Path("plain")}, dir_.path());
        Handle callback = manager.DecryptFile(
            Path("plain"), [](const QString& path) { return path + QStringLiteral(".out"); });
        EXPECT_EQ(list.OperationId(), 0u);
        EXPECT_EQ(callback.OperationId(), 0u);
        list.Start();
    }
    manager.Cancel(0);  // no job 0 exists yet
    coffrel::test::Settle();
    EXPECT_TRUE(rec.Events().empty());
    // The number they did not use goes to the next real job.
    const std::uint32_t n =
        StartJob(manager.EncryptFile(Path("plain"), Path("out"), keys_.public_key));
    EXPECT_EQ(n, 0u);
    ASSERT_TRUE(rec.WaitEnd(n));
}

TEST_F(CryptoJobs, JobsRunOneAfterAnother) {
    test::WriteFile(Path("a"), test::Pattern(1024 * 1024, 1));
    test::WriteFile(Path("b"), test::Pattern(1024 * 1024, 2));
    CryptoManager manager;
    JobRecorder rec(&manager);
    const std::uint32_t first =
        StartJob(manager.EncryptFile(Path("a"), Path("a.sealed"), keys_.public_key));
    const std::uint32_t second =
        StartJob(manager.EncryptFile(Path("b"), Path("b.sealed"), keys_.public_key));
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(second, 1u);
    ASSERT_TRUE(rec.WaitEnd(first));
    ASSERT_TRUE(rec.WaitEnd(second));
    std::size_t first_end = 0;
    std::size_t second_progress = 0;
    const auto& events = rec.Events();
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (events[i].handle == first && events[i].kind == JobEvent::kFinish) {
            first_end = i;
        }
        if (events[i].handle == second && events[i].kind == JobEvent::kProgress &&
            second_progress == 0) {
            second_progress = i;
        }
    }
    EXPECT_GT(second_progress, first_end);
    EXPECT_EQ(rec.Terminals(first), 1);
    EXPECT_EQ(rec.Terminals(second), 1);
}

// The tests' hold keeps a job running past its first sealed bytes however long the test takes
// to act: once the job is seen waiting in the hold, it reports no end and names no target while
// the event loop delivers all it sent; a job held goes on to its end once the hold is lifted.
TEST_F(CryptoJobs, AHeldJobRunsUntilTheHoldIsLifted) {
    test::WriteFile(Path("plain"), test::Pattern(512 * 1024, 3));
    CryptoManager manager;
    JobRecorder rec(&manager);
    std::optional<ScopedFileJobHold> held(std::in_place, kHeld);
    const std::uint32_t n =
        StartJob(manager.EncryptFile(Path("plain"), Path("out"), keys_.public_key));
    // Until the job waits in the hold, or has ended because nothing held it.
    ASSERT_TRUE(coffrel::test::WaitFor(
        [&] { return FileJobsWaitingInHoldForTesting() == 1 || rec.Terminals(n) > 0; }, 60000));
    ASSERT_EQ(rec.Terminals(n), 0) << "the job ended without waiting in the hold";
    coffrel::test::Settle();
    EXPECT_EQ(FileJobsWaitingInHoldForTesting(), 1);
    EXPECT_EQ(rec.Terminals(n), 0);
    EXPECT_FALSE(QFileInfo::exists(Path("out")));
    held.reset();
    ASSERT_TRUE(rec.WaitEnd(n));
    EXPECT_EQ(FileJobsWaitingInHoldForTesting(), 0);
    QStringList words = rec.Words();
    words.removeAll(QStringLiteral("Progress"));
    EXPECT_EQ(words, QStringList({"Start", "Finish"}));
    EXPECT_TRUE(QFileInfo(Path("out")).isFile());
}

// Stop, as a session that ends calls it: the running job is cancelled instead of waited for and
// leaves nothing on disk, the queued one and the one never started end too, each with its one
// Canceled, all emitted before Stop returns; nothing comes after, and a job started later ends
// at once without running.
TEST_F(CryptoJobs, StopEndsEveryJobBeforeItReturnsAndLeavesNothing) {
    test::WriteFile(Path("plain"), test::Pattern(512 * 1024, 9));
    const QStringList before = test::Entries(dir_.path());
    CryptoManager manager;
    JobRecorder rec(&manager);
    const ScopedFileJobHold held(kHeld);
    const std::uint32_t running =
        StartJob(manager.EncryptFile(Path("plain"), Path("a.sealed"), keys_.public_key));
    const std::uint32_t queued =
        StartJob(manager.EncryptFile(Path("plain"), Path("b.sealed"), keys_.public_key));
    Handle never_started = manager.EncryptFile(Path("plain"), Path("c.sealed"), keys_.public_key);
    ASSERT_TRUE(rec.WaitProgress(running));

    manager.Stop();
    // No event loop has run since: every end was emitted inside Stop, on this thread.
    for (const std::uint32_t n : {running, queued, never_started.OperationId()}) {
        EXPECT_EQ(rec.Terminals(n), 1) << n;
    }
    std::vector<JobEvent::Kind> ends;
    for (const JobEvent& e : rec.Events()) {
        if (e.kind == JobEvent::kFinish || e.kind == JobEvent::kCanceled) {
            ends.push_back(e.kind);
            EXPECT_TRUE(e.on_main_thread);
        }
    }
    EXPECT_EQ(ends, std::vector<JobEvent::Kind>(3, JobEvent::kCanceled));
    EXPECT_EQ(test::Entries(dir_.path()), before) << "no target and no temporary file";

    const std::size_t seen = rec.Events().size();
    never_started = Handle();
    manager.Stop();
    coffrel::test::Settle();
    EXPECT_EQ(rec.Events().size(), seen);

    // After Stop a started job runs nowhere: it ends at once.
    const std::uint32_t late =
        StartJob(manager.EncryptFile(Path("plain"), Path("d.sealed"), keys_.public_key));
    EXPECT_EQ(rec.Terminals(late), 1);
    EXPECT_EQ(rec.Events().back().kind, JobEvent::kCanceled);
    coffrel::test::Settle();
    EXPECT_EQ(test::Entries(dir_.path()), before);
}

// A job that completed before Stop reached it keeps its target and ends with Finish, emitted
// by Stop when the event loop had not delivered it yet.
TEST_F(CryptoJobs, StopDeliversTheEndOfAJobThatCompletedFirst) {
    test::WriteFile(Path("plain"), test::Pattern(1000));
    CryptoManager manager;
    JobRecorder rec(&manager);
    const std::uint32_t n =
        StartJob(manager.EncryptFile(Path("plain"), Path("out"), keys_.public_key));
    // No event loop runs here, so the job's reports wait in this thread's queue.
    ASSERT_TRUE(WaitUntilWritten("out"));
    manager.Stop();
    EXPECT_EQ(rec.Terminals(n), 1);
    QStringList words = rec.Words();
    words.removeAll(QStringLiteral("Progress"));
    EXPECT_EQ(words, QStringList({"Start", "Finish"}));
    EXPECT_TRUE(QFileInfo(Path("out")).isFile());
}

// Started or dropped after their manager is gone, handles do nothing; workers that never ran
// go with the manager (the leak check of the sanitizer build sees any left behind).
TEST_F(CryptoJobs, HandlesOutliveTheirManagerHarmlessly) {
    test::WriteFile(Path("plain"), test::Pattern(1000));
    const QStringList before = test::Entries(dir_.path());
    auto manager = std::make_unique<CryptoManager>();
    Handle never_started = manager->EncryptFile(Path("plain"), Path("a"), keys_.public_key);
    Handle started_later = manager->DecryptFile(Path("plain"), Path("b"), keys_.private_key);
    manager.reset();
    started_later.Start();
    never_started = Handle();
    coffrel::test::Settle();
    EXPECT_EQ(test::Entries(dir_.path()), before);

    // A job queued but not begun when the manager goes never runs, and is released.
    manager = std::make_unique<CryptoManager>();
    {
        auto gate = std::make_unique<test::WorkerThreadGate>(manager.get());
        StartJob(manager->EncryptFile(Path("plain"), Path("c"), keys_.public_key));
        std::thread opener([&gate] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            gate->Open();
        });
        manager.reset();  // waits for the worker thread, which the opener frees
        opener.join();
    }
    coffrel::test::Settle();
}

// A Cancel that comes after the worker ended but before its Finish reached the manager must
// not touch a released worker (the sanitizer build catches a use after free).
TEST_F(CryptoJobs, CancelBetweenTheWorkersEndAndItsFinishIsSafe) {
    test::WriteFile(Path("plain"), test::Pattern(1000));
    CryptoManager manager;
    JobRecorder rec(&manager);
    const std::uint32_t n =
        StartJob(manager.EncryptFile(Path("plain"), Path("out"), keys_.public_key));
    // No event loop runs here, so the Finish waits in this thread's queue.
    ASSERT_TRUE(WaitUntilWritten("out"));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the worker thread idles
    manager.Cancel(n);
    ASSERT_TRUE(rec.WaitEnd(n));
    EXPECT_EQ(rec.Words(), QStringList({"Start", "Progress", "Finish"}));
}

// Receives the manager's Progress through a connection made by signature text, which finds
// the argument types by the names the signal spells.
class ProgressReceiver : public QObject {
    Q_OBJECT
public slots:
    void OnProgress(uint32_t handle, uint64_t processed, uint64_t total) {
        on_own_thread = QThread::currentThread() == thread();
        got = handle + processed + total;
    }

public:
    std::atomic<bool> on_own_thread{false};
    std::atomic<std::uint64_t> got{0};
};

// Each manager registers the names its signals spell, so that queued connections made by
// signature text carry them to other threads.
TEST_F(CryptoJobs, ManagerRegistersItsSignalTypeNames) {
    CryptoManager manager;
    EXPECT_EQ(QMetaType::fromName("uint64_t"), QMetaType::fromType<std::uint64_t>());
    EXPECT_EQ(QMetaType::fromName("Notification"), QMetaType::fromType<Notification>());

    QThread thread;
    ProgressReceiver receiver;
    receiver.moveToThread(&thread);
    thread.start();
    ASSERT_TRUE(QObject::connect(&manager, SIGNAL(Progress(uint32_t, uint64_t, uint64_t)),
                                 &receiver, SLOT(OnProgress(uint32_t, uint64_t, uint64_t)),
                                 Qt::QueuedConnection));
    emit manager.Progress(1, 20, 300);
    const bool arrived = coffrel::test::WaitFor([&] { return receiver.got.load() != 0; }, 10000);
    thread.quit();
    thread.wait();
    ASSERT_TRUE(arrived);
    EXPECT_EQ(receiver.got.load(), 321u);
    EXPECT_TRUE(receiver.on_own_thread.load());
}

}  // namespace
}  // namespace vesta

#include "CryptoManagerTest.moc"
