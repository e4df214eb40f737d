// The application assets over a meta database in a fresh folder: trusted servers, users, the
// configuration and the logger settings; the relocation of an encrypted user database (progress,
// the moved files and rows, the refusals, a wrong key, a release during the copy) checked with
// our record layer, the sqlcipher tool and a user session over the moved file.

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/Helpers.h"
#include "core/assets/AppAssets.h"
#include "core/assets/AppAssetsImpl.h"
#include "core/assets/AppAssetsTestSeam.h"
#include "core/assets/DomainDbCredentialTestSeam.h"
#include "core/assets/DomainDbKeyRow.h"
#include "core/db/Database.h"
#include "core/db/DomainRecords.h"
#include "core/db/MetaRecords.h"
#include "core/runtime/Logger.h"
#include "tests/core/assets/DomainDbFill.h"
#include "tests/core/assets/RelocationChecks.h"
#include "tests/core/assets/SessionTestSupport.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/TestFiles.h"

namespace vesta::test {
namespace {

using coffrel::test::Settle;
using coffrel::test::WaitFor;

const QString kServer = QStringLiteral("https://api.example.test");
const QString kUser = QStringLiteral("u-1");
// The fixture and `CountsWithKey` give this text to `SetCipherKey` as UTF-8 bytes, and the
// sqlcipher script quotes it as text, so one constant has to mean the same key on both ways in.
const QString kKey = QStringLiteral("k3y-text/with+base64=");

// Rows of the meta database read on a connection of the test's own.
std::vector<db::User> UserRows(const QString& meta_path) {
    // The connection lives for this call alone, so each call reads what the assets have committed
    // by then and leaves nothing open for the next step.
    db::Database meta(Utf8(meta_path));
    // A failed read comes back as an empty vector. Callers compare the size with 1 or 2 before
    // they look at a row, so a failed read fails the test there.
    return meta.GetAllObjects<db::User>(db::kUserTable).value_or(std::vector<db::User>{});
}

// Gives nullopt both for a missing row and for a failed query. The move test therefore reads the
// row under the new path first, which shows that reading works, and then expects none under the
// old path.
std::optional<std::string> MetaValue(const QString& meta_path, const QString& key) {
    db::Database meta(Utf8(meta_path));
    const auto rows = meta.GetAllObjects<db::Meta>(
        db::kMetaTable, db::Condition::Equal(db::column::kVestaKey, Utf8(key)));
    if (!rows || rows->empty()) {
        return std::nullopt;
    }
    return ToString(rows->front().vesta_value);
}

// GoogleTest builds a new fixture for each test, so each has its own folder and meta database.
// SetUp only settles the path; the file comes into being when a test constructs its assets.
class AppAssetsTables : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        meta_path_ = dir_.filePath(QStringLiteral("meta.db"));
    }
    // Removes the folder with the fixture. Assets and raw connections are locals of the test
    // bodies, so they are gone before it.
    QTemporaryDir dir_;
    QString meta_path_;
};

