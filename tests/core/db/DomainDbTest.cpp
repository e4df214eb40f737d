// Opening the domain database: key, schema, stored version and migration steps, and first use
// from two threads at once.

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QSignalSpy>
#include <map>
#include <string>
#include <thread>

#include "DbTestSupport.h"
#include "common/Helpers.h"
#include "core/db/DomainDb.h"
#include "core/db/DomainDbTestSeam.h"
#include "core/db/DomainRecords.h"
#include "core/runtime/Logger.h"

namespace vesta::db::testing {
namespace {

// Runs DomainDb and the migration classes against real files in a temporary folder. The DomainDb
// tests give it a path and a key, open it through Initialize or Database(), and judge the outcome
// by the stored version row, the log text, emitted signals or the bytes on disk. The fixture
// points the logger at a file in the same folder, so a test can search what was logged. The
// migration tests need no DomainDb: they pass scripted steps to DBMigratorBuilder, or run a plain
// DBMigrator, and check which steps ran and which signals came out.
const QString kKey = QString::fromStdString(kTestKey);

class DomainDbTest : public DbTest {
protected:
    void SetUp() override {
        DbTest::SetUp();
        // The log lives in the test's own temporary folder, so text from one test can't satisfy or
        // spoil a search in another.
        log_path_ = dir_.filePath("vesta-core.log");
        detail::SetLoggerFilePath(log_path_);
    }
    // Runs before the fixture's members are destroyed, so the logger lets go of this path while
    // the temporary folder still exists.
    void TearDown() override { detail::SetLoggerFilePath({}); }

    // The "user" subfolder does not exist at the start of a test, so opening this path also
    // exercises folder creation.
    QString DbPath() const { return dir_.filePath("user/domain.db"); }

