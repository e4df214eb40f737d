#include <gtest/gtest.h>

#include <unistd.h>

#include <barrier>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "core/crypto/CryptoPack.h"
#include "tessel/fixed_labels.h"
#include "tessel/seal_file.h"
#include "tessel/toolkit.h"
#include "tests/support/TestFiles.h"

namespace {

namespace fs = std::filesystem;
using tessel_test::byte_vector;
using tessel_test::raw;

struct Step {
    std::uint64_t processed, total;
    double ratio;
    bool operator==(const Step& o) const {
        return processed == o.processed && total == o.total && ratio == o.ratio;
    }
};
std::ostream& operator<<(std::ostream& os, const Step& s) {
    return os << "{" << s.processed << ", " << s.total << ", " << s.ratio << "}";
}

class SealFile : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("seal-test-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        tessel::generate_ecc_private_key_and_public_key(pack_.get(), secret_, public_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    void write(const std::string& name, const byte_vector& data) const {
        ASSERT_TRUE(coffrel::test::WriteFile(QString::fromStdString(path(name)), data)) << name;
    }
    byte_vector read(const std::string& name) const {
        std::ifstream f(dir_ / name, std::ios::binary);
        return byte_vector((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    }
    // Names in the folder other than the ones the test made itself.
    std::set<std::string> names() const {
        std::set<std::string> out;
        for (const auto& e : fs::directory_iterator(dir_)) {
            out.insert(e.path().filename().string());
        }
        return out;
    }
    std::uint32_t seal(const std::string& src, const std::string& dst, raw& integrity,
                       const tessel::seal_file_options& options = {}) {
        return tessel::seal_file(pack_.get(), public_, path(src), path(dst), integrity, options);
    }
    std::uint32_t unseal(const std::string& src, const std::string& dst, raw& integrity,
                         const tessel::unseal_file_options& options = {},
                         const raw* key = nullptr) {
        return tessel::unseal_file(pack_.get(), key ? *key : secret_, path(src), path(dst),
                                   integrity, options);
    }
    raw seed_hash() {
        return tessel::hash_256(
            pack_.get(), raw(reinterpret_cast<const unsigned char*>(tessel::labels::integrity_seed),
                             tessel::labels::integrity_seed_size));
    }
    // Seals `plain` into "sealed" and returns the sealed bytes.
    byte_vector sealed_of(const byte_vector& plain) {
        write("plain", plain);
        raw integrity;
        EXPECT_EQ(seal("plain", "sealed", integrity), 0u);
        return read("sealed");
    }

    fs::path dir_;
    std::shared_ptr<tessel::default_crypto_pack> pack_ =
        std::make_shared<tessel::default_crypto_pack>();
    raw secret_, public_;
};

std::uint64_t le64(const byte_vector& v, std::size_t at) {
    std::uint64_t x = 0;
    for (std::size_t i = 8; i > 0; --i) {
        x = (x << 8) | v[at + i - 1];
    }
    return x;
}

TEST_F(SealFile, RoundTripsAtChunkBoundaries) {
    for (std::size_t n : {0u, 1u, 65535u, 65536u, 65537u, 100000u}) {
        SCOPED_TRACE("size " + std::to_string(n));
        fs::remove(dir_ / "sealed");
        fs::remove(dir_ / "back");
        const byte_vector plain = tessel_test::pattern(n, static_cast<std::uint32_t>(n));
        write("plain", plain);
        raw sealed_integrity, unsealed_integrity;
        ASSERT_EQ(seal("plain", "sealed", sealed_integrity), 0u);
        const byte_vector sealed = read("sealed");

        // Records: length then message, chunk length + 92 each.
        const std::size_t chunks = (n + 65535) / 65536;
        ASSERT_EQ(sealed.size(), n + 100 * chunks);
        std::size_t pos = 0;
        for (std::size_t c = 0; c < chunks; ++c) {
            const std::size_t chunk = std::min<std::size_t>(65536, n - c * 65536);
            EXPECT_EQ(le64(sealed, pos), chunk + 92);
            pos += 8 + chunk + 92;
        }

        ASSERT_EQ(unseal("sealed", "back", unsealed_integrity), 0u);
        EXPECT_EQ(read("back"), plain);
        EXPECT_EQ(unsealed_integrity, sealed_integrity);
        if (n == 0) {
            EXPECT_EQ(sealed_integrity, seed_hash());
        } else {
            EXPECT_NE(sealed_integrity, seed_hash());
        }
        EXPECT_EQ(names(), (std::set<std::string>{"plain", "sealed", "back"}));
    }
}

TEST_F(SealFile, ProgressIsReportedOncePerChunk) {
    std::vector<Step> steps;
    tessel::seal_file_options so;
    so.on_progress = [&](const tessel::seal_file_progress& p) {
        steps.push_back({p.processed, p.total, p.ratio});
    };
    raw integrity;
    write("empty", {});
    ASSERT_EQ(seal("empty", "empty.sealed", integrity, so), 0u);
    EXPECT_EQ(steps, (std::vector<Step>{{0, 0, 1.0}}));

    steps.clear();
    write("plain", tessel_test::pattern(100000));
    ASSERT_EQ(seal("plain", "sealed", integrity, so), 0u);
    EXPECT_EQ(steps, (std::vector<Step>{
                         {0, 100000, 0.0}, {65536, 100000, 0.65536}, {100000, 100000, 1.0}}));

    steps.clear();
    tessel::unseal_file_options uo;
    uo.on_progress = so.on_progress;
    ASSERT_EQ(unseal("sealed", "back", integrity, uo), 0u);
    EXPECT_EQ(steps,
              (std::vector<Step>{
                  {0, 100200, 0.0}, {65636, 100200, 65636.0 / 100200.0}, {100200, 100200, 1.0}}));
}

TEST_F(SealFile, CancellationLeavesNeitherDestinationNorTemporaryFile) {
    write("plain", tessel_test::pattern(200000));
    raw integrity;
    ASSERT_EQ(seal("plain", "sealed", integrity), 0u);
    const std::set<std::string> before = names();

    // Answer true at the first ask, or once some data has been processed.
    for (const bool first : {true, false}) {
        SCOPED_TRACE(first ? "first ask" : "middle");
        int asks = 0;
        std::uint64_t processed_at_stop = 0;
        auto cancel = [&](const tessel::seal_file_progress& p) {
            ++asks;
            processed_at_stop = p.processed;
            return first || p.processed > 0;
        };
        tessel::seal_file_options so;
        so.should_cancel = cancel;
        raw sealed_integrity;
        EXPECT_EQ(seal("plain", "sealed2", sealed_integrity, so), 1u);
        EXPECT_EQ(names(), before);
        EXPECT_EQ(processed_at_stop, first ? 0u : 65536u);
        if (first) {
            EXPECT_EQ(sealed_integrity, seed_hash());
            EXPECT_EQ(asks, 1);
        }

        tessel::unseal_file_options uo;
        uo.should_cancel = cancel;
        EXPECT_EQ(unseal("sealed", "back", integrity, uo), 1u);
        EXPECT_EQ(names(), before);
    }
}

TEST_F(SealFile, DamagedFilesGiveAllOnesAndLeaveNothing) {
    const byte_vector good = sealed_of(tessel_test::pattern(70000));
    const std::set<std::string> before = names();
    auto with_length = [&](std::uint64_t length) {
        byte_vector v = good;
        for (int i = 0; i < 8; ++i) {
            v[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(length >> (8 * i));
        }
        return v;
    };
    struct Case {
        const char* name;
        byte_vector data;
    };
    const std::vector<Case> cases = {
        {"last_record_cut_short", byte_vector(good.begin(), good.end() - 1)},
        {"length_zero", with_length(0)},
        {"length_one_chunk_plus_93", with_length(65536 + 93)},
        {"second_record_cut_short",
         byte_vector(good.begin(), good.begin() + 8 + 65536 + 92 + 8 + 10)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write("damaged", c.data);
        raw integrity;
        EXPECT_EQ(unseal("damaged", "back", integrity), 0xFFFFFFFFu);
        std::set<std::string> want = before;
        want.insert("damaged");
        EXPECT_EQ(names(), want);
    }

    // Up to seven stray bytes after the last record end the records like the end of the file.
    byte_vector stray = good;
    stray.insert(stray.end(), {1, 2, 3});
    write("stray", stray);
    raw integrity;
    EXPECT_EQ(unseal("stray", "back", integrity), 0u);
    EXPECT_EQ(read("back"), tessel_test::pattern(70000));
}

TEST_F(SealFile, ExistingDestinationIsNeverReplaced) {
    write("plain", tessel_test::pattern(1000));
    raw integrity;
    ASSERT_EQ(seal("plain", "sealed", integrity), 0u);
    const byte_vector keep = tessel_test::pattern(77, 5);
    write("taken", keep);
    const std::set<std::string> before = names();

    auto expect_rename_error = [&](const std::function<void()>& f) {
        try {
            f();
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            const std::string text = e.what();
            const std::string head =
                "rename " + path("taken") + ".tmp." + std::to_string(::getpid());
            EXPECT_EQ(text.rfind(head, 0), 0u) << text;
            EXPECT_NE(text.find(" failed: File exists"), std::string::npos) << text;
        }
        EXPECT_EQ(read("taken"), keep);
        EXPECT_EQ(names(), before);
    };
    expect_rename_error([&] { seal("plain", "taken", integrity); });
    expect_rename_error([&] { unseal("sealed", "taken", integrity); });
}

TEST_F(SealFile, WrongSecretKeyThrowsAndLeavesNothing) {
    sealed_of(tessel_test::pattern(100));
    const std::set<std::string> before = names();
    raw other_secret, other_public;
    tessel::generate_ecc_private_key_and_public_key(pack_.get(), other_secret, other_public);
    raw integrity;
    try {
        unseal("sealed", "back", integrity, {}, &other_secret);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "lantern lib ecc_decrypt fail");
    }
    EXPECT_EQ(names(), before);
}

TEST_F(SealFile, OpenFailures) {
    raw integrity;
    auto text_of = [](const std::function<void()>& f) -> std::string {
        try {
            f();
        } catch (const std::invalid_argument& e) {
            return std::string("invalid_argument: ") + e.what();
        }
        return "";
    };
    EXPECT_EQ(text_of([&] { seal("missing", "x", integrity); }),
              "invalid_argument: open file failed!");
    EXPECT_EQ(text_of([&] { unseal("missing", "x", integrity); }),
              "invalid_argument: open file failed!");
    write("plain", {1, 2, 3});
    EXPECT_EQ(text_of([&] {
                  (void)tessel::seal_file(pack_.get(), public_, path("plain"), "", integrity);
              }),
              "invalid_argument: open sealed file failed!");
    EXPECT_EQ(text_of([&] { seal("plain", "no-such-dir/x", integrity); }),
              "invalid_argument: open sealed file failed!");

    sealed_of({1, 2, 3});
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(tessel::unseal_file(pack_.get(), secret_, path("sealed"), "", integrity),
              0xFFFFFFFFu);
    EXPECT_EQ(unseal("sealed", "no-such-dir/x", integrity), 0xFFFFFFFFu);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Cannot open file \nCannot open file " + path("no-such-dir/x") + "\n");
}

TEST_F(SealFile, TwoThreadsUseDifferentTemporaryNames) {
    write("a", tessel_test::pattern(1000, 1));
    write("b", tessel_test::pattern(1000, 2));
    std::barrier both(2);
    std::mutex m;
    std::set<std::string> temps;
    tessel::seal_file_options so;
    // At the first report each temporary file exists; wait until both do, then look.
    so.on_progress = [&](const tessel::seal_file_progress& p) {
        if (p.processed != 0) {
            return;
        }
        both.arrive_and_wait();
        {
            std::lock_guard<std::mutex> lock(m);
            for (const std::string& n : names()) {
                if (n.find(".tmp.") != std::string::npos) {
                    temps.insert(n);
                }
            }
        }
        both.arrive_and_wait();
    };
    std::uint32_t ra = 9, rb = 9;
    std::thread ta([&] {
        raw integrity;
        ra = seal("a", "a.sealed", integrity, so);
    });
    std::thread tb([&] {
        raw integrity;
        rb = seal("b", "b.sealed", integrity, so);
    });
    ta.join();
    tb.join();
    EXPECT_EQ(ra, 0u);
    EXPECT_EQ(rb, 0u);
    EXPECT_EQ(temps.size(), 2u);
    const std::string pid = std::to_string(::getpid());
    for (const std::string& t : temps) {
        EXPECT_TRUE(t.rfind("a.sealed.tmp." + pid + ".", 0) == 0 ||
                    t.rfind("b.sealed.tmp." + pid + ".", 0) == 0)
            << t;
    }
    EXPECT_EQ(names(), (std::set<std::string>{"a", "b", "a.sealed", "b.sealed"}));
}

// Interop with the independent Python sealer in ecc_message_peer.py.
TEST_F(SealFile, IndependentPythonSealerAndUnsealer) {
    const std::string python = tessel_test::env_or_empty("COFFREL_PYTHON");
    const std::string src = tessel_test::env_or_empty("COFFREL_SOURCE_DIR");
    if (python.empty() || src.empty()) {
        GTEST_SKIP() << "COFFREL_PYTHON / COFFREL_SOURCE_DIR not set";
    }
    auto peer = [&](const std::string& mode, const raw& key, const std::string& in,
                    const std::string& out) {
        return tessel_test::run_program({python, src + "/tests/tessel/ecc_message_peer.py", mode,
                                         tessel_test::to_hex(key), path(in), path(out),
                                         tessel::labels::message_label,
                                         tessel::labels::derivation_key_label,
                                         tessel::labels::integrity_seed, path(out + ".integrity")});
    };
    auto integrity_file = [&](const std::string& name) {
        const byte_vector v = read(name + ".integrity");
        return std::string(v.begin(), v.end());
    };
    for (std::size_t n : {0u, 65536u, 100000u}) {
        SCOPED_TRACE("size " + std::to_string(n));
        for (const char* f : {"plain", "py.sealed", "cpp.back", "cpp.sealed", "py.back"}) {
            fs::remove(dir_ / f);
        }
        const byte_vector plain = tessel_test::pattern(n, 33);
        write("plain", plain);

        ASSERT_EQ(peer("seal", public_, "plain", "py.sealed"), 0);
        raw integrity;
        ASSERT_EQ(unseal("py.sealed", "cpp.back", integrity), 0u);
        EXPECT_EQ(read("cpp.back"), plain);
        EXPECT_EQ(tessel_test::to_hex(integrity), integrity_file("py.sealed"));

        ASSERT_EQ(seal("plain", "cpp.sealed", integrity), 0u);
        ASSERT_EQ(peer("unseal", secret_, "cpp.sealed", "py.back"), 0);
        EXPECT_EQ(read("py.back"), plain);
        EXPECT_EQ(tessel_test::to_hex(integrity), integrity_file("py.back"));
    }
}

}  // namespace
