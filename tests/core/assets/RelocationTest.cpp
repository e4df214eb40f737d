// The relocation of a user database under the two things that threaten it most: a kill at any
// moment (a child process of this program relocating a database of several thousand rows, killed
// at each named step and at random moments; the next start must find every row in the one file
// the user row names, and a relocation must start again), and a user session writing to the
// database from its engine and GUI threads during the move of 100 000 rows (every write must be
// in the new file, and the GUI thread's event loop must keep turning).

#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/Helpers.h"
#include "core/assets/AppAssets.h"
#include "core/assets/AppAssetsImpl.h"
#include "core/assets/AppAssetsTestSeam.h"
#include "core/assets/DomainDbKeyRow.h"
#include "core/db/Database.h"
#include "core/db/DomainDb.h"
#include "core/db/DomainRecords.h"
#include "core/db/MetaRecords.h"
#include "tests/core/assets/DomainDbFill.h"
#include "tests/core/assets/RelocationChecks.h"
#include "tests/core/assets/SessionTestSupport.h"
#include "tests/support/EventLoopWait.h"

namespace vesta::test {
namespace {

using coffrel::test::WaitFor;
using Contents = std::map<std::string, db::ValueRows>;

const QString kServer = QStringLiteral("https://api.example.test");
const QString kUser = QStringLiteral("u-kill");
const QString kKey = QStringLiteral("a2lsbC10ZXN0LWtleS1vZi10aGUtdXNlcg==");
const QString kWrappedKey = QStringLiteral("wrapped-key-1");

// The child's instructions: its round's folder, and the step at which it kills itself (none:
// the parent kills it, or it runs to the end).
constexpr char kChildDirVariable[] = "COFFREL_RELOCATION_CHILD_DIR";
constexpr char kChildKillAtVariable[] = "COFFREL_RELOCATION_CHILD_KILL_AT";

// The steps of a relocation as its step hook names them, in order; the user row names the new
// file from "switched" on.
const char* const kSteps[] = {"recorded",  "watching", "attached", "copied",   "checked",    "held",
                              "caught-up", "closed",   "renamed",  "switched", "old-removed"};

std::vector<std::uint8_t> KeyBytes() {
    const QByteArray key = kKey.toUtf8();
    return {key.begin(), key.end()};
}

// A round's folder: the meta database, the user's database in a/ and the target in b/.
struct Round {
    QString dir;
    QString Meta() const { return dir + QStringLiteral("/meta.db"); }
    QString Old() const { return dir + QStringLiteral("/a/domain.db"); }
    QString New() const { return dir + QStringLiteral("/b/domain.db"); }
};

// The child: relocates the round's user database from a/ to b/ and reports on stdout when it
// starts ("relocating") and how it ended ("ended <1 moved | 2 failed> <milliseconds>").
void RelocateAsChild(const Round& round, const QByteArray& kill_at) {
    AppAssets assets(round.Meta());
    AppAssetsImpl* impl = AppAssetsImplForTesting(assets);
    if (!kill_at.isEmpty()) {
        impl->SetRelocationStepHook([kill_at](const char* step) {
            if (kill_at == step) {
                ::raise(SIGKILL);
            }
        });
    }
    std::atomic<int> outcome{0};
    QObject::connect(
        impl, &AppAssetsImpl::UserDBPathChanged, impl, [&] { outcome = 1; }, Qt::DirectConnection);
    QObject::connect(
        impl, &AppAssetsImpl::UserDBPathChangeFailed, impl,
        [&](const QString&, const QString&, const QString&, const Notification& error) {
            std::printf(
                "failed: %s\n",
                error.Params().value(QStringLiteral("reason")).toString().toUtf8().constData());
            outcome = 2;
        },
        Qt::DirectConnection);
    std::printf("relocating\n");
    std::fflush(stdout);
    QElapsedTimer timer;
    timer.start();
    assets.ChangeUserDBPath(kServer, kUser, round.New(), kKey);
    while (outcome == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::printf("ended %d %lld\n", outcome.load(), static_cast<long long>(timer.elapsed()));
    std::fflush(stdout);
    EXPECT_EQ(outcome, 1);
}

struct ChildEnd {
    bool killed = false;       // ended by SIGKILL
    qint64 milliseconds = -1;  // the relocation's length, when it ended by itself
    QString output;
};

class RelocationKill : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        template_path_ = dir_.filePath(QStringLiteral("template.db"));
        {
            db::Database database(Utf8(template_path_));
            database.SetCipherKey(KeyBytes(), 4096);
            ASSERT_TRUE(db::CreateDomainDbSchema(database));
            ASSERT_TRUE(FillEveryTable(database, [](std::size_t t) { return 400 + 50 * int(t); }));
            ASSERT_TRUE(database.Execute("PRAGMA wal_checkpoint(TRUNCATE)"));
        }
        contents_ = TableContents(template_path_, kKey);
        ASSERT_EQ(contents_.size(), 9U);
    }