// Each row acts on fresh assets and checks through the assets and the raw meta database.
TEST_F(AppAssetsTables, EdgeCases) {
    struct Row {
        const char* name;
        // Gets the path next to the assets because several checks compare what the assets answer
        // with what the table holds.
        std::function<void(AppAssetsImpl& assets, const QString& meta_path)> check;
    };
    const Row rows[] = {
        {"config never set is null; second value replaces the first in one row",
         [](AppAssetsImpl& a, const QString& meta) {
             // Null stands for "never set". The end of this row shows the other side: a value that
             // was set, even to a null string, reads back empty but not null.
             EXPECT_TRUE(a.GetAppConfig(QStringLiteral("theme")).isNull());
             a.SetAppConfig(QStringLiteral("theme"), QStringLiteral("dark"));
             a.SetAppConfig(QStringLiteral("theme"), QStringLiteral("light \u4e2d"));
             EXPECT_EQ(a.GetAppConfig(QStringLiteral("theme")), QStringLiteral("light \u4e2d"));
             db::Database raw(Utf8(meta));
             // Reading the value through the assets would not reveal a second row for the same
             // key, so the rows are counted in the table itself.
             const auto count = raw.Query("SELECT count(*) FROM meta WHERE vesta_key = 'theme'");
             ASSERT_TRUE(count.has_value());
             EXPECT_EQ(count->front().at(0).Integer(), 1);
             // A null QString goes in and an empty, non-null one comes out, so a caller can tell
             // this entry from one that was never set.
             a.SetAppConfig(QStringLiteral("empty"), QString());
             EXPECT_FALSE(a.GetAppConfig(QStringLiteral("empty")).isNull());
             EXPECT_TRUE(a.GetAppConfig(QStringLiteral("empty")).isEmpty());
         }},
        {"trusted server added twice keeps one row with the second info",
         [](AppAssetsImpl& a, const QString&) {
             a.AddTrustedServer(QStringLiteral("https://a"), QStringLiteral("{}"));
             a.AddTrustedServer(QStringLiteral("https://a"), QStringLiteral("{\"x\":1}"));
             a.AddTrustedServer(QStringLiteral("https://b"), QStringLiteral("{}"));
             const auto servers = a.ListTrustedServers();
             ASSERT_EQ(servers.size(), 2);
             for (const auto& s : servers) {
                 if (s.server_url == QStringLiteral("https://a")) {
                     EXPECT_EQ(s.info, QStringLiteral("{\"x\":1}"));
                 }
             }
             a.RemoveTrustedServer(QStringLiteral("https://missing"));
             EXPECT_EQ(a.ListTrustedServers().size(), 2);
             a.RemoveTrustedServer(QStringLiteral("https://a"));
             ASSERT_EQ(a.ListTrustedServers().size(), 1);
             EXPECT_EQ(a.ListTrustedServers().front().server_url, QStringLiteral("https://b"));
         }},
        {"AddUser: a null ciphertext keeps the old one, an empty one is stored empty",
         [](AppAssetsImpl& a, const QString& meta) {
             a.AddUser(kServer, kUser, QStringLiteral("token"), QStringLiteral("/d/1.db"),
                       QStringLiteral("cipher-1"));
             {
                 db::Database raw(Utf8(meta));
                 // Sets the time back to 5, so that the second AddUser visibly writes a new one.
                 // Two calls in quick succession could otherwise store equal times and prove
                 // nothing.
                 ASSERT_TRUE(raw.Execute("UPDATE user SET last_access_time = 5"));
             }
             // `QString()` is null, which means "no new ciphertext": "cipher-1" stays while the
             // path changes from /d/1.db to /d/2.db in the same row.
             a.AddUser(kServer, kUser, QStringLiteral("token"), QStringLiteral("/d/2.db"),
                       QString());
             auto users = UserRows(meta);
             ASSERT_EQ(users.size(), 1U);
             EXPECT_EQ(users[0].ciphertext, "cipher-1");
             EXPECT_EQ(users[0].local_db_file, "/d/2.db");
             // The call passed "token", yet the stored column is empty: the access token is not
             // written to the meta database.
             EXPECT_EQ(users[0].last_access_token, "");
             EXPECT_GT(users[0].last_access_time, 5U);
             // `QStringLiteral("")` is empty but not null, so unlike the call before it this one
             // replaces "cipher-1". Code that tested isEmpty() instead of isNull() would keep the
             // old value and fail here.
             a.AddUser(kServer, kUser, QStringLiteral("token"), QStringLiteral("/d/2.db"),
                       QStringLiteral(""));
             users = UserRows(meta);
             ASSERT_EQ(users.size(), 1U);
             EXPECT_EQ(users[0].ciphertext, "");
             // The read keeps the same distinction: a stored empty ciphertext is empty and not
             // null, while a user without a row gives null, as a later row of this table checks.
             const QString read = a.GetUserCiphertext(kServer, kUser);
             EXPECT_FALSE(read.isNull());
             EXPECT_TRUE(read.isEmpty());
         }},
        {"ListUsers returns only the server's users, without name and refresh token",
         [](AppAssetsImpl& a, const QString&) {
             // The `{}` arguments are null strings: no access token and no ciphertext.
             a.AddUser(kServer, QStringLiteral("u-1"), {}, QStringLiteral("/1"), {});
             a.AddUser(kServer, QStringLiteral("u-2"), {}, QStringLiteral("/2"), {});
             a.AddUser(QStringLiteral("https://other"), QStringLiteral("u-3"), {},
                       QStringLiteral("/3"), {});
             const auto users = a.ListUsers(kServer);
             ASSERT_EQ(users.size(), 2);
             QStringList ids;
             for (const auto& u : users) {
                 ids.append(u.user_id);
                 EXPECT_TRUE(u.user_name.isEmpty());
                 EXPECT_TRUE(u.refresh_token.isEmpty());
                 EXPECT_TRUE(u.access_token.isEmpty());
             }
             // The ids are sorted before they are compared, since the order of the list is not
             // part of what is checked.
             ids.sort();
             EXPECT_EQ(ids, (QStringList{"u-1", "u-2"}));
             // An unknown user id removes nothing, so the count stays 2 until u-1 itself is
             // removed.
             a.RemoveUser(kServer, QStringLiteral("u-9"));
             EXPECT_EQ(a.ListUsers(kServer).size(), 2);
             a.RemoveUser(kServer, QStringLiteral("u-1"));
             EXPECT_EQ(a.ListUsers(kServer).size(), 1);
         }},
        {"ciphertext of a pair without a row: null, and an update changes nothing",
         [](AppAssetsImpl& a, const QString& meta) {
             a.AddUser(kServer, kUser, {}, QStringLiteral("/1"), QStringLiteral("c"));
             EXPECT_TRUE(a.GetUserCiphertext(kServer, QStringLiteral("u-9")).isNull());
             // An update for a pair without a row must not insert one: the table still has its
             // single row afterwards.
             a.UpdateUserCiphertext(kServer, QStringLiteral("u-9"), QStringLiteral("x"));
             ASSERT_EQ(UserRows(meta).size(), 1U);
             a.UpdateUserCiphertext(kServer, kUser, QStringLiteral("c2"));
             EXPECT_EQ(a.GetUserCiphertext(kServer, kUser), QStringLiteral("c2"));
             // The update touches the ciphertext and leaves the path that AddUser stored.
             EXPECT_EQ(UserRows(meta).front().local_db_file, "/1");
         }},
        {"core version",
         [](AppAssetsImpl&, const QString&) {
             EXPECT_EQ(GetCoreVersion(), QStringLiteral("1.1.4"));
         }},
        {"log level: unknown levels set Info; Warning reads back",
         [](AppAssetsImpl&, const QString&) {
             // 7 stands for a value outside the enum. It must end as Info in the logger itself,
             // not just in what GetLogLevel answers.
             SetLogLevel(static_cast<LogLevel>(7));
             EXPECT_EQ(detail::GetLoggerMinSeverity(), detail::LogSeverity::kInfo);
             EXPECT_EQ(GetLogLevel(), LogLevel::Info);
             SetLogLevel(LogLevel::Warning);
             EXPECT_EQ(GetLogLevel(), LogLevel::Warning);
             SetLogLevel(LogLevel::Debug);
             EXPECT_EQ(detail::GetLoggerMinSeverity(), detail::LogSeverity::kDebug);
             // Sets an unknown severity behind the back of SetLogLevel, so this checks the mapping
             // in the reading direction: GetLogLevel answers Info for what it does not know.
             detail::SetLoggerMinSeverity(static_cast<detail::LogSeverity>(9));
             EXPECT_EQ(GetLogLevel(), LogLevel::Info);
             // The severity belongs to the logger, not to this row's assets, and would outlast
             // them. Without this line, later tests would run with the unknown severity set above.
             SetLogLevel(LogLevel::Info);
         }},
        {"log file path round trip",
         [](AppAssetsImpl&, const QString& meta) {
             // The path also outlasts the row. It is put back at the end because core.log lies in
             // the temporary folder, which goes away with the fixture.
             const QString before = GetLogFilePath();
             const QString path = QFileInfo(meta).absolutePath() + QStringLiteral("/core.log");
             SetLogFilePath(path);
             EXPECT_EQ(GetLogFilePath(), path);
             SetLogFilePath(before);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The assets of the row before ended with their iteration, so the file can go and each row
        // starts from an empty meta database. In the first round there is nothing to remove, and
        // the result is ignored.
        QFile::remove(meta_path_);
        AppAssetsImpl assets(meta_path_);
        // A failed ASSERT inside a check returns from that lambda alone, so the rows after it
        // still run.
        row.check(assets, meta_path_);
    }
}

// The delete and the insert run in one transaction: a refused insert keeps the old row.
TEST_F(AppAssetsTables, FailedInsertKeepsTheUsersRow) {
    AppAssetsImpl assets(meta_path_);
    assets.AddUser(kServer, kUser, {}, QStringLiteral("/d/1.db"), QStringLiteral("cipher-1"));
    {
        // The trigger is stored in the database schema, so it also acts on the connection of the
        // assets. The raw connection is closed before AddUser is called.
        db::Database raw(Utf8(meta_path_));
        ASSERT_TRUE(
            raw.Execute("CREATE TRIGGER refuse_user BEFORE INSERT ON user "
                        "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    }
    // RAISE(ABORT) undoes the refused insert but not the statements before it in the transaction.
    // The deleted row returns only if AddUser rolls the whole transaction back, which the checks
    // below show through the old path and the old ciphertext.
    assets.AddUser(kServer, kUser, {}, QStringLiteral("/d/2.db"), QStringLiteral("cipher-2"));
    const auto users = UserRows(meta_path_);
    ASSERT_EQ(users.size(), 1U);
    EXPECT_EQ(users[0].local_db_file, "/d/1.db");
    EXPECT_EQ(users[0].ciphertext, "cipher-1");
    EXPECT_EQ(assets.GetUserCiphertext(kServer, kUser), QStringLiteral("cipher-1"));
}

// What the facade reported, in order, with the thread each signal arrived on.
struct Report {
    // `kind` decides which fields count: `progress` and `total` are filled for kProgress and
    // `error` for kFailed; otherwise they keep their defaults.
    enum Kind { kProgress, kChanged, kFailed } kind;
    QString user_id;
    QString path;
    int progress = 0;
    int total = 0;
    Notification error;
    QThread* thread = nullptr;
};

// Turns the three relocation signals into one list in order of arrival. The recorder is the
// context object of each connection, so the lambdas run on its thread and `reports` needs no lock,
// and the connections end with the recorder or the assets, whichever goes first.
class ReportRecorder : public QObject {
public:
    // Build it before calling ChangeUserDBPath: some refusals are emitted before that call returns
    // and would be missed by a later connection.
    explicit ReportRecorder(AppAssets* assets) {
        connect(assets, &AppAssets::UserDBPathChangeProgress, this,
                [this](const QString&, const QString& user, const QString& path, int p, int t) {
                    reports.push_back(
                        {Report::kProgress, user, path, p, t, {}, QThread::currentThread()});
                });
        connect(assets, &AppAssets::UserDBPathChanged, this,
                [this](const QString&, const QString& user, const QString& path) {
                    reports.push_back(
                        {Report::kChanged, user, path, 0, 0, {}, QThread::currentThread()});
                });
        connect(
            assets, &AppAssets::UserDBPathChangeFailed, this,
            [this](const QString&, const QString& user, const QString& path,
                   const Notification& n) {
                reports.push_back({Report::kFailed, user, path, 0, 0, n, QThread::currentThread()});
            });
    }
    // Either outcome counts as an end, so a wait on this does not run into its timeout when a move
    // fails; the tests then look at the kind of the last report. It stays true until `reports` is
    // cleared, which matters where one recorder follows several moves.
    bool Ended() const {
        for (const auto& r : reports) {
            if (r.kind != Report::kProgress) {
                return true;
            }
        }
        return false;
    }
    std::vector<Report> reports;
};

// An encrypted user database with i + 1 rows in its i-th table, known to the meta database with
// a wrapped key row under its path.
class Relocation : public ::testing::Test {
protected:
    // Builds the state every relocation test starts from: an encrypted file with known row counts,
    // a user row that names it and a key row under its path. The database is written and closed
    // first, so the assets never share it with this connection.
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        meta_path_ = dir_.filePath(QStringLiteral("meta.db"));
        old_path_ = dir_.filePath(QStringLiteral("old/domain.db"));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(old_path_).absolutePath()));
        {
            db::Database old_db(Utf8(old_path_));
            const QByteArray key = kKey.toUtf8();
            // The key has to be set before the first statement touches the file. Key bytes and the
            // 4096 are the same in `CountsWithKey`, which has to open both this file and its moved
            // copy.
            old_db.SetCipherKey(std::vector<std::uint8_t>(key.begin(), key.end()), 4096);
            // Makes any database error during the setup fail the test with its SQL, rather than
            // leaving a table short of rows.
            old_db.SetErrorTrace([](const db::DatabaseError& e) {
                ADD_FAILURE() << e.code_name << ": " << e.message << " in " << e.sql;
            });
            ASSERT_TRUE(db::CreateDomainDbSchema(old_db));
            // The first table gets 1 row, the second 2 and the ninth 9. With a different count in
            // each, a table that was skipped, copied twice or swapped with another changes the
            // comparison with `counts_`.
            ASSERT_TRUE(FillEveryTable(old_db, [](std::size_t t) { return int(t) + 1; }));
            counts_ = RowCounts(old_db);
        }
        // The progress checks rely on this number: nine tables mean nine progress reports, each
        // with a total of 9. A table added to the schema shows up here first.
        ASSERT_EQ(counts_.size(), 9U);
        assets_ = std::make_unique<AppAssets>(meta_path_);
        assets_->AddUser(kServer, kUser, {}, old_path_, QStringLiteral("cipher-1"));
        // The row's name is built from server, user and path, so a move has to carry its value
        // over to a new name. The value is a mere marker: the key that opens the file is passed to
        // ChangeUserDBPath separately.
        assets_->SetAppConfig(DomainDbKeyRowKey(kServer, kUser, old_path_),
                              QStringLiteral("wrapped-key-1"));
    }
    void TearDown() override {
        // The assets must go while the other members still exist. Members are destroyed in reverse
        // order of declaration, so without this `copy_held_` would end before `assets_`, whose
        // copy hook writes to it.
        assets_.reset();
        Settle();
    }

    // Reads the file on a connection of its own with `kKey`. Equality with `counts_` therefore
    // shows two things at once: the file opens with that key, and each table has its rows.
    std::map<std::string, std::int64_t> CountsWithKey(const QString& path) {
        db::Database database(Utf8(path));
        const QByteArray key = kKey.toUtf8();
        database.SetCipherKey(std::vector<std::uint8_t>(key.begin(), key.end()), 4096);
        return RowCounts(database);
    }
    // The empty suffix checks the path itself, the others the companions SQLite puts beside it:
    // for domain.db also domain.db-wal, domain.db-shm and domain.db-journal. A move that left one
    // of them behind would otherwise go unnoticed.
    static bool AnyDatabaseFile(const QString& path) {
        for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
            if (QFileInfo::exists(path + QLatin1String(suffix))) {
                return true;
            }
        }
        return false;
    }

    // Starts moving the user's database to `new_path` and returns once its copy waits for
    // `release`.
    void StartHeldMove(const QString& new_path, const std::atomic<bool>& release) {
        // `release` is held by reference and read from the copying thread, so it has to outlive
        // the move. The loop ends only when the caller sets it; until then the copy stays where it
        // is.
        AppAssetsImplForTesting(*assets_)->SetTableCopyHook([this, &release](const QString&) {
            copy_held_ = true;
            while (!release) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        assets_->ChangeUserDBPath(kServer, kUser, new_path, kKey);
        // Waits on the fixture's thread while the copy sleeps on the worker. A fatal failure here
        // returns from this helper alone, so callers wrap the call in ASSERT_NO_FATAL_FAILURE to
        // stop as well.
        ASSERT_TRUE(WaitFor([this] { return copy_held_.load(); }, 30000));
    }

    QTemporaryDir dir_;
    QString meta_path_;
    QString old_path_;
    std::map<std::string, std::int64_t> counts_;
    std::unique_ptr<AppAssets> assets_;
    // Written by the hook on the worker and read by the test's thread, hence atomic. Nothing sets
    // it back to false, so a test can hold one move with it.
    std::atomic<bool> copy_held_{false};
};

TEST_F(Relocation, MovesEveryTableAndTheKeyRow) {
    // Neither "moved" nor "deeper" exists yet, so the move has to make both folders.
    const QString new_path = dir_.filePath(QStringLiteral("moved/deeper/domain.db"));
    ReportRecorder recorder(assets_.get());
    assets_->ChangeUserDBPath(kServer, kUser, new_path, kKey);
    ASSERT_TRUE(WaitFor([&] { return recorder.Ended(); }, 60000));

    // Nine progress reports, one for each table, and the end report: 10 in all.
    ASSERT_EQ(recorder.reports.size(), 10U);
    // Progress counts from 1: the first report is 1 of 9 and the ninth is 9 of 9. No step is left
    // out or repeated, and the end report comes after them all.
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(recorder.reports[i].kind, Report::kProgress);
        EXPECT_EQ(recorder.reports[i].progress, i + 1);
        EXPECT_EQ(recorder.reports[i].total, 9);
    }
    EXPECT_EQ(recorder.reports[9].kind, Report::kChanged);
    for (const auto& r : recorder.reports) {
        EXPECT_EQ(r.thread, assets_->thread());
        EXPECT_EQ(r.user_id, kUser);
        EXPECT_EQ(r.path, new_path);
    }

    // The old file goes together with its companions once the new one has taken its place.
    EXPECT_FALSE(AnyDatabaseFile(old_path_));
    const auto users = UserRows(meta_path_);
    ASSERT_EQ(users.size(), 1U);
    EXPECT_EQ(users[0].local_db_file, Utf8(new_path));
    // The user row changes its path alone; the ciphertext written in SetUp is still there.
    EXPECT_EQ(users[0].ciphertext, "cipher-1");
    // The key row moves rather than being copied: the same value under the name for the new path,
    // and nothing under the old name. A key row left at the old name would make the key impossible
    // to find from the new path.
    EXPECT_EQ(MetaValue(meta_path_, DomainDbKeyRowKey(kServer, kUser, new_path)),
              std::optional<std::string>("wrapped-key-1"));
    EXPECT_FALSE(MetaValue(meta_path_, DomainDbKeyRowKey(kServer, kUser, old_path_)));
    EXPECT_EQ(CountsWithKey(new_path), counts_);

    // The sqlcipher tool, with the key text and 4096-byte pages, finds the same rows.
    QString script = QStringLiteral("PRAGMA key = '%1';\nPRAGMA cipher_page_size = 4096;\n")
                         .arg(QString(kKey).replace(QLatin1Char('\''), QStringLiteral("''")));
    // One `arg` call fills both places marked %1, the text in single quotes and the table name in
    // double quotes. For a table named t with 3 rows the tool then prints the line t|3.
    for (const auto& [table, count] : counts_) {
        script += QStringLiteral("SELECT '%1', count(*) FROM \"%1\";\n")
                      .arg(QString::fromStdString(table));
    }
    QProcess sqlcipher;
    // Needs the sqlcipher tool on the PATH; without it the test fails at the next line.
    sqlcipher.start(QStringLiteral("sqlcipher"), {new_path});
    ASSERT_TRUE(sqlcipher.waitForStarted(30000));
    sqlcipher.write(script.toUtf8());
    // The end of its input is what makes the tool finish. With the channel left open it would go
    // on waiting for statements and waitForFinished would time out.
    sqlcipher.closeWriteChannel();
    ASSERT_TRUE(sqlcipher.waitForFinished(60000));
    const QString errors = QString::fromUtf8(sqlcipher.readAllStandardError());
    ASSERT_EQ(sqlcipher.exitCode(), 0) << errors.toStdString();
    std::map<std::string, std::int64_t> tool_counts;
    for (const QString& line :
         QString::fromUtf8(sqlcipher.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        const QStringList parts = line.trimmed().split(QLatin1Char('|'));
        if (parts.size() == 2) {
            tool_counts[Utf8(parts[0])] = parts[1].toLongLong();
        }
    }
    // Compares names as well as numbers, so a table the tool could not read is missing from its
    // map and fails the test; its error text is shown with the failure.
    EXPECT_EQ(tool_counts, counts_) << errors.toStdString();

    // Accepted again afterwards, for any user: the move back completes too.
    recorder.reports.clear();
    // The reports were cleared first because `Ended` would otherwise still be true from the first
    // move and this wait would return at once.
    assets_->ChangeUserDBPath(kServer, kUser, old_path_, kKey);
    ASSERT_TRUE(WaitFor([&] { return recorder.Ended(); }, 60000));
    EXPECT_EQ(recorder.reports.back().kind, Report::kChanged);
    EXPECT_EQ(CountsWithKey(old_path_), counts_);
    EXPECT_FALSE(AnyDatabaseFile(new_path));
}

// Every refusal carries its code and parameters and leaves no file behind. Those that need no key
// are emitted before the call returns; the folder is made only by the worker, once the key is
// derived and checked, so its refusal comes from there.
TEST_F(Relocation, Refusals) {
    // This user has a row but no database path. It is refused with the same code as a user without
    // a row, since there is no file to move in either case.
    assets_->AddUser(kServer, QStringLiteral("u-empty"), {}, QString(), {});
    const QString plain_path = dir_.filePath(QStringLiteral("plain.txt"));
    QFile plain(plain_path);
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    // The file plays two parts: a path below it cannot have its folder made, and its size of 8192
    // bytes is read again at the end.
    ASSERT_EQ(plain.write(QByteArray(8192, 'x')), 8192);
    plain.close();
    // Names the same file as `old_path_` with different text, so a plain comparison of the strings
    // would not recognise it.
    const QString second_spelling = dir_.filePath(QStringLiteral("old/../old/./domain.db"));
    // Here "alias" links to the folder of the old database. Tidying up the dots in the path does
    // not uncover this one; the link itself has to be followed.
    ASSERT_TRUE(
        QFile::link(QFileInfo(old_path_).absolutePath(), dir_.filePath(QStringLiteral("alias"))));
    const QString via_link = dir_.filePath(QStringLiteral("alias/domain.db"));

    struct Row {
        const char* name;
        QString user_id;
        QString new_path;
        Notification::NotificationCode code;
        std::vector<std::pair<QString, QString>> params;
        // True where the refusal arrives within the call, so that its report is there without
        // running the event loop. False for the folder that cannot be made, which the worker finds
        // out.
        bool at_once = true;
    };
    const Row rows[] = {
        {"no user row",
         QStringLiteral("u-none"),
         dir_.filePath(QStringLiteral("n/1.db")),
         Notification::kChangeUserDbPathUserNotFound,
         {{"server_url", kServer}, {"user_id", QStringLiteral("u-none")}}},
        {"empty local_db_file",
         QStringLiteral("u-empty"),
         dir_.filePath(QStringLiteral("n/2.db")),
         Notification::kChangeUserDbPathUserNotFound,
         {{"server_url", kServer}, {"user_id", QStringLiteral("u-empty")}}},
        {"relative path",
         kUser,
         QStringLiteral("rel/3.db"),
         Notification::kChangeUserDbPathMoveFilesFailed,
         {{"path", QStringLiteral("rel/3.db")}, {"reason", "new_db_path not absolute"}}},
        {"below a regular file",
         kUser,
         dir_.filePath(QStringLiteral("plain.txt/4.db")),
         Notification::kChangeUserDbPathMoveFilesFailed,
         {{"path", dir_.filePath(QStringLiteral("plain.txt/4.db"))}, {"reason", "mkdir failed"}},
         false},
        {"the current file",
         kUser,
         old_path_,
         Notification::kChangeUserDbPathMoveFilesFailed,
         {{"path", old_path_}, {"reason", "new_db_path is the current database"}}},
        {"the current file by a second spelling",
         kUser,
         second_spelling,
         Notification::kChangeUserDbPathMoveFilesFailed,
         {{"path", second_spelling}, {"reason", "new_db_path is the current database"}}},
        {"the current file through a link",
         kUser,
         via_link,
         Notification::kChangeUserDbPathMoveFilesFailed,
         {{"path", via_link}, {"reason", "new_db_path is the current database"}}},
    };
    // Taken after the setup, so it already contains the link and the plain file. A folder such as
    // "n", made for a request that is then refused, would add a name to the list.
    const QStringList before = QDir(dir_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ReportRecorder recorder(assets_.get());
        assets_->ChangeUserDBPath(kServer, row.user_id, row.new_path, kKey);
        // For a refusal by the worker the list must still be empty when the call returns; only the
        // wait lets the report in.
        if (!row.at_once) {
            EXPECT_TRUE(recorder.reports.empty());
            ASSERT_TRUE(WaitFor([&] { return !recorder.reports.empty(); }, 60000));
        }
        ASSERT_EQ(recorder.reports.size(), 1U);
        const Report& r = recorder.reports[0];
        EXPECT_EQ(r.kind, Report::kFailed);
        EXPECT_EQ(r.path, row.new_path);
        EXPECT_EQ(r.error.Code(), row.code);
        EXPECT_EQ(r.error.Type(), Notification::kError);
        // Compares the parameters listed in the row. A missing one reads as an empty string and so
        // differs from the expected value.
        for (const auto& [name, value] : row.params) {
            EXPECT_EQ(r.error.Params().value(name).toString(), value) << name.toStdString();
        }
        // Gives a late second report the chance to arrive before the count is checked again: a
        // refusal ends the request with one signal.
        Settle();
        EXPECT_EQ(recorder.reports.size(), 1U);
    }
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
    // A relative path would have been resolved against the working directory of the process,
    // outside the temporary folder, so it is looked for there separately.
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("rel")));
    EXPECT_EQ(QFileInfo(plain_path).size(), 8192);  // a file that was there is never removed
    EXPECT_EQ(CountsWithKey(old_path_), counts_);
    // The users are u-1 and u-empty; asking for u-none has not created a row.
    EXPECT_EQ(UserRows(meta_path_).size(), 2U);
}

// A second call while a copy is held gives 277 with its own user id; the held copy completes.
TEST_F(Relocation, SecondCallWhileCopyingIsRefused) {
    std::atomic<bool> release{false};
    ReportRecorder recorder(assets_.get());
    const QString new_path = dir_.filePath(QStringLiteral("new/domain.db"));
    ASSERT_NO_FATAL_FAILURE(StartHeldMove(new_path, release));
    // This user has no row in the meta database, and yet the code below is the one for a move in
    // progress, not for an unknown user: the running move is checked for first.
    assets_->ChangeUserDBPath(kServer, QStringLiteral("u-other"),
                              dir_.filePath(QStringLiteral("other/domain.db")), kKey);
    // The single report is the refusal, already there when the call returned. The held copy has
    // not finished a table, so it has not reported progress.
    ASSERT_EQ(recorder.reports.size(), 1U);
    EXPECT_EQ(recorder.reports[0].kind, Report::kFailed);
    EXPECT_EQ(recorder.reports[0].error.Code(), Notification::kChangeUserDbPathMigrationInProgress);
    EXPECT_EQ(recorder.reports[0].error.Params().value(QStringLiteral("user_id")).toString(),
              QStringLiteral("u-other"));
    EXPECT_FALSE(QFileInfo::exists(dir_.filePath(QStringLiteral("other"))));
    release = true;
    // `Ended` cannot be used here, because the refusal already makes it true. `back()` is valid
    // for the same reason: the list is not empty.
    ASSERT_TRUE(WaitFor([&] { return recorder.reports.back().kind == Report::kChanged; }, 60000));
    // One refusal, nine progress reports and the end report of the held move: 1 + 9 + 1 = 11.
    EXPECT_EQ(recorder.reports.size(), 11U);
    EXPECT_EQ(CountsWithKey(new_path), counts_);
}

// A filling at the new path that no relocation of this process holds is what a relocation killed
// before it recorded itself left behind: it is removed and the move goes on, whatever it holds.
// One that a user row names is never removed: the move is refused and the file stays as it was.
TEST_F(Relocation, AFillingLeftAtTheNewPath) {
    const QString new_path = dir_.filePath(QStringLiteral("new/domain.db"));
    const QString filling = new_path + QStringLiteral(".relocating");
    // 15 bytes of text and 4081 filler bytes make 4096. The content starts like a database but is
    // none, so the move cannot depend on being able to read it.
    const QByteArray leftover = QByteArray("SQLite format 3") + QByteArray(4081, '\x5a');
    struct Row {
        const char* name;
        bool named_by_a_user;
    };
    // The order matters: the first row moves the database back when it is done, while the second
    // leaves its user row and both leftover files in place and so has to come last.
    const Row rows[] = {{"left by a killed relocation", false}, {"named by a user row", true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(new_path).absolutePath()));
        // The filling is left with a journal beside it, since a process killed while writing can
        // leave both. Each has to be dealt with in the same way.
        for (const QString& path : {filling, filling + QStringLiteral("-journal")}) {
            ASSERT_TRUE(coffrel::test::WriteFile(path, leftover));
        }
        if (row.named_by_a_user) {
            // With this row the file counts as the database of another user, which is the one
            // difference between the two cases.
            assets_->AddUser(kServer, QStringLiteral("u-filling"), {}, filling,
                             QStringLiteral("cipher-2"));
        }
        ReportRecorder recorder(assets_.get());
        assets_->ChangeUserDBPath(kServer, kUser, new_path, kKey);
        ASSERT_TRUE(WaitFor([&] { return recorder.Ended(); }, 60000));
        const Report& end = recorder.reports.back();
        if (row.named_by_a_user) {
            EXPECT_EQ(end.kind, Report::kFailed);
            EXPECT_EQ(end.error.Code(), Notification::kChangeUserDbPathMoveFilesFailed);
            EXPECT_EQ(end.error.Params().value(QStringLiteral("reason")).toString(),
                      QStringLiteral("new_db_path is being filled already"));
            // The bytes are compared, not just the presence of the files, so a file that was
            // emptied or written anew would be noticed too.
            for (const QString& path : {filling, filling + QStringLiteral("-journal")}) {
                QFile file(path);
                ASSERT_TRUE(file.open(QIODevice::ReadOnly));
                EXPECT_EQ(file.readAll(), leftover) << Utf8(path);
            }
            EXPECT_FALSE(AnyDatabaseFile(new_path));
            EXPECT_EQ(CountsWithKey(old_path_), counts_);
            // Both user rows keep their paths: the moving user still has the old file and
            // u-filling still has the filling.
            for (const db::User& user : UserRows(meta_path_)) {
                EXPECT_EQ(user.local_db_file,
                          Utf8(user.user_id == Utf8(kUser) ? old_path_ : filling));
            }
        } else {
            ASSERT_EQ(end.kind, Report::kChanged)
                << Utf8(end.error.Params().value(QStringLiteral("reason")).toString());
            // The listing must hold domain.db and nothing else, which covers the filling, its
            // journal and any companion of the new database in one check.
            EXPECT_EQ(QDir(QFileInfo(new_path).absolutePath())
                          .entryList(QDir::Files | QDir::NoDotAndDotDot),
                      QStringList{QStringLiteral("domain.db")});
            EXPECT_EQ(CountsWithKey(new_path), counts_);
            EXPECT_FALSE(AnyDatabaseFile(old_path_));
            // Back where the next row starts.
            recorder.reports.clear();
            // The second row expects the data at `old_path_`, so the database goes back there
            // after a successful move.
            assets_->ChangeUserDBPath(kServer, kUser, old_path_, kKey);
            ASSERT_TRUE(WaitFor([&] { return recorder.Ended(); }, 60000));
            ASSERT_EQ(recorder.reports.back().kind, Report::kChanged);
        }
    }
}

