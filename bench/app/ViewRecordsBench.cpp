// VestaBridge's list loaders on the GUI thread, over a real session on a keyed user database,
// against raw prepared sqlite3_* statements making the same queries into plain structs sorted the
// same way (newest first, one key read as unsigned), on the same file in the same run:
//   loadDomainList over 1 000 domains with 5 visible users each (the raw side, too, asks for the
//     visible users with one query per domain),
//   loadAudits over 1 000 process-whitelist requests of 3 files each (the raw side reads the
//     domain's instance names and the requests, and parses each file list with the same JSON
//     parser, QJsonDocument),
//   loadMessageList over 10 000 messages.
// Prints the best of 15 rounds of each side (the rounds of the two sides alternate), the ratio
// raw / ours (target at least 0.5) and the absolute times, since these loads block the GUI
// thread; then loadMessageList alone at 1 000, 10 000 and 100 000 messages with its cost per
// message (target: at 100 000 within twice the cost per message at 1 000). The loaders' log lines
// go to a handler that drops them, so that the terminal is not what is measured. The process runs
// with the console's allocator settings (applyMemoryPolicy), as the console's loaders do. Each
// load reads and builds its list anew: the bridge forgets the lists it handed before
// (vestaForgetHandedListsForTesting), which it would otherwise hand again while the tables keep
// their change stamps.

#include <QCoreApplication>
#include <QCryptographicHash>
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

#include "app/bridge/VestaBridge.h"
#include "app/bridge/VestaBridgeTestSeam.h"
#include "app/startup/MemoryPolicy.h"
#include "bench/support/RawSqlCipher.h"

namespace {

// The bridge and the raw connection are both given this key. They open the same database file, so
// the two must not differ.
const QString kKey = QStringLiteral("YmVuY2gta2V5LWZvci10aGUtdmlldy1yZWNvcmRz");
// Also the creator of every third domain, and the text whose SHA-256 digest names the user's
// directory in main.
const QString kUserId = QStringLiteral("u-bench");
// The time formulas multiply by 7919 and take the remainder by a row count. That gives distinct
// times only while the count shares no factor with 7919, which is prime.
constexpr int kDomains = 1000;
constexpr int kUsersPerDomain = 5;
constexpr int kRequests = 1000;
// The audit INSERT repeats this as the literals 3 (file_count) and 24576 (total_file_size), so a
// change here has to be carried there.
constexpr int kFilesPerRequest = 3;
constexpr int kMessages = 10000;
constexpr int kRounds = 15;
// The code of the first domain FillDomainsAndRequests writes (d = 0 gives "D" + 100000). All
// seeded instances and requests belong to it, so loadAudits for this one domain covers all of
// them.
const char kAuditDomain[] = "D100000";

using vesta::bench::Check;
using vesta::bench::Exec;

// The caller owns the statement and must finalize it before the connection is closed. On success
// Check is given SQLITE_OK here but SQLITE_DONE after an insert's step, so it has to accept both.
sqlite3_stmt* Prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* s = nullptr;
    Check(sqlite3_prepare_v2(db, sql, -1, &s, nullptr), db, sql);
    return s;
}