    // A fresh round: the user row and its key row name a/domain.db, a copy of the template.
    Round NewRound() {
        Round round{dir_.filePath(QStringLiteral("round-%1").arg(++rounds_))};
        EXPECT_TRUE(QDir().mkpath(round.dir + QStringLiteral("/a")));
        EXPECT_TRUE(QFile::copy(template_path_, round.Old()));
        AppAssets assets(round.Meta());
        assets.AddUser(kServer, kUser, {}, round.Old(), QStringLiteral("cipher"));
        assets.SetAppConfig(DomainDbKeyRowKey(kServer, kUser, round.Old()), kWrappedKey);
        return round;
    }

    // Runs the child on `round`; with a delay, kills it that long after it began relocating.
    static ChildEnd RunChild(const Round& round, const QByteArray& kill_at,
                             std::optional<std::chrono::microseconds> delay) {
        ChildEnd end;
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kChildDirVariable), round.dir);
        env.insert(QString::fromLatin1(kChildKillAtVariable), QString::fromUtf8(kill_at));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget(),
                    {QStringLiteral("--gtest_filter=RelocationKill.*")});
        if (!child.waitForStarted(30000)) {
            ADD_FAILURE() << "the child did not start";
            return end;
        }
        QByteArray output;
        QElapsedTimer waited;
        waited.start();
        while (!output.contains("relocating\n") && waited.elapsed() < 60000 &&
               child.state() == QProcess::Running) {
            child.waitForReadyRead(100);
            output += child.readAll();
        }
        if (delay) {
            std::this_thread::sleep_for(*delay);
            ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
        }
        if (!child.waitForFinished(120000)) {
            ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
            child.waitForFinished(10000);
            ADD_FAILURE() << "the child did not end";
        }
        output += child.readAll();
        end.output = QString::fromUtf8(output);
        end.killed = child.exitStatus() == QProcess::CrashExit;
        const qsizetype ended = output.indexOf("ended 1 ");
        if (ended >= 0) {
            end.milliseconds = output.mid(ended + 8).split('\n').front().toLongLong();
        }
        return end;
    }

    // What the next start finds: the user row names one of the two files, which holds every row
    // of the template with the key row beside it; nothing but that file and at most the filling
    // (with their companions) is left; and a relocation to the other path moves everything.
    // Returns the path the user row named.
    QString CheckNextStart(const Round& round) {
        AppAssets assets(round.Meta());
        db::Database meta(Utf8(round.Meta()));
        const auto users = meta.GetAllObjects<db::User>(db::kUserTable);
        if (!users || users->size() != 1) {
            ADD_FAILURE() << "no single user row";
            return {};
        }
        const QString named = QString::fromStdString(users->front().local_db_file);
        EXPECT_TRUE(named == round.Old() || named == round.New()) << named.toStdString();
        const QString other = named == round.Old() ? round.New() : round.Old();
        EXPECT_TRUE(TableContents(named, kKey) == contents_) << "rows differ in " << Utf8(named);
        EXPECT_EQ(assets.GetAppConfig(DomainDbKeyRowKey(kServer, kUser, named)), kWrappedKey);
        EXPECT_TRUE(assets.GetAppConfig(DomainDbKeyRowKey(kServer, kUser, other)).isNull());
        const auto pending = meta.Query(
            "SELECT count(*) FROM meta WHERE substr(vesta_key, 1, 21) = 'domain_db_relocation:'");
        EXPECT_TRUE(pending && pending->front().at(0).Integer() == 0) << "a pending row is left";

        QStringList allowed;
        for (const QString& base : {named, round.New() + QStringLiteral(".relocating")}) {
            for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
                allowed << QFileInfo(base + QLatin1String(suffix)).fileName();
            }
        }
        for (const QString& folder : {QStringLiteral("/a"), QStringLiteral("/b")}) {
            for (const QString& name : FileNames(round.dir + folder)) {
                EXPECT_TRUE(allowed.contains(name) &&
                            (folder == QStringLiteral("/b") || name.startsWith("domain.db")))
                    << "left in " << Utf8(folder) << ": " << Utf8(name);
            }
        }

        bool moved = false;
        bool ended = false;
        QObject::connect(&assets, &AppAssets::UserDBPathChanged, &assets, [&] {
            moved = true;
            ended = true;
        });
        QObject::connect(
            &assets, &AppAssets::UserDBPathChangeFailed, &assets,
            [&](const QString&, const QString&, const QString&, const Notification& error) {
                ADD_FAILURE() << Utf8(error.Params().value("reason").toString());
                ended = true;
            });
        assets.ChangeUserDBPath(kServer, kUser, other, kKey);
        EXPECT_TRUE(WaitFor([&] { return ended; }, 120000));
        EXPECT_TRUE(moved);
        EXPECT_TRUE(TableContents(other, kKey) == contents_) << "rows differ after moving again";
        EXPECT_EQ(FileNames(QFileInfo(other).absolutePath()),
                  QStringList{QStringLiteral("domain.db")});
        EXPECT_EQ(FileNames(QFileInfo(named).absolutePath()), QStringList{});
        return named;
    }

    QTemporaryDir dir_;
    QString template_path_;
    Contents contents_;
    int rounds_ = 0;
};

