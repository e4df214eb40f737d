// Per-row cost of the sync merges and of a cached list read at 1 000, 10 000 and 100 000 rows on a
// keyed domain database file, with the ratio of each size's per-row cost to the one at 1 000
// measured in the same run (a cost that grows with the rows, not with their square, keeps the
// ratio near 1):
// - domain-changes merge: a reply updating every one of N stored domains, each with two new
//   visible users (the stored ones are deleted by domain code first);
// - message merge: a reply of N new messages into a table already holding N;
// - instance-list read: one domain's 10 instances out of N, read repeatedly (per returned row),
//   once with a domain's instances stored together and once spread over the whole table (every
//   returned row on its own page: beyond the page cache each costs a page read and decryption).
// A small timing program: each size runs once per pass, the best of the passes is kept.

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "core/api/http/CachedReads.h"
#include "core/api/sync/DomainUpdaters.h"
#include "core/api/sync/MessageListUpdater.h"
#include "core/db/DomainDb.h"
#include "core/db/DomainRecords.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kKey[] = "sync-bench-cipher-key";
const QString kUrl = QStringLiteral("http://127.0.0.1:9");
constexpr int kInstancesPerDomain = 10;
constexpr int kReads = 2000;
constexpr int kPasses = 2;

class DomainMerger : public vesta::DomainChangesUpdater {
public:
    explicit DomainMerger(vesta::db::Database* db) : DomainChangesUpdater(db, nullptr, kUrl) {}
    using DomainChangesUpdater::DoUpdate;
};

class MessageMerger : public vesta::MessageListUpdater {
public:
    explicit MessageMerger(vesta::db::Database* db)
        : MessageListUpdater(db, nullptr, kUrl, QStringLiteral("u-bench"), 2, -1) {}
    using MessageListUpdater::DoUpdate;
};

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

QString Code(const char* prefix, int i) {
    return QString::fromLatin1(prefix) + QString::number(1000000 + i);
}

QJsonObject DomainObject(int i, const char* round) {
    const QString code = Code("D", i);
    const QString tag = QString::fromLatin1(round);
    return QJsonObject{
        {"domainCode", code},
        {"domainName", QStringLiteral("Domain ") + code + tag},
        {"domainPubKey", QStringLiteral("04") + code + QString(120, QLatin1Char('a'))},
        {"domainStatus", 1},
        {"remarks", QStringLiteral("a description of moderate length for the benchmark row")},
        {"createTime", "2024-01-02 03:04:05"},
        {"updateTime", "2024-02-03 04:05:06"},
        {"visibleUsers", QJsonArray{QJsonObject{{"authUserId", code + tag + QStringLiteral("-a")},
                                                {"userDisplayName", "User A"},
                                                {"authUserName", "user-a"}},
                                    QJsonObject{{"authUserId", code + tag + QStringLiteral("-b")},
                                                {"userDisplayName", "User B"},
                                                {"authUserName", "user-b"}}}}};
}

QJsonObject MessageObject(int i) {
    return QJsonObject{{"messageCode", Code("M", i)},
                       {"message", QStringLiteral("a message text of moderate length, number ") +
                                       QString::number(i)},
                       {"isRead", 0},
                       {"createTime", "2024-03-04 05:06:07"}};
}

// Seconds per row of one measurement on a new database of `rows` rows.
using Measure = std::function<double(vesta::db::Database* db, int rows)>;

double DomainMerge(vesta::db::Database* db, int rows) {
    QJsonArray seed;
    QJsonArray update;
    for (int i = 0; i < rows; ++i) {
        seed.append(DomainObject(i, "1"));
        update.append(DomainObject(i, "2"));
    }
    DomainMerger merger(db);
    if (!merger.DoUpdate(QJsonObject{{"data", seed}})) {
        std::fprintf(stderr, "seeding the domains failed\n");
        return -1;
    }
    const auto start = Clock::now();
    if (!merger.DoUpdate(QJsonObject{{"data", update}})) {
        std::fprintf(stderr, "the domain merge failed\n");
        return -1;
    }
    return Seconds(start) / rows;
}

