// Per-row cost of the sync merges and of a cached list read at 1 000, 10 000 and 100 000 rows on a
// keyed domain database file, with the ratio of each size's per-row cost to the one at 1 000
// measured in the same run (a cost that grows with the rows, not with their square, keeps the
// ratio near 1):
// - domain-changes merge: a reply updating every one of N stored domains, each with two new
//   visible users (the stored ones are deleted by domain code first);
// - message merge: a reply of N new messages into a table already holding N;
// - instance-list read: one domain's 10 instances out of N (per returned row), once with a
//   domain's instances stored together and once spread over the whole table (every returned row
//   on its own page), each in a page-cache state that is the same at every size:
//   - first read: the connection's page cache emptied before each read (untimed), so every page
//     the read touches, from the index root to the table leaves, is read from the file and
//     decrypted, as on the first look at a domain after the program starts;
//   - repeated read: a working set of 16 domains read over and over, its pages in the cache.
//   A third pair of rows reads 2 000 domains picked across the table, once each, without emptying
//   the cache. They are printed for what they show, not as part of the verdict: the whole file fits
//   the connection's page cache (2000 KiB) at 1 000 and 10 000 rows, so those reads are all hits,
//   while at 100 000 rows (about 12 MB) nearly every read misses its leaf pages; their ratio
//   compares cache hits with page reads and decryption, not the read's growth with the rows.
// A small timing program: each pass runs every size once, the best of the passes is kept.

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
constexpr int kPasses = 3;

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

enum class Layout { kTogether, kSpread };
enum class CacheState { kFirstRead, kRepeated, kAcrossTable };

constexpr int kWorkingSet = 16;
constexpr int kRounds = 5;

// Seconds per returned row of `kReads` reads of one domain's instances out of `rows`; the best of
// `kRounds` rounds on the same file (one round across the table, where a second round would find
// the pages the first left behind).
double InstanceListRead(vesta::db::Database* db, int rows, Layout layout, CacheState state) {
    const int domains = rows / kInstancesPerDomain;
    std::vector<vesta::db::Instance> stored(static_cast<std::size_t>(rows));
    for (int i = 0; i < rows; ++i) {
        vesta::db::Instance& in = stored[static_cast<std::size_t>(i)];
        in.instance_code = Code("I", i).toStdString();
        const int domain = layout == Layout::kSpread ? i % domains : i / kInstancesPerDomain;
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
    auto domain_of_read = [&](int r) {
        return state == CacheState::kRepeated ? (r % kWorkingSet) * (domains / kWorkingSet)
                                              : (r * 7919) % domains;
    };
    if (state == CacheState::kRepeated) {
        for (int r = 0; r < kWorkingSet; ++r) {
            (void)api.ReadFromDb(Code("D", domain_of_read(r)));
        }
    }
    const int rounds = state == CacheState::kAcrossTable ? 1 : kRounds;
    double best = -1;
    for (int round = 0; round < rounds; ++round) {
        std::size_t returned = 0;
        Clock::duration spent{};
        for (int r = 0; r < kReads; ++r) {
            // Releases every page the connection holds that no statement is using.
            if (state == CacheState::kFirstRead && !db->Execute("PRAGMA shrink_memory")) {
                std::fprintf(stderr, "emptying the page cache failed\n");
                return -1;
            }
            const auto start = Clock::now();
            returned += api.ReadFromDb(Code("D", domain_of_read(r))).size();
            spent += Clock::now() - start;
        }
        if (returned != static_cast<std::size_t>(kReads) * kInstancesPerDomain) {
            std::fprintf(stderr, "the instance reads returned %zu rows\n", returned);
            return -1;
        }
        const double cost =
            std::chrono::duration<double>(spent).count() / static_cast<double>(returned);
        best = best < 0 ? cost : std::min(best, cost);
    }
    return best;
}

// The per-row cost of `measure` on a new keyed database file of `rows` rows; negative on failure.
double Once(const Measure& measure, int rows, int* file_number) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bench-%1.db").arg((*file_number)++));
    vesta::db::DomainDb domain_db(path, QString::fromLatin1(kKey));
    if (!domain_db.Initialize()) {
        std::fprintf(stderr, "cannot open %s\n", qPrintable(path));
        return -1;
    }
    return measure(domain_db.Database(), rows);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    struct Row {
        const char* name;
        Measure measure;
        bool in_verdict;
    };
    auto read = [](Layout layout, CacheState state) -> Measure {
        return [layout, state](vesta::db::Database* db, int size) {
            return InstanceListRead(db, size, layout, state);
        };
    };
    const std::vector<Row> rows = {
        {"domain-changes merge (2 visible users a domain)", DomainMerge, true},
        {"message merge (N new into N stored)", MessageMerge, true},
        {"instance-list first read, together (per row)",
         read(Layout::kTogether, CacheState::kFirstRead), true},
        {"instance-list first read, spread (per row)",
         read(Layout::kSpread, CacheState::kFirstRead), true},
        {"instance-list repeated read, together (per row)",
         read(Layout::kTogether, CacheState::kRepeated), true},
        {"instance-list repeated read, spread (per row)",
         read(Layout::kSpread, CacheState::kRepeated), true},
        {"instance-list across table, together (per row)",
         read(Layout::kTogether, CacheState::kAcrossTable), false},
        {"instance-list across table, spread (per row)",
         read(Layout::kSpread, CacheState::kAcrossTable), false},
    };
    const std::vector<int> sizes = {1000, 10000, 100000};
    int file_number = 0;
    bool ok = true;
    std::printf("%-50s %8s %14s %10s\n", "measurement", "rows", "us per row", "ratio");
    for (const Row& row : rows) {
        // Every pass runs each size in turn, so that a busy spell on the shared machine does not
        // fall on one size's passes only.
        std::vector<double> best(sizes.size(), -1);
        for (int pass = 0; pass < kPasses; ++pass) {
            for (std::size_t i = 0; i < sizes.size(); ++i) {
                const double cost = Once(row.measure, sizes[i], &file_number);
                if (cost < 0) {
                    return 1;
                }
                best[i] = best[i] < 0 ? cost : std::min(best[i], cost);
            }
        }
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            const double ratio = best[i] / best.front();
            ok = ok && (ratio <= 2.0 || !row.in_verdict);
            std::printf("%-50s %8d %14.3f %9.2fx%s\n", row.name, sizes[i], best[i] * 1e6, ratio,
                        row.in_verdict ? "" : "  (cache hit rate, not in the verdict)");
        }
        std::fflush(stdout);
    }
    std::printf(
        "per-row cost at every size within 2x of the cost at 1000 (rows in the verdict): %s\n",
        ok ? "yes" : "no");
    return 0;
}