// SQLITE_TRANSIENT makes SQLite copy the bytes during the call, which is why callers may pass
// temporaries such as "I-" + std::to_string(i). Parameter indexes start at 1, unlike the column
// indexes of ColumnText.
void BindText(sqlite3_stmt* s, int i, const std::string& text) {
    sqlite3_bind_text64(s, i, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

// A NULL column becomes an empty string. The text is fetched before its byte count, so that the
// count is that of the UTF-8 form the pointer refers to.
std::string ColumnText(sqlite3_stmt* s, int i) {
    const auto* p = sqlite3_column_text(s, i);
    return p ? std::string(reinterpret_cast<const char*>(p),
                           static_cast<std::size_t>(sqlite3_column_bytes(s, i)))
             : std::string();
}

// Shared by all the seeding code, so that creators and applicants carry the same ids as the
// visible users with u from 0 to 4.
std::string VisibleUserId(int u) {
    return "user-id-" + std::to_string(u) + "-0123456789abcdef";
}

// ---- the rows --------------------------------------------------------------------------------

std::string FileList(int request) {
    // The sizes are 4096, 8192 and 12288, which add up to the 24576 written as total_file_size.
    // The hashes are 64 times 'a', 'b' and 'c', and only the second file is a master, so the
    // records of one request differ from each other.
    QJsonArray files;
    for (int f = 0; f < kFilesPerRequest; ++f) {
        files.append(
            QJsonObject{{"file_code", QStringLiteral("F-%1-%2").arg(request).arg(f)},
                        {"file_name", QStringLiteral("process-%1").arg(f)},
                        {"file_path", QStringLiteral("/opt/app/process-%1").arg(f)},
                        {"file_hash", QString(64, QLatin1Char('a' + static_cast<char>(f)))},
                        {"file_size", 4096 * (f + 1)},
                        {"is_master", f == 1 ? 1 : 0},
                        {"status", 0},
                        {"expire_time", 1800000000000LL + f}});
    }
    return QJsonDocument(files).toJson(QJsonDocument::Compact).toStdString();
}

// Writes everything in one transaction, which spares a commit per row. Unlike FillMessages it
// deletes nothing first, so it is meant to run once on a new database: a second run would insert
// the same codes again.
void FillDomainsAndRequests(sqlite3* db) {
    Exec(db, "BEGIN IMMEDIATE");
    sqlite3_stmt* domain = Prepare(
        db,
        "INSERT INTO domain(domain_code, name, creator, status, sync_status, read_status, payer, "
        "is_archived, domain_type, description, public_key, private_key, created_at, updated_at) "
        "VALUES(?, ?, ?, 1, 2, 0, 1, 0, 1, "
        "'a description of moderate length for the benchmark row', ?, ?, ?, ?)");
    sqlite3_stmt* user = Prepare(db,
                                 "INSERT INTO visible_user(domain_code, account, auth_user_id, "
                                 "auth_user_name) VALUES(?, ?, ?, ?)");
    // Since 7919 and 1000 share no factor, (d * 7919) % kDomains takes each value from 0 to 999
    // once: d = 1 gives 919, d = 2 gives 838. No two domains share a created time, so the sorted
    // order is unambiguous.
    for (int d = 0; d < kDomains; ++d) {
        const std::string code = std::string("D").append(std::to_string(100000 + d));
        BindText(domain, 1, code);
        BindText(domain, 2, "domain name " + code);
        // Every third domain is the user's own; the others name one of their visible users.
        BindText(domain, 3, d % 3 == 0 ? kUserId.toStdString() : VisibleUserId(d % 5));
        // The filler gives the keys a fixed length, 135 characters here and 166 for the next one,
        // and the code at the end makes each value different.
        BindText(domain, 4, std::string(128, 'a') + code);
        BindText(domain, 5, "vault:v1:" + std::string(150, 'b') + code);
        // Times out of order, so that the sort has work to do.
        sqlite3_bind_int64(domain, 6, 1700000000 + (d * 7919) % kDomains);
        // The same for every row; the raw side orders domains by created_at alone.
        sqlite3_bind_int64(domain, 7, 1700000001);
        Check(sqlite3_step(domain), db, "domain");
        // A stepped statement refuses new bindings until it is reset. The reset keeps the old
        // values, so each pass has to bind every parameter again.
        sqlite3_reset(domain);
        for (int u = 0; u < kUsersPerDomain; ++u) {
            BindText(user, 1, code);
            // Users 0, 2 and 4 get an empty text, not NULL; users 1 and 3 get a real account name.
            BindText(user, 2, u % 2 == 0 ? "" : "account-" + std::to_string(u));
            BindText(user, 3, VisibleUserId(u));
            BindText(user, 4, "user name " + std::to_string(u));
            Check(sqlite3_step(user), db, "visible user");
            sqlite3_reset(user);
        }
    }
    sqlite3_finalize(domain);
    sqlite3_finalize(user);

    sqlite3_stmt* instance = Prepare(db,
                                     "INSERT INTO instance(instance_code, domain_code, name, "
                                     "creator, status, sync_status, created_at) "
                                     "VALUES(?, ?, ?, ?, 1, 2, 1700000000)");
    // Ten instances, I-0 to I-9, match the a % 10 of the requests below: every request names an
    // existing instance, and each instance gets 100 requests.
    for (int i = 0; i < 10; ++i) {
        BindText(instance, 1, "I-" + std::to_string(i));
        BindText(instance, 2, kAuditDomain);
        BindText(instance, 3, "instance " + std::to_string(i));
        BindText(instance, 4, VisibleUserId(i % kUsersPerDomain));
        Check(sqlite3_step(instance), db, "instance");
        sqlite3_reset(instance);
    }
    sqlite3_finalize(instance);

    // The fixed apply_type of 1 is the type both timed sides ask for. Another value here would
    // leave them with no records, and TimeOnce would end the program.
    sqlite3_stmt* audit =
        Prepare(db,
                "INSERT INTO audit(apply_code, apply_type, instance_code, domain_code, applicant, "
                "file_count, total_file_size, status, sync_status, read_status, apply_time, "
                "reason, file_paths) VALUES(?, 1, ?, ?, ?, 3, 24576, 0, 2, 0, ?, "
                "'process whitelist', ?)");
    for (int a = 0; a < kRequests; ++a) {
        BindText(audit, 1, std::string("A").append(std::to_string(100000 + a)));
        BindText(audit, 2, "I-" + std::to_string(a % 10));
        BindText(audit, 3, kAuditDomain);
        BindText(audit, 4, VisibleUserId(a % kUsersPerDomain));
        sqlite3_bind_int64(audit, 5, 1700000000 + (a * 7919) % kRequests);
        BindText(audit, 6, FileList(a));
        Check(sqlite3_step(audit), db, "audit");
        sqlite3_reset(audit);
    }
    sqlite3_finalize(audit);
    // The bridge reads through a connection of its own and sees none of these rows before the
    // commit.
    Exec(db, "COMMIT");
}

// Replaces all messages with `count` new ones, so it can be called again for each list size. The
// count must share no factor with 7919 for the times to be distinct; 1 000, 10 000 and 100 000 all
// satisfy this.
void FillMessages(sqlite3* db, int count) {
    Exec(db, "BEGIN IMMEDIATE");
    // Deleting inside the transaction means that another connection sees either the old set or the
    // complete new one, never an empty or partial table.
    Exec(db, "DELETE FROM message");
    sqlite3_stmt* message = Prepare(
        db,
        "INSERT INTO message(id, recipient, message_code, content, type, time, read_status, "
        "created_at) VALUES(?, 'recipient-user-id-0123456789', ?, ?, 2, ?, 0, ?)");
    for (int m = 0; m < count; ++m) {
        sqlite3_bind_int64(message, 1, m + 1);
        BindText(message, 2, std::string("M").append(std::to_string(1000000 + m)));
        BindText(message, 3,
                 "{\"title\":\"Export approved\",\"body\":\"The export request " +
                     std::to_string(m) + " of domain D100000 was approved.\"}");
        // The times fill the `count` milliseconds from 1700000000000 on, each used once. With 1
        // 000 messages, m = 1 gets offset 919 and m = 4 gets 676.
        const std::int64_t time = 1700000000000LL + (static_cast<std::int64_t>(m) * 7919) % count;
        sqlite3_bind_int64(message, 4, time);
        // Every fourth message has no created time and is listed by its time.
        sqlite3_bind_int64(message, 5, m % 4 == 0 ? 0 : time);
        Check(sqlite3_step(message), db, "message");
        sqlite3_reset(message);
    }
    sqlite3_finalize(message);
    Exec(db, "COMMIT");
}

// ---- the raw reads ---------------------------------------------------------------------------

struct RawVisibleUser {
    std::int64_t id = 0;
    std::string domain_code, account, auth_user_id, auth_user_name;
};
// Holds every selected column in plain C++ types, with the visible users nested, so that the raw
// side pays for copying the same texts but not for turning them into Qt values.
struct RawDomain {
    std::int64_t id = 0;
    std::string domain_code, name, creator, description, public_key, private_key;
    std::int64_t status = 0, sync_status = 0, payer = 0, is_archived = 0, domain_type = 0;
    std::int64_t created_at = 0, updated_at = 0;
    std::vector<RawVisibleUser> users;
};
// One record per file, with the request's own fields repeated in each: 1 000 requests of 3 files
// make 3 000 records. The file texts are QString because that is what the JSON parser returns.
struct RawAuditFile {
    std::string apply_code, applicant, instance_code;
    std::int64_t apply_time = 0;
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

// The cast puts a negative key ahead of all others: -1 turns into 2^64 - 1 and counts as the
// newest. std::sort is not stable, so records with equal keys may end up in any order.
template <class T, class Key>
void SortNewestFirst(std::vector<T>& list, Key key) {
    std::sort(list.begin(), list.end(), [&key](const T& a, const T& b) {
        return static_cast<std::uint64_t>(key(a)) > static_cast<std::uint64_t>(key(b));
    });
}

// Runs one query for the domains and then one for the users of each domain, 1 001 in all, using a
// single prepared user statement throughout so that its SQL is compiled once per load.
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
        // The reference stays valid for this pass only: the inner loop grows d.users, but the next
        // emplace_back on `out` may move all the domains.
        RawDomain& d = out.emplace_back();
        d.id = sqlite3_column_int64(s, 0);
        d.domain_code = ColumnText(s, 1);
        d.name = ColumnText(s, 2);
        d.creator = ColumnText(s, 3);
        d.status = sqlite3_column_int64(s, 4);
        d.sync_status = sqlite3_column_int64(s, 5);
        d.payer = sqlite3_column_int64(s, 6);
        d.is_archived = sqlite3_column_int64(s, 7);
        d.domain_type = sqlite3_column_int64(s, 8);
        d.description = ColumnText(s, 9);
        d.public_key = ColumnText(s, 10);
        d.private_key = ColumnText(s, 11);
        d.created_at = sqlite3_column_int64(s, 12);
        d.updated_at = sqlite3_column_int64(s, 13);
        BindText(users, 1, d.domain_code);
        while (sqlite3_step(users) == SQLITE_ROW) {
            RawVisibleUser& u = d.users.emplace_back();
            u.id = sqlite3_column_int64(users, 0);
            u.domain_code = ColumnText(users, 1);
            u.account = ColumnText(users, 2);
            u.auth_user_id = ColumnText(users, 3);
            u.auth_user_name = ColumnText(users, 4);
        }
        // Needed before the next domain's code can be bound, even though the loop has already read
        // the last row.
        sqlite3_reset(users);
    }
    sqlite3_finalize(users);
    sqlite3_finalize(s);
    SortNewestFirst(out, [](const RawDomain& d) { return d.created_at; });
    return out;
}

// The domain's instance names and its process requests, one record per file, newest first.
std::vector<RawAuditFile> RawListAudits(sqlite3* db, std::vector<std::string>* instance_names) {
    // The same vector is passed in every round, so without this the names would pile up from one
    // round to the next.
    instance_names->clear();
    sqlite3_stmt* instances = Prepare(db,
                                      "SELECT instance_code, name FROM instance WHERE "
                                      "domain_code = ? ORDER BY id");
    BindText(instances, 1, kAuditDomain);
    while (sqlite3_step(instances) == SQLITE_ROW) {
        // Kept as code=name, for example "I-3=instance 3".
        instance_names->push_back(ColumnText(instances, 0) + "=" + ColumnText(instances, 1));
    }
    sqlite3_finalize(instances);

    std::vector<RawAuditFile> out;
    sqlite3_stmt* s = Prepare(db,
                              "SELECT id, apply_code, applicant, instance_code, apply_time, "
                              "file_paths FROM audit WHERE domain_code = ? AND "
                              "apply_type = ? ORDER BY id");
    BindText(s, 1, kAuditDomain);
    sqlite3_bind_int64(s, 2, 1);
    while (sqlite3_step(s) == SQLITE_ROW) {
        // The request's columns are read once, before the file loop, and then copied into each of
        // its records.
        const std::string apply_code = ColumnText(s, 1);
        const std::string applicant = ColumnText(s, 2);
        const std::string instance_code = ColumnText(s, 3);
        const std::int64_t apply_time = sqlite3_column_int64(s, 4);
        // The QByteArray copies the column's bytes, which SQLite keeps only until the next step.
        // Text that is not a JSON array yields an empty array and so no records, which TimeOnce
        // then notices as a wrong count.
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(
            reinterpret_cast<const char*>(sqlite3_column_text(s, 5)), sqlite3_column_bytes(s, 5)));
        for (const QJsonValue& value : doc.array()) {
            const QJsonObject file = value.toObject();
            RawAuditFile& f = out.emplace_back();
            f.apply_code = apply_code;
            f.applicant = applicant;
            f.instance_code = instance_code;
            f.apply_time = apply_time;
            f.file_code = file.value(QLatin1StringView("file_code")).toString();
            f.file_name = file.value(QLatin1StringView("file_name")).toString();
            f.file_hash = file.value(QLatin1StringView("file_hash")).toString();
            f.file_size =
                static_cast<std::uint64_t>(file.value(QLatin1StringView("file_size")).toInteger());
            f.is_master = file.value(QLatin1StringView("is_master")).toInt() == 1;
            f.status = file.value(QLatin1StringView("status")).toInt();
            // Read as 64 bits: 1800000000000 does not fit an int, and toInt would return 0 for it.
            f.expire_time = file.value(QLatin1StringView("expire_time")).toInteger();
        }
    }
    sqlite3_finalize(s);
    // The three files of a request share its apply_time, so the sort settles the order of requests
    // but not that of the files within one.
    SortNewestFirst(out, [](const RawAuditFile& f) { return f.apply_time; });
    return out;
}