// A relocation that meets a killed relocation's filling asks the meta database whether a user
// row names it. The facade's meta database keeps a connection for each thread that uses it, so
// the worker must not: relocations back and forth, each over such a filling, leave the facade's
// meta database with the connections it had.
TEST_F(Relocation, LeavesNoConnectionToTheMetaDatabaseBehind) {
    const QString new_path = dir_.filePath(QStringLiteral("new/domain.db"));
    const QByteArray leftover = QByteArray("SQLite format 3") + QByteArray(4081, '\x5a');
    AppAssetsImpl* impl = AppAssetsImplForTesting(*assets_);
    // SetUp has already used the meta database through the facade, so its connection is open and
    // counted before the first move starts.
    const std::size_t before = impl->MetaDbConnectionsForTesting();
    ASSERT_EQ(before, 1U);  // the facade's own thread's
    ReportRecorder recorder(assets_.get());
    // Three rounds there and back give six moves. A worker that left its connection with the
    // facade's database would lift the count above 1 after its move.
    for (int round = 0; round < 3; ++round) {
        // Each target is where the database is not at that moment, so no move is refused for
        // naming the current file.
        for (const QString& target : {new_path, old_path_}) {
            SCOPED_TRACE(Utf8(QStringLiteral("round %1 to %2").arg(round).arg(target)));
            // The leftover has to be written before the move starts, so its folder must exist
            // already.
            ASSERT_TRUE(QDir().mkpath(QFileInfo(target).absolutePath()));
            const QString filling = target + QStringLiteral(".relocating");
            ASSERT_TRUE(coffrel::test::WriteFile(filling, leftover));
            recorder.reports.clear();
            assets_->ChangeUserDBPath(kServer, kUser, target, kKey);
            ASSERT_TRUE(WaitFor([&] { return recorder.Ended(); }, 60000));
            ASSERT_EQ(recorder.reports.back().kind, Report::kChanged);
            EXPECT_FALSE(AnyDatabaseFile(filling));  // the leftover was met, and removed
            // Checked after each move rather than once at the end, so the trace names the round
            // and target where the count first differs.
            EXPECT_EQ(impl->MetaDbConnectionsForTesting(), before);
        }
    }
}

