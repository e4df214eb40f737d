// Cached reads on a seeded domain database, and the typed remote requests of the detail classes.

#include <QJsonDocument>
#include <QTemporaryDir>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "HttpTestSupport.h"
#include "core/api/http/CachedReads.h"
#include "core/db/Database.h"
#include "core/db/DomainRecords.h"

namespace vesta::test {
namespace {

std::vector<std::uint8_t> Key() {
    const std::string key = "cached-reads-test-key";
    return {key.begin(), key.end()};
}

// Keeps the order of the rows, so comparing the result checks both which rows came back and how
// they were sorted.
template <class T>
std::vector<std::uint64_t> Ids(const std::vector<T>& rows) {
    std::vector<std::uint64_t> ids;
    for (const T& row : rows) {
        ids.push_back(row.id);
    }
    return ids;
}

class CachedReadsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        db_ = std::make_unique<db::Database>(dir_.filePath("domain.db").toStdString());
        // The key is set before the schema is created, so that the tables are written under it
        // from the start.
        db_->SetCipherKey(Key());
        ASSERT_TRUE(db::CreateDomainDbSchema(*db_));
    }

    // Like the other Add helpers, this returns void because ASSERT_TRUE needs it. A failed insert
    // is recorded and leaves only the helper; the test itself goes on.
    void AddDomain(std::uint64_t id, const std::string& code) {
        db::Domain d;
        d.id = id;
        d.domain_code = code;
        d.name = "name of " + code;
        d.public_key = "pk-" + code;
        ASSERT_TRUE(db_->InsertObject(d, db::kDomainTable));
    }
    void AddInstance(std::uint64_t id, const std::string& code, const std::string& domain) {
        db::Instance i;
        i.id = id;
        i.instance_code = code;
        i.domain_code = domain;
        ASSERT_TRUE(db_->InsertObject(i, db::kInstanceTable));
    }
    // The file list is stored as JSON text; the default "[]" is for tests in which files play no
    // part.
    void AddAudit(std::uint64_t id, const std::string& apply, std::uint32_t type,
                  const std::string& domain, const std::string& file_paths = "[]") {
        db::Audit a;
        a.id = id;
        a.apply_code = apply;
        a.apply_type = type;
        a.domain_code = domain;
        a.file_paths = file_paths;
        ASSERT_TRUE(db_->InsertObject(a, db::kAuditTable));
    }
    void AddMessage(std::uint64_t id, const std::string& code) {
        db::Message m;
        m.id = id;
        m.message_code = code;
        ASSERT_TRUE(db_->InsertObject(m, db::kMessageTable));
    }
    void AddVisibleUser(std::uint64_t id, const std::string& domain, const std::string& user) {
        db::VisibleUser v;
        v.id = id;
        v.domain_code = domain;
        v.auth_user_id = user;
        ASSERT_TRUE(db_->InsertObject(v, db::kVisibleUserTable));
    }

    // Declared before the database, so it is destroyed after it: the database object is gone
    // before its directory is removed.
    QTemporaryDir dir_;
    std::unique_ptr<db::Database> db_;
    FakeConfig config_;
    // The database reads in this fixture send no request, so nothing needs to listen here.
    const QString url_ = QStringLiteral("http://127.0.0.1:9");
};

TEST_F(CachedReadsTest, ListsComeOutByIdWhateverTheWriteOrder) {
    DomainListApi domains(db_.get(), &config_, url_);
    MessageListApi messages(db_.get(), &config_, url_);
    EXPECT_TRUE(domains.ReadFromDb().empty());
    EXPECT_TRUE(messages.ReadFromDb().empty());

    // Written as 5, 2, 9, so neither the order of insertion nor its reverse could pass for the
    // order by id.
    for (std::uint64_t id : {5, 2, 9}) {
        AddDomain(id, std::string("D").append(std::to_string(id)));
        AddMessage(id, std::string("M").append(std::to_string(id)));
    }
    EXPECT_EQ(Ids(domains.ReadFromDb()), (std::vector<std::uint64_t>{2, 5, 9}));
    EXPECT_EQ(domains.ReadFromDb().front().domain_code, "D2");
    EXPECT_EQ(Ids(messages.ReadFromDb()), (std::vector<std::uint64_t>{2, 5, 9}));
}

