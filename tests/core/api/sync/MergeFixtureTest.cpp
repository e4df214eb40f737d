// The merges against a database file written by an earlier build (fixtures/, see
// MergeFixtureGen.cpp): the file gains today's indexes when it is opened, and the later replies
// leave exactly the rows and commits the earlier build recorded.

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <string>
#include <vector>

#include "MergeFixture.h"
#include "core/db/DomainDb.h"

namespace vesta::test {
namespace {

namespace fixture = merge_fixture;

const QString kFixtureDir = QStringLiteral(COFFREL_MERGE_FIXTURE_DIR);

std::vector<std::string> ReadLines(const QString& path) {
    QFile file(path);
    std::vector<std::string> lines;
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot read " << path.toStdString();
        return lines;
    }
    while (!file.atEnd()) {
        QByteArray line = file.readLine();
        if (line.endsWith('\n')) {
            line.chop(1);
        }
        lines.push_back(line.toStdString());
    }
    return lines;
}

// The named indexes the lookups of the merges and list reads use.
const std::vector<std::string>& LookupIndexes() {
    static const std::vector<std::string> names = {"message_message_code_index",
                                                   "visible_user_domain_code_index",
                                                   "visible_user_auth_user_id_index",
                                                   "instance_domain_code_index",
                                                   "audit_domain_code_apply_type_index",
                                                   "audit_instance_code_apply_type_index",
                                                   "instance_volumn_id_index"};
    return names;
}

std::vector<std::string> PresentIndexes(db::Database* db) {
    std::vector<std::string> present;
    for (const std::string& name : LookupIndexes()) {
        const auto rows =
            db->Query("SELECT name FROM sqlite_master WHERE type = 'index' AND name = ?", {name});
        EXPECT_TRUE(rows) << name;
        if (rows && !rows->empty()) {
            present.push_back(name);
        }
    }
    return present;
}

TEST(MergeFixture, EarlierFileGainsTheIndexesAndMergesAsTheEarlierBuildDid) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("domain.db"));
    ASSERT_TRUE(QFile::copy(kFixtureDir + QStringLiteral("/merge_before.db"), path));
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);

    {
        // As the earlier build left it: none of the lookup indexes.
        db::Database raw(path.toStdString());
        const std::string key = fixture::kCipherKey;
        raw.SetCipherKey(std::vector<std::uint8_t>(key.begin(), key.end()), 4096);
        ASSERT_TRUE(raw.CanOpen());
        EXPECT_TRUE(PresentIndexes(&raw).empty());
    }

    db::DomainDb domain_db(path, QString::fromLatin1(fixture::kCipherKey));
    ASSERT_TRUE(domain_db.Initialize());
    db::Database* db = domain_db.Database();
    EXPECT_EQ(PresentIndexes(db), LookupIndexes());

    std::vector<std::string> commits;
    for (const bool ok : fixture::Apply(db, fixture::LaterReplies())) {
        commits.push_back(ok ? "1" : "0");
    }
    EXPECT_EQ(commits, ReadLines(kFixtureDir + QStringLiteral("/merge_after.commits")));

    const std::vector<std::string> want =
        ReadLines(kFixtureDir + QStringLiteral("/merge_after.rows"));
    const std::vector<std::string> got = fixture::DumpRows(db);
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < std::min(got.size(), want.size()); ++i) {
        EXPECT_EQ(got[i], want[i]) << "row " << i;
    }
}

// The same replies on a database made by today's schema leave the same rows: the recorded
// result does not depend on the file having been written by the earlier build.
TEST(MergeFixture, NewFileMergesTheSameRows) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    db::DomainDb domain_db(dir.filePath(QStringLiteral("domain.db")),
                           QString::fromLatin1(fixture::kCipherKey));
    ASSERT_TRUE(domain_db.Initialize());
    db::Database* db = domain_db.Database();
    for (const bool ok : fixture::Apply(db, fixture::EarlierReplies())) {
        ASSERT_TRUE(ok);
    }
    fixture::Apply(db, fixture::LaterReplies());
    EXPECT_EQ(fixture::DumpRows(db), ReadLines(kFixtureDir + QStringLiteral("/merge_after.rows")));
}

}  // namespace
}  // namespace vesta::test