// Two AppAssets over one meta database never fill one path at once: the second call is refused
// before it writes anything, and the first move completes.
TEST_F(Relocation, APathAnotherRelocationOfThisProcessFillsIsRefused) {
    std::atomic<bool> release{false};
    ReportRecorder recorder(assets_.get());
    const QString new_path = dir_.filePath(QStringLiteral("new/domain.db"));
    ASSERT_NO_FATAL_FAILURE(StartHeldMove(new_path, release));

    // A second facade has no move of its own running. It is refused all the same, with the reason
    // for a path being filled and not the code for a move in progress, so the hold on the path is
    // shared across the process.
    AppAssets second(meta_path_);
    ReportRecorder refused(&second);
    second.ChangeUserDBPath(kServer, kUser, new_path, kKey);
    // The report is there when the call returns, while the first copy is still held: the refusal
    // does not wait for the path to become free.
    ASSERT_EQ(refused.reports.size(), 1U);
    EXPECT_EQ(refused.reports[0].kind, Report::kFailed);
    EXPECT_EQ(refused.reports[0].error.Code(), Notification::kChangeUserDbPathMoveFilesFailed);
    EXPECT_EQ(refused.reports[0].error.Params().value(QStringLiteral("reason")).toString(),
              QStringLiteral("new_db_path is being filled already"));

    release = true;
    ASSERT_TRUE(WaitFor([&] { return recorder.Ended(); }, 60000));
    EXPECT_EQ(recorder.reports.back().kind, Report::kChanged);
    EXPECT_EQ(CountsWithKey(new_path), counts_);
    Settle();
    // The end of the first move must not reach the second facade or restart its refused request.
    EXPECT_EQ(refused.reports.size(), 1U);
}

