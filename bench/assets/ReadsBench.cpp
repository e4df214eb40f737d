// The session's local reads through the exported facade, against raw prepared sqlite3_*
// statements making the same queries into plain structs on the same keyed file in the same run:
//   ListDomains over 1 000 domains with 5 visible users each (the raw side, too, asks for the
//     visible users with one query per domain),
//   ListAudits over 1 000 export applies of 10 files each (the raw side parses each file list with
//     the same JSON parser, QJsonDocument),
//   ListMessages over 10 000 messages.
// Prints the best of 15 rounds of each side (the rounds of the two sides alternate) and the ratio
// raw / ours (1.0: as fast as the raw statements; the target is at least 0.5), with the machine's
// load average.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bench/support/RawSqlCipher.h"
#include "core/assets/UserAssets.h"

namespace {

// Two connections work on one temporary database: the session's own and a raw one opened beside
// it. The session has to be initialised first, because Fill only inserts rows and never creates a
// table. Fill then writes its rows through the raw connection and commits them, and BestOfBoth
// hands a session read and the matching RawList function to TimeOnce in turn. The constants below
// set both the number of rows written and the number of records each read must return, so a read
// that loses or repeats rows ends the run instead of giving a timing. Print reports each pair of
// times.
const QString kKey = QStringLiteral("YmVuY2gta2V5LWZvci10aGUtbG9jYWwtcmVhZHM=");
constexpr int kDomains = 1000;
constexpr int kUsersPerDomain = 5;
constexpr int kApplies = 1000;
// Fill's audit statement repeats this number as the literal file_count 10, and its total_file_size
// is the sum for ten files, so a change here needs both literals changed too.
constexpr int kFilesPerApply = 10;
constexpr int kMessages = 10000;
constexpr int kRounds = 15;
// Every audit row carries this code. It is none of the codes D100000 to D100999 that Fill gives
// its domains, and main passes it to ListAudits as well.
const char kAuditDomain[] = "D-audited";

using vesta::bench::Check;
using vesta::bench::Exec;

// The session's own file, which exists by then: opened without creating it.
sqlite3* OpenRaw(const QString& path) {
    return vesta::bench::OpenKeyedRaw(path.toUtf8().toStdString(), kKey.toUtf8().toStdString(),
                                      SQLITE_OPEN_READWRITE);
}

// The caller owns the returned statement and has to finalize it. The length of -1 makes SQLite
// read the SQL up to its terminating zero. On failure the SQL text goes to Check as the label.
sqlite3_stmt* Prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* s = nullptr;
    Check(sqlite3_prepare_v2(db, sql, -1, &s, nullptr), db, sql);
    return s;
}

// SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so callers can pass temporaries
// such as a concatenated string. Parameter numbers start at 1, while the column numbers in the
// read helpers start at 0.
void BindText(sqlite3_stmt* s, int i, const std::string& text) {
    sqlite3_bind_text64(s, i, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

// The text pointer is fetched before the byte count, since sqlite3_column_text may convert the
// value and so change its length. A NULL column becomes an empty string. The bytes are copied
// because SQLite's pointer is good only until the next step, reset or finalize.
std::string ColumnText(sqlite3_stmt* s, int i) {
    const auto* p = sqlite3_column_text(s, i);
    return p ? std::string(reinterpret_cast<const char*>(p),
                           static_cast<std::size_t>(sqlite3_column_bytes(s, i)))
             : std::string();
}

std::int64_t ColumnInt(sqlite3_stmt* s, int i) {
    return sqlite3_column_int64(s, i);
}

// ---- the rows --------------------------------------------------------------------------------

std::string FileList(int apply) {
    // Builds the file_paths value of one apply as compact JSON. The apply number goes only into
    // file_code, so apply 7 has F-7-0 to F-7-9 while the other fields are the same in every apply.
    QJsonArray files;
    for (int f = 0; f < kFilesPerApply; ++f) {
        files.append(
            QJsonObject{{"file_code", QStringLiteral("F-%1-%2").arg(apply).arg(f)},
                        {"file_name", QStringLiteral("export-%1.csv").arg(f)},
                        {"file_path", QStringLiteral("/data/instance/export-%1.csv").arg(f)},
                        {"file_hash", QString(64, QLatin1Char('a' + static_cast<char>(f)))},
                        {"file_size", 4096 * (f + 1)},
                        {"is_master", 0},
                        {"status", f % 3},
                        {"expire_time", 1800000000000LL + f}});
    }
    return QJsonDocument(files).toJson(QJsonDocument::Compact).toStdString();
}

void Fill(sqlite3* db) {
    // One transaction covers all 17 000 inserts (1 000 domains, 5 000 users, 1 000 audits, 10 000
    // messages). Without it each insert would be a commit of its own. IMMEDIATE takes the write
    // lock here rather than at the first insert.
    Exec(db, "BEGIN IMMEDIATE");
    sqlite3_stmt* domain = Prepare(
        db,
        "INSERT INTO domain(domain_code, name, creator, status, sync_status, read_status, payer, "
        "is_archived, domain_type, description, public_key, private_key, created_at, updated_at) "
        "VALUES(?, ?, 'creator-user-id-0123456789', 1, 2, 0, 1, 0, 1, "
        "'a description of moderate length for the benchmark row', ?, ?, 1700000000, 1700000001)");
    sqlite3_stmt* user = Prepare(db,
                                 "INSERT INTO visible_user(domain_code, account, auth_user_id, "
                                 "auth_user_name) VALUES(?, ?, ?, ?)");
    for (int d = 0; d < kDomains; ++d) {
        // Adding to 100000 keeps every code the same length, D100000 to D100999.
        const std::string code = std::string("D").append(std::to_string(100000 + d));
        BindText(domain, 1, code);
        BindText(domain, 2, "domain name " + code);
        BindText(domain, 3, std::string(128, 'a') + code);
        BindText(domain, 4, "vault:v1:" + std::string(150, 'b') + code);
        Check(sqlite3_step(domain), db, "domain");
        // A reset readies the statement for its next run but keeps the bound values, so each pass
        // binds all the parameters again.
        sqlite3_reset(domain);
        for (int u = 0; u < kUsersPerDomain; ++u) {
            BindText(user, 1, code);
            // Users 0, 2 and 4 get an empty account, users 1 and 3 get account-1 and account-3, so
            // the reads meet both kinds.
            BindText(user, 2, u % 2 == 0 ? "" : "account-" + std::to_string(u));
            BindText(user, 3, "user-id-" + std::to_string(u) + "-0123456789abcdef");
            BindText(user, 4, "user name " + std::to_string(u));
            Check(sqlite3_step(user), db, "visible user");
            sqlite3_reset(user);
        }
    }
    sqlite3_finalize(domain);
    sqlite3_finalize(user);

    sqlite3_stmt* audit = Prepare(
        db,
        "INSERT INTO audit(apply_code, apply_type, instance_code, domain_code, applicant, "
        "file_count, total_file_size, status, sync_status, read_status, apply_time, reason, "
        "file_paths) VALUES(?, 2, 'I-0123456789', ?, 'applicant-user-id-0123456789', 10, 225280, "
        "0, 2, 0, 1700000000, 'quarterly export', ?)");
    for (int a = 0; a < kApplies; ++a) {
        BindText(audit, 1, std::string("A").append(std::to_string(100000 + a)));
        BindText(audit, 2, kAuditDomain);
        BindText(audit, 3, FileList(a));
        Check(sqlite3_step(audit), db, "audit");
        sqlite3_reset(audit);
    }
    sqlite3_finalize(audit);

    sqlite3_stmt* message = Prepare(
        db,
        "INSERT INTO message(id, recipient, message_code, content, type, time, read_status, "
        "created_at) VALUES(?, 'recipient-user-id-0123456789', ?, ?, 2, ?, 0, ?)");
    for (int m = 0; m < kMessages; ++m) {
        // Ids are given explicitly as 1 to 10000, in the same order as the times bound below.
        sqlite3_bind_int64(message, 1, m + 1);
        BindText(message, 2, std::string("M").append(std::to_string(1000000 + m)));
        BindText(message, 3,
                 "{\"title\":\"Export approved\",\"body\":\"The export request " +
                     std::to_string(m) + " of domain D100000 was approved.\"}");
        sqlite3_bind_int64(message, 4, 1700000000000LL + m);
        sqlite3_bind_int64(message, 5, 1700000000000LL + m);
        Check(sqlite3_step(message), db, "message");
        sqlite3_reset(message);
    }
    sqlite3_finalize(message);
    // Until this commit the session's connection can't see the rows, so it has to come before the
    // first timed read.
    Exec(db, "COMMIT");
}

// ---- the raw reads ---------------------------------------------------------------------------

struct RawVisibleUser {
    std::int64_t id = 0;
    std::string domain_code, account, auth_user_id, auth_user_name;
};
struct RawDomain {
    std::int64_t id = 0;
    std::string domain_code, name, creator, description, public_key, private_key;
    std::int64_t status = 0, sync_status = 0, payer = 0, is_archived = 0, domain_type = 0;
    std::int64_t created_at = 0, updated_at = 0;
    std::vector<RawVisibleUser> users;
};
// One record per file, not per apply: the first five fields repeat the audit row, the others come
// from its JSON. Hence row_status is the column and status the file's own value. The JSON fields
// stay QString, the type the parser yields.
struct RawAuditFile {
    std::string apply_code, applicant, instance_code;
    std::int64_t apply_time = 0, row_status = 0;
    QString file_code, file_name, file_hash;
    std::uint64_t file_size = 0;
    bool is_master = false;
    int status = 0;
    std::int64_t expire_time = 0;
};
struct RawMessage {
    std::int64_t id = 0;
    std::string recipient, message_code, content;
    std::int64_t type = 0, time = 0, read_status = 0, created_at = 0;
};

// Runs one query for the domains and then one per domain for its users, 1 001 in all for 1 000
// domains. Both statements are prepared once and reused for the whole list.
std::vector<RawDomain> RawListDomains(sqlite3* db) {
    std::vector<RawDomain> out;
    sqlite3_stmt* s = Prepare(db,
                              "SELECT id, domain_code, name, creator, status, sync_status, payer, "
                              "is_archived, domain_type, description, public_key, private_key, "
                              "created_at, updated_at FROM domain ORDER BY id");
    sqlite3_stmt* users = Prepare(db,
                                  "SELECT id, domain_code, account, auth_user_id, auth_user_name "
                                  "FROM visible_user WHERE domain_code = ? ORDER BY id");
    while (sqlite3_step(s) == SQLITE_ROW) {
        // The reference holds until the next emplace_back, which may move the vector's elements,
        // so it is used only within this pass.
        RawDomain& d = out.emplace_back();
        d.id = ColumnInt(s, 0);
        d.domain_code = ColumnText(s, 1);
        d.name = ColumnText(s, 2);
        d.creator = ColumnText(s, 3);
        d.status = ColumnInt(s, 4);
        d.sync_status = ColumnInt(s, 5);
        d.payer = ColumnInt(s, 6);
        d.is_archived = ColumnInt(s, 7);
        d.domain_type = ColumnInt(s, 8);
        d.description = ColumnText(s, 9);
        d.public_key = ColumnText(s, 10);
        d.private_key = ColumnText(s, 11);
        d.created_at = ColumnInt(s, 12);
        d.updated_at = ColumnInt(s, 13);
        BindText(users, 1, d.domain_code);
        while (sqlite3_step(users) == SQLITE_ROW) {
            RawVisibleUser& u = d.users.emplace_back();
            u.id = ColumnInt(users, 0);
            u.domain_code = ColumnText(users, 1);
            u.account = ColumnText(users, 2);
            u.auth_user_id = ColumnText(users, 3);
            u.auth_user_name = ColumnText(users, 4);
        }
        // The reset has to come before the next domain's bind. SQLite refuses to bind to a
        // statement that has been stepped and not reset, and BindText doesn't look at the result,
        // so the query would go on using the earlier domain_code.
        sqlite3_reset(users);
    }
    sqlite3_finalize(users);
    sqlite3_finalize(s);
    return out;
}

std::vector<RawAuditFile> RawListAudits(sqlite3* db) {
    std::vector<RawAuditFile> out;
    sqlite3_stmt* s = Prepare(db,
                              "SELECT id, apply_code, applicant, instance_code, apply_time, "
                              "status, file_paths FROM audit WHERE domain_code = ? AND "
                              "apply_type = ? ORDER BY id");
    BindText(s, 1, kAuditDomain);
    // The same apply_type that Fill writes as a literal and main passes to ListAudits.
    sqlite3_bind_int64(s, 2, 2);
    while (sqlite3_step(s) == SQLITE_ROW) {
        // The row's columns are read once here and then copied into each of its files' records.
        // Column 0, the id, is selected but not kept.
        const std::string apply_code = ColumnText(s, 1);
        const std::string applicant = ColumnText(s, 2);
        const std::string instance_code = ColumnText(s, 3);
        const std::int64_t apply_time = ColumnInt(s, 4);
        const std::int64_t row_status = ColumnInt(s, 5);
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(
            reinterpret_cast<const char*>(sqlite3_column_text(s, 6)), sqlite3_column_bytes(s, 6)));
        // Each array element adds one record, so 1 000 rows of 10 files give 10 000 records. An
        // apply with an empty or unparsable list would add none, and the count check in TimeOnce
        // would notice.
        for (const QJsonValue& value : doc.array()) {
            const QJsonObject file = value.toObject();
            RawAuditFile& f = out.emplace_back();
            f.apply_code = apply_code;
            f.applicant = applicant;
            f.instance_code = instance_code;
            f.apply_time = apply_time;
            f.row_status = row_status;
            f.file_code = file.value(QLatin1StringView("file_code")).toString();
            f.file_name = file.value(QLatin1StringView("file_name")).toString();
            f.file_hash = file.value(QLatin1StringView("file_hash")).toString();
            f.file_size =
                static_cast<std::uint64_t>(file.value(QLatin1StringView("file_size")).toInteger());
            f.is_master = file.value(QLatin1StringView("is_master")).toInt() == 1;
            f.status = file.value(QLatin1StringView("status")).toInt();
            f.expire_time = file.value(QLatin1StringView("expire_time")).toInteger();
        }
    }
    sqlite3_finalize(s);
    return out;
}

std::vector<RawMessage> RawListMessages(sqlite3* db) {
    std::vector<RawMessage> out;
    sqlite3_stmt* s = Prepare(db,
                              "SELECT id, recipient, message_code, content, type, time, "
                              "read_status, created_at FROM message ORDER BY id");
    while (sqlite3_step(s) == SQLITE_ROW) {
        RawMessage& m = out.emplace_back();
        m.id = ColumnInt(s, 0);
        m.recipient = ColumnText(s, 1);
        m.message_code = ColumnText(s, 2);
        m.content = ColumnText(s, 3);
        m.type = ColumnInt(s, 4);
        m.time = ColumnInt(s, 5);
        m.read_status = ColumnInt(s, 6);
        m.created_at = ColumnInt(s, 7);
    }
    sqlite3_finalize(s);
    return out;
}

// ---- timing ----------------------------------------------------------------------------------

// Milliseconds of one run of `read`, which returns how many records it made; exits when that is
// not `expected`.
double TimeOnce(const std::function<std::size_t()>& read, std::size_t expected) {
    QElapsedTimer timer;
    timer.start();
    const std::size_t got = read();
    // The clock is read after the callback has returned. The callbacks in main destroy their lists
    // before that, so the time covers freeing the records as well as reading them.
    const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    if (got != expected) {
        std::fprintf(stderr, "read %zu records, expected %zu\n", got, expected);
        std::exit(1);
    }
    return ms;
}

// The best of kRounds runs of each side, the rounds alternating between the two so that both see
// the same load of the machine.
std::pair<double, double> BestOfBoth(const std::function<std::size_t()>& ours,
                                     const std::function<std::size_t()>& raw,
                                     std::size_t expected) {
    // Larger than any real time, so the first round always replaces it.
    double best_ours = 1e300;
    double best_raw = 1e300;
    for (int round = 0; round < kRounds; ++round) {
        // Taking the minimum drops rounds slowed by other work or by caches that were still cold.
        // TimeOnce checks the record count in every round, not just in the best one.
        best_ours = std::min(best_ours, TimeOnce(ours, expected));
        best_raw = std::min(best_raw, TimeOnce(raw, expected));
    }
    return {best_ours, best_raw};
}

// With ours at 10 ms and raw at 8 ms the ratio is 0.80 and the target is met. The comparison uses
// the unrounded ratio, so 0.497 is printed as 0.50 and still counts as missed. A miss only changes
// the text, not the exit code.
void Print(const char* what, double ours, double raw) {
    std::printf("%-52s ours %9.2f ms   raw %9.2f ms   ratio raw/ours %.2f %s\n", what, ours, raw,
                raw / ours, raw / ours >= 0.5 ? "(target >= 0.5 met)" : "(target >= 0.5 MISSED)");
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Declared before the session, so it is destroyed after it: the directory is removed only once
    // the session object is gone.
    QTemporaryDir dir;
    if (!dir.isValid()) {
        return 1;
    }
    const QString path = dir.filePath(QStringLiteral("user/domain.db"));
    // A keyed user database opened by the session itself (the key is given: no secrets service;
    // no server address: the background sync sends nothing).
    vesta::UserAssets session(path, kKey);
    session.SetCurrentUser(QStringLiteral("u-bench"), QStringLiteral("bench"), QString(),
                           QStringLiteral("token"), QString());
    session.Initialize();
    if (session.GetDomainDb() == nullptr) {
        std::fprintf(stderr, "the session did not open its database\n");
        return 1;
    }
    sqlite3* raw = OpenRaw(path);
    Fill(raw);

    QFile loadavg(QStringLiteral("/proc/loadavg"));
    // Where the file can't be opened the load is left empty and the benchmark still runs.
    const QByteArray load = loadavg.open(QIODevice::ReadOnly) ? loadavg.readLine().trimmed() : "";
    std::printf("local reads, best of %d rounds; load average %s\n", kRounds, load.constData());

    const auto [ours_domains, raw_domains] = BestOfBoth(
        [&] {
            const QList<vesta::DomainInfo> list = session.ListDomains();
            // Besides the number of domains this checks that the last one has its five users. If
            // not, the callback returns 0, which TimeOnce rejects, so a list without its users
            // can't pass as a fast read.
            return list.back().visible_users.size() == kUsersPerDomain
                       ? static_cast<std::size_t>(list.size())
                       : 0;
        },
        [&] {
            const std::vector<RawDomain> list = RawListDomains(raw);
            return list.back().users.size() == kUsersPerDomain ? list.size() : 0;
        },
        static_cast<std::size_t>(kDomains));
    Print("ListDomains, 1 000 domains x 5 visible users", ours_domains, raw_domains);

    const auto [ours_audits, raw_audits] = BestOfBoth(
        [&] {
            // ListAudits has to return one entry per file, as RawListAudits does, since both sides
            // are held to 1 000 * 10 = 10 000 records.
            return static_cast<std::size_t>(
                session.ListAudits(QString::fromLatin1(kAuditDomain), 2).size());
        },
        [&] { return RawListAudits(raw).size(); },
        static_cast<std::size_t>(kApplies * kFilesPerApply));
    Print("ListAudits, 1 000 applies x 10 files", ours_audits, raw_audits);

    const auto [ours_messages, raw_messages] = BestOfBoth(
        [&] { return static_cast<std::size_t>(session.ListMessages().size()); },
        [&] { return RawListMessages(raw).size(); }, static_cast<std::size_t>(kMessages));
    Print("ListMessages, 10 000 messages", ours_messages, raw_messages);

    // sqlite3_close refuses to close a connection that still has open statements. Fill and the
    // RawList functions finalize all of theirs before returning, so none is left here.
    sqlite3_close(raw);
    session.Shutdown();
    return 0;
}
