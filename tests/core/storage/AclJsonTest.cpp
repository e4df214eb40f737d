/*
 * Tests the texts and records behind an instance apply: the ACL list as JSON, the JSON object of
 * the extra column, records filled from files on disk, and the whitelist overloads. The JSON
 * readers must tolerate bad input and fall back to an empty list, 0, -1 or empty text, whereas the
 * disk and whitelist functions report failure with a Notification. File() builds the sample
 * records without touching the disk. The whitelist tests differ in their resolver: one uses the
 * built-in one, the other creates StorageFakes first and then reads the calls its resolver
 * recorded.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <sys/stat.h>

#include "Sha256Tool.h"
#include "core/storage/InstanceApply.h"
#include "tests/core/storage/fakes/StorageFakes.h"
#include "tests/support/TestFiles.h"

namespace vesta {
namespace {

using namespace instance_apply;

InstanceApplyFileInfo File(QString path, QString code, std::uint64_t size, int is_master,
                           QStringList argv = {}, QString spec_hash = {}) {
    InstanceApplyFileInfo f;
    // Has to come before the next line, which moves the path away. "/opt/app/bin/tool" gives
    // "tool".
    f.file_name = path.section('/', -1);
    f.file_path = std::move(path);
    f.file_code = std::move(code);
    // As long as a SHA-256 in hex, but not computed from any content.
    f.file_hash = QString(64, 'e');
    f.file_size = size;
    f.is_master = is_master;
    f.argv_spec.argv = std::move(argv);
    // Without arguments the spec keeps its defaults. The round trip relies on this: such a spec is
    // left out of the JSON, so the reader can only give the defaults back.
    if (!f.argv_spec.argv.isEmpty()) {
        f.argv_spec.match_mode = 1;
        f.argv_spec.arg_file_indexes = {1};
    }
    f.argv_spec_hash = std::move(spec_hash);
    return f;
}

TEST(AclJson, EmptyListIsBracketPair) {
    // An empty list is written as a JSON array, not as empty text, though the reader accepts both.
    EXPECT_EQ(BuildAclJson({}), "[]");
    EXPECT_TRUE(ParseAclFiles(BuildAclJson({})).isEmpty());
}

TEST(AclJson, RoundTripKeepsEveryField) {
    // The three entries cover a full spec with its hash, a file of size 0 without arguments, and a
    // path with a space, quotes and non-ASCII letters. The last size is 2^53 - 1, the top of the
    // range in which a double, as JSON numbers are commonly read, holds all integers exactly.
    const QList<InstanceApplyFileInfo> files = {
        File("/opt/app/bin/tool", "F1", 123456, 1, {"/opt/app/bin/tool", "/etc/tool.conf"},
             QString(64, 'a')),
        File("/opt/app/lib/libx.so", "F2", 0, 0),
        File(QString::fromUtf8("/data/r\xc3\xa9sum\xc3\xa9 \"q\".txt"), "", 9007199254740991ULL,
             -1),
    };
    const QString acl = BuildAclJson(files);

    EXPECT_EQ(ParseAclFiles(acl), files);
    // Compact: no white space outside the texts.
    EXPECT_FALSE(acl.contains("\n"));
    // Looks for a space after a key's colon rather than for any space, because the third path
    // contains one itself.
    EXPECT_FALSE(acl.contains("\": "));

    // Read with Qt's parser and not with ParseAclFiles: a writer and reader that agreed on a wrong
    // key would still pass the round trip.
    const QJsonArray array = QJsonDocument::fromJson(acl.toUtf8()).array();
    ASSERT_EQ(array.size(), 3);
    const QJsonObject first = array.at(0).toObject();
    // QJsonObject returns its keys sorted, so this list is alphabetical and says nothing about the
    // order in the text.
    EXPECT_EQ(first.keys(), (QStringList{"argv_spec", "file_code", "file_hash", "file_name",
                                         "file_path", "file_size", "is_master"}));
    EXPECT_TRUE(first.value("file_size").isDouble());
    EXPECT_EQ(first.value("is_master"), QJsonValue(1));
    // The hash is a field of the record itself, but in the JSON it moves into argv_spec under the
    // name spec_hash.
    EXPECT_EQ(first.value("argv_spec").toObject().value("spec_hash").toString(), QString(64, 'a'));
    EXPECT_FALSE(array.at(1).toObject().contains("argv_spec"));
}

// An entry counts only with a non-empty string as file_path, and a bad entry does not discard its
// neighbours. In the mixed row the 3 and the object without a path are skipped, leaving /a and /c,
// so 2.
TEST(AclJson, ParseIsLenient) {
    const struct {
        const char* name;
        const char* acl;
        int count;
    } rows[] = {
        {"empty text", "", 0},
        {"object", "{}", 0},
        {"not json", "[{\"file_path\":", 0},
        {"scalars", "[1,\"x\",null,[]]", 0},
        {"no path", "[{\"file_code\":\"A\"}]", 0},
        {"empty path", "[{\"file_path\":\"\"}]", 0},
        {"non-string path", "[{\"file_path\":7}]", 0},
        {"mixed", "[3,{\"file_path\":\"/a\"},{\"file_name\":\"b\"},{\"file_path\":\"/c\"}]", 2},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(ParseAclFiles(row.acl).size(), row.count) << row.name;
    }
}

TEST(AclJson, ParseDefaultsForMissingOrOddFields) {
    const QList<InstanceApplyFileInfo> files = ParseAclFiles(
        "[{\"file_path\":\"/a\"},"
        "{\"file_path\":\"/b\",\"is_master\":\"1\",\"file_size\":\"12\",\"file_code\":5},"
        "{\"file_path\":\"/c\",\"is_master\":0,\"file_size\":-5},"
        "{\"file_path\":\"/d\",\"is_master\":1.5,\"file_size\":1e30,\"argv_spec\":\"x\"},"
        "{\"file_path\":\"/e\",\"file_size\":4096.9}]");
    // Stops the test on a wrong count, since the loop below indexes five entries.
    ASSERT_EQ(files.size(), 5);
    // One row per entry above. Numbers in quotes are not converted, so /b gets -1 and 0; a
    // negative size and 1e30 become 0; 1.5 is no valid is_master; 4096.9 loses its fraction and
    // gives 4096.
    const struct {
        int is_master;
        std::uint64_t size;
    } want[] = {{-1, 0}, {-1, 0}, {0, 0}, {-1, 0}, {-1, 4096}};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(files[i].is_master, want[i].is_master) << i;
        EXPECT_EQ(files[i].file_size, want[i].size) << i;
        EXPECT_TRUE(files[i].file_code.isEmpty()) << i;
        EXPECT_TRUE(files[i].argv_spec.argv.isEmpty()) << i;
        EXPECT_TRUE(files[i].argv_spec_hash.isEmpty()) << i;
    }
}

// ---- extra column ---------------------------------------------------------------------------

TEST(ExtraJson, KeelsonDomainIdReadings) {
    // Accepts a whole number or its text, as long as it fits an int: "17" gives 17, but 17.5 and
    // "17x" give 0. 3000000000 is above 2147483647 and gives 0 instead of wrapping. A result of 0
    // thus does not tell a stored 0 from an unreadable value.
    const struct {
        const char* extra;
        int id;
    } rows[] = {
        {"", 0},
        {"not json", 0},
        {"[17]", 0},
        {"{}", 0},
        {"{\"keelson_domain_id\":17}", 17},
        {"{\"keelson_domain_id\":-4}", -4},
        {"{\"keelson_domain_id\":\"17\"}", 17},
        {"{\"keelson_domain_id\":\"x\"}", 0},
        {"{\"keelson_domain_id\":\"17x\"}", 0},
        {"{\"keelson_domain_id\":17.5}", 0},
        {"{\"keelson_domain_id\":3000000000}", 0},
        {"{\"keelson_domain_id\":\"3000000000\"}", 0},
        {"{\"keelson_domain_id\":true}", 0},
        {"{\"keelson_domain_id\":null}", 0},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(ParseKeelsonDomainId(row.extra), row.id) << row.extra;
    }
}

TEST(ExtraJson, WritersSetTheirKeyAndKeepOthers) {
    EXPECT_EQ(WithKeelsonDomainId("", 17), "{\"keelson_domain_id\":17}");
    // Text that is not a JSON object is dropped and a new object started, so the write still takes
    // effect.
    EXPECT_EQ(WithForwardedSkey("garbage", "k"), "{\"forwarded_skey\":\"k\"}");

    const QString start = "{\"other\":[1,{\"x\":\"y\"}],\"keelson_domain_id\":\"3\"}";
    // One writer's output feeds the other, so each must keep what the other set. The old id, the
    // text "3", is replaced by the number 42, and the quote in the key has to survive escaping.
    const QString both = WithForwardedSkey(WithKeelsonDomainId(start, 42), "sk\"1");
    const QJsonObject object = QJsonDocument::fromJson(both.toUtf8()).object();
    // Compared as parsed values, so spacing or key order in the text does not matter.
    EXPECT_EQ(object.value("other"), QJsonDocument::fromJson(start.toUtf8())["other"]);
    EXPECT_EQ(object.value("keelson_domain_id"), QJsonValue(42));
    EXPECT_EQ(ParseKeelsonDomainId(both), 42);
    EXPECT_EQ(ParseForwardedSkey(both), "sk\"1");
    // None of the values used here has a space, so any space would come from formatting.
    EXPECT_FALSE(both.contains(' '));

    // A number is not turned into text here, unlike the id reader, which does accept a number
    // given as text.
    EXPECT_EQ(ParseForwardedSkey("{\"forwarded_skey\":5}"), "");
    EXPECT_EQ(ParseForwardedSkey(""), "");
}

// ---- applied files from disk ----------------------------------------------------------------

class ApplyFileTest : public ::testing::Test {
protected:
    // Uses EXPECT because gtest's ASSERT macros need a function that returns void; the path is
    // returned even if the write failed.
    QString Write(const QString& name, const QByteArray& content) {
        const QString path = dir_.filePath(name);
        EXPECT_TRUE(coffrel::test::WriteFile(path, content)) << path.toStdString();
        return path;
    }
    // Every test gets its own fixture object and so a fresh directory, removed together with it.
    QTemporaryDir dir_;
};

TEST_F(ApplyFileTest, Sha256FileMatchesTheSystemTool) {
    const QString empty = Write("empty", {});
    // 3145735 bytes: several megabytes plus an odd rest, so reading in blocks of any usual size
    // ends with a partly filled one.
    const QString big = Write("big", QByteArray(3 * 1024 * 1024 + 7, '\x01'));
    // The SHA-256 of zero bytes. An empty file has a digest, whereas the missing file and the
    // directory below give empty text.
    EXPECT_EQ(Sha256File(empty),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(Sha256File(big), testing::Sha256SumOfFile(big));
    EXPECT_EQ(Sha256File(dir_.filePath("missing")), "");
    EXPECT_EQ(Sha256File(dir_.path()), "");
}

TEST_F(ApplyFileTest, BuildApplyFileFromPathFillsFileFieldsOnly) {
    const QString path = Write("tool.sh", "#!/bin/sh\necho hi\n");
    // Filled with old values so that both halves show: name, path, size and hash must be replaced,
    // while code, is_master, arguments and spec hash must stay.
    InstanceApplyFileInfo info = File("/old", "CODE", 1, 0, {"x"}, "h");
    Notification note;

    ASSERT_TRUE(BuildApplyFileFromPath(path, &info, &note));
    EXPECT_EQ(info.file_name, "tool.sh");
    EXPECT_EQ(info.file_path, path);
    // Ten bytes for the first line and eight for the second, newlines included.
    EXPECT_EQ(info.file_size, 18u);
    EXPECT_EQ(info.file_hash, testing::Sha256SumOfFile(path));
    EXPECT_EQ(info.file_code, "CODE");
    EXPECT_EQ(info.is_master, 0);
    EXPECT_EQ(info.argv_spec.argv, QStringList{"x"});
    EXPECT_EQ(info.argv_spec_hash, "h");
}

TEST_F(ApplyFileTest, BuildApplyFileFromPathFailures) {
    const QString missing = dir_.filePath("missing");
    // A FIFO without a writer and an endless device would block the open or the read.
    const QString fifo = dir_.filePath("pipe");
    // Without the FIFO its row would meet a missing file and test the wrong failure, so the test
    // stops here.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // The first row has a missing path too, yet expects the null-output code, so the output
    // pointer is checked before the file. A path that exists but is not a regular file counts as a
    // failed hash, not as missing.
    const struct {
        const char* name;
        QString path;
        bool null_out;
        int code;
    } rows[] = {
        {"null output", missing, true, Notification::kInstanceApplyNullOutput},
        {"missing", missing, false, Notification::kInstanceApplyFileNotFound},
        {"empty path", "", false, Notification::kInstanceApplyFileNotFound},
        {"directory", dir_.path(), false, Notification::kInstanceApplyHashFailed},
        {"fifo", fifo, false, Notification::kInstanceApplyHashFailed},
        {"device", "/dev/zero", false, Notification::kInstanceApplyHashFailed},
    };
    for (const auto& row : rows) {
        InstanceApplyFileInfo info = File("/keep", "C", 5, 1);
        const InstanceApplyFileInfo before = info;
        Notification note;
        EXPECT_FALSE(BuildApplyFileFromPath(row.path, row.null_out ? nullptr : &info, &note))
            << row.name;
        EXPECT_EQ(note.Code(), row.code) << row.name;
        EXPECT_EQ(note.Type(), Notification::kError) << row.name;
        if (row.code != Notification::kInstanceApplyNullOutput) {
            EXPECT_EQ(note.Params().value("path").toString(), row.path) << row.name;
        }
        // A failed call must leave the caller's record as it was, with no half-filled fields. In
        // the null row the record was never passed, so this holds by itself.
        EXPECT_EQ(info, before) << row.name;
    }
}

// ---- whitelist files ------------------------------------------------------------------------

TEST(WhitelistApplyFiles, BuiltInResolverRefusesEveryOverload) {
    const ArgvWhitelistSpec whitelist_spec{{"/bin/ls", "-l"}, 0, {}};
    const InstanceApplyFileInfo program = File("/bin/ls", "C", 1, 1);
    // One call per overload: path alone, with a spec, with a file, with both. The last has an
    // empty path and still gets the platform code, so the refusal does not depend on the path.
    const WhitelistApplyFilesResult results[] = {
        BuildWhitelistApplyFiles("/bin/ls"),
        BuildWhitelistApplyFiles("/bin/ls", whitelist_spec),
        BuildWhitelistApplyFiles("/bin/ls", program),
        BuildWhitelistApplyFiles("", program, whitelist_spec),
    };
    for (const WhitelistApplyFilesResult& r : results) {
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.files.isEmpty());
        EXPECT_TRUE(r.details.isEmpty());
        EXPECT_EQ(r.notification.Code(), Notification::kInstanceApplyPlatformUnsupported);
        EXPECT_EQ(r.notification.Type(), Notification::kError);
    }
}

TEST(WhitelistApplyFiles, OverloadsReachTheInstalledResolver) {
    // Has to exist before the calls below, which are expected to reach its resolver instead of the
    // built-in refusal.
    fakes::StorageFakes fakes;
    const ArgvWhitelistSpec whitelist_spec{{"/bin/ls", "-l"}, 1, {}};
    const InstanceApplyFileInfo program = File("/bin/ls", "C", 1, 0);

    const WhitelistApplyFilesResult r =
        BuildWhitelistApplyFiles("/bin/ls", program, whitelist_spec);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.files.size(), 1);
    // The program went in with is_master 0 and comes back with 1, while its file_code is kept.
    EXPECT_EQ(r.files[0].is_master, 1);
    EXPECT_EQ(r.files[0].file_code, "C");
    EXPECT_EQ(r.files[0].argv_spec, whitelist_spec);
    EXPECT_EQ(r.files[0].argv_spec_hash, ArgvSpecHash("/bin/ls", whitelist_spec, {}));
    (void)BuildWhitelistApplyFiles("/a");
    (void)BuildWhitelistApplyFiles("/b", whitelist_spec);
    (void)BuildWhitelistApplyFiles("/c", program);

    const std::vector<fakes::ResolveCall> calls = fakes.resolver.calls();
    // Three calls above plus the first one, whose result was checked. The loop indexes want by the
    // same count, so a different number must stop the test.
    ASSERT_EQ(calls.size(), 4u);
    const struct {
        const char* path;
        bool file;
        bool whitelist_spec;
    } want[] = {
        {"/bin/ls", true, true}, {"/a", false, false}, {"/b", false, true}, {"/c", true, false}};
    // Calls are compared in the order they were made. The optionals show whether an overload
    // passed an argument on at all, which an empty file or spec could not.
    for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].program_path, want[i].path);
        EXPECT_EQ(calls[i].program_file.has_value(), want[i].file) << i;
        EXPECT_EQ(calls[i].whitelist_spec.has_value(), want[i].whitelist_spec) << i;
    }
}

}  // namespace
}  // namespace vesta
