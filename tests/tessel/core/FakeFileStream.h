#pragma once
// A stream type for the container template that works on files in this process's memory.
// Each path names one fake_file of fake_disk(); a fake file keeps its bytes or only counts them
// (so that a 2 GiB item region costs nothing), and refuses every byte past its write limit,
// as a full disk does. Unbuffered: each write reaches the fake file at once.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ios>
#include <istream>
#include <limits>
#include <map>
#include <streambuf>
#include <string>

namespace tessel_test {

struct fake_file {
    bool keep = true;  // false: bytes are counted, not stored (reads then find nothing)
    std::uint64_t limit = std::numeric_limits<std::uint64_t>::max();  // size writes stop at
    std::string bytes;                                                // the content, when kept
    std::uint64_t size = 0;                                           // the file's size
    std::uint64_t written = 0;  // bytes accepted by writes since the file was made
};

inline std::map<std::string, fake_file>& fake_disk() {
    static std::map<std::string, fake_file> disk;
    return disk;
}

class fake_file_buf : public std::streambuf {
public:
    void attach(fake_file* file, std::ios::openmode mode) {
        file_ = file;
        pos_ = 0;
        if ((mode & std::ios::trunc) != 0) {
            file_->bytes.clear();
            file_->size = 0;
        }
    }
    void detach() { file_ = nullptr; }
    bool attached() const { return file_ != nullptr; }

protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        if (file_ == nullptr || n <= 0) {
            return 0;
        }
        const std::uint64_t room = file_->limit > pos_ ? file_->limit - pos_ : 0;
        const std::uint64_t count = std::min<std::uint64_t>(static_cast<std::uint64_t>(n), room);
        if (file_->keep && count != 0) {
            if (file_->bytes.size() < pos_ + count) {
                file_->bytes.resize(pos_ + count);
            }
            std::memcpy(file_->bytes.data() + pos_, s, count);
        }
        pos_ += count;
        file_->size = std::max(file_->size, pos_);
        file_->written += count;
        return static_cast<std::streamsize>(count);
    }
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) {
            return traits_type::not_eof(c);
        }
        const char ch = traits_type::to_char_type(c);
        return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
    }
    std::streamsize xsgetn(char* s, std::streamsize n) override {
        if (file_ == nullptr || !file_->keep || n <= 0 || pos_ >= file_->bytes.size()) {
            return 0;
        }
        const std::uint64_t count =
            std::min<std::uint64_t>(static_cast<std::uint64_t>(n), file_->bytes.size() - pos_);
        std::memcpy(s, file_->bytes.data() + pos_, count);
        pos_ += count;
        return static_cast<std::streamsize>(count);
    }
    int_type underflow() override {
        if (file_ == nullptr || !file_->keep || pos_ >= file_->bytes.size()) {
            return traits_type::eof();
        }
        return traits_type::to_int_type(file_->bytes[pos_]);
    }
    int_type uflow() override {
        const int_type c = underflow();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            ++pos_;
        }
        return c;
    }
    pos_type seekoff(off_type off, std::ios::seekdir dir, std::ios::openmode) override {
        if (file_ == nullptr) {
            return pos_type(off_type(-1));
        }
        const off_type base = dir == std::ios::beg   ? 0
                              : dir == std::ios::cur ? static_cast<off_type>(pos_)
                                                     : static_cast<off_type>(file_->size);
        if (base + off < 0) {
            return pos_type(off_type(-1));
        }
        pos_ = static_cast<std::uint64_t>(base + off);
        return pos_type(static_cast<off_type>(pos_));
    }
    pos_type seekpos(pos_type pos, std::ios::openmode which) override {
        return seekoff(off_type(pos), std::ios::beg, which);
    }

private:
    fake_file* file_ = nullptr;
    std::uint64_t pos_ = 0;
};

class fake_file_stream : public std::iostream {
public:
    fake_file_stream() : std::iostream(nullptr) { rdbuf(&buf_); }

    void open(const char* path, std::ios::openmode mode) {
        buf_.attach(&fake_disk()[path], mode);
        clear();
    }
    bool is_open() const { return buf_.attached(); }
    void close() { buf_.detach(); }

private:
    fake_file_buf buf_;
};

}  // namespace tessel_test
