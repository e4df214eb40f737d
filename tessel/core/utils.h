#pragma once
// File and process utilities of the data-file library: running a command and collecting its
// output, reading and writing whole files, composing and testing paths, copying a directory
// tree, the library's version, and a check for a required command-line option.
// Paths are narrow strings; every path a function returns is in generic form ("/" separators).
// Threading: no shared state; every function runs on the caller's thread.
// Errors: std::runtime_error or boost::filesystem::filesystem_error as stated per function.
// read_file, write_file and internal::opt::check are command-line helpers: on failure they
// write one line to standard error and end the process with exit status -1.

#include <boost/filesystem/path.hpp>
#include <boost/program_options/variables_map.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "tessel_core_export.h"

namespace tessel {

// Runs command (shell text, handed to /bin/sh -c; not null) and returns its standard output
// in pieces of at most 127 bytes, a piece ending early after a line break, which it keeps.
// Blocks until the output ends; the exit status is not reported. Whatever leaves the function,
// the pipe is closed and the command waited for. Throws std::runtime_error "popen() failed!"
// when the command cannot be started.
TESSEL_CORE_EXPORT std::vector<std::string> exec(const char* command);

// The file's bytes, exactly. A file that cannot be opened (a folder included) ends the process
// after "open file failed: <path>"; a read error, after "read file failed: <path>".
TESSEL_CORE_EXPORT std::string read_file(const std::string& path);

// Creates or truncates the file and writes content. A file that cannot be opened ends the
// process after "open file failed: <path>"; a failed write or close (a full disk), after
// "write file failed: <path>".
TESSEL_CORE_EXPORT void write_file(const std::string& path, const std::string& content);

// A version: three numbers written as decimals joined by dots.
class TESSEL_CORE_EXPORT version {
public:
    version(std::uint32_t major_number, std::uint16_t minor_number, std::uint16_t patch_number);
    virtual ~version();

    std::uint32_t major_number() const { return major_; }
    std::uint16_t minor_number() const { return minor_; }
    std::uint16_t patch_number() const { return patch_; }
    std::string to_string() const;

    // This library's version, 0.1.0.
    static version library();

private:
    std::uint32_t major_;
    std::uint16_t minor_;
    std::uint16_t patch_;
};

// "0.1.0".
TESSEL_CORE_EXPORT std::string get_version();

// path when it is absolute, otherwise path taken relative to base (itself made absolute
// against the current directory when it is relative).
TESSEL_CORE_EXPORT std::string complete_path(const std::string& path, const std::string& base);
// a and b joined with one separator.
TESSEL_CORE_EXPORT std::string join_path(const std::string& a, const std::string& b);
// The parent path; empty for a bare name.
TESSEL_CORE_EXPORT std::string dirname(const std::string& path);
// Throws boost::filesystem::filesystem_error when the current directory is gone.
TESSEL_CORE_EXPORT std::string current_directory();
// The value of HOME; empty when it is not set.
TESSEL_CORE_EXPORT std::string home_directory();

// These answer false for a missing or unreachable path and never throw.
TESSEL_CORE_EXPORT bool is_dir_exists(const std::string& path);
// A regular file only: a folder gives false.
TESSEL_CORE_EXPORT bool is_file_exists(const std::string& path);
// boost::filesystem::portable_name: a name valid on every common file system.
TESSEL_CORE_EXPORT bool is_portable_name(const std::string& name);

// copyDirectoryRecursively on the two paths.
TESSEL_CORE_EXPORT void copy_directory(const std::string& source, const std::string& destination);

// Copies the tree under source into destination, a new folder whose parent exists.
// Throws std::runtime_error "Source directory <source> does not exist or is not a directory",
// "Destination directory <destination> already exists" (whatever its kind; nothing is copied)
// or "Cannot create destination directory <destination>"; a file-system failure while
// creating, walking or copying propagates as boost::filesystem::filesystem_error and leaves
// what was copied so far in place.
TESSEL_CORE_EXPORT void copyDirectoryRecursively(const boost::filesystem::path& source,
                                                 const boost::filesystem::path& destination);

namespace internal {

// A named option of a command line.
class TESSEL_CORE_EXPORT opt {
public:
    explicit opt(std::string name);
    virtual ~opt();

    // Whether options hold this option. A missing required option ends the process after
    // "missing '<name>'" on standard error; with required false this never happens.
    virtual bool check(const boost::program_options::variables_map& options, bool required);

    const std::string& name() const { return name_; }

protected:
    std::string name_;
};

}  // namespace internal

}  // namespace tessel