std::vector<RawMessage> RawListMessages(sqlite3* db) {
    std::vector<RawMessage> out;
    sqlite3_stmt* s = Prepare(db,
                              "SELECT id, recipient, message_code, content, type, time, "
                              "read_status, created_at FROM message ORDER BY id");
    while (sqlite3_step(s) == SQLITE_ROW) {
        RawMessage& m = out.emplace_back();
        m.id = sqlite3_column_int64(s, 0);
        m.recipient = ColumnText(s, 1);
        m.message_code = ColumnText(s, 2);
        m.content = ColumnText(s, 3);
        m.type = sqlite3_column_int64(s, 4);
        m.time = sqlite3_column_int64(s, 5);
        m.read_status = sqlite3_column_int64(s, 6);
        m.created_at = sqlite3_column_int64(s, 7);
    }
    sqlite3_finalize(s);
    // Sorts by the created time, or by the message's time where the created time is 0, as in every
    // fourth seeded message. Without the fallback those would all sink to the end.
    SortNewestFirst(out,
                    [](const RawMessage& m) { return m.created_at != 0 ? m.created_at : m.time; });
    return out;
}

// ---- timing ----------------------------------------------------------------------------------

// Milliseconds of one run of `read`, which returns how many records it made; exits when that is
// not `expected`.
double TimeOnce(const std::function<std::size_t()>& read, std::size_t expected) {
    QElapsedTimer timer;
    timer.start();
    // The raw callbacks return only a size, so their vectors are built and destroyed inside this
    // call and the freeing is part of the measured time.
    const std::size_t got = read();
    const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    if (got != expected) {
        std::fprintf(stderr, "read %zu records, expected %zu\n", got, expected);
        std::exit(1);
    }
    return ms;
}