// The old file must hold the user's data and the new path must be free before anything is
// created: a missing old file (SQLite would attach an empty database in its place), one that does
// not open with the key, an empty one, and a file or a stale companion at the new path are each
// refused with 276 (at once, but for the key, which the worker derives and checks first), and
// nothing changes on disk or in the meta database (read back with Python's sqlite3). The right
// request then moves every row.
TEST_F(Relocation, RefusedBeforeAnythingChanges) {
    const QString new_path = dir_.filePath(QStringLiteral("new/domain.db"));
    const QString away = dir_.filePath(QStringLiteral("away.db"));
    // False both when the file does not open and when fewer bytes are written than asked for, so a
    // row that could not be arranged stops the test instead of checking the wrong state. The file
    // is closed on return.
    const auto write = [](const QString& path, const QByteArray& bytes) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    };
    struct Row {
        const char* name;
        QString key;
        const char* reason;
        // `arrange` creates the obstacle and `restore` takes it away again. The rows share one
        // fixture, so an obstacle left behind would decide the outcome of the rows after it and of
        // the final move.
        std::function<bool()> arrange;
        std::function<bool()> restore;
        bool at_once = true;
    };
    // The wrong key and the empty old file share a reason but not a moment: an empty file is
    // refused within the call, a wrong key only after the worker has derived and tried it.
    const Row rows[] = {
        {"old file missing", kKey, "old database not found",
         [&] { return QFile::rename(old_path_, away); },
         [&] { return QFile::rename(away, old_path_); }},
        {"old file does not open with the key", QStringLiteral("not-the-key"),
         "old database not readable", [] { return true; }, [] { return true; }, false},
        {"old file empty", kKey, "old database not readable",
         [&] { return QFile::rename(old_path_, away) && write(old_path_, {}); },
         [&] { return QFile::remove(old_path_) && QFile::rename(away, old_path_); }},
        {"a file at the new path", kKey, "new_db_path already exists",
         [&] {
             // The folder stays when `restore` removes the file. That does no harm, since the disk
             // is read after `arrange` in each row.
             return QDir().mkpath(QFileInfo(new_path).absolutePath()) &&
                    write(new_path, "not a database of ours");
         },
         [&] { return QFile::remove(new_path); }},
        {"a stale companion at the new path", kKey, "new_db_path already exists",
         [&] {
             // There is no database at the new path, just a -wal file with the name a new one
             // would use. SQLite would take it for part of the database created there, so it
             // blocks the path like the file itself.
             return QDir().mkpath(QFileInfo(new_path).absolutePath()) &&
                    write(new_path + QStringLiteral("-wal"), QByteArray(4096, 'w'));
         },
         [&] { return QFile::remove(new_path + QStringLiteral("-wal")); }},
    };
    // SetUp wrote a user row and a key row, so a dump of fewer than 2 entries means that the
    // reading failed. Without this check two empty dumps would count as equal below.
    const QStringList meta_before = MetaDump(meta_path_);
    ASSERT_GE(meta_before.size(), 2) << "python could not read the meta database";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(row.arrange());
        // Taken after `arrange`, so the obstacle is part of the expected state and has to be there
        // unchanged after the refusal.
        auto disk_before = DiskSnapshot(dir_.path());
        {
            // The meta database's own files change with every connection; its rows are compared.
            ReportRecorder recorder(assets_.get());
            assets_->ChangeUserDBPath(kServer, kUser, new_path, row.key);
            if (!row.at_once) {
                EXPECT_TRUE(recorder.reports.empty());
                ASSERT_TRUE(WaitFor([&] { return !recorder.reports.empty(); }, 60000));
            }
            ASSERT_EQ(recorder.reports.size(), 1U);
            const Report& r = recorder.reports[0];
            EXPECT_EQ(r.kind, Report::kFailed);
            EXPECT_EQ(r.error.Code(), Notification::kChangeUserDbPathMoveFilesFailed);
            EXPECT_EQ(r.error.Params().value(QStringLiteral("path")).toString(), new_path);
            EXPECT_EQ(r.error.Params().value(QStringLiteral("reason")).toString(),
                      QString::fromLatin1(row.reason));
            Settle();
            EXPECT_EQ(recorder.reports.size(), 1U);
        }
        auto disk_after = DiskSnapshot(dir_.path());
        // Erased from both snapshots, so these names cannot differ; erasing one that is not there
        // does nothing.
        for (const char* meta_file : {"meta.db", "meta.db-wal", "meta.db-shm"}) {
            disk_after.erase(QString::fromLatin1(meta_file));
            disk_before.erase(QString::fromLatin1(meta_file));
        }
        EXPECT_EQ(disk_after, disk_before);
        EXPECT_EQ(MetaDump(meta_path_), meta_before);
        ASSERT_TRUE(row.restore());
    }

    ReportRecorder recorder(assets_.get());
    // Also shows that the five refusals left nothing behind in the assets: no move still marked as
    // running and no hold on the new path.
    assets_->ChangeUserDBPath(kServer, kUser, new_path, kKey);
    ASSERT_TRUE(WaitFor([&] { return recorder.Ended(); }, 60000));
    EXPECT_EQ(recorder.reports.back().kind, Report::kChanged);
    EXPECT_EQ(CountsWithKey(new_path), counts_);
    EXPECT_FALSE(AnyDatabaseFile(old_path_));
}

