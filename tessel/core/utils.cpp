#include "tessel/core/utils.h"

#include <sys/stat.h>

#include <algorithm>
#include <boost/filesystem/operations.hpp>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <utility>

namespace tessel {

namespace bfs = boost::filesystem;

namespace {

// The longest piece exec hands out: what a 128-byte line buffer holds besides its NUL.
constexpr std::size_t exec_piece_limit = 127;

// The read end of a command's output. Closing it also waits for the command, so an exception
// that leaves exec never leaves a descriptor or a zombie behind.
class command_pipe {
public:
    explicit command_pipe(const char* command) : pipe_(::popen(command, "re")) {}
    command_pipe(const command_pipe&) = delete;
    command_pipe& operator=(const command_pipe&) = delete;
    ~command_pipe() {
        if (pipe_ != nullptr) {
            ::pclose(pipe_);
        }
    }

    std::FILE* get() const { return pipe_; }

private:
    std::FILE* pipe_;
};

[[noreturn]] void fail_command_line(const char* what, const std::string& path) {
    std::cerr << what << path << std::endl;
    std::exit(-1);
}

struct file_closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

}  // namespace

std::vector<std::string> exec(const char* command) {
    command_pipe pipe(command);
    if (pipe.get() == nullptr) {
        throw std::runtime_error("popen() failed!");
    }
    std::vector<std::string> pieces;
    std::string piece;
    char buffer[4096];
    for (;;) {
        const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe.get());
        for (std::size_t i = 0; i < n;) {
            std::size_t take = std::min(exec_piece_limit - piece.size(), n - i);
            const void* line_end = std::memchr(buffer + i, '\n', take);
            if (line_end != nullptr) {
                take =
                    static_cast<std::size_t>(static_cast<const char*>(line_end) - buffer) - i + 1;
            }
            piece.append(buffer + i, take);
            i += take;
            if (line_end != nullptr || piece.size() == exec_piece_limit) {
                pieces.push_back(std::move(piece));
                piece.clear();
            }
        }
        if (n == sizeof buffer) {
            continue;
        }
        // A short read is the end of the output, unless a signal interrupted it.
        if (std::ferror(pipe.get()) && errno == EINTR) {
            std::clearerr(pipe.get());
            continue;
        }
        break;
    }
    if (!piece.empty()) {
        pieces.push_back(std::move(piece));
    }
    return pieces;
}

std::string read_file(const std::string& path) {
    file_ptr file(std::fopen(path.c_str(), "rb"));
    struct stat info {};
    // A folder opens for reading here, unlike on other systems; it is no file to read.
    if (!file || ::fstat(::fileno(file.get()), &info) != 0 || S_ISDIR(info.st_mode)) {
        fail_command_line("open file failed: ", path);
    }
    std::string content;
    if (S_ISREG(info.st_mode)) {
        content.reserve(static_cast<std::size_t>(info.st_size));
    }
    char buffer[65536];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
        content.append(buffer, n);
    }
    if (std::ferror(file.get())) {
        fail_command_line("read file failed: ", path);
    }
    return content;
}

void write_file(const std::string& path, const std::string& content) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        fail_command_line("open file failed: ", path);
    }
    const bool written = std::fwrite(content.data(), 1, content.size(), file) == content.size();
    // The close flushes what is still buffered: on a full disk that is where the write fails.
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        fail_command_line("write file failed: ", path);
    }
}

version::version(std::uint32_t major_number, std::uint16_t minor_number, std::uint16_t patch_number)
    : major_(major_number), minor_(minor_number), patch_(patch_number) {}

version::~version() = default;

std::string version::to_string() const {
    return std::to_string(major_) + "." + std::to_string(minor_) + "." + std::to_string(patch_);
}

version version::library() {
    return version(0, 1, 0);
}

std::string get_version() {
    return version::library().to_string();
}

std::string complete_path(const std::string& path, const std::string& base) {
    const bfs::path p(path);
    if (p.is_absolute()) {
        return p.generic_string();
    }
    return bfs::absolute(p, base).generic_string();
}

std::string join_path(const std::string& a, const std::string& b) {
    return (bfs::path(a) / b).generic_string();
}

std::string dirname(const std::string& path) {
    return bfs::path(path).parent_path().generic_string();
}

std::string current_directory() {
    return bfs::current_path().generic_string();
}

std::string home_directory() {
    const char* home = std::getenv("HOME");
    return home != nullptr ? std::string(home) : std::string();
}

bool is_dir_exists(const std::string& path) {
    boost::system::error_code ec;
    return bfs::is_directory(path, ec);
}

bool is_file_exists(const std::string& path) {
    boost::system::error_code ec;
    return bfs::is_regular_file(path, ec);
}

bool is_portable_name(const std::string& name) {
    return bfs::portable_name(name);
}

void copy_directory(const std::string& source, const std::string& destination) {
    copyDirectoryRecursively(bfs::path(source), bfs::path(destination));
}

void copyDirectoryRecursively(const bfs::path& source, const bfs::path& destination) {
    if (!bfs::exists(source) || !bfs::is_directory(source)) {
        throw std::runtime_error("Source directory " + source.string() +
                                 " does not exist or is not a directory");
    }
    if (bfs::exists(destination)) {
        throw std::runtime_error("Destination directory " + destination.string() +
                                 " already exists");
    }
    if (!bfs::create_directory(destination)) {
        throw std::runtime_error("Cannot create destination directory " + destination.string());
    }
    const std::string source_text = source.string();
    for (bfs::recursive_directory_iterator it(source), end; it != end; ++it) {
        std::string relative = it->path().string();
        const std::size_t at = relative.find(source_text);
        if (at != std::string::npos) {
            relative.erase(at, source_text.size());
        }
        const bfs::path target = destination / relative;
        // The walk reaches every entry itself, so a folder is copied as a new empty folder (with
        // the source's permissions). Since Boost 1.74, copy() of a folder without options also
        // copies the files directly inside it, which the walk would then meet as existing.
        if (bfs::is_directory(it->symlink_status())) {
            bfs::create_directory(target, it->path());
        } else {
            bfs::copy(it->path(), target);
        }
    }
}

namespace internal {

opt::opt(std::string name) : name_(std::move(name)) {}

opt::~opt() = default;

bool opt::check(const boost::program_options::variables_map& options, bool required) {
    const bool present = options.count(name_) != 0;
    if (!required || present) {
        return present;
    }
    std::cerr << "missing '" << name_ << "'" << std::endl;
    std::exit(-1);
}

}  // namespace internal

}  // namespace tessel