// Ids are unsigned: those from 2^63 up (stored as negative integers) come after the others.
TEST_F(CachedReadsTest, MessageListOrdersIdsUnsigned) {
    MessageListApi messages(db_.get(), &config_, url_);
    // 2^63 is the first value whose top bit is set. Read as signed it is the smallest integer, and
    // all bits set reads as -1, so a plain signed sort would put both before 2.
    const std::uint64_t high = 0x8000000000000000ull;
    for (std::uint64_t id : {high + 1, std::uint64_t{5}, ~std::uint64_t{0}, std::uint64_t{2}, high,
                             std::uint64_t{0x7fffffffffffffffull}}) {
        AddMessage(id, std::string("M").append(std::to_string(id)));
    }
    EXPECT_EQ(Ids(messages.ReadFromDb()),
              (std::vector<std::uint64_t>{2, 5, 0x7fffffffffffffffull, high, high + 1,
                                          ~std::uint64_t{0}}));
    std::vector<std::uint64_t> visited;
    EXPECT_TRUE(
        messages.ReadFromDb([&visited](const db::Message& row) { visited.push_back(row.id); }));
    // The form that visits rows must give them in the same unsigned order as the one that returns
    // a list.
    EXPECT_EQ(visited, Ids(messages.ReadFromDb()));
}

// Read one by one into one record, each row still reads as itself: a NULL text is empty, not the
// text of the row before, and a shorter text leaves nothing of a longer one.
TEST_F(CachedReadsTest, MessageRowsVisitedOneByOneReadAsTheList) {
    MessageListApi messages(db_.get(), &config_, url_);
    // An empty table is a success: the call returns true without ever running the callback.
    EXPECT_TRUE(messages.ReadFromDb([](const db::Message&) { ADD_FAILURE() << "no rows"; }));
    AddMessage(2, "M-long-code-of-the-first-message");
    AddMessage(5, "M5");
    AddMessage(9, "M9");
    // Fills the first row so that leftovers would show in the next: M5 has no content, type or
    // time of its own and must read as "", 0 and 0. Its shorter code also follows a long one.
    ASSERT_TRUE(
        db_->Execute("UPDATE message SET content = 'a text', type = 3, time = 7 "
                     "WHERE id = 2"));
    // Puts the NULL right after a row that has a code, so that "M5" would appear here if the text
    // were not cleared.
    ASSERT_TRUE(db_->Execute("UPDATE message SET message_code = NULL WHERE id = 9"));
    std::vector<std::tuple<std::uint64_t, std::string, std::string, std::uint32_t, std::uint64_t>>
        visited;
    EXPECT_TRUE(messages.ReadFromDb([&visited](const db::Message& row) {
        // The fields are copied out during the visit, since the record is filled again for the
        // next row.
        visited.emplace_back(row.id, row.message_code, row.content, row.type, row.time);
    }));
    using Row = decltype(visited)::value_type;
    EXPECT_EQ(visited, (std::vector<Row>{{2, "M-long-code-of-the-first-message", "a text", 3, 7},
                                         {5, "M5", "", 0, 0},
                                         {9, "", "", 0, 0}}));
    const std::vector<db::Message> list = messages.ReadFromDb();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[2].message_code, "");
    // With no database the call still returns true, so true alone does not mean that any row was
    // read.
    EXPECT_TRUE(MessageListApi(nullptr, &config_, url_).ReadFromDb([](const db::Message&) {
        ADD_FAILURE() << "no database, no rows";
    }));
}

// The domain asked for is trimmed, the stored one is not, so " D1 " finds A3 and A7 but not A6,
// whose stored code has the blanks. The matches come out by id, 3 before 7, although A7 was
// written first.
TEST_F(CachedReadsTest, AuditListOfTrimmedDomainAndOneApplyType) {
    AddAudit(7, "A7", 1, "D1");
    AddAudit(3, "A3", 1, "D1");
    AddAudit(4, "A4", 2, "D1");
    AddAudit(5, "A5", 1, "D2");
    AddAudit(6, "A6", 1, " D1 ");  // stored keys are compared exactly
    AuditListApi api(db_.get(), &config_, url_);
    EXPECT_EQ(Ids(api.ReadFromDb(QStringLiteral(" D1 "), 1)), (std::vector<std::uint64_t>{3, 7}));
    EXPECT_EQ(Ids(api.ReadFromDb(QStringLiteral("D1"), 2)), (std::vector<std::uint64_t>{4}));
    // The comparison is case-sensitive.
    EXPECT_TRUE(api.ReadFromDb(QStringLiteral("d1"), 1).empty());
    // Types without rows give nothing; in particular 0 does not mean "every type".
    for (unsigned type : {0u, 3u, 0xFFFFFFFFu}) {
        EXPECT_TRUE(api.ReadFromDb(QStringLiteral("D1"), type).empty()) << type;
    }
}

