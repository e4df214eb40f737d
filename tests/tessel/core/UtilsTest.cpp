// The file and process utilities: exec's pieces, whole-file reads and writes (with the
// command-line failures as death tests), paths, existence tests, tree copies and the option
// check.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <boost/filesystem/exception.hpp>
#include <boost/program_options.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "BlockfileTestSupport.h"
#include "tessel/core/utils.h"

namespace {

namespace fs = std::filesystem;
using strings = std::vector<std::string>;

// The size is taken first and the buffer read in one go, then cut to what the stream delivered. A
// file whose size cannot be read, such as a missing one, gives an empty string just as an empty
// file does.
std::string slurp(const fs::path& path) {
    std::error_code error;
    const auto size = fs::file_size(path, error);
    if (error) {
        return {};
    }
    std::string data(static_cast<std::size_t>(size), '\0');
    std::ifstream in(path, std::ios::binary);
    in.read(data.data(), static_cast<std::streamsize>(data.size()));
    data.resize(static_cast<std::size_t>(in.gcount()));
    return data;
}

// The stream is a temporary, so it is flushed and closed at the end of this statement and the
// content is on disk when put returns. Binary mode writes "\r\n" as it stands. Parent folders are
// not created.
void put(const fs::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// Quoted for /bin/sh; test paths hold no single quote.
std::string sh_quote(const fs::path& path) {
    // Without the quotes a space or shell character in the path would split or change the command.
    // A single quote inside the path would end the quoting early.
    return "'" + path.string() + "'";
}

// ---------------------------------------------------------------------------------------------
// exec

struct exec_case {
    const char* name;
    const char* command;
    // The pieces in order, each with its line break where it has one.
    strings want;
};

// GoogleTest finds this by argument type when it describes a parameter, so a failure names the row
// instead of dumping the struct's bytes.
void PrintTo(const exec_case& c, std::ostream* os) {
    *os << c.name;
}

class ExecPieces : public ::testing::TestWithParam<exec_case> {};

// The vectors are compared whole, so a missing, extra, reordered or differently split piece fails
// the row.
TEST_P(ExecPieces, SplitsOutputAtLineBreaksAnd127Bytes) {
    EXPECT_EQ(tessel::exec(GetParam().command), GetParam().want);
}

// The 127-byte bound counts the line break. line_of_300 is 301 bytes: 127 + 127 + 47, the last
// being 46 zeros and the break. line_of_126 just fits with its break, while line_of_127 fills a
// piece and leaves the break alone in the next. The doubled backslashes leave the escapes for the
// shell's printf to interpret, and the explicit length 4 keeps the string from ending at its NUL.
INSTANTIATE_TEST_SUITE_P(
    Rows, ExecPieces,
    ::testing::Values(
        exec_case{"silent", "true", {}},
        exec_case{"two_lines", "printf 'one\\ntwo\\n'", {"one\n", "two\n"}},
        exec_case{"line_of_300",
                  "printf '%0300d\\n' 0",
                  {std::string(127, '0'), std::string(127, '0'), std::string(46, '0') + "\n"}},
        exec_case{"line_of_127", "printf '%0127d\\n' 0", {std::string(127, '0'), "\n"}},
        exec_case{"line_of_126", "printf '%0126d\\n' 0", {std::string(126, '0') + "\n"}},
        exec_case{"no_final_break", "printf 'a\\nbc'", {"a\n", "bc"}},
        exec_case{"empty_lines", "printf '\\n\\n'", {"\n", "\n"}},
        exec_case{"nul_byte_kept", "printf 'a\\000b\\n'", {std::string("a\0b\n", 4)}},
        exec_case{"stderr_not_collected", "echo hidden >&2; echo shown", {"shown\n"}}),
    [](const auto& row) { return std::string(row.param.name); });

// seq writes 108 894 bytes here: 9 lines of 2 bytes, 90 of 3, 900 of 4, 9000 of 5 and 10 001 of 6.
TEST(Exec, LongOutputKeepsEveryLineAcrossReads) {
    // Far more than one read of the pipe: pieces must not break where a read ends.
    const strings got = tessel::exec("seq 1 20000");
    // Fatal, because the loop below indexes got up to 19 999.
    ASSERT_EQ(got.size(), 20000u);
    for (int i = 0; i < 20000; ++i) {
        // Also fatal: one lost or split line shifts all that follow, and a single report is
        // enough.
        ASSERT_EQ(got[static_cast<std::size_t>(i)], std::to_string(i + 1) + "\n");
    }
}

// While it lives, no new descriptor can be opened: the limit sits at the lowest free one.
class descriptor_limit {
public:
    // dup returns the lowest free number, and RLIMIT_NOFILE is one more than the highest number
    // allowed. With 0 to 4 open, dup gives 5, and a limit of 5 refuses the next descriptor while
    // the open ones keep working. Standard input must be open, as it is the one duplicated.
    descriptor_limit() {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        const int lowest_free = ::dup(0);
        ::close(lowest_free);
        // Starting from a copy keeps the hard limit as it was; lowering that too would stop an
        // unprivileged process from raising the soft limit again in the destructor.
        rlimit tight = saved_;
        tight.rlim_cur = static_cast<rlim_t>(lowest_free);
        ::setrlimit(RLIMIT_NOFILE, &tight);
    }
    // A copy would restore the limit when it died, while the original was still meant to hold it
    // down.
    descriptor_limit(const descriptor_limit&) = delete;
    descriptor_limit& operator=(const descriptor_limit&) = delete;
    ~descriptor_limit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

private:
    rlimit saved_{};
};

TEST(Exec, PipeThatCannotBeOpenedThrows) {
    // Stays empty when nothing is thrown, so the comparison at the end fails for a missing
    // exception as well as for a wrong text.
    std::optional<std::string> error;
    try {
        // Lifted again before the handler runs: the sanitizers need a pipe to inspect the
        // exception object.
        const descriptor_limit no_more_descriptors;
        tessel::exec("true");
    } catch (const std::runtime_error& e) {
        error = e.what();
    }
    EXPECT_EQ(error, std::optional<std::string>("popen() failed!"));
}

// ---------------------------------------------------------------------------------------------
// read_file and write_file

struct content_case {
    const char* name;
    // Held as a std::string so that NUL bytes and the exact length survive.
    std::string content;
};

void PrintTo(const content_case& c, std::ostream* os) {
    *os << c.name;
}

// The temporary folder comes from the fixture and the parameter from the interface alone.
// TestWithParam would bring in a second ::testing::Test base.
class WholeFile : public tessel_test::TempDirTest,
                  public ::testing::WithParamInterface<content_case> {};

// The input is made by put, not write_file, so that a fault shared by the two functions under test
// cannot cancel itself out.
TEST_P(WholeFile, ReadGivesExactlyTheBytes) {
    put(path("in"), GetParam().content);
    EXPECT_EQ(tessel::read_file(path("in").string()), GetParam().content);
}

// The old file is longer than the longest row (300 000 against 200 003 bytes), so a write that did
// not truncate would leave '#' bytes at the end.
TEST_P(WholeFile, WriteReplacesALongerFile) {
    put(path("out"), std::string(300000, '#'));
    tessel::write_file(path("out").string(), GetParam().content);
    EXPECT_EQ(slurp(path("out")), GetParam().content);
}

// As 7 and 256 share no factor, each run of 256 bytes holds every byte value once: 0, 7, 14 and so
// on, with index 37 giving 259 % 256 = 3. NUL, CR and LF are therefore among them.
std::string pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) {
        s[i] = static_cast<char>(i * 7 % 256);
    }
    return s;
}