TEST_F(RelocationKill, KilledAtAnyMomentLeavesOneCompleteDatabase) {
    const QString child_dir = qEnvironmentVariable(kChildDirVariable);
    if (!child_dir.isEmpty()) {
        RelocateAsChild(Round{child_dir}, qgetenv(kChildKillAtVariable));
        return;
    }

    // Uncut, to learn how long a relocation takes here.
    const Round timing = NewRound();
    const ChildEnd uncut = RunChild(timing, {}, std::nullopt);
    ASSERT_FALSE(uncut.killed) << uncut.output.toStdString();
    ASSERT_GT(uncut.milliseconds, 0) << uncut.output.toStdString();
    EXPECT_EQ(CheckNextStart(timing), timing.New());

    // At each step: the user row names the new file from "switched" on.
    bool switched = false;
    for (const char* step : kSteps) {
        SCOPED_TRACE(std::string("killed at ") + step);
        switched = switched || std::string(step) == "switched";
        const Round round = NewRound();
        const ChildEnd end = RunChild(round, step, std::nullopt);
        ASSERT_TRUE(end.killed) << end.output.toStdString();
        EXPECT_EQ(CheckNextStart(round), switched ? round.New() : round.Old());
    }

    // At random moments over the relocation's length.
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    std::uniform_int_distribution<long> pick(0, uncut.milliseconds * 1100);
    int killed_midway = 0;
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE("random kill " + std::to_string(i));
        const Round round = NewRound();
        const ChildEnd end = RunChild(round, {}, std::chrono::microseconds(pick(rng)));
        if (end.killed && end.milliseconds < 0) {
            ++killed_midway;
        }
        CheckNextStart(round);
        if (HasFailure()) {
            std::printf("%s\n", end.output.toUtf8().constData());
            return;
        }
    }
    EXPECT_GT(killed_midway, 0);
}

// ---------------------------------------------------------------------------------------------