// Releasing the assets during a copy stops it: nothing is emitted any more, the old file and
// the user row stay, the partly written new file goes.
TEST_F(Relocation, ReleaseDuringCopyStopsSilently) {
    std::atomic<int> tables_started{0};
    std::atomic<bool> releasing{false};
    std::atomic<int> late_signals{0};
    AppAssetsImpl* impl = AppAssetsImplForTesting(*assets_);
    // The hook runs as each table starts and sleeps 20 ms, so nine tables take at least 180 ms.
    // That leaves room to release the assets in the middle of the copy.
    impl->SetTableCopyHook([&](const QString&) {
        ++tables_started;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    });
    // Counts signals from the moment the release begins; progress before that is expected and
    // passes uncounted.
    const auto late = [&] {
        if (releasing) {
            ++late_signals;
        }
    };
    // Connected to the implementation with a direct connection, so `late` runs within the
    // emission, on whichever thread emits. A queued call could be dropped with its receiver and
    // the late signal would go uncounted.
    QObject::connect(impl, &AppAssetsImpl::UserDBPathChangeProgress, impl, late,
                     Qt::DirectConnection);
    QObject::connect(impl, &AppAssetsImpl::UserDBPathChanged, impl, late, Qt::DirectConnection);
    QObject::connect(impl, &AppAssetsImpl::UserDBPathChangeFailed, impl, late,
                     Qt::DirectConnection);
    const QString new_path = dir_.filePath(QStringLiteral("new/domain.db"));
    assets_->ChangeUserDBPath(kServer, kUser, new_path, kKey);
    ASSERT_TRUE(WaitFor([&] { return tables_started >= 3; }, 30000));
    // Set before the reset, so that a signal emitted while the assets are being destroyed is
    // counted as well.
    releasing = true;
    // The hook and `late` refer to locals of this test, so the assets have to end here; the reset
    // in TearDown would come after those locals are gone.
    assets_.reset();
    Settle();
    EXPECT_EQ(late_signals, 0);
    // Fewer than nine tables were started, so the copy was cut short and did not simply run to its
    // end during the release.
    EXPECT_LT(tables_started, 9);
    EXPECT_EQ(CountsWithKey(old_path_), counts_);
    EXPECT_FALSE(AnyDatabaseFile(new_path));
    ASSERT_EQ(UserRows(meta_path_).size(), 1U);
    EXPECT_EQ(UserRows(meta_path_).front().local_db_file, Utf8(old_path_));
}