// The nul_and_high_bytes row needs its length of 5, as its first byte is a NUL. The odd size 200
// 003 makes the last read a partial one for any even buffer size.
INSTANTIATE_TEST_SUITE_P(
    Rows, WholeFile,
    ::testing::Values(content_case{"empty", ""}, content_case{"crlf", "one\r\ntwo\r\n"},
                      content_case{"nul_and_high_bytes", std::string("\0\xff\r\x1a\n", 5)},
                      content_case{"beyond_one_read", pattern(200003)}),
    [](const auto& row) { return std::string(row.param.name); });

// The command-line helpers end the process with status -1 (255) after exactly one line on
// standard error.
class CommandLineFailure : public tessel_test::TempDirTest {};

TEST_F(CommandLineFailure, EndsTheProcessWithOneLine) {
    fs::create_directory(path("folder"));
    const std::string missing = path("missing").string();
    const std::string folder = path("folder").string();
    const std::string no_parent = path("no-such-dir/out").string();

    namespace po = boost::program_options;
    po::options_description description;
    description.add_options()("input", po::value<std::string>());
    const char* argv[] = {"tool", "--other-is-not-known"};
    po::variables_map none;
    // The count of 1 passes only the program name, so the unknown option in argv is never parsed
    // (it would throw) and none stays empty.
    po::store(po::command_line_parser(1, argv).options(description).run(), none);

    struct death_case {
        const char* name;
        std::function<void()> action;
        // The expected text without its final line break, which the check adds.
        std::string line;
    };
    // The lambdas capture the paths by reference; they are run within this function, while those
    // strings still exist. /dev/full can be opened but refuses the data with a disk-full error,
    // which reaches the write failure rather than the open failure.
    const std::vector<death_case> cases = {
        {"read_missing", [&] { tessel::read_file(missing); }, "open file failed: " + missing},
        {"read_folder", [&] { tessel::read_file(folder); }, "open file failed: " + folder},
        // Reading a process's memory at offset 0 fails after the open succeeded.
        {"read_error", [] { tessel::read_file("/proc/self/mem"); },
         "read file failed: /proc/self/mem"},
        {"write_no_parent", [&] { tessel::write_file(no_parent, "x"); },
         "open file failed: " + no_parent},
        {"write_folder", [&] { tessel::write_file(folder, "x"); }, "open file failed: " + folder},
        {"write_full_disk", [] { tessel::write_file("/dev/full", "content"); },
         "write file failed: /dev/full"},
        {"required_option_missing", [&] { tessel::internal::opt("input").check(none, true); },
         "missing 'input'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The action runs in a child process, so the test goes on after it exits. Eq compares all
        // of standard error, so a second line or a missing break fails too.
        EXPECT_EXIT(c.action(), ::testing::ExitedWithCode(255), ::testing::Eq(c.line + "\n"));
    }
    // The child shares the file system, so a file it had created would be seen here.
    EXPECT_FALSE(fs::exists(no_parent));
}

// ---------------------------------------------------------------------------------------------
// Paths

struct path_case {
    const char* name;
    // Deferred so that the function runs inside the test body, not while the rows are being built.
    std::function<std::string()> call;
    std::string want;
};

void PrintTo(const path_case& c, std::ostream* os) {
    *os << c.name;
}

class Paths : public ::testing::TestWithParam<path_case> {};

TEST_P(Paths, GiveGenericForm) {
    EXPECT_EQ(GetParam().call(), GetParam().want);
}

// The wanted text of complete_relative_base takes the current directory when the rows are built,
// before any test runs, while the call reads it later. A test that changes the directory must
// therefore put it back.
INSTANTIATE_TEST_SUITE_P(
    Rows, Paths,
    ::testing::Values(
        path_case{"complete_relative", [] { return tessel::complete_path("name", "/base"); },
                  "/base/name"},
        path_case{"complete_relative_with_folder",
                  [] { return tessel::complete_path("sub/name.so", "/base/"); },
                  "/base/sub/name.so"},
        path_case{"complete_absolute_kept",
                  [] { return tessel::complete_path("/abs/x.so", "/base"); }, "/abs/x.so"},
        path_case{"complete_relative_base", [] { return tessel::complete_path("n", "rel"); },
                  fs::current_path().generic_string() + "/rel/n"},
        path_case{"join", [] { return tessel::join_path("a", "b"); }, "a/b"},
        path_case{"join_after_separator", [] { return tessel::join_path("/x/", "y/z"); }, "/x/y/z"},
        path_case{"join_empty", [] { return tessel::join_path("a", ""); }, "a"},
        path_case{"dirname_bare_name", [] { return tessel::dirname("name.txt"); }, ""},
        path_case{"dirname_absolute", [] { return tessel::dirname("/a/b.txt"); }, "/a"},
        path_case{"dirname_relative", [] { return tessel::dirname("a/b/c"); }, "a/b"},
        path_case{"dirname_root", [] { return tessel::dirname("/"); }, ""}),
    [](const auto& row) { return std::string(row.param.name); });

class CurrentDirectory : public tessel_test::TempDirTest {};

TEST_F(CurrentDirectory, FollowsTheProcess) {
    const fs::path before = fs::current_path();
    fs::current_path(dir_);
    const std::string got = tessel::current_directory();
    // Restored before the expectation, since the current directory belongs to the whole process
    // and later tests rely on it.
    fs::current_path(before);
    EXPECT_EQ(got, dir_.generic_string());
}

TEST(HomeDirectory, ReadsHomeAndIsEmptyWithout) {
    const char* saved = std::getenv("HOME");
    // Copied at once, because setenv and unsetenv may invalidate the pointer that getenv returned.
    const std::optional<std::string> original =
        saved != nullptr ? std::optional<std::string>(saved) : std::nullopt;

    ASSERT_EQ(::setenv("HOME", "/home/tester", 1), 0);
    EXPECT_EQ(tessel::home_directory(), "/home/tester");
    ASSERT_EQ(::unsetenv("HOME"), 0);
    EXPECT_EQ(tessel::home_directory(), "");

    // If HOME was not set at the start, the unsetenv above has already brought that state back.
    if (original) {
        ::setenv("HOME", original->c_str(), 1);
    }
}

class Existence : public tessel_test::TempDirTest {};

// Links count as what they point to, so a dangling one is neither file nor folder. A path that
// goes through a regular file must answer false as well, not throw.
TEST_F(Existence, TellsFilesFromFolders) {
    put(path("file"), "x");
    fs::create_directory(path("folder"));
    fs::create_symlink(path("file"), path("link-to-file"));
    fs::create_directory_symlink(path("folder"), path("link-to-folder"));
    fs::create_symlink(path("gone"), path("dangling"));

    struct row {
        const char* name;
        bool is_dir;
        bool is_file;
    };
    for (const row& r :
         {row{"file", false, true}, row{"folder", true, false}, row{"missing", false, false},
          row{"link-to-file", false, true}, row{"link-to-folder", true, false},
          row{"dangling", false, false}, row{"file/below-a-file", false, false}}) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(tessel::is_dir_exists(path(r.name).string()), r.is_dir);
        EXPECT_EQ(tessel::is_file_exists(path(r.name).string()), r.is_file);
    }
    EXPECT_FALSE(tessel::is_dir_exists(""));
    EXPECT_FALSE(tessel::is_file_exists(""));
}