// Takes the minimum because other load on the machine can only lengthen a run. The start value
// gives way to the first round, so `rounds` must be at least 1.
double BestOf(int rounds, const std::function<std::size_t()>& read, std::size_t expected) {
    double best = 1e300;
    for (int round = 0; round < rounds; ++round) {
        best = std::min(best, TimeOnce(read, expected));
    }
    return best;
}

// The best of kRounds runs of each side, the rounds alternating between the two so that both see
// the same load of the machine.
std::pair<double, double> BestOfBoth(const std::function<std::size_t()>& ours,
                                     const std::function<std::size_t()>& raw,
                                     std::size_t expected) {
    double best_ours = 1e300;
    double best_raw = 1e300;
    for (int round = 0; round < kRounds; ++round) {
        // Both sides are checked against the same `expected`, so both callbacks must count in the
        // same unit.
        best_ours = std::min(best_ours, TimeOnce(ours, expected));
        best_raw = std::min(best_raw, TimeOnce(raw, expected));
    }
    return {best_ours, best_raw};
}

// A ratio above 1 means the bridge is faster than the raw reads. With raw at 4 ms, ours at 8 ms
// gives 0.50 and just meets the target, while 10 ms gives 0.40 and misses it.
void Print(const char* what, double ours, double raw) {
    std::printf("%-56s ours %9.2f ms   raw %9.2f ms   ratio raw/ours %.2f %s\n", what, ours, raw,
                raw / ours, raw / ours >= 0.5 ? "(target >= 0.5 met)" : "(target >= 0.5 MISSED)");
}

