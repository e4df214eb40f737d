/*
 * Pins the canonical bytes and SHA-256 hash of an argv whitelist spec, its validation and display
 * text, the hashing of files its arguments name, and its JSON form. Cases build specs with
 * ArgvRule and compare against literals; hashes are compared with the sha256sum tool, so the
 * expected values do not come from the code under test. The Validation suite runs a table in which
 * each row holds the code of the check that must fail first. HashArgFilesTest works on real files
 * in a temporary folder, and the index-to-hash map it obtains goes into ArgvSpecHash, where it
 * ties the whitelist hash to file contents.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <functional>
#include <ostream>
#include <string>

#include <sys/stat.h>

#include "Sha256Tool.h"
#include "core/storage/InstanceApply.h"
#include "tests/support/TestFiles.h"

namespace vesta {
namespace {

using instance_apply::ArgvSpecHash;
using instance_apply::CanonicalArgvSpec;

// The defaults mean exact matching and no pinned files. Indexes go in as given, unsorted and with
// repeats, because putting them in order is the job of the code under test. The mode is a plain
// int so that cases can pass values such as 2 or 7.
ArgvWhitelistSpec ArgvRule(QStringList argv, int mode = 0, QList<int> indexes = {}) {
    ArgvWhitelistSpec whitelist_spec;
    whitelist_spec.argv = std::move(argv);
    whitelist_spec.match_mode = mode;
    whitelist_spec.arg_file_indexes = std::move(indexes);
    return whitelist_spec;
}

// Literal pieces are split after each NUL so that a following digit is not read as octal.
const char kLsExample[] =
    "qxargv1\0exec\0/bin/ls\0mode\0exact\0argc\0"
    "2\0a\0"
    "0\0"
    "2\0ls\0a\0"
    "1\0"
    "2\0-l\0";

// After the header and the argument count, each argument takes four NUL-ended fields: "a", its
// position, its length in bytes, and its text. The argument "-l" is therefore written as a, 1, 2,
// -l.
TEST(CanonicalArgvSpec, ExampleIsByteExactAndHashMatchesSha256sum) {
    // The length is passed because the data holds NULs; from the pointer alone the array would end
    // after "qxargv1". The minus 1 drops the terminator that the language adds to a literal and
    // keeps the NUL that ends the last field.
    const QByteArray expected(kLsExample, sizeof(kLsExample) - 1);
    // Guards the literal itself against a slip: 37 bytes up to and including "argc" and its NUL, 2
    // for the count, then 9 for each of the two arguments.
    ASSERT_EQ(expected.size(), 57);
    const ArgvWhitelistSpec whitelist_spec = ArgvRule({"ls", "-l"});

    const QByteArray bytes = CanonicalArgvSpec("/bin/ls", whitelist_spec, {});
    EXPECT_EQ(bytes, expected);
    EXPECT_EQ(bytes.back(), '\0');

    const QString tool = testing::Sha256SumOfBytes(bytes);
    ASSERT_EQ(tool.size(), 64) << "sha256sum could not be run";
    EXPECT_EQ(ArgvSpecHash("/bin/ls", whitelist_spec, {}), tool);
}

TEST(CanonicalArgvSpec, ByteLengthsFileFieldsAndPrefixModeAreExact) {
    // "é x" is 3 characters but 4 UTF-8 bytes; index 0 given twice and out of order appears once.
    const ArgvWhitelistSpec whitelist_spec =
        ArgvRule({"/bin/sh", "-c", QString::fromUtf8("\xc3\xa9 x")}, 1, {2, 0, 0});
    // Index 2 has no entry on purpose. Its fields are still written, as f, 2 and an empty hash,
    // which is why the literal below ends in two NULs after the 2.
    const QHash<int, QString> hashes{{0, "ab12"}};
    const char raw[] =
        "qxargv1\0exec\0/usr/bin/env\0mode\0prefix\0argc\0"
        "3\0a\0"
        "0\0"
        "7\0/bin/sh\0a\0"
        "1\0"
        "2\0-c\0a\0"
        "2\0"
        "4\0\xc3\xa9 x\0f\0"
        "0\0ab12\0f\0"
        "2\0\0";
    const QByteArray expected(raw, sizeof(raw) - 1);

    const QByteArray bytes = CanonicalArgvSpec("/usr/bin/env", whitelist_spec, hashes);
    EXPECT_EQ(bytes, expected);
    const QString tool = testing::Sha256SumOfBytes(bytes);
    ASSERT_EQ(tool.size(), 64);
    EXPECT_EQ(ArgvSpecHash("/usr/bin/env", whitelist_spec, hashes), tool);
}

// File fields come after all arguments, so adding an index leaves the earlier bytes unchanged.
// Here {1, 1} adds f, 1 and h once, each a character with its NUL, 6 bytes in total.
TEST(CanonicalArgvSpec, RepeatedFileIndexAppendsItsFieldsOnce) {
    const QByteArray base = CanonicalArgvSpec("/bin/ls", ArgvRule({"ls", "-l"}), {});
    const QByteArray with =
        CanonicalArgvSpec("/bin/ls", ArgvRule({"ls", "-l"}, 0, {1, 1}), {{1, "h"}});
    EXPECT_EQ(with, base + QByteArray("f\0"
                                      "1\0h\0",
                                      6));
}

// Starts from one reference spec and changes one thing per row. Order and repetition of the file
// indexes must not matter; a change to the executable, mode, arguments, file hashes or set of
// indexes must give another hash.
TEST(ArgvSpecHash, SameOnlyForTheSameCommandLine) {
    const QHash<int, QString> hashes{{1, "aa"}, {2, "bb"}};
    const ArgvWhitelistSpec base = ArgvRule({"/bin/cp", "/a", "/b"}, 0, {1, 2});
    const QString reference = ArgvSpecHash("/bin/cp", base, hashes);
    ASSERT_EQ(reference.size(), 64);
    // sha256sum prints lower-case digits, and hashes are compared as text, so upper case would
    // break equality.
    ASSERT_EQ(reference, reference.toLower());

    struct Row {
        const char* name;
        QString exec;
        ArgvWhitelistSpec whitelist_spec;
        QHash<int, QString> hashes;
        bool same;
    };
    const Row rows[] = {
        {"indexes reordered", "/bin/cp", ArgvRule({"/bin/cp", "/a", "/b"}, 0, {2, 1}), hashes,
         true},
        {"indexes repeated", "/bin/cp", ArgvRule({"/bin/cp", "/a", "/b"}, 0, {2, 1, 2, 1}), hashes,
         true},
        {"mode", "/bin/cp", ArgvRule({"/bin/cp", "/a", "/b"}, 1, {1, 2}), hashes, false},
        {"argument", "/bin/cp", ArgvRule({"/bin/cp", "/a", "/c"}, 0, {1, 2}), hashes, false},
        {"executable", "/usr/bin/cp", base, hashes, false},
        {"file hash", "/bin/cp", base, {{1, "aa"}, {2, "bc"}}, false},
        {"missing file hash", "/bin/cp", base, {{1, "aa"}}, false},
        {"fewer indexes", "/bin/cp", ArgvRule({"/bin/cp", "/a", "/b"}, 0, {1}), hashes, false},
        // Length prefixes keep argument boundaries apart.
        {"boundary moved", "/bin/cp", ArgvRule({"/bin/cp", "/a/", "b"}, 0, {1, 2}), hashes, false},
    };
    // In the "boundary moved" row the arguments joined together read "/a/b" in both specs. The
    // hashes differ because the recorded lengths are 2 and 2 in the reference but 3 and 1 in the
    // row.
    for (const Row& row : rows) {
        EXPECT_EQ(ArgvSpecHash(row.exec, row.whitelist_spec, row.hashes) == reference, row.same)
            << row.name;
    }
}

// The index is written even when no hash is known for it, so such a spec keeps different bytes
// from one that pins no file. The expected tail is f, NUL, 1, NUL and the NUL of the empty hash: 5
// bytes.
TEST(ArgvSpecHash, MissingHashEntryGivesAnEmptyField) {
    const QByteArray bytes = CanonicalArgvSpec("/bin/cat", ArgvRule({"cat", "/etc/x"}, 0, {1}), {});
    EXPECT_TRUE(
        bytes.endsWith(QByteArray("f\0"
                                  "1\0\0",
                                  5)));
}

// Text made up of ASCII letters, digits and the listed punctuation stays bare; other text is
// wrapped in single quotes. A single quote cannot be escaped inside such quotes, so it closes
// them, adds \' and opens them again: it's becomes 'it'\''s'. An empty argument becomes '' so that
// it stays visible, and non-ASCII letters are quoted too.
TEST(ShellQuoteArgument, Table) {
    const struct {
        QString in;
        QString out;
    } rows[] = {
        {"", "''"},
        {"/usr/bin/x86_64-gnu", "/usr/bin/x86_64-gnu"},
        {"%+,-./:=@_AZaz09", "%+,-./:=@_AZaz09"},
        {"hello world", "'hello world'"},
        {"it's", "'it'\\''s'"},
        {"'", "''\\'''"},
        {"$HOME", "'$HOME'"},
        {"a*b", "'a*b'"},
        {"~", "'~'"},
        {"tab\there", "'tab\there'"},
        {QString::fromUtf8("caf\xc3\xa9"), QString::fromUtf8("'caf\xc3\xa9'")},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(ShellQuoteArgument(row.in), row.out) << row.in.toStdString();
    }
}

TEST(FormatArgvWhitelistDisplay, Table) {
    EXPECT_EQ(FormatArgvWhitelistDisplay(ArgvRule({"/bin/sh", "-c", "echo hi"})),
              "argv[exact]: /bin/sh -c 'echo hi'");
    EXPECT_EQ(FormatArgvWhitelistDisplay(ArgvRule({"ls"}, 1)), "argv[prefix]: ls");
    // The formatter does not validate: a mode other than 1, here 7, is shown as exact.
    EXPECT_EQ(FormatArgvWhitelistDisplay(ArgvRule({"ls", ""}, 7)), "argv[exact]: ls ''");
    // Without arguments the result is empty, with no "argv[prefix]: " label left standing alone.
    EXPECT_EQ(FormatArgvWhitelistDisplay(ArgvRule({}, 1)), "");
}

// ---- Validation ----------------------------------------------------------------------------

QStringList Repeat(const QString& arg, int n) {
    QStringList list;
    for (int i = 0; i < n; ++i) {
        list.append(arg);
    }
    return list;
}

// Gives 0 to n - 1, so Range(9) names nine distinct positions.
QList<int> Range(int n) {
    QList<int> list;
    for (int i = 0; i < n; ++i) {
        list.append(i);
    }
    return list;
}

// One argument whose display form "argv[exact]: " + arg takes exactly `bytes` bytes.
ArgvWhitelistSpec DisplayOf(int bytes) {
    // 14 is the 13 bytes of "argv[exact]: " plus the leading slash, so DisplayOf(255) holds 241
    // letters. The argument uses characters that need no quoting; otherwise the display would be
    // longer than asked for. The value of bytes must be at least 14.
    return ArgvRule({"/" + QString(bytes - 14, 'a')});
}

struct ValidationRow {
    const char* name;
    // Builds the spec inside the test body, so a row stores the recipe and not the spec.
    std::function<ArgvWhitelistSpec()> make;
    int code;  // 0: accepted
    // Lists the parameters a row cares about; others in the notification are not checked.
    QList<std::pair<QString, QVariant>> params;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the row's name in
// messages instead of a dump of the object's bytes.
void PrintTo(const ValidationRow& row, std::ostream* os) {
    *os << row.name;
}

class Validation : public ::testing::TestWithParam<ValidationRow> {};

// Several rows break two rules at once to fix the order of the checks. The mode is judged before
// the argument count, the byte total before the display length, and the number of file references
// before their range. Reordering the checks in the validator changes the code a caller sees.
TEST_P(Validation, FirstFailedCheckWins) {
    const ValidationRow& row = GetParam();
    const ArgvWhitelistSpec whitelist_spec = row.make();
    // A warning with an unrelated code serves as a marker: it differs from an error and from an
    // empty notification, so a write or a reset during a successful validation shows up.
    const Notification before(Notification::kKeelsonPathEmpty, Notification::kWarning, {});
    Notification note = before;

    const bool ok = ValidateArgvWhitelistSpec(whitelist_spec, &note);
    EXPECT_EQ(ok, row.code == 0);
    // Acceptance must leave the caller's notification as it was, including whatever it held
    // before.
    if (row.code == 0) {
        EXPECT_EQ(note.Code(), before.Code());
        EXPECT_EQ(note.Type(), before.Type());
        return;
    }
    EXPECT_EQ(note.Code(), row.code);
    EXPECT_EQ(note.Type(), Notification::kError);
    // Values are compared as text, so the numeric type stored in the variant does not matter. A
    // missing key reads as an empty string and fails against the expected value.
    for (const auto& [key, value] : row.params) {
        EXPECT_EQ(note.Params().value(key).toString(), value.toString()) << key.toStdString();
    }
    // The notification is optional, and a refusal without one must still return false.
    EXPECT_FALSE(ValidateArgvWhitelistSpec(whitelist_spec, nullptr));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Validation,
    ::testing::Values(
        ValidationRow{"empty", [] { return ArgvRule({}); }, 167, {}},
        ValidationRow{"mode_2", [] { return ArgvRule({"ls"}, 2); }, 187, {}},
        ValidationRow{"mode_minus_1", [] { return ArgvRule({"ls"}, -1); }, 187, {}},
        ValidationRow{"mode_before_count", [] { return ArgvRule(Repeat("a", 100), 2); }, 187, {}},
        ValidationRow{"prefix_ok", [] { return ArgvRule({"ls"}, 1); }, 0, {}},
        ValidationRow{"argc_64", [] { return ArgvRule(Repeat("a", 64)); }, 0, {}},
        ValidationRow{"argc_65",
                      [] { return ArgvRule(Repeat("a", 65)); },
                      168,
                      {{"argc", 65}, {"limit", 64}}},
        // 4095 + 1 = 4096 bytes passes the length check; the display limit then refuses it.
        ValidationRow{"bytes_4096",
                      [] { return ArgvRule({QString(4095, 'a')}); },
                      173,
                      {{"bytes", 13 + 4095}, {"limit", 255}}},
        ValidationRow{"bytes_4097",
                      [] { return ArgvRule({QString(4096, 'a')}); },
                      169,
                      {{"bytes", 4097}, {"limit", 4096}}},
        ValidationRow{"bytes_4096_two_args",
                      [] {
                          // The byte total adds one for each argument: (2047 + 1) * 2 = 4096,
                          // exactly the limit. The spec gets past that check and then fails on the
                          // display length.
                          return ArgvRule({QString(2047, 'a'), QString(2047, 'b')});
                      },
                      173,
                      {}},
        ValidationRow{"bytes_4097_two_args",
                      [] {
                          // One letter more gives 2048 + 2049 = 4097, so the byte limit refuses it
                          // before the display length is looked at.
                          return ArgvRule({QString(2047, 'a'), QString(2048, 'b')});
                      },
                      169,
                      {{"bytes", 4097}}},
        ValidationRow{"bytes_counted_in_utf8",
                      [] { return ArgvRule({QString(2048, QChar(0xe9))}); },
                      169,
                      {{"bytes", 4097}}},
        ValidationRow{"file_refs_8", [] { return ArgvRule(Repeat("/x", 9), 0, Range(8)); }, 0, {}},
        ValidationRow{"file_refs_8_with_duplicates",
                      [] {
                          // Eleven entries, but eight distinct ones. The limit of 8 counts
                          // distinct indexes, so repeats do not use it up.
                          return ArgvRule(Repeat("/x", 9), 0, Range(8) + QList<int>{7, 0, 3});
                      },
                      0,
                      {}},
        ValidationRow{"file_refs_9",
                      [] { return ArgvRule(Repeat("/x", 10), 0, Range(9)); },
                      172,
                      {{"count", 9}, {"limit", 8}}},
        ValidationRow{
            "count_before_range", [] { return ArgvRule(Repeat("/x", 2), 0, Range(9)); }, 172, {}},
        ValidationRow{"ref_past_end",
                      [] {
                          // Two arguments have the positions 0 and 1, so 2 is the first index past
                          // the end.
                          return ArgvRule({"/bin/cat", "/x"}, 0, {2});
                      },
                      170,
                      {{"index", 2}}},
        ValidationRow{"ref_negative",
                      [] {
                          // Index 1 is valid and names an absolute path, which leaves -1 as the
                          // one cause of the refusal.
                          return ArgvRule({"/bin/cat", "/x"}, 0, {-1, 1});
                      },
                      170,
                      {{"index", -1}}},
        ValidationRow{"ref_not_absolute",
                      [] {
                          // Both indexed arguments are relative. Indexes are examined in ascending
                          // order, so the report names index 1 with "-n" although 2 is listed
                          // first.
                          return ArgvRule({"/bin/cat", "-n", "x"}, 0, {2, 1});
                      },
                      171,
                      {{"index", 1}, {"path", "-n"}}},
        ValidationRow{"ref_absolute_ok",
                      [] {
                          // Argument 0, "cat", is relative as well but is not indexed; the
                          // absolute-path rule covers indexed arguments.
                          return ArgvRule({"cat", "/etc/hosts"}, 0, {1});
                      },
                      0,
                      {}},
        ValidationRow{"display_255", [] { return DisplayOf(255); }, 0, {}},
        ValidationRow{
            "display_256", [] { return DisplayOf(256); }, 173, {{"bytes", 256}, {"limit", 255}}},
        // 60 quotes: 240 quoted bytes + 2 wrapping + 13 = 255; 61 quotes: 259.
        ValidationRow{
            "display_counts_quoting_255", [] { return ArgvRule({QString(60, '\'')}); }, 0, {}},
        ValidationRow{"display_counts_quoting_259",
                      [] { return ArgvRule({QString(61, '\'')}); },
                      173,
                      {{"bytes", 259}}}),
    [](const ::testing::TestParamInfo<ValidationRow>& row_info) {
        // The name becomes part of the test's name, so row names must be unique and keep to
        // letters, digits and underscores.
        return std::string(row_info.param.name);
    });

// ---- Argument files --------------------------------------------------------------------------

class HashArgFilesTest : public ::testing::Test {
protected:
    // Uses EXPECT because the ASSERT macros return without a value and so cannot be used in a
    // function that returns a path. A failed write is recorded, and the test goes on.
    QString Write(const QString& name, const QByteArray& content) {
        const QString path = dir_.filePath(name);
        EXPECT_TRUE(coffrel::test::WriteFile(path, content)) << path.toStdString();
        return path;
    }
    // GoogleTest builds a new fixture for each test, so each gets its own folder, which is removed
    // with its contents when the fixture is destroyed.
    QTemporaryDir dir_;
};

TEST_F(HashArgFilesTest, HashesEachIndexedFileLikeSha256sum) {
    const QString a = Write("a.txt", "alpha\n");
    const QString b = Write("b.bin", QByteArray(200000, '\x5a'));
    // The arguments are in the opposite order to the files' creation, so swapped keys would show.
    // Index 2 is given twice and must still yield one entry.
    const ArgvWhitelistSpec whitelist_spec = ArgvRule({"/bin/cmp", b, a}, 0, {2, 1, 2});
    // The entry under 7 belongs to no index of this spec. It must disappear, since the map is used
    // as the full set of pinned hashes.
    QHash<int, QString> out{{7, "stale"}};
    Notification note;

    ASSERT_TRUE(instance_apply::HashArgFiles(whitelist_spec, &out, &note));
    EXPECT_EQ(out.size(), 2);
    EXPECT_EQ(out.value(1), testing::Sha256SumOfFile(b));
    EXPECT_EQ(out.value(2), testing::Sha256SumOfFile(a));
    EXPECT_EQ(note.Code(), Notification::kEmptyNotification);

    // The pinned hashes change the whitelist hash.
    EXPECT_NE(ArgvSpecHash("/bin/cmp", whitelist_spec, out),
              ArgvSpecHash("/bin/cmp", whitelist_spec, {}));
}

TEST_F(HashArgFilesTest, FailuresNameTheIndexOrPathAndKeepEarlierEntries) {
    const QString a = Write("a.txt", "alpha");
    const QString missing = dir_.filePath("missing");
    Notification note;

    QHash<int, QString> out;
    // Index 1 is handled before 2 in spite of the order given. Its hash is therefore already in
    // the map when the missing file stops the call, and it stays there.
    EXPECT_FALSE(instance_apply::HashArgFiles(ArgvRule({"x", a, missing}, 0, {2, 1}), &out, &note));
    EXPECT_EQ(note.Code(), Notification::kInstanceApplyHashFailed);
    EXPECT_EQ(note.Params().value("path").toString(), missing);
    EXPECT_EQ(out.keys(), QList<int>{1});

    // A directory opens on some systems but cannot be read as a file.
    EXPECT_FALSE(instance_apply::HashArgFiles(ArgvRule({"x", dir_.path()}, 0, {1}), &out, &note));
    EXPECT_EQ(note.Code(), Notification::kInstanceApplyHashFailed);

    // The range is checked as each index is reached and not for all of them up front: index 1 is
    // hashed first, then 2 is refused because the last argument is 1.
    EXPECT_FALSE(instance_apply::HashArgFiles(ArgvRule({"x", a}, 0, {1, 2}), &out, &note));
    EXPECT_EQ(note.Code(), Notification::kWhitelistArgvFileRefOutOfRange);
    EXPECT_EQ(note.Params().value("index").toInt(), 2);
    EXPECT_EQ(out.keys(), QList<int>{1});

    // A negative index sorts first, so nothing is hashed before the refusal. The empty map also
    // shows that the entry from the previous call was cleared.
    EXPECT_FALSE(instance_apply::HashArgFiles(ArgvRule({"x", a}, 0, {-3}), &out, &note));
    EXPECT_EQ(note.Params().value("index").toInt(), -3);
    EXPECT_TRUE(out.isEmpty());

    // A missing output map is an error with its own code, and the next call checks that it is also
    // refused when there is nowhere to report it.
    EXPECT_FALSE(instance_apply::HashArgFiles(ArgvRule({"x", a}, 0, {1}), nullptr, &note));
    EXPECT_EQ(note.Code(), Notification::kInstanceApplyNullOutput);
    EXPECT_EQ(note.Type(), Notification::kError);
    EXPECT_FALSE(instance_apply::HashArgFiles(ArgvRule({"x", a}, 0, {1}), nullptr, nullptr));
}

// Anything but a regular file is refused on the opened descriptor: a device that never ends and
// a FIFO without a writer would otherwise block the open or the read for good (the call runs on
// the engine thread). A regression shows as this test hanging until CTest's limit.
TEST_F(HashArgFilesTest, SpecialFilesAreRefusedWithoutBlocking) {
    const QString fifo = dir_.filePath("pipe");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString a = Write("a.txt", "alpha");
    // Covers a character device, a FIFO that no process opens for writing, and a directory. Each
    // is placed at index 2, behind a regular file, to show that the refusal comes at that entry
    // and keeps the earlier hash.
    for (const QString& special : {QStringLiteral("/dev/zero"), fifo, dir_.path()}) {
        SCOPED_TRACE(special.toStdString());
        QHash<int, QString> out;
        Notification note;
        EXPECT_FALSE(instance_apply::HashArgFiles(ArgvRule({"/bin/cmp", a, special}, 0, {1, 2}),
                                                  &out, &note));
        EXPECT_EQ(note.Code(), Notification::kInstanceApplyHashFailed);
        EXPECT_EQ(note.Params().value("path").toString(), special);
        EXPECT_EQ(out.keys(), QList<int>{1});  // the regular file before it was hashed
    }
    // A symbolic link to a regular file is followed.
    const QString link = dir_.filePath("link");
    ASSERT_TRUE(QFile::link(a, link));
    QHash<int, QString> out;
    // Success must work without a notification too, hence the null pointer.
    ASSERT_TRUE(instance_apply::HashArgFiles(ArgvRule({"/bin/cat", link}, 0, {1}), &out, nullptr));
    EXPECT_EQ(out.value(1), testing::Sha256SumOfFile(a));
}

// ---- JSON form ------------------------------------------------------------------------------

TEST(ArgvSpecJson, WriteNormalisesIndexesAndReadGivesItBack) {
    // "file_path" is there to prove that the write adds its own key and leaves the rest of the
    // object alone.
    QJsonObject object{{"file_path", "/bin/cp"}};
    const ArgvWhitelistSpec whitelist_spec = ArgvRule({"/bin/cp", "/a", "/b"}, 1, {2, 1, 2});
    // The hash is stored as handed in; "cafe" is not a real digest, and nothing here recomputes
    // it.
    instance_apply::WriteArgvSpecJson(&object, whitelist_spec, "cafe");

    const QJsonObject json = object.value("argv_spec").toObject();
    EXPECT_EQ(json.value("argv").toArray(), QJsonArray({"/bin/cp", "/a", "/b"}));
    EXPECT_EQ(json.value("match_mode"), QJsonValue(1));
    EXPECT_EQ(json.value("arg_file_indexes").toArray(), QJsonArray({1, 2}));
    EXPECT_EQ(json.value("spec_hash").toString(), "cafe");
    EXPECT_EQ(object.value("file_path").toString(), "/bin/cp");

    ArgvWhitelistSpec read;
    QString hash;
    instance_apply::ReadArgvSpecJson(object, &read, &hash);
    // What comes back is the normalised spec with indexes {1, 2}, not the {2, 1, 2} that was
    // written. Code that compares a spec with its stored form has to allow for this.
    EXPECT_EQ(read, ArgvRule({"/bin/cp", "/a", "/b"}, 1, {1, 2}));
    EXPECT_EQ(hash, "cafe");
}

TEST(ArgvSpecJson, EmptyArgvRemovesTheKeyAndNullObjectIsIgnored) {
    QJsonObject object{{"argv_spec", QJsonObject{{"argv", QJsonArray{"x"}}}}, {"k", 1}};
    // An empty argv stands for having no spec: the old key is removed, and the mode, index and
    // hash passed along are dropped.
    instance_apply::WriteArgvSpecJson(&object, ArgvRule({}, 1, {0}), "h");
    EXPECT_FALSE(object.contains("argv_spec"));
    EXPECT_EQ(object.value("k"), QJsonValue(1));
    // Passes if the call returns without touching the null object.
    instance_apply::WriteArgvSpecJson(nullptr, ArgvRule({"x"}), "h");
}

// A value of the wrong type becomes a default instead of an error. A non-string argument turns
// into "" so that later arguments keep their positions, a text mode becomes 0, and an index that
// is no whole number becomes -1, which ValidateArgvWhitelistSpec refuses. Indexes are read as
// stored: {3, 0, 3} is neither sorted nor reduced, in contrast to writing.
TEST(ArgvSpecJson, ReadIsLenientAndResetsItsOutputs) {
    const ArgvWhitelistSpec stale = ArgvRule({"old"}, 1, {0});
    const struct {
        const char* name;
        QJsonObject object;
        ArgvWhitelistSpec whitelist_spec;
        QString hash;
    } rows[] = {
        {"no key", QJsonObject{}, ArgvRule({}), ""},
        {"string", QJsonObject{{"argv_spec", "x"}}, ArgvRule({}), ""},
        {"array", QJsonObject{{"argv_spec", QJsonArray{1}}}, ArgvRule({}), ""},
        {"odd members",
         QJsonObject{{"argv_spec", QJsonObject{{"argv", QJsonArray{"a", 5, QJsonValue()}},
                                               {"match_mode", "1"},
                                               {"arg_file_indexes", QJsonArray{"2", 1.5, 3}},
                                               {"spec_hash", 9}}}},
         ArgvRule({"a", "", ""}, 0, {-1, -1, 3}), ""},
        {"indexes as stored",
         QJsonObject{{"argv_spec", QJsonObject{{"argv", QJsonArray{"a"}},
                                               {"match_mode", 1},
                                               {"arg_file_indexes", QJsonArray{3, 0, 3}},
                                               {"spec_hash", "h"}}}},
         ArgvRule({"a"}, 1, {3, 0, 3}), "h"},
    };
    for (const auto& row : rows) {
        // Each row starts from outputs filled with old values, so a field the reader forgets to
        // reset is noticed even when the key is absent.
        ArgvWhitelistSpec whitelist_spec = stale;
        QString hash = "stale";
        instance_apply::ReadArgvSpecJson(row.object, &whitelist_spec, &hash);
        EXPECT_EQ(whitelist_spec, row.whitelist_spec) << row.name;
        EXPECT_EQ(hash, row.hash) << row.name;
        // Either output may be null; the repeated call checks this for each shape of input.
        instance_apply::ReadArgvSpecJson(row.object, nullptr, nullptr);
    }
}

}  // namespace
}  // namespace vesta