double MessageMerge(vesta::db::Database* db, int rows) {
    std::vector<vesta::db::Message> stored(static_cast<std::size_t>(rows));
    for (int i = 0; i < rows; ++i) {
        vesta::db::Message& m = stored[static_cast<std::size_t>(i)];
        m.id = static_cast<std::uint64_t>(i) + 1;
        m.recipient = "u-bench";
        m.message_code = Code("S", i).toStdString();
        m.content = "a stored message";
        m.type = 2;
    }
    if (!db->InsertObjects(stored, vesta::db::kMessageTable)) {
        std::fprintf(stderr, "seeding the messages failed\n");
        return -1;
    }
    QJsonArray reply;
    for (int i = 0; i < rows; ++i) {
        reply.append(MessageObject(i));
    }
    MessageMerger merger(db);
    const auto start = Clock::now();
    if (!merger.DoUpdate(QJsonObject{{"data", reply}})) {
        std::fprintf(stderr, "the message merge failed\n");
        return -1;
    }
    return Seconds(start) / rows;
}

double InstanceListRead(vesta::db::Database* db, int rows, bool spread) {
    std::vector<vesta::db::Instance> stored(static_cast<std::size_t>(rows));
    for (int i = 0; i < rows; ++i) {
        vesta::db::Instance& in = stored[static_cast<std::size_t>(i)];
        in.instance_code = Code("I", i).toStdString();
        const int domain = spread ? i % (rows / kInstancesPerDomain) : i / kInstancesPerDomain;
        in.domain_code = Code("D", domain).toStdString();
        in.name = "instance " + in.instance_code;
        in.creator = "creator-user-id-0123456789";
        in.status = 1;
    }
    if (!db->InsertObjects(stored, vesta::db::kInstanceTable,
                           vesta::db::InstanceFieldsWithoutId())) {
        std::fprintf(stderr, "seeding the instances failed\n");
        return -1;
    }
    vesta::InstanceListApi api(db, nullptr, kUrl);
    const int domains = rows / kInstancesPerDomain;
    std::size_t returned = 0;
    const auto start = Clock::now();
    for (int r = 0; r < kReads; ++r) {
        returned += api.ReadFromDb(Code("D", (r * 7919) % domains)).size();
    }
    const double seconds = Seconds(start);
    if (returned != static_cast<std::size_t>(kReads) * kInstancesPerDomain) {
        std::fprintf(stderr, "the instance reads returned %zu rows\n", returned);
        return -1;
    }
    return seconds / static_cast<double>(returned);
}

// The best per-row cost of `measure` over the passes, each on a new keyed database file.
double Best(const Measure& measure, int rows, int* file_number) {
    double best = -1;
    for (int pass = 0; pass < kPasses; ++pass) {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("bench-%1.db").arg((*file_number)++));
        vesta::db::DomainDb domain_db(path, QString::fromLatin1(kKey));
        if (!domain_db.Initialize()) {
            std::fprintf(stderr, "cannot open %s\n", qPrintable(path));
            return -1;
        }
        const double cost = measure(domain_db.Database(), rows);
        if (cost < 0) {
            return -1;
        }
        best = best < 0 ? cost : std::min(best, cost);
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    struct Row {
        const char* name;
        Measure measure;
    };
    const std::vector<Row> rows = {
        {"domain-changes merge (2 visible users a domain)", DomainMerge},
        {"message merge (N new into N stored)", MessageMerge},
        {"instance-list read, together (per returned row)",
         [](vesta::db::Database* db, int size) { return InstanceListRead(db, size, false); }},
        {"instance-list read, spread (per returned row)",
         [](vesta::db::Database* db, int size) { return InstanceListRead(db, size, true); }},
    };
    const std::vector<int> sizes = {1000, 10000, 100000};
    int file_number = 0;
    bool ok = true;
    std::printf("%-50s %8s %14s %10s\n", "measurement", "rows", "us per row", "ratio");
    for (const Row& row : rows) {
        double base = 0;
        for (const int size : sizes) {
            const double cost = Best(row.measure, size, &file_number);
            if (cost < 0) {
                return 1;
            }
            if (size == sizes.front()) {
                base = cost;
            }
            const double ratio = cost / base;
            ok = ok && ratio <= 2.0;
            std::printf("%-50s %8d %14.3f %9.2fx\n", row.name, size, cost * 1e6, ratio);
            std::fflush(stdout);
        }
    }
    std::printf("per-row cost at every size within 2x of the cost at 1000: %s\n",
                ok ? "yes" : "no");
    return 0;
}
