// The user database's key, resolved by Initialize against the secrets stand-in: one table over
// the database file, the meta database and its row; the service's silence; the header probe; the
// independent check of the stored key with hvac and the sqlcipher tool; and the opening key that
// Initialize derives off its thread, with the ends of its wait.

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QTimer>
#include <functional>

#include "core/assets/DomainDbCredential.h"
#include "tests/core/assets/SessionTestSupport.h"
#include "tests/support/ScopedEnv.h"

namespace vesta::test {
namespace {

using coffrel::test::ScopedEnv;

enum class DbFile {
    kNone,
    kBytes0,
    kBytes1,
    kBytes15,
    kPlainHeader16,
    kOther16,
    kPlain,
    kEncrypted
};
enum class Ends { kNoFile, kPlain, kEncrypted, kUntouched };

struct KeyCase {
    const char* name;
    QString credential = QString();  // null: resolve
    bool meta = true;                // a meta database path is set
    DbFile file = DbFile::kNone;
    bool earlier_row = false;  // an earlier session generated the row (its database then deleted)
    bool failing_insert = false;       // a BEFORE INSERT trigger on "meta" refuses the row
    QString row_value = QString();     // non-null: a row of this value is put there by hand
    QString access_token = QString();  // non-null: instead of the user's own
    bool no_service_url = false;       // no secrets-service address configured
    bool meta_not_a_db = false;        // the meta database file holds something else
    // Expected:
    bool opened = false;
    Notification::NotificationCode notice = Notification::kEmptyNotification;  // none
    bool asks_secrets = false;
    bool row_after = false;
    Ends ends = Ends::kNoFile;
};

void WriteBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

class UserDbKey : public SessionSuite {
protected:
    void PrepareFile(DbFile kind) {
        switch (kind) {
            case DbFile::kNone:
                break;
            case DbFile::kBytes0:
                WriteBytes(db_path_, {});
                break;
            case DbFile::kBytes1:
                WriteBytes(db_path_, "S");
                break;
            case DbFile::kBytes15:
                WriteBytes(db_path_, "SQLite format 3");
                break;
            case DbFile::kPlainHeader16:
                WriteBytes(db_path_, QByteArray("SQLite format 3\0", 16));
                break;
            case DbFile::kOther16:
                WriteBytes(db_path_, QByteArray(16, '\x5a'));
                break;
            case DbFile::kPlain:
                ASSERT_TRUE(OpensWith(QString()));
                ASSERT_TRUE(HasPlainHeader(db_path_));
                break;
            case DbFile::kEncrypted:
                ASSERT_TRUE(OpensWith(QStringLiteral("a-key-of-an-earlier-life")));
                ASSERT_FALSE(HasPlainHeader(db_path_));
                break;
        }
    }
    // A row written by a real earlier session, whose database is then deleted.
    void PrepareEarlierRow() {
        auto earlier = MakeSession();
        earlier->Initialize();
        ASSERT_NE(earlier->GetDomainDb(), nullptr);
        earlier->Shutdown();
        earlier.reset();
        ASSERT_TRUE(MetaRow().has_value());
        ASSERT_TRUE(QFile::remove(db_path_));
        ASSERT_TRUE(standins_->Secrets().clearRequests());
    }
    void PrepareMeta(bool failing_insert, const QString& row_value) {
        db::Database meta(meta_path_.toUtf8().toStdString());
        ASSERT_TRUE(db::CreateMetaDbSchema(meta));
        if (!row_value.isNull()) {
            db::Meta row;
            row.vesta_key = RowKey().toUtf8().toStdString();
            row.vesta_value = ToBlob(row_value.toUtf8().toStdString());
            ASSERT_TRUE(meta.InsertObject(row, db::kMetaTable));
        }
        if (failing_insert) {
            ASSERT_TRUE(
                meta.Execute("CREATE TRIGGER refuse_meta BEFORE INSERT ON meta "
                             "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END"));
        }
    }
};

TEST_F(UserDbKey, Table) {
    using N = Notification;
    const KeyCase cases[] = {
        {.name = "empty_credential_opens_without_key",
         .credential = QStringLiteral(""),
         .opened = true,
         .ends = Ends::kPlain},
        {.name = "no_meta_plain_db",
         .meta = false,
         .file = DbFile::kPlain,
         .opened = true,
         .ends = Ends::kPlain},
        {.name = "no_meta_encrypted_db",
         .meta = false,
         .file = DbFile::kEncrypted,
         .notice = N::kDomainDbKeyMissingForEncryptedDb,
         .ends = Ends::kUntouched},
        {.name = "no_meta_no_db", .meta = false, .notice = N::kDomainDbKeyMetaDbPathRequired},
        {.name = "no_meta_zero_bytes_counts_as_missing",
         .meta = false,
         .file = DbFile::kBytes0,
         .notice = N::kDomainDbKeyMetaDbPathRequired,
         .ends = Ends::kUntouched},
        {.name = "zero_bytes_gets_a_generated_key",
         .file = DbFile::kBytes0,
         .opened = true,
         .asks_secrets = true,
         .row_after = true,
         .ends = Ends::kEncrypted},
        {.name = "one_byte_counts_as_encrypted",
         .file = DbFile::kBytes1,
         .notice = N::kDomainDbKeyMissingForEncryptedDb,
         .ends = Ends::kUntouched},
        {.name = "fifteen_bytes_count_as_encrypted",
         .file = DbFile::kBytes15,
         .notice = N::kDomainDbKeyMissingForEncryptedDb,
         .ends = Ends::kUntouched},
        {.name = "sixteen_other_bytes_count_as_encrypted",
         .file = DbFile::kOther16,
         .notice = N::kDomainDbKeyMissingForEncryptedDb,
         .ends = Ends::kUntouched},
        // Taken for plain and opened without a key, which the 16-byte stub does not survive.
        {.name = "sixteen_byte_plain_header_counts_as_plain",
         .file = DbFile::kPlainHeader16,
         .ends = Ends::kUntouched},
        {.name = "plain_db_without_row_stays_plain",
         .file = DbFile::kPlain,
         .opened = true,
         .ends = Ends::kPlain},
        {.name = "row_of_a_deleted_db_is_reused",
         .earlier_row = true,
         .opened = true,
         .asks_secrets = true,
         .row_after = true,
         .ends = Ends::kEncrypted},
        {.name = "no_row_no_db_generates",
         .opened = true,
         .asks_secrets = true,
         .row_after = true,
         .ends = Ends::kEncrypted},
        {.name = "row_write_refused",
         .failing_insert = true,
         .notice = N::kDomainDbKeyMetaDbAccessFailed,
         .asks_secrets = true},
        {.name = "encrypted_db_without_row",
         .file = DbFile::kEncrypted,
         .notice = N::kDomainDbKeyMissingForEncryptedDb,
         .ends = Ends::kUntouched},
        {.name = "empty_row_value_is_a_wrapped_key",
         .row_value = QStringLiteral(""),
         .notice = N::kOpenBaoCiphertextEmpty,
         .row_after = true},
        {.name = "jwt_not_three_parts",
         .access_token = QStringLiteral("not-a-jwt"),
         .notice = N::kOpenBaoJwtInvalid},
        {.name = "meta_file_not_a_database",
         .meta_not_a_db = true,
         .notice = N::kDomainDbKeyMetaDbAccessFailed},
        {.name = "no_service_address",
         .no_service_url = true,
         .notice = N::kOpenBaoServiceUrlEmpty},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(db_path_);
        QFile::remove(meta_path_);
        ASSERT_TRUE(standins_->Secrets().clearRequests());
        if (c.earlier_row) {
            PrepareEarlierRow();
        }
        PrepareFile(c.file);
        if (c.meta_not_a_db) {
            WriteBytes(meta_path_, QByteArray(4096, '\x17'));
        }
        if (c.failing_insert || !c.row_value.isNull()) {
            PrepareMeta(c.failing_insert, c.row_value);
        }
        const std::optional<QString> row_before = MetaRow();
        const QByteArray file_before = [&] {
            QFile f(db_path_);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();

        std::optional<ScopedEnv> no_url;
        if (c.no_service_url) {
            no_url.emplace("QX_TEST_OPENBAO_SERVICE_URL", std::nullopt);
        }
        std::optional<CapturedLog> log(std::in_place);
        auto session = MakeSession(c.credential, c.meta ? QStringLiteral("<meta>") : QString(),
                                   c.access_token);
        NoticeRecorder notices(session.get());
        QElapsedTimer clock;
        clock.start();
        session->Initialize();
        const qint64 took_ms = clock.elapsed();

        EXPECT_EQ(session->GetDomainDb() != nullptr, c.opened);
        if (!c.opened) {
            EXPECT_TRUE(EngineThreadsBecome(0)) << "a failed start leaves no engine";
        }
        if (c.notice == N::kEmptyNotification) {
            EXPECT_TRUE(notices.errors.empty())
                << notices.errors.front().DefaultText().toStdString();
        } else {
            ASSERT_EQ(notices.errors.size(), 1u);
            EXPECT_EQ(notices.errors[0].Code(), c.notice);
            if (c.notice == N::kDomainDbKeyMissingForEncryptedDb) {
                EXPECT_EQ(notices.errors[0].Params().value("path").toString(), db_path_);
            }
            if (c.notice == N::kDomainDbKeyMetaDbAccessFailed) {
                EXPECT_EQ(notices.errors[0].Params().value("path").toString(), meta_path_);
            }
        }
        EXPECT_EQ(SecretsRequests() > 0, c.asks_secrets);
        if (!c.asks_secrets) {
            // Input the client refuses never enters the wait.
            EXPECT_LT(took_ms, 10000);
        }
        const std::optional<QString> row_after = MetaRow();
        EXPECT_EQ(row_after.has_value(), c.row_after);
        if (row_before) {
            EXPECT_EQ(row_after, row_before) << "a stored row is never rewritten";
        }

        // The key text the database was opened with, when it was resolved through the row.
        QString key_text;
        if (row_after && !row_after->isEmpty() && c.opened) {
            key_text = Unwrap(*row_after);
            EXPECT_FALSE(key_text.isEmpty());
        }
        session->Shutdown();
        session.reset();
        Settle();

        switch (c.ends) {
            case Ends::kNoFile:
                EXPECT_FALSE(QFile::exists(db_path_));
                break;
            case Ends::kPlain:
                EXPECT_TRUE(HasPlainHeader(db_path_));
                EXPECT_TRUE(OpensWith(QString()));
                break;
            case Ends::kEncrypted:
                EXPECT_TRUE(QFile::exists(db_path_));
                EXPECT_FALSE(HasPlainHeader(db_path_));
                EXPECT_TRUE(OpensWith(key_text));
                EXPECT_FALSE(OpensWith(QString()));
                break;
            case Ends::kUntouched: {
                QFile f(db_path_);
                ASSERT_TRUE(f.open(QIODevice::ReadOnly));
                EXPECT_EQ(f.readAll(), file_before);
                break;
            }
        }

        // No key material or token in the core log.
        const QByteArray text = log->FileText();
        EXPECT_FALSE(text.isEmpty());
        EXPECT_FALSE(text.contains(User().access_token.toUtf8()));
        if (row_after && !row_after->isEmpty()) {
            EXPECT_FALSE(text.contains(row_after->toUtf8()));
        }
        if (!key_text.isEmpty()) {
            EXPECT_FALSE(text.contains(key_text.toUtf8()));
        }
        log.reset();
    }
}

// The row is written before the database that it protects is created.
TEST_F(UserDbKey, GeneratedRowIsWrittenBeforeTheDatabase) {
    CapturedLog log;
    auto session = MakeSession();
    session->Initialize();
    ASSERT_NE(session->GetDomainDb(), nullptr);
    QStringList order;
    for (const auto& record : log.Records()) {
        if (record.message == "saving new wrapped key to meta db" ||
            record.message == "initializing DomainDb") {
            order << record.message;
        }
    }
    EXPECT_EQ(order, (QStringList{"saving new wrapped key to meta db", "initializing DomainDb"}));
    const auto requested = log.WithMessage(QStringLiteral("requesting data key from openbao"));
    ASSERT_EQ(requested.size(), 1u);
    EXPECT_EQ(requested[0].Field("mode").toString(), "generate");
    const auto key = log.WithMessage(QStringLiteral("meta key resolved"));
    ASSERT_EQ(key.size(), 1u);
    EXPECT_EQ(key[0].Field("meta_key").toString(), RowKey());
}

// Silence: 286 after the limit; the late answer changes nothing.
TEST_F(UserDbKey, SilenceTimesOutAndTheLateAnswerIsIgnored) {
    // Every request of the secrets service waits 4 s (the login is the first).
    ASSERT_TRUE(standins_->Secrets().script(
        QJsonObject{{QStringLiteral("times"), -1}, {QStringLiteral("delay"), 4.0}}));
    CapturedLog log;
    auto session = MakeSession();
    session->SetCredentialTimeout(std::chrono::milliseconds(1500));
    NoticeRecorder notices(session.get());
    QElapsedTimer clock;
    clock.start();
    session->Initialize();
    const qint64 took_ms = clock.elapsed();
    // The answer would take three delayed requests (12 s and more): 286 shows the limit came
    // first; the bound shows it was the injected one, not the 30 s default.
    EXPECT_GE(took_ms, 1400);
    EXPECT_LT(took_ms, 10000);
    ASSERT_EQ(notices.errors.size(), 1u);
    EXPECT_EQ(notices.errors[0].Code(), Notification::kDomainDbKeyOpenBaoTimeout);
    const auto timed_out = log.WithMessage(QStringLiteral("openbao request timed out"));
    ASSERT_EQ(timed_out.size(), 1u);
    EXPECT_EQ(timed_out[0].Field("timeout_ms").toLongLong(), 1500);
    EXPECT_EQ(session->GetDomainDb(), nullptr);

    // Let the delayed login answer arrive; nothing of the abandoned request may act on it.
    ASSERT_TRUE(standins_->Secrets().clearScript());
    QTest::qWait(3500);
    Settle();
    EXPECT_EQ(notices.errors.size(), 1u);
    EXPECT_FALSE(MetaRow().has_value());
    EXPECT_FALSE(QFile::exists(db_path_));
    EXPECT_EQ(session->GetDomainDb(), nullptr);
    EXPECT_TRUE(EngineThreadsBecome(0));
}

TEST(DomainDbHeaderProbe, ReadsTheFirstSixteenBytes) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const struct {
        const char* name;
        QByteArray bytes;
        bool encrypted;
    } rows[] = {
        {"empty", QByteArray(), false},
        {"one_byte", QByteArray("S"), true},
        {"fifteen_bytes", QByteArray("SQLite format 3"), true},
        {"plain_header", QByteArray("SQLite format 3\0", 16), false},
        {"plain_header_and_more", QByteArray("SQLite format 3\0rest of page", 28), false},
        {"other_header", QByteArray("SQLite format 4\0", 16), true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const QString path = dir.filePath(QString::fromLatin1(row.name));
        WriteBytes(path, row.bytes);
        EXPECT_EQ(IsDomainDbEncrypted(path), row.encrypted);
    }
    EXPECT_TRUE(IsDomainDbEncrypted(dir.filePath(QStringLiteral("missing"))));
    EXPECT_TRUE(IsDomainDbEncrypted(dir.path()));  // a folder cannot be read as a file
}

// The opening key: SQLCipher's raw key with the file's salt, derived from the key text, that
// opens the database as the key text does, and leaves a file the key text alone still opens.
TEST(DomainDbOpeningKey, OpensWhatTheKeyTextOpens) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    static const QRegularExpression raw(QStringLiteral("^x'[0-9a-f]{96}'$"));
    const QString key = QStringLiteral("c2VjcmV0LWtleS10ZXh0LW9mLXRoZS11c2Vy");
    const auto count = [](const QString& path, const QString& with) -> qint64 {
        db::DomainDb database(path, with);
        if (!database.Initialize()) {
            return -1;
        }
        const auto rows = database.Database()->Query("SELECT count(*) FROM message");
        return rows && !rows->empty() ? rows->front().front().Integer() : -1;
    };
    int added = 0;
    const auto add = [&added](const QString& path, const QString& with) {
        db::DomainDb database(path, with);
        return database.Initialize() &&
               database.Database()->Execute("INSERT INTO message (message_code) VALUES (?)",
                                            {"M-" + std::to_string(++added)});
    };

    // A database made with the key text, as an earlier console made it.
    const QString made = dir.filePath(QStringLiteral("made.db"));
    ASSERT_TRUE(add(made, key));
    const QString opening = DomainDbOpeningKey(made, key);
    EXPECT_TRUE(raw.match(opening).hasMatch()) << opening.left(2).toStdString();
    EXPECT_EQ(count(made, opening), 1);
    ASSERT_TRUE(add(made, opening));
    EXPECT_EQ(count(made, key), 2);

    // No database yet: made with the key text, then opened by both.
    const QString fresh = dir.filePath(QStringLiteral("fresh.db"));
    const QString fresh_opening = DomainDbOpeningKey(fresh, key);
    EXPECT_TRUE(raw.match(fresh_opening).hasMatch());
    EXPECT_TRUE(QFile::exists(fresh));
    EXPECT_FALSE(HasPlainHeader(fresh));
    ASSERT_TRUE(add(fresh, fresh_opening));
    EXPECT_EQ(count(fresh, key), 1);
    EXPECT_NE(fresh_opening.mid(66, 32), opening.mid(66, 32)) << "each file has its own salt";

    // No opening key for what the key text cannot open, nor for an empty key.
    const QString other = QStringLiteral("YW5vdGhlci1rZXktdGV4dA==");
    EXPECT_EQ(DomainDbOpeningKey(made, other), QString());
    EXPECT_EQ(count(made, key), 2);
    EXPECT_EQ(DomainDbOpeningKey(made, QString()), QString());
    const QString nowhere = dir.filePath(QStringLiteral("missing/folder/x.db"));
    EXPECT_EQ(DomainDbOpeningKey(nowhere, key), QString());
    EXPECT_FALSE(QFile::exists(nowhere));
}

// Initialize opens the database with the derived opening key, so that no connection of the
// session derives the page key itself. The session keeps the key text, not the opening key: a
// later Initialize derives it again without asking the secrets service. Neither the key text nor
// any raw key reaches the log.
TEST_F(UserDbKey, InitializeOpensWithTheDerivedKey) {
    CapturedLog log;
    auto session = MakeSession();
    session->Initialize();
    ASSERT_NE(session->GetDomainDb(), nullptr);
    const auto derived = log.WithMessage(QStringLiteral("domain db opening key derived"));
    ASSERT_EQ(derived.size(), 1u);
    EXPECT_TRUE(derived[0].Field("raw_key").toBool());
    ASSERT_TRUE(session->GetDomainDb()->Database()->Execute(
        "INSERT INTO message (message_code) VALUES ('M-derived')"));
    session->Shutdown();
    ASSERT_TRUE(session->GetDomainDb() == nullptr);

    // A later Initialize of the same session derives it again from the key text it kept; a new
    // session derives it from the stored key; both read what the first wrote.
    const int requests = SecretsRequests();
    session->Initialize();
    ASSERT_NE(session->GetDomainDb(), nullptr);
    EXPECT_EQ(SecretsRequests(), requests);
    EXPECT_EQ(log.WithMessage(QStringLiteral("domain db opening key derived")).size(), 2u);
    session.reset();
    auto again = MakeSession();
    again->Initialize();
    ASSERT_NE(again->GetDomainDb(), nullptr);
    const auto rows = again->GetDomainDb()->Database()->Query(
        "SELECT count(*) FROM message WHERE message_code = 'M-derived'");
    ASSERT_TRUE(rows.has_value());
    EXPECT_EQ(rows->front().front().Integer(), 1);
    const auto all = log.WithMessage(QStringLiteral("domain db opening key derived"));
    ASSERT_EQ(all.size(), 3u);
    for (const auto& record : all) {
        EXPECT_TRUE(record.Field("raw_key").toBool());
    }

    const std::optional<QString> wrapped = MetaRow();
    ASSERT_TRUE(wrapped.has_value());
    const QString key_text = Unwrap(*wrapped);
    ASSERT_FALSE(key_text.isEmpty());
    const QByteArray text = log.FileText();
    ASSERT_TRUE(text.contains("domain db opening key derived"));
    EXPECT_FALSE(text.contains(key_text.toUtf8()));
    static const QRegularExpression raw_key(QStringLiteral("x'[0-9a-fA-F]{96}'"));
    EXPECT_FALSE(raw_key.match(QString::fromUtf8(text)).hasMatch());
}

// Calls that arrive while Initialize waits for the derivation: a Shutdown ends the wait and
// Initialize opens nothing (a later one does); a deferred deletion is held back until Initialize,
// which opens nothing either, has returned; a deletion ends the wait without touching the
// session. Nothing is left running.
TEST_F(UserDbKey, TheDerivationsWaitEnds) {
    const QString key = QStringLiteral("a-key-of-an-earlier-life");
    ASSERT_TRUE(OpensWith(key));
    for (const char* end : {"shutdown", "deleteLater", "delete"}) {
        SCOPED_TRACE(end);
        CapturedLog log;
        // A key given: no request to the secrets service, the derivation is the only wait.
        auto owned = MakeSession(key);
        TestSession* session = owned.get();
        bool ran = false;
        QTimer::singleShot(0, [&] {
            ran = true;
            if (qstrcmp(end, "shutdown") == 0) {
                session->Shutdown();
            } else if (qstrcmp(end, "deleteLater") == 0) {
                owned.release()->deleteLater();
            } else {
                owned.reset();
            }
        });
        const QPointer<TestSession> watched(session);
        session->Initialize();
        EXPECT_TRUE(ran);
        EXPECT_EQ(log.WithMessage(QStringLiteral("deriving the domain db opening key")).size(), 1u);
        EXPECT_TRUE(log.WithMessage(QStringLiteral("domain db opening key derived")).empty());
        EXPECT_TRUE(
            log.WithMessage(QStringLiteral("creating ExecutionEngine and DomainDb")).empty());
        if (qstrcmp(end, "shutdown") == 0) {
            EXPECT_EQ(log.WithMessage(QStringLiteral("UserAssetsImpl::Initialize stopped: shut "
                                                     "down while the database key was derived"))
                          .size(),
                      1u);
            EXPECT_EQ(session->GetDomainDb(), nullptr);
            session->Initialize();
            EXPECT_NE(session->GetDomainDb(), nullptr);
        } else if (qstrcmp(end, "deleteLater") == 0) {
            EXPECT_FALSE(watched.isNull());
            EXPECT_EQ(session->GetDomainDb(), nullptr);
            Settle();
        }
        EXPECT_EQ(watched.isNull(), qstrcmp(end, "shutdown") != 0);
        owned.reset();
        EXPECT_TRUE(EngineThreadsBecome(0));
        EXPECT_TRUE(OpensWith(key));
    }
}

// The stored wrapped key, unwrapped by hvac through the secrets stand-in, opens the database
// with the sqlcipher tool.
TEST_F(UserDbKey, HvacUnwrapsTheRowAndSqlcipherOpensTheDatabase) {
    const QString python =
        qEnvironmentVariable("COFFREL_PYTHON", QStringLiteral("/usr/bin/python3"));
    const QString source_dir = qEnvironmentVariable("COFFREL_SOURCE_DIR");
    ASSERT_FALSE(source_dir.isEmpty()) << "COFFREL_SOURCE_DIR not set";
    CapturedLog log;
    {
        auto session = MakeSession();
        session->Initialize();
        ASSERT_NE(session->GetDomainDb(), nullptr);
    }
    const std::optional<QString> wrapped = MetaRow();
    ASSERT_TRUE(wrapped.has_value());
    EXPECT_FALSE(HasPlainHeader(db_path_));

    QProcess peer;
    peer.start(python,
               {source_dir + QStringLiteral("/tests/core/assets/unwrap_and_list_tables.py")});
    ASSERT_TRUE(peer.waitForStarted(30000));
    peer.write(QJsonDocument(QJsonObject{{QStringLiteral("url"), ResolveOpenBaoServiceUrl()},
                                         {QStringLiteral("jwt"), User().access_token},
                                         {QStringLiteral("ciphertext"), *wrapped},
                                         {QStringLiteral("db"), db_path_}})
                   .toJson());
    peer.closeWriteChannel();
    ASSERT_TRUE(peer.waitForFinished(120000));
    const QByteArray errors = peer.readAllStandardError();
    ASSERT_EQ(peer.exitCode(), 0) << errors.toStdString();
    QStringList tables = QString::fromUtf8(peer.readAllStandardOutput())
                             .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    tables.sort();
    EXPECT_EQ(tables, (QStringList{"audit", "domain", "encrypt_record", "instance",
                                   "instance_volume_binding", "message", "meta", "transfer_record",
                                   "visible_user"}));
    EXPECT_FALSE(log.FileText().contains(wrapped->toUtf8()));
    EXPECT_FALSE(log.FileText().contains(User().access_token.toUtf8()));
}

}  // namespace
}  // namespace vesta::test