// The refused rows hold a space, a colon, a leading dot and no characters at all.
TEST(PortableName, AcceptsOnlyNamesValidEverywhere) {
    struct row {
        const char* name;
        bool portable;
    };
    for (const row& r : {row{"report_2024.txt", true}, row{"my file", false}, row{"a:b", false},
                         row{".hidden", false}, row{"", false}}) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(tessel::is_portable_name(r.name), r.portable);
    }
}

// ---------------------------------------------------------------------------------------------
// Directory copies

class CopyDirectory : public tessel_test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        // Makes src and src/sub on the way. The folders have to come before the files, because put
        // does not create them.
        fs::create_directories(path("src/sub/deeper"));
        fs::create_directory(path("src/empty"));
        fs::create_directories(path("src/sub/empty-too"));
        put(path("src/a.txt"), "top\r\n");
        put(path("src/sub/b.bin"), std::string("\0\x01\xfe", 3));
        put(path("src/sub/deeper/c.txt"), pattern(70000));
        // The name src then occurs twice in this file's path, and only the leading part may be
        // replaced by the destination.
        put(path("src/src"), "a file named like its folder");
    }

    // diff's report and status: empty and 0 when the trees are equal, empty folders included.
    strings diff(const fs::path& a, const fs::path& b) {
        // exec returns output only, so the shell prints diff's exit status as a last line, and
        // 2>&1 brings in diff's own errors, which exec would not collect. Equal trees thus give
        // the single piece "status=0\n".
        return tessel::exec(
            ("diff -r " + sh_quote(a) + " " + sh_quote(b) + " 2>&1; echo status=$?").c_str());
    }

    // Every entry below root, as relative paths.
    strings listing(const fs::path& root) {
        strings names;
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            names.push_back(fs::relative(entry.path(), root).string());
        }
        // Directory iteration has no fixed order, so two listings can be compared only once
        // sorted.
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(CopyDirectory, ProducesAnEqualTree) {
    struct row {
        const char* name;
        std::string source;
    };
    for (const row& r : {row{"plain", path("src").string()},
                         row{"trailing_separator", path("src").string() + "/"}}) {
        SCOPED_TRACE(r.name);
        // Each row gets its own destination, as a copy onto an existing one is refused.
        const fs::path destination = path(std::string("copy-") + r.name);
        tessel::copy_directory(r.source, destination.string());
        // A trailing separator on the source must not add a level: the content of src lands
        // directly in the destination in both rows.
        EXPECT_EQ(diff(path("src"), destination), strings{"status=0\n"});
        EXPECT_TRUE(fs::is_directory(destination / "empty"));
        EXPECT_TRUE(fs::is_empty(destination / "empty"));
        EXPECT_EQ(listing(destination), listing(path("src")));
    }
}