// An empty key: both files are plain SQLite files, and every row moves.
TEST_F(Relocation, EmptyKeyMovesAPlainDatabase) {
    const QString plain_path = dir_.filePath(QStringLiteral("plain/domain.db"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(plain_path).absolutePath()));
    std::map<std::string, std::int64_t> plain_counts;
    {
        db::Database plain_db(Utf8(plain_path));
        ASSERT_TRUE(db::CreateDomainDbSchema(plain_db));
        // The tables get 1, 3, 5 and so on up to 17 rows. These differ from the fixture's 1 to 9,
        // so moving the encrypted database by mistake would show in the counts.
        ASSERT_TRUE(FillEveryTable(plain_db, [](std::size_t t) { return 2 * int(t) + 1; }));
        plain_counts = RowCounts(plain_db);
    }
    // No key row is stored for this user, so the move also has to succeed where there is none to
    // carry over.
    assets_->AddUser(kServer, QStringLiteral("u-plain"), {}, plain_path, {});
    ReportRecorder recorder(assets_.get());
    const QString new_path = dir_.filePath(QStringLiteral("plain-new/domain.db"));
    assets_->ChangeUserDBPath(kServer, QStringLiteral("u-plain"), new_path, QString());
    ASSERT_TRUE(WaitFor([&] { return recorder.Ended(); }, 60000));
    ASSERT_EQ(recorder.reports.back().kind, Report::kChanged);
    // A plain SQLite file starts with a readable header and an encrypted one does not, so this
    // shows that the copy was not encrypted on the way.
    EXPECT_TRUE(HasPlainHeader(new_path));
    EXPECT_FALSE(AnyDatabaseFile(plain_path));
    // Opened without setting a key, as a plain file has to be.
    db::Database moved(Utf8(new_path));
    EXPECT_EQ(RowCounts(moved), plain_counts);
}

// A user session over the moved file finds its key through the row that moved with it.
class RelocatedSession : public SessionSuite {};

TEST_F(RelocatedSession, OpensTheMovedDatabaseWithTheStoredKey) {
    // Starts before the first session, so the check for the key at the end covers both sessions
    // and the relocation between them.
    CapturedLog log;
    std::vector<std::string> codes;
    {
        // The block ends the session before its file is moved, so no connection is open on the old
        // path by then.
        auto session = MakeSession();
        session->Initialize();
        ASSERT_NE(session->GetDomainDb(), nullptr);
        db::Database* database = session->GetDomainDb()->Database();
        database->SetErrorTrace([](const db::DatabaseError& e) {
            ADD_FAILURE() << e.code_name << ": " << e.message << " in " << e.sql;
        });
        // The codes are collected in ascending order, which is what the sorted list from the
        // second session is compared with.
        for (const char* code : {"D-1", "D-2"}) {
            db::Domain domain;
            domain.domain_code = code;
            domain.name = std::string("name of ") + code;
            domain.public_key = std::string("pk-") + code;
            ASSERT_TRUE(
                database->InsertObject(domain, db::kDomainTable, db::DomainFieldsWithoutId()));
            codes.push_back(code);
        }
    }
    const std::optional<QString> wrapped = MetaRow();
    ASSERT_TRUE(wrapped.has_value());
    // The meta database holds the key in wrapped form, while the relocation needs the plain text
    // to open the file, so it is unwrapped here first.
    const QString key = Unwrap(*wrapped);
    ASSERT_FALSE(key.isEmpty());

    const QString new_path = dir_.filePath(QStringLiteral("moved/domain.db"));
    {
        AppAssets assets(meta_path_);
        // The relocation looks up the file through a user row. Server and user must be the ones
        // the session used, because the name of the key row is built from them together with the
        // path.
        assets.AddUser(Standins().ServiceUrl(), User().id, {}, db_path_, QStringLiteral("c"));
        ReportRecorder recorder(&assets);
        assets.ChangeUserDBPath(Standins().ServiceUrl(), User().id, new_path, key);
        ASSERT_TRUE(WaitFor([&] { return recorder.Ended(); }, 60000));
        ASSERT_EQ(recorder.reports.back().kind, Report::kChanged);
    }
    EXPECT_FALSE(QFileInfo::exists(db_path_));

    // The next session opens the database at this path and has nothing but the key row under the
    // new name to find the key with.
    db_path_ = new_path;
    const int requests_before = SecretsRequests();
    auto session = MakeSession();
    NoticeRecorder notices(session.get());
    session->Initialize();
    ASSERT_NE(session->GetDomainDb(), nullptr);
    EXPECT_TRUE(notices.errors.empty());
    EXPECT_GT(SecretsRequests(), requests_before);  // unwrapped, not generated anew
    const auto domains =
        session->GetDomainDb()->Database()->GetAllObjects<db::Domain>(db::kDomainTable);
    ASSERT_TRUE(domains.has_value());
    std::vector<std::string> found;
    for (const auto& d : *domains) {
        found.push_back(d.domain_code);
    }
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, codes);
    EXPECT_FALSE(log.FileText().contains(key.toUtf8()));
}