// The two classes treat blanks differently: " I1 " finds no instance detail, while " D1 " finds
// the list of D1. I2 has the smaller id and so comes first in that list.
TEST_F(CachedReadsTest, InstanceDetailUsesTheCodeAsGivenAndTheListTrims) {
    AddInstance(2, "I1", "D1");
    AddInstance(1, "I2", "D1");
    AddInstance(3, "I3", "D2");
    InstanceDetailApi detail(db_.get(), &config_, url_);
    ASSERT_TRUE(detail.ReadFromDb(QStringLiteral("I1")).has_value());
    EXPECT_EQ(detail.ReadFromDb(QStringLiteral("I1"))->domain_code, "D1");
    EXPECT_FALSE(detail.ReadFromDb(QStringLiteral(" I1 ")).has_value());
    EXPECT_FALSE(detail.ReadFromDb(QStringLiteral("I9")).has_value());

    InstanceListApi list(db_.get(), &config_, url_);
    EXPECT_EQ(Ids(list.ReadFromDb(QStringLiteral(" D1 "))), (std::vector<std::uint64_t>{1, 2}));
    EXPECT_TRUE(list.ReadFromDb(QStringLiteral("D3")).empty());
}

TEST_F(CachedReadsTest, DomainAndUserDetailTrimTheirKeys) {
    AddDomain(1, "D1");
    AddVisibleUser(8, "D2", "u1");
    // The match in D1 is written after the one in D2 but has the smaller id, 4 against 8, so
    // taking the first row written would give the wrong user.
    AddVisibleUser(4, "D1", "u1");
    AddVisibleUser(5, "D1", "u2");
    DomainDetailApi domain(db_.get(), &config_, url_);
    ASSERT_TRUE(domain.ReadFromDb(QStringLiteral(" D1\t")).has_value());
    EXPECT_EQ(domain.ReadFromDb(QStringLiteral("D1"))->name, "name of D1");
    // D2 appears only as the domain of a visible user; without a row in the domain table it has no
    // detail.
    EXPECT_FALSE(domain.ReadFromDb(QStringLiteral("D2")).has_value());

    UserDetailApi user(db_.get(), &config_, url_);
    const auto found = user.ReadFromDb(QStringLiteral(" u1 "));
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->id, 4u);  // the smallest id over all domains
    EXPECT_EQ(found->domain_code, "D1");
    EXPECT_FALSE(user.ReadFromDb(QStringLiteral("u3")).has_value());
}