TEST_F(CopyDirectory, TakesBoostPathsToo) {
    tessel::copyDirectoryRecursively(boost::filesystem::path(path("src").string()),
                                     boost::filesystem::path(path("dst").string()));
    EXPECT_EQ(diff(path("src"), path("dst")), strings{"status=0\n"});
}

// The two rows with a bad source share the destination dst, which must not have been created by
// the end.
TEST_F(CopyDirectory, RefusesBeforeCopyingAnything) {
    fs::create_directory(path("existing"));
    put(path("a-file"), "kept");
    const std::string src = path("src").string();

    struct row {
        const char* name;
        std::string source;
        std::string destination;
        std::string error;
    };
    const std::vector<row> rows = {
        {"destination_folder_exists", src, path("existing").string(),
         "Destination directory " + path("existing").string() + " already exists"},
        {"destination_file_exists", src, path("a-file").string(),
         "Destination directory " + path("a-file").string() + " already exists"},
        {"source_missing", path("nothing").string(), path("dst").string(),
         "Source directory " + path("nothing").string() + " does not exist or is not a directory"},
        {"source_is_a_file", path("a-file").string(), path("dst").string(),
         "Source directory " + path("a-file").string() + " does not exist or is not a directory"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // Keeps this text when the copy returns normally, so that a missing refusal fails the
        // comparison.
        std::string error = "no exception";
        try {
            tessel::copy_directory(r.source, r.destination);
        } catch (const std::runtime_error& e) {
            error = e.what();
        }
        EXPECT_EQ(error, r.error);
    }
    // Checked after all the rows: the existing folder is still empty, the file keeps its content
    // and dst was never made.
    EXPECT_TRUE(fs::is_empty(path("existing")));
    EXPECT_EQ(slurp(path("a-file")), "kept");
    EXPECT_FALSE(fs::exists(path("dst")));
}

TEST_F(CopyDirectory, MissingParentOfDestinationIsAFileSystemError) {
    // The exact type matters: it is Boost's exception, not std::filesystem's, and so differs from
    // the plain runtime_error texts of the refusals above.
    EXPECT_THROW(tessel::copy_directory(path("src").string(), path("no/parent").string()),
                 boost::filesystem::filesystem_error);
    EXPECT_FALSE(fs::exists(path("no")));
}

// ---------------------------------------------------------------------------------------------
// Option check and version

TEST(OptionCheck, AnswersWithoutEndingTheProcess) {
    namespace po = boost::program_options;
    po::options_description description;
    // verbose is a switch without a value, input takes a string.
    description.add_options()("input", po::value<std::string>())("verbose", "");
    const char* argv[] = {"tool", "--input", "data.bin"};
    po::variables_map options;
    po::store(po::command_line_parser(3, argv).options(description).run(), options);

    struct row {
        const char* option;
        bool required;
        bool want;
    };
    // check answers whether the option was given. The one combination left out, required but
    // absent, ends the process and is covered by the death tests.
    for (const row& r : {row{"input", false, true}, row{"input", true, true},
                         row{"verbose", false, false}, row{"absent", false, false}}) {
        SCOPED_TRACE(std::string(r.option) + (r.required ? " required" : " optional"));
        tessel::internal::opt option(r.option);
        EXPECT_EQ(option.name(), r.option);
        EXPECT_EQ(option.check(options, r.required), r.want);
    }
}

TEST(Version, IsZeroOneZero) {
    EXPECT_EQ(tessel::get_version(), "0.1.0");
    const tessel::version library = tessel::version::library();
    EXPECT_EQ(library.major_number(), 0u);
    EXPECT_EQ(library.minor_number(), 1u);
    EXPECT_EQ(library.patch_number(), 0u);
    // 4294967295 is the largest 32-bit unsigned value and 65535 the largest 16-bit one; a signed
    // or narrower conversion on the way to text would show, for example as -1.
    EXPECT_EQ(tessel::version(4294967295u, 65535, 7).to_string(), "4294967295.65535.7");
}

}  // namespace