// A session that opened its database with the opening key derived from the key text, or with the
// key text itself where none could be derived, and a relocation that can derive no opening key
// (as where the loaded library's derivation is not known): a copy keyed with the key text would
// get a salt of its own, which a session on the opening key could not write to after the switch.
// The relocation is refused with its notice before it writes anything: the old file, the user
// and key rows as they were, nothing at the new path, no key in the log; and the session goes on
// writing to the old file.
TEST_F(RelocatedSession, RefusedWithoutAnOpeningKey) {
    struct Unknown {
        // Switches the derivation off for the life of the object. The destructor switches it on
        // again even when a failed ASSERT leaves the scope early, so the tests after it are not
        // affected. It sets false rather than the earlier value, so two of these must not be
        // nested.
        explicit Unknown(bool unknown) { SetOpeningKeyUnknownForTesting(unknown); }
        ~Unknown() { SetOpeningKeyUnknownForTesting(false); }
    };
    // A fixed key, so that the test can open the tables beside the session and search the log for
    // this very text.
    const QString key = QStringLiteral("c2Vzc2lvbi1rZXktb2YtdGhlLXVzZXI=");
    // The shape of an SQLCipher raw key with its salt: 32 + 16 bytes, which is 96 hex digits. The
    // test does not have the derived value, so it looks in the log for anything of this form.
    static const QRegularExpression raw_key(QStringLiteral("x'[0-9a-fA-F]{96}'"));
    struct Row {
        const char* name;
        bool unknown_at_open;  // no opening key for the session either: it opens with the key text
    };
    for (const Row& row :
         {Row{"opened with the opening key", false}, Row{"opened with the key text", true}}) {
        SCOPED_TRACE(row.name);
        // Spaces become dashes, so the first row works in "opened-with-the-opening-key". Each row
        // has its own folder; the meta database is shared, and the second AddUser replaces the
        // user's row instead of adding one.
        const QString folder = dir_.filePath(QString::fromLatin1(row.name).replace(' ', '-'));
        db_path_ = folder + QStringLiteral("/old/domain.db");
        const QString new_path = folder + QStringLiteral("/new/domain.db");
        ASSERT_TRUE(QDir().mkpath(QFileInfo(db_path_).absolutePath()));
        CapturedLog log;
        auto session = MakeSession(key);
        {
            // Covers Initialize alone, where the session settles on its key. The session keeps
            // that choice afterwards.
            const Unknown unknown(row.unknown_at_open);
            session->Initialize();
        }
        ASSERT_NE(session->GetDomainDb(), nullptr);
        const auto opened = log.WithMessage(QStringLiteral("domain db opening key derived"));
        ASSERT_EQ(opened.size(), 1u);
        // Makes sure that the session is in the state the row is named after: true for the opening
        // key, false for the key text.
        EXPECT_EQ(opened[0].Field("raw_key").toBool(), !row.unknown_at_open);
        db::Database* database = session->GetDomainDb()->Database();
        // Writes through the session's own connection, so the pointer is valid until the session
        // is reset at the end of the row.
        const auto write = [database](const char* code) {
            db::Domain domain;
            domain.domain_code = code;
            domain.name = std::string("name of ") + code;
            domain.public_key = std::string("pk-") + code;
            return database->InsertObject(domain, db::kDomainTable, db::DomainFieldsWithoutId());
        };
        ASSERT_TRUE(write("D-before"));
        // Read on the side with the key text while the session is still open. The one domain row
        // shows that the write above has reached the file.
        const auto rows_before = TableContents(db_path_, key);
        ASSERT_EQ(rows_before.at(db::kDomainTable).size(), 1u);

        const QString row_key = DomainDbKeyRowKey(Standins().ServiceUrl(), User().id, db_path_);
        {
            AppAssets assets(meta_path_);
            assets.AddUser(Standins().ServiceUrl(), User().id, {}, db_path_, QStringLiteral("c"));
            assets.SetAppConfig(row_key, QStringLiteral("wrapped-key-1"));
            ReportRecorder recorder(&assets);
            // The relocation cannot derive the key in either row, whatever the session did when it
            // opened.
            const Unknown unknown(true);
            QElapsedTimer call;
            call.start();
            assets.ChangeUserDBPath(Standins().ServiceUrl(), User().id, new_path, key);
            // The duration is recorded in the test results and not compared with a limit.
            RecordProperty(std::string("call_ms_") + (row.unknown_at_open ? "text" : "opening"),
                           static_cast<int>(call.elapsed()));
            // The wait returns at once if the refusal came within the call, so the test holds for
            // either moment. The count of one rules out progress before it.
            ASSERT_TRUE(WaitFor([&] { return recorder.Ended(); }, 60000));
            EXPECT_EQ(recorder.reports.size(), 1u);
            const Report& r = recorder.reports.back();
            EXPECT_EQ(r.kind, Report::kFailed);
            EXPECT_EQ(r.path, new_path);
            EXPECT_EQ(r.error.Code(), Notification::kChangeUserDbPathMoveFilesFailed);
            EXPECT_EQ(Utf8(r.error.Params().value(QStringLiteral("reason")).toString()),
                      "opening key not derived");
        }

        // Both files as they were, and the rows that name them.
        EXPECT_FALSE(QFileInfo::exists(QFileInfo(new_path).absolutePath()));
        EXPECT_TRUE(TableContents(db_path_, key) == rows_before);
        const auto users = UserRows(meta_path_);
        ASSERT_EQ(users.size(), 1u);
        EXPECT_EQ(users[0].local_db_file, Utf8(db_path_));
        EXPECT_EQ(MetaValue(meta_path_, row_key), std::optional<std::string>("wrapped-key-1"));

        // The session still writes, to the old file.
        EXPECT_TRUE(write("D-after"));
        // Two rows, D-before and D-after: the session's connection still leads to the file at the
        // old path, which a new reader sees as well.
        EXPECT_EQ(TableContents(db_path_, key)[db::kDomainTable].size(), 2u);
        // Ends the session before the log is read, so that what it logs while closing is searched
        // too.
        session.reset();

        const QByteArray text = log.FileText();
        // Shows that the log did catch the refusal. On an empty log the two checks below would
        // pass without proving anything.
        ASSERT_TRUE(text.contains("user db relocation refused"));
        EXPECT_FALSE(text.contains(key.toUtf8()));
        EXPECT_FALSE(raw_key.match(QString::fromUtf8(text)).hasMatch());
    }
}

}  // namespace
}  // namespace vesta::test