    QString LogText() const {
        QFile f(log_path_);
        // A log that can't be opened reads as empty text, so a check that something is absent
        // proves little unless another check shows the log has content.
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    // Writes `text` as the stored version of a new file at `path`, keyed with kKey.
    void StoreVersionText(const QString& path, const std::string& text) {
        Database db(path.toStdString());
        // The key has to be set before the first statement, because creating the schema already
        // writes pages to the file.
        db.SetCipherKey(Bytes(kTestKey));
        ASSERT_TRUE(CreateDomainDbSchema(db));
        Meta m;
        m.vesta_key = LastAccessDbVersionKey();
        m.vesta_value = Bytes(text);
        // Stored before the trigger below exists, so this seeding write is not counted.
        ASSERT_TRUE(db.InsertOrReplaceObject(m, kMetaTable));
        // Every later write to `meta` leaves a mark, so "nothing written" can be checked.
        ASSERT_TRUE(db.Execute("CREATE TABLE meta_writes(n INTEGER)"));
        // The trigger adds one row per insert into `meta`, so the row count of `meta_writes` is
        // the number of writes. It fires on inserts only; a plain UPDATE would go uncounted.
        ASSERT_TRUE(
            db.Execute("CREATE TRIGGER count_meta_writes AFTER INSERT ON meta "
                       "BEGIN INSERT INTO meta_writes(n) VALUES(1); END"));
    }

    std::string StoredVersionText(DomainDb& domain_db) {
        auto rows = domain_db.Database()->GetAllObjects<Meta>(
            kMetaTable, Condition::Equal("vesta_key", LastAccessDbVersionKey()));
        return rows && rows->size() == 1 ? ToString((*rows)[0].vesta_value) : "<none>";
    }

    QString log_path_;
};

TEST_F(DomainDbTest, NewFileGetsTablesAndVersion) {
    DomainDb domain_db(DbPath(), kKey);
    // Construction alone must not open or create anything; the next checks confirm this before
    // Initialize is called.
    EXPECT_FALSE(domain_db.IsReady());
    EXPECT_EQ(domain_db.GetLastAccessDbVersion(), Version());  // nothing opened
    EXPECT_FALSE(QFile::exists(DbPath()));

    ASSERT_TRUE(domain_db.Initialize());  // also creates the missing folder
    EXPECT_TRUE(domain_db.IsReady());
    EXPECT_EQ(StoredVersionText(domain_db), "1.1.4");
    EXPECT_EQ(domain_db.GetLastAccessDbVersion(), Version(1, 1, 4));
    for (const char* table :
         {kMetaTable, kDomainTable, kInstanceTable, kVisibleUserTable, kAuditTable, kMessageTable,
          kEncryptRecordTable, kTransferRecordTable, kInstanceVolumeBindingTable}) {
        EXPECT_TRUE(domain_db.Database()->TableExists(table)) << table;
    }
    // Keccak-256 of "last_access_db_version" (computed independently), as raw bytes.
    EXPECT_EQ(ToHex(LastAccessDbVersionKey()),
              "3e3c7b21da391b31e416cc7970f403efdb6d55ee55a46a3a61f2f179f371e5c8");
}

// An older version is raised to 1.1.4 with a single write, an equal one is left alone, and a newer
// one such as 2.0.0 is kept and reported as it stands rather than lowered. Text that is no
// version, "x", ends up like an old version: replaced by 1.1.4 in one write.
TEST_F(DomainDbTest, StoredVersionCases) {
    struct Case {
        const char* stored;
        const char* after;  // the row afterwards
        Version reported;
        std::size_t writes;  // writes to `meta` by Initialize
    } cases[] = {
        {"1.0.9", "1.1.4", Version(1, 1, 4), 1},
        {"2.0.0", "2.0.0", Version(2, 0, 0), 0},
        {"1.1.4", "1.1.4", Version(1, 1, 4), 0},
        {"x", "1.1.4", Version(1, 1, 4), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        // Each case gets its own file, for example "v-1.0.9.db", so no case sees the row or the
        // write marks of another.
        const QString path = dir_.filePath(QString("v-%1.db").arg(c.stored));
        StoreVersionText(path, c.stored);
        DomainDb domain_db(path, kKey);
        ASSERT_TRUE(domain_db.Initialize());
        EXPECT_EQ(StoredVersionText(domain_db), c.after);
        EXPECT_EQ(domain_db.GetLastAccessDbVersion(), c.reported);
        auto writes = domain_db.Database()->Query("SELECT n FROM meta_writes");
        ASSERT_TRUE(writes);
        EXPECT_EQ(writes->size(), c.writes);
    }
}

TEST_F(DomainDbTest, InitializeOnReadyObjectTouchesNothing) {
    DomainDb domain_db(DbPath(), kKey);
    ASSERT_TRUE(domain_db.Initialize());
    Database* first = domain_db.Database();
    // Change the row behind the object's back; a second Initialize must not rewrite it.
    Meta m;
    m.vesta_key = LastAccessDbVersionKey();
    // A version below 1.1.4 is the telling choice: a second run of the version check would raise
    // it again, as StoredVersionCases shows for 1.0.9, so finding "0.0.1" afterwards proves the
    // check was skipped.
    m.vesta_value = Bytes("0.0.1");
    ASSERT_TRUE(first->InsertOrReplaceObject(m, kMetaTable));
    EXPECT_TRUE(domain_db.Initialize());
    EXPECT_EQ(domain_db.Database(), first);
    EXPECT_EQ(StoredVersionText(domain_db), "0.0.1");
}

TEST_F(DomainDbTest, WrongKeyOrUnencryptedFileFails) {
    {
        // The inner scope destroys this object before the cases below open the same file with
        // other keys.
        DomainDb keyed(DbPath(), kKey);
        ASSERT_TRUE(keyed.Initialize());
    }
    const QString plain_path = dir_.filePath("plain.db");
    {
        DomainDb plain(plain_path, QString());
        ASSERT_TRUE(plain.Initialize());
        QFile f(plain_path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        // An SQLite file starts with this 15-character text followed by a zero byte; reading 15
        // bytes leaves that zero out of the comparison. In an encrypted file the text would not be
        // readable.
        EXPECT_TRUE(f.read(15) == "SQLite format 3");  // an empty key writes in the clear
    }
    struct Case {
        const char* name;
        QString path;
        QString key;
    } cases[] = {
        {"wrong key", DbPath(), "wrong"},
        {"no key on an encrypted file", DbPath(), QString()},
        {"key on an unencrypted file", plain_path, kKey},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the lines of the previous case, so the log checks below can only be met by this
        // one.
        QFile::remove(log_path_);
        DomainDb domain_db(c.path, c.key);
        EXPECT_FALSE(domain_db.Initialize());
        EXPECT_EQ(domain_db.Database(), nullptr);  // retries, fails again
        EXPECT_FALSE(domain_db.IsReady());
        const QString log = LogText();
        EXPECT_TRUE(log.contains("DomainDb error.")) << log.toStdString();
        EXPECT_TRUE(log.contains("code=284"));
        EXPECT_TRUE(log.contains("code=NotADatabase"));
        EXPECT_TRUE(log.contains("CreateDomainDbSchema failed"));
        EXPECT_FALSE(log.contains(kKey)) << "the key never reaches the log";
    }
}

// The folder's entries with a hash of each file's bytes: "nothing written" is this unchanged.
std::map<std::string, std::string> FolderState(const QString& folder) {
    std::map<std::string, std::string> state;
    const QDir dir(folder);
    // A folder that doesn't exist lists nothing and gives an empty map. Subfolders are not
    // entered; they can't be opened as files and so get the "<folder>" mark.
    for (const QString& name : dir.entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(dir.filePath(name));
        state[name.toStdString()] =
            f.open(QIODevice::ReadOnly)
                ? QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256)
                      .toHex()
                      .toStdString()
                : std::string("<folder>");
    }
    return state;
}

// The key is let go once the database is open: a keyed database released and opened again has
// no key to open with, and opening without one would read the file unencrypted or create a
// plain one where the file has gone. Such an open is refused and writes nothing; a database
// without a key opens again as before.
TEST_F(DomainDbTest, ReleasedDatabaseOpensAgainOnlyWithoutAKeyToLose) {
    struct Case {
        const char* name;
        QString key;
        bool file_removed;  // the file (and its folder) gone after the release
        bool opens_again;
    } cases[] = {
        {"keyed, file present", kKey, false, false},
        {"keyed, file missing", kKey, true, false},
        {"no key, file present", QString(), false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = QFileInfo(DbPath()).absolutePath();
        // Clears what the previous case left. On the first pass the folder isn't there yet, which
        // removeRecursively also counts as success.
        ASSERT_TRUE(QDir(folder).removeRecursively());
        DomainDb domain_db(DbPath(), c.key);
        ASSERT_TRUE(domain_db.Initialize());
        ReleaseDomainDbForTesting(domain_db);
        ASSERT_FALSE(domain_db.IsReady());
        if (c.file_removed) {
            ASSERT_TRUE(QDir(folder).removeRecursively());
        }
        const std::map<std::string, std::string> before = FolderState(folder);
        // Confirms the setup: the snapshot is empty exactly when the folder was removed, so the
        // later comparison can't pass on a wrong starting state.
        ASSERT_EQ(before.empty(), c.file_removed);
        // Attached after the first open and the release, so it counts only what the attempts to
        // open again emit.
        QSignalSpy errors(&domain_db, &ActiveNotify::ErrorOccurred);

        EXPECT_EQ(domain_db.Initialize(), c.opens_again);
        EXPECT_EQ(domain_db.Database() != nullptr, c.opens_again);
        EXPECT_EQ(domain_db.IsReady(), c.opens_again);
        if (c.opens_again) {
            EXPECT_EQ(errors.count(), 0);
            EXPECT_EQ(StoredVersionText(domain_db), "1.1.4");
            continue;
        }
        // Refused by both ways of opening, each with its notice, and nothing written.
        EXPECT_EQ(errors.count(), 2);
        for (const QList<QVariant>& emitted : errors) {
            const auto notice = emitted.at(0).value<Notification>();
            EXPECT_EQ(notice.Code(), Notification::kDomainDbKeyMissingForEncryptedDb);
            EXPECT_EQ(notice.Params().value("path").toString(), DbPath());
        }
        EXPECT_EQ(FolderState(folder), before);
        // FolderState gives an empty map for both a missing and an empty folder, so this separate
        // check shows that a refused open didn't recreate the folder.
        EXPECT_EQ(QFileInfo::exists(folder), !c.file_removed);
        EXPECT_FALSE(LogText().contains(kKey)) << "the key never reaches the log";
    }
}

TEST_F(DomainDbTest, TwoThreadsOpenTheSameObject) {
    DomainDb domain_db(DbPath(), kKey);
    Database* seen[2] = {nullptr, nullptr};
    // Each thread writes only its own slot, and the slots are read after both joins, so the test
    // itself adds no race to the one it examines.
    std::thread a([&] { seen[0] = domain_db.Database(); });
    std::thread b([&] { seen[1] = domain_db.Database(); });
    a.join();
    b.join();
    ASSERT_NE(seen[0], nullptr);
    EXPECT_EQ(seen[0], seen[1]);  // one database object, initialised once
    EXPECT_EQ(StoredVersionText(domain_db), "1.1.4");
}

// A step with a scripted outcome that records its run.
class ScriptedStep : public DBMigrator {
public:
    // The step keeps a bare pointer to `runs`, so the caller's vector must outlive it.
    ScriptedStep(Version from, Version to, bool ok, std::vector<std::string>* runs)
        : DBMigrator(from, to), ok_(ok), runs_(runs) {}
    // Replaces the base behaviour entirely: it records text such as "1.0.0>1.1.0" even when it is
    // going to fail, and the only signal it emits is MigrationFailed.
    bool MigrateDomainDb(Database&) override {
        runs_->push_back(ToString(OldVersion()) + ">" + ToString(NewVersion()));
        if (!ok_) {
            emit MigrationFailed(
                OldVersion(), NewVersion(),
                Notification(Notification::kDbNotInitialized, Notification::kError, {}));
        }
        return ok_;
    }

private:
    bool ok_;
    std::vector<std::string>* runs_;
};

TEST_F(DomainDbTest, BuilderSelectsAndOrdersSteps) {
    std::vector<std::string> runs;
    auto step = [&](Version a, Version b) {
        return std::make_shared<ScriptedStep>(a, b, true, &runs);
    };
    DBMigratorBuilder builder;
    QSignalSpy started(&builder, &DBMigratorBuilder::MigrationStarted);
    // The steps are given out of order on purpose. With the range 1.0.0 to 1.1.4, the step from
    // 0.9.0 starts too low and the one to 1.2.0 ends too high, so both are dropped; the other two
    // must run as a chain, each starting where the one before ended.
    builder.BuildMigrators({step({0, 9, 0}, {1, 0, 0}), step({1, 1, 0}, {1, 1, 4}),
                            step({1, 0, 0}, {1, 1, 0}), step({1, 1, 0}, {1, 2, 0})},
                           Version(1, 0, 0), Version(1, 1, 4));
    EXPECT_TRUE(builder.HasMigrators());
    Database db(PathOf("m.db"));
    EXPECT_TRUE(builder.MigrateDomainDb(db));
    EXPECT_EQ(runs, (std::vector<std::string>{"1.0.0>1.1.0", "1.1.0>1.1.4"}));
}

TEST_F(DomainDbTest, BuilderStopsAtFirstFailingStep) {
    std::vector<std::string> runs;
    std::vector<std::shared_ptr<DBMigrator>> steps = {
        std::make_shared<ScriptedStep>(Version(1, 0, 0), Version(1, 0, 1), true, &runs),
        std::make_shared<ScriptedStep>(Version(1, 0, 1), Version(1, 0, 2), false, &runs),
        std::make_shared<ScriptedStep>(Version(1, 0, 2), Version(1, 0, 3), true, &runs),
    };
    DBMigratorBuilder builder;
    QSignalSpy all_started(&builder, &DBMigratorBuilder::AllMigrationStarted);
    QSignalSpy all_finished(&builder, &DBMigratorBuilder::AllMigrationFinished);
    QSignalSpy failed(&builder, &DBMigratorBuilder::MigrationFailed);
    builder.BuildMigrators(steps, Version(1, 0, 0), Version(1, 1, 4));
    Database db(PathOf("m.db"));
    EXPECT_FALSE(builder.MigrateDomainDb(db));
    // The failing step is recorded too, so two entries mean the third step was never started.
    EXPECT_EQ(runs.size(), 2u);
    EXPECT_EQ(all_started.count(), 1);
    // The closing signal is emitted after a failure as well, so it marks the end of the run and
    // not its success.
    EXPECT_EQ(all_finished.count(), 1);
    ASSERT_EQ(failed.count(), 1);  // relayed from the step
    // The first signal argument is the old version of the failing step, 1.0.1, which shows that
    // the relay keeps the step's own arguments.
    EXPECT_EQ(failed[0][0].value<Version>(), Version(1, 0, 1));
}

TEST_F(DomainDbTest, BaseStepReportsStartAndFinish) {
    DBMigrator step(Version(1, 0, 0), Version(1, 1, 0));
    QSignalSpy started(&step, &DBMigrator::MigrationStarted);
    QSignalSpy finished(&step, &DBMigrator::MigrationFinished);
    Database db(PathOf("m.db"));
    EXPECT_TRUE(step.MigrateDomainDb(db));
    EXPECT_TRUE(step.MigrateMetaDb(db));
    // One start and one finish for each of the two calls above; the base step succeeds for both
    // kinds of database.
    EXPECT_EQ(started.count(), 2);
    EXPECT_EQ(finished.count(), 2);
    EXPECT_EQ(finished[0][1].value<Version>(), Version(1, 1, 0));
}

}  // namespace
}  // namespace vesta::db::testing