// A signed-in session over a database of 100 000 rows, written to from its engine thread (a new
// domain, a renamed instance and a removed visible user per task) and its GUI thread (an
// encryption record added and a transfer record deleted per timer tick) while the database moves.
// The renames leave their table's row count as it was: only the copy of the changed rows brings
// them over.
class RelocationUnderSession : public SessionSuite {};

TEST_F(RelocationUnderSession, WritesMadeMeanwhileAllReachTheNewFile) {
    auto session = MakeSession(kKey);
    session->Initialize();
    ASSERT_NE(session->GetDomainDb(), nullptr);
    db::Database* database = session->GetDomainDb()->Database();
    ASSERT_TRUE(FillEveryTable(*database, [](std::size_t t) { return 100000 / 9 + (t == 0); }));
    std::map<std::string, std::int64_t> counts = RowCounts(*database);

    AppAssets assets(meta_path_);
    assets.AddUser(Standins().ServiceUrl(), User().id, {}, db_path_, QStringLiteral("c"));
    AppAssetsImpl* impl = AppAssetsImplForTesting(assets);
    // Writes are counted as made after the instance table was copied once the next table starts.
    std::atomic<bool> instances_copied{false};
    std::atomic<bool> switched{false};
    impl->SetTableCopyHook([&](const QString& table) {
        if (table == QLatin1String(db::kVisibleUserTable)) {
            instances_copied = true;
        }
    });
    impl->SetRelocationStepHook([&](const char* step) {
        if (std::string(step) == "switched") {
            switched = true;
        }
    });

    // What the writers did, each entry only once its write succeeded.
    std::mutex engine_mutex;
    std::vector<int> engine_done;
    std::atomic<int> engine_submitted{0};
    std::atomic<int> engine_finished{0};
    std::atomic<int> engine_after_copy{0};
    std::vector<int> gui_done;
    int gui_after_copy = 0;
    int ticks_while_moving = 0;
    bool moved = false;
    bool ended = false;
    int ticks_after_move = 0;

    const auto engine_write = [&, database](int n) {
        db::Domain domain;
        domain.domain_code = "engine-" + std::to_string(n);
        domain.name = "written during the move";
        domain.public_key = "pk-engine-" + std::to_string(n);
        const bool ok =
            database->InsertObject(domain, db::kDomainTable, db::DomainFieldsWithoutId()) &&
            database->UpdateRows(db::kInstanceTable,
                                 {{"name", db::Value("renamed-" + std::to_string(n))}},
                                 db::Condition::Equal("id", std::int64_t{n})) &&
            database->DeleteObjects(db::kVisibleUserTable,
                                    db::Condition::Equal("id", std::int64_t{n}));
        if (ok) {
            if (instances_copied && !switched) {
                ++engine_after_copy;
            }
            const std::lock_guard lock(engine_mutex);
            engine_done.push_back(n);
        }
        ++engine_finished;
    };
    QTimer writer;
    writer.setInterval(2);
    int next = 1;
    QObject::connect(&writer, &QTimer::timeout, [&] {
        const int n = next++;
        if (!ended) {
            ++ticks_while_moving;
        } else {
            ++ticks_after_move;
        }
        ++engine_submitted;
        session->SubmitOperation("relocation-test-write",
                                 [&engine_write, n](OpTask&, uint32_t) { engine_write(n); });
        EncryptRecordInfo record;
        record.domain_code = QStringLiteral("D-1");
        record.src_path = QStringLiteral("gui-%1").arg(n);
        record.dst_path = QStringLiteral("/tmp/out");
        record.created_at = 1000000000 + n;
        const bool after_copy = instances_copied && !switched;
        if (session->AddEncryptRecord(record) && session->DeleteTransferRecord(n)) {
            gui_done.push_back(n);
            gui_after_copy += after_copy ? 1 : 0;
        }
    });
    QObject::connect(&assets, &AppAssets::UserDBPathChanged, &assets, [&] {
        moved = true;
        ended = true;
    });
    QObject::connect(
        &assets, &AppAssets::UserDBPathChangeFailed, &assets,
        [&](const QString&, const QString&, const QString&, const Notification& error) {
            ADD_FAILURE() << Utf8(error.Params().value(QStringLiteral("reason")).toString());
            ended = true;
        });

    const QString new_path = dir_.filePath(QStringLiteral("moved/domain.db"));
    writer.start();
    assets.ChangeUserDBPath(Standins().ServiceUrl(), User().id, new_path, kKey);
    ASSERT_TRUE(WaitFor([&] { return ended; }, 300000));
    ASSERT_TRUE(moved);
    // More writes after the switch: they must go to the new file too.
    ASSERT_TRUE(WaitFor([&] { return ticks_after_move >= 20; }, 60000));
    writer.stop();
    ASSERT_TRUE(WaitFor([&] { return engine_finished == engine_submitted; }, 60000));
    EXPECT_EQ(static_cast<int>(engine_done.size()), engine_submitted.load());

    // The GUI thread kept turning, and both threads wrote while the copy was under way.
    EXPECT_GE(ticks_while_moving, 5);
    EXPECT_GT(engine_after_copy, 0);
    EXPECT_GT(gui_after_copy, 0);
    EXPECT_EQ(static_cast<int>(gui_done.size()), next - 1);
    EXPECT_FALSE(QFileInfo::exists(db_path_));

    // The new file, read on a connection of its own.
    db::Database moved_db(Utf8(new_path));
    moved_db.SetCipherKey(KeyBytes(), 4096);
    counts[db::kDomainTable] += static_cast<std::int64_t>(engine_done.size());
    counts[db::kVisibleUserTable] -= static_cast<std::int64_t>(engine_done.size());
    counts[db::kEncryptRecordTable] += static_cast<std::int64_t>(gui_done.size());
    counts[db::kTransferRecordTable] -= static_cast<std::int64_t>(gui_done.size());
    // The session's own background work may add rows of its own to "meta" meanwhile.
    std::map<std::string, std::int64_t> moved_counts = RowCounts(moved_db);
    EXPECT_GE(moved_counts[db::kMetaTable], counts[db::kMetaTable]);
    moved_counts.erase(db::kMetaTable);
    counts.erase(db::kMetaTable);
    EXPECT_EQ(moved_counts, counts);
    const auto texts = [&moved_db](const std::string& sql) {
        std::set<std::string> out;
        const auto rows = moved_db.Query(sql);
        for (const auto& row : rows.value_or(db::ValueRows{})) {
            out.insert(row.at(0).Text());
        }
        return out;
    };
    std::set<std::string> engine_codes;
    std::set<std::string> engine_names;
    std::set<std::string> gui_paths;
    for (const int n : engine_done) {
        engine_codes.insert("engine-" + std::to_string(n));
        engine_names.insert("renamed-" + std::to_string(n));
    }
    for (const int n : gui_done) {
        gui_paths.insert("gui-" + std::to_string(n));
    }
    EXPECT_EQ(texts("SELECT domain_code FROM domain WHERE domain_code LIKE 'engine-%'"),
              engine_codes);
    EXPECT_EQ(texts("SELECT name FROM instance WHERE name LIKE 'renamed-%'"), engine_names);
    EXPECT_EQ(texts("SELECT src_path FROM encrypt_record WHERE src_path LIKE 'gui-%'"), gui_paths);
    const auto gone = moved_db.Query(
        "SELECT (SELECT count(*) FROM visible_user WHERE id <= ?1) + "
        "(SELECT count(*) FROM transfer_record WHERE id <= ?1)",
        {db::Value(std::int64_t{next - 1})});
    ASSERT_TRUE(gone.has_value());
    EXPECT_EQ(gone->front().at(0).Integer(), 0);

    // The session reads the new file: its newest record is the last one written.
    const QList<EncryptRecordInfo> newest = session->ListEncryptRecords(QString(), 1);
    ASSERT_EQ(newest.size(), 1);
    EXPECT_EQ(newest.front().src_path, QStringLiteral("gui-%1").arg(gui_done.back()));
}

}  // namespace
}  // namespace vesta::test