void DropMessages(QtMsgType, const QMessageLogContext&, const QString&) {}

}  // namespace

int main(int argc, char** argv) {
    // The console's allocator settings, as its start-up applies them.
    applyMemoryPolicy();
    QCoreApplication app(argc, argv);
    // Declared before the bridge and so destroyed after it: the directory is removed only once the
    // bridge that works in it is gone.
    QTemporaryDir dir;
    if (!dir.isValid()) {
        return 1;
    }
    // The key is given (no secrets service); the service address answers nothing, so the
    // background synchronisation writes nothing; the event loop never runs, so its results are
    // not delivered while the loaders are timed.
    VestaBridge bridge(dir.filePath(QStringLiteral("meta.db")), dir.path(),
                       QStringLiteral("http://127.0.0.1:9"), kKey);
    // Has to precede the raw open: this call is what brings the user database into being, and the
    // seeding relies on the tables already being there.
    bridge.setCurrentUser(kUserId, QStringLiteral("bench"), QStringLiteral("token"), QString());
    // Rebuilds the path the bridge chooses for this user: users/, the 64 hex digits of the id's
    // SHA-256, then domain.db. If the bridge's layout changes, this has to follow, or the check
    // below ends the run.
    const QByteArray digest =
        QCryptographicHash::hash(kUserId.toUtf8(), QCryptographicHash::Sha256).toHex();
    const QString path =
        dir.path() + QStringLiteral("/users/") + QString::fromLatin1(digest) + "/domain.db";
    if (!QFile::exists(path)) {
        std::fprintf(stderr, "the bridge did not open the user database\n");
        return 1;
    }
    // A second connection to the bridge's file, used both for seeding and for the raw reads.
    // Without SQLITE_OPEN_CREATE it cannot make a new, empty database.
    sqlite3* raw =
        vesta::bench::OpenKeyedRaw(path.toStdString(), kKey.toStdString(), SQLITE_OPEN_READWRITE);
    FillDomainsAndRequests(raw);
    FillMessages(raw, kMessages);
    // Installed only now, so that messages logged during the setup still appear. The figures are
    // unaffected, as they go through printf.
    qInstallMessageHandler(DropMessages);

    std::size_t domains = 0;
    std::size_t audits = 0;
    std::size_t messages = 0;
    // Connected without a context object, the lambda runs directly inside the emitting call. The
    // timed callbacks depend on this: they read the count as soon as the loader returns.
    QObject::connect(&bridge, &VestaBridge::domainListLoaded, [&](const QVariantList& list) {
        domains = static_cast<std::size_t>(list.size());
    });
    QObject::connect(&bridge, &VestaBridge::auditsLoaded,
                     [&](const QString&, int, const QVariantList& list) {
                         audits = static_cast<std::size_t>(list.size());
                     });
    QObject::connect(&bridge, &VestaBridge::messageListLoaded, [&](const QVariantList& list) {
        messages = static_cast<std::size_t>(list.size());
    });

    QFile loadavg(QStringLiteral("/proc/loadavg"));
    const QByteArray load = loadavg.open(QIODevice::ReadOnly) ? loadavg.readLine().trimmed() : "";
    std::printf("view records on the GUI thread, best of %d rounds; load average %s\n", kRounds,
                load.constData());

    const auto [ours_domains, raw_domains] = BestOfBoth(
        [&] {
            // Clearing the count first means that a load which emits nothing returns 0 and fails
            // the check, instead of passing with the previous round's number.
            domains = 0;
            vestaForgetHandedListsForTesting(bridge);
            bridge.loadDomainList();
            return domains;
        },
        [&] { return RawListDomains(raw).size(); }, static_cast<std::size_t>(kDomains));
    Print("loadDomainList, 1 000 domains x 5 visible users", ours_domains, raw_domains);

    std::vector<std::string> instance_names;
    const auto [ours_audits, raw_audits] = BestOfBoth(
        [&] {
            audits = 0;
            vestaForgetHandedListsForTesting(bridge);
            bridge.loadAudits(QString::fromLatin1(kAuditDomain), 1);
            // The bridge hands over one entry per request and the raw side one record per file, so
            // 1 000 entries are scaled to the 3 000 that both are checked against.
            return audits * kFilesPerRequest;
        },
        [&] { return RawListAudits(raw, &instance_names).size(); },
        static_cast<std::size_t>(kRequests * kFilesPerRequest));
    Print("loadAudits, 1 000 process requests x 3 files", ours_audits, raw_audits);

    const auto [ours_messages, raw_messages] = BestOfBoth(
        [&] {
            messages = 0;
            vestaForgetHandedListsForTesting(bridge);
            bridge.loadMessageList();
            return messages;
        },
        [&] { return RawListMessages(raw).size(); }, static_cast<std::size_t>(kMessages));
    Print("loadMessageList, 10 000 messages", ours_messages, raw_messages);

    std::printf("loadMessageList alone (the time the GUI thread is blocked):\n");
    double per_message_at_1000 = 0;
    // 1 000 has to come first, because the growth printed at 100 000 divides by the cost measured
    // there.
    for (const int count : {1000, 10000, 100000}) {
        FillMessages(raw, count);
        // The largest list gets 5 rounds instead of 15 to keep the run short. Refilling happens
        // outside the timed callback.
        const double ms = BestOf(
            count >= 100000 ? 5 : kRounds,
            [&] {
                messages = 0;
                vestaForgetHandedListsForTesting(bridge);
                bridge.loadMessageList();
                return messages;
            },
            static_cast<std::size_t>(count));
        // Milliseconds to microseconds per message: 50 ms for 10 000 messages is 5 us each.
        const double per_message_us = ms * 1000.0 / count;
        if (count == 1000) {
            per_message_at_1000 = per_message_us;
        }
        std::printf("  %7d messages %10.2f ms   %6.2f us per message", count, ms, per_message_us);
        if (count == 100000) {
            // Near 1 when the load grows in proportion to the list: 4 us at 1 000 and 6 us at 100
            // 000 give x1.50, within the target.
            const double growth = per_message_us / per_message_at_1000;
            std::printf("   x%.2f the cost per message at 1 000 %s", growth,
                        growth <= 2.0 ? "(target <= 2 met)" : "(target <= 2 MISSED)");
        }
        std::printf("\n");
    }

    // sqlite3_close refuses to close while a statement is still open, so each raw function
    // finalizes its own before returning.
    sqlite3_close(raw);
    qInstallMessageHandler(nullptr);
    bridge.clearCurrentUser();
    // A missed target shows only in the printed text. The exit status is 1 for a failed setup or a
    // wrong record count.
    return 0;
}