// The audit detail is found only when its stored file list holds the file code.
struct FileListCase {
    const char* name;
    const char* file_paths;
    const char* file_code;
    bool held;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
// bytes of the struct.
void PrintTo(const FileListCase& c, std::ostream* os) {
    *os << c.name;
}

// Joins the seeded-database fixture with the parameter; SetUp runs for each row, so each has a
// database of its own.
class AuditDetailFileList : public CachedReadsTest,
                            public ::testing::WithParamInterface<FileListCase> {};

TEST_P(AuditDetailFileList, FoundOnlyWhenTheFileIsHeld) {
    const FileListCase& c = GetParam();
    AddAudit(1, "A1", 2, "D1", c.file_paths);
    AuditDetailApi api(db_.get(), &config_, url_);
    // The apply code is passed with blanks in each row, so a hit also shows that it is trimmed.
    const auto audit = api.ReadFromDb(QStringLiteral(" A1 "), QString::fromUtf8(c.file_code));
    EXPECT_EQ(audit.has_value(), c.held);
    if (audit) {
        EXPECT_EQ(audit->apply_code, "A1");
    }
    // The helper is given the same text and code directly, and must agree with the read.
    EXPECT_EQ(AuditFileListContainsFileCode(c.file_paths, QString::fromUtf8(c.file_code)), c.held);
}

// The file codes are trimmed on both sides and then compared exactly, so " F2 " matches "\tF2 "
// but "f2" does not. A code must be a JSON string: the number 2 is not "2". Entries that are not
// objects are passed over and the search goes on, while text that is not a JSON array counts as
// holding no file. The names become part of the test names, so they must be unique and free of
// blanks.
INSTANTIATE_TEST_SUITE_P(
    Rows, AuditDetailFileList,
    ::testing::Values(
        FileListCase{"second_entry", R"([{"file_code":"F1"},{"file_code":"F2"}])", "F2", true},
        FileListCase{"blanks_both_sides", R"([{"file_code":" F2 "}])", "\tF2 ", true},
        FileListCase{"other_file_only", R"([{"file_code":"F1"}])", "F2", false},
        FileListCase{"case_differs", R"([{"file_code":"f2"}])", "F2", false},
        FileListCase{"empty_text", "", "F2", false}, FileListCase{"not_json", "F2", "F2", false},
        FileListCase{"object_not_array", R"({"file_code":"F2"})", "F2", false},
        FileListCase{"number_code", R"([{"file_code":2}])", "2", false},
        FileListCase{"non_object_entries", R"([1,"F2",null,{"file_code":"F2"}])", "F2", true}),
    [](const auto& row) { return std::string(row.param.name); });

// F1 is held by A1, so the file code alone must not be enough to find an apply.
TEST_F(CachedReadsTest, AuditDetailOfUnknownApplyIsEmpty) {
    AddAudit(1, "A1", 2, "D1", R"([{"file_code":"F1"}])");
    AuditDetailApi api(db_.get(), &config_, url_);
    EXPECT_FALSE(api.ReadFromDb(QStringLiteral("A2"), QStringLiteral("F1")).has_value());
}

// A null database is a valid argument: each read gives an empty optional or list instead of
// failing.
TEST_F(CachedReadsTest, WithoutDatabaseEveryReadIsEmpty) {
    EXPECT_FALSE(AuditDetailApi(nullptr, &config_, url_).ReadFromDb("A1", "F1").has_value());
    EXPECT_TRUE(AuditListApi(nullptr, &config_, url_).ReadFromDb("D1", 1).empty());
    EXPECT_FALSE(InstanceDetailApi(nullptr, &config_, url_).ReadFromDb("I1").has_value());
    EXPECT_TRUE(InstanceListApi(nullptr, &config_, url_).ReadFromDb("D1").empty());
    EXPECT_FALSE(DomainDetailApi(nullptr, &config_, url_).ReadFromDb("D1").has_value());
    EXPECT_TRUE(DomainListApi(nullptr, &config_, url_).ReadFromDb().empty());
    EXPECT_TRUE(MessageListApi(nullptr, &config_, url_).ReadFromDb().empty());
    EXPECT_FALSE(UserDetailApi(nullptr, &config_, url_).ReadFromDb("u1").has_value());
}

// Dropping the tables makes the queries themselves fail. The caller sees the same empty result as
// when there are no rows, so the result cannot tell the two apart.
TEST_F(CachedReadsTest, FailedQueryGivesEmptyResults) {
    AddDomain(1, "D1");
    ASSERT_TRUE(db_->Execute("DROP TABLE domain"));
    ASSERT_TRUE(db_->Execute("DROP TABLE audit"));
    EXPECT_TRUE(DomainListApi(db_.get(), &config_, url_).ReadFromDb().empty());
    EXPECT_FALSE(DomainDetailApi(db_.get(), &config_, url_).ReadFromDb("D1").has_value());
    EXPECT_TRUE(AuditListApi(db_.get(), &config_, url_).ReadFromDb("D1", 1).empty());
}

// The detail classes send their endpoint's request with trimmed members.
class CachedRemoteRequests : public ServiceSuite {};

TEST_F(CachedRemoteRequests, DetailClassesSendTrimmedPayloads) {
    FakeConfig config(QStringLiteral("tok"));
    const QString url = BaseUrl();
    // The database is null because only the remote side is used. The three objects live until the
    // end of the test, so none is destroyed while its request is still to be sent by the event
    // loop.
    auto audit = std::make_unique<AuditDetailApi>(nullptr, &config, url);
    audit->ReadFromRemote(QStringLiteral(" A1 "), QStringLiteral("\tF1"));
    auto instance = std::make_unique<InstanceDetailApi>(nullptr, &config, url);
    instance->ReadFromRemote(QStringLiteral(" I1 "));
    auto domain = std::make_unique<DomainDetailApi>(nullptr, &config, url);
    domain->ReadFromRemote(QStringLiteral(" D1 "));

    struct Want {
        const char* path;
        QJsonObject body;
    };
    const Want wants[] = {
        {"/api/instanceApply/detail", QJsonObject{{"applyCode", "A1"}, {"fileCode", "F1"}}},
        {"/api/instance/detail", QJsonObject{{"instanceCode", "I1"}}},
        {"/api/domain/detail", QJsonObject{{"domainCode", "D1"}}},
    };
    // The requests are all under way at once and may arrive in any order, so each is looked up by
    // its own path.
    for (const Want& want : wants) {
        QJsonArray seen;
        ASSERT_TRUE(WaitFor([&] {
            seen = Service().requests(QString::fromLatin1(want.path));
            return !seen.isEmpty();
        })) << want.path;
        EXPECT_EQ(seen.at(0)["method"].toString(), "POST");
        // Whole objects are compared, so the members must be trimmed and there must be no others.
        EXPECT_EQ(seen.at(0)["json"].toObject(), want.body) << want.path;
    }
}

}  // namespace
}  // namespace vesta::test
