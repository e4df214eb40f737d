/*
 * Tests sealing a file into encrypted records and unsealing it again, with the same tests run over
 * each road in kRoads. The fixture gives a test its own folder and key pair and sets the tuning
 * that selects the road. The tests then seal and unseal files there and check the bytes, the
 * integrity value, the progress reports and the names left in the folder. The tuning is shared by
 * the whole process, not passed with a call, so it has to be put back after use. Destinations must
 * be free names, which is why loops remove earlier outputs before using a name again.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "core/crypto/CryptoPack.h"
#include "tessel/fixed_labels.h"
#include "tessel/seal_file.h"
#include "tessel/seal_file_pool.h"
#include "tessel/toolkit.h"
#include "tests/support/TestFiles.h"

namespace {

namespace fs = std::filesystem;
using tessel_test::byte_vector;
using tessel_test::raw;

// One progress report as plain values. The ratio is compared exactly, which works because the
// expected numbers are the same quotients rounded to double: 65536 of 100000 gives the same value
// as the literal 0.65536.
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

// One way through seal_file and unseal_file: the single-thread road, or the pool of a given
// size (0: the machine's) taken even by the smallest inputs; on an unnamed output file or a
// named temporary.
struct Road {
    const char* name;
    bool pool;
    unsigned pool_size;
    bool unnamed;
};
std::ostream& operator<<(std::ostream& os, const Road& r) {
    return os << r.name;
}

// Turns a road into tuning by moving the record threshold to one of its ends. With 0 even an empty
// file qualifies for the pool, and with the largest 64-bit value no real file does, so the file
// size never decides the road in these tests.
tessel::seal_file_tuning tuning_of(const Road& road) {
    tessel::seal_file_tuning t;
    t.pool_size = road.pool_size;
    t.pool_min_records = road.pool ? 0 : std::numeric_limits<std::uint64_t>::max();
    t.unnamed_temporary = road.unnamed;
    return t;
}

constexpr Road kSingleRoad{"single", false, 0, true};

// Applies a road for the life of the object, then the tuning that was in effect before.
class RoadScope {
public:
    // The old tuning is read in the initializer, before the body replaces it. Scopes must end in
    // the reverse order of their creation, or an outer tuning would be overwritten by an inner
    // one.
    explicit RoadScope(const Road& road) : before_(tessel::seal_file_tuning_in_effect()) {
        tessel::set_seal_file_tuning(tuning_of(road));
    }
    // A copy would put the saved tuning back a second time, at a moment when another tuning may be
    // in effect.
    RoadScope(const RoadScope&) = delete;
    RoadScope& operator=(const RoadScope&) = delete;
    ~RoadScope() { tessel::set_seal_file_tuning(before_); }

private:
    tessel::seal_file_tuning before_;
};

// Records a road may have in flight at once: what it reads ahead and works on before the caller
// writes the first of them.
std::size_t in_flight_of(const Road& road) {
    if (!road.pool) {
        return 1;
    }
    const unsigned size = road.pool_size == 0 ? tessel::seal_pool_default_size() : road.pool_size;
    // This is an upper bound for the assertions, not an exact count. A pool of 1 gives 6 records
    // and a pool of 2 gives 8.
    return 2u * size + 4u;
}

// The concrete pack, counting the calls that work on records.
class CountingPack final : public tessel::crypto_pack_interface {
public:
    buffer gen_ecc_private_key() const override { return inner_.gen_ecc_private_key(); }
    buffer gen_ecc_public_key_from_private_key(const buffer& key) const override {
        return inner_.gen_ecc_public_key_from_private_key(key);
    }
    buffer hash_256(const buffer& data) const override {
        // Counts the call before passing it on, so a call that throws is counted too. The message
        // counter in the two ecc methods below works the same way and takes sealing and opening
        // together.
        ++hashes;
        return inner_.hash_256(data);
    }
    buffer sign_message(const buffer& message, const buffer& key) const override {
        return inner_.sign_message(message, key);
    }
    bool verify_message_signature(const buffer& signature, const buffer& message,
                                  const buffer& key) const override {
        return inner_.verify_message_signature(signature, message, key);
    }
    std::uint32_t get_encrypt_message_size(std::uint32_t n) const override {
        return inner_.get_encrypt_message_size(n);
    }
    std::uint32_t get_decrypt_message_size(std::uint32_t n) const override {
        return inner_.get_decrypt_message_size(n);
    }
    buffer ecc_encrypt(const buffer& plaintext, const buffer& key,
                       std::uint32_t prefix) const override {
        ++messages;
        return inner_.ecc_encrypt(plaintext, key, prefix);
    }
    buffer ecc_decrypt(const buffer& message, const buffer& key,
                       std::uint32_t prefix) const override {
        ++messages;
        return inner_.ecc_decrypt(message, key, prefix);
    }

    // Mutable because the interface methods are const, and atomic because a pool road may call the
    // pack from several threads.
    mutable std::atomic<std::size_t> hashes{0};
    mutable std::atomic<std::size_t> messages{0};

private:
    tessel::default_crypto_pack inner_;
};

// The last entry is the only one with a named temporary, so it alone reaches the branches that
// look for a .tmp. name. The first field becomes part of the test name and must stay unique and
// made of letters, digits and underscores.
const std::vector<Road> kRoads = {
    kSingleRoad,
    {"pool1", true, 1, true},
    {"pool2", true, 2, true},
    {"pool_default", true, 0, true},
    {"pool_default_named", true, 0, false},
};

// Fixture for all roads. SetUp applies the road's tuning after the folder and the keys exist, and
// TearDown returns to the default tuning so that later tests in the same process do not inherit
// this one.
class SealFile : public ::testing::TestWithParam<Road> {
protected:
    void SetUp() override {
        std::string test_name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // The name of a parameterised test holds a slash before the road name. Left in, it would
        // make a nested folder, and TearDown would remove only the inner one.
        std::replace(test_name.begin(), test_name.end(), '/', '-');
        dir_ = fs::temp_directory_path() /
               ("seal-test-" + std::to_string(::getpid()) + "-" + test_name);
        // Process ids are reused, so a folder of the same name may remain from a run that ended
        // early. Old files in it would upset the name checks.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        tessel::generate_ecc_private_key_and_public_key(pack_.get(), secret_, public_);
        tessel::set_seal_file_tuning(tuning_of(GetParam()));
    }
    void TearDown() override {
        tessel::set_seal_file_tuning(tessel::seal_file_tuning{});
        fs::remove_all(dir_);
    }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    // A failed ASSERT here returns from this helper only. The test is marked as failed but goes on
    // running.
    void write(const std::string& name, const byte_vector& data) const {
        ASSERT_TRUE(coffrel::test::WriteFile(QString::fromStdString(path(name)), data)) << name;
    }
    // A file that cannot be opened reads as empty. A test that expects empty content therefore
    // needs names() as well to show that the file exists.
    byte_vector read(const std::string& name) const {
        std::ifstream f(dir_ / name, std::ios::binary);
        return byte_vector((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    }
    // Names in the folder other than the ones the test made itself.
    std::set<std::string> names() const {
        // Everything in the folder is listed, inputs included. Tests take a listing before the
        // call and compare it with one taken after, so a leftover temporary or a partial target
        // shows up as an extra name.
        std::set<std::string> out;
        for (const auto& e : fs::directory_iterator(dir_)) {
            out.insert(e.path().filename().string());
        }
        return out;
    }
    // Takes names relative to the test folder. The tests below expect 0 for success and 1 for a
    // cancelled run, while a failed open or a taken destination arrives as an exception.
    std::uint32_t seal(const std::string& src, const std::string& dst, raw& integrity,
                       const tessel::seal_file_options& options = {}) {
        return tessel::seal_file(pack_.get(), public_, path(src), path(dst), integrity, options);
    }
    // A null key means the fixture's own secret key; the pointer is only read during the call.
    // Besides 0 and 1 this direction can return 0xFFFFFFFF, for a malformed file or an output that
    // cannot be opened.
    std::uint32_t unseal(const std::string& src, const std::string& dst, raw& integrity,
                         const tessel::unseal_file_options& options = {},
                         const raw* key = nullptr) {
        return tessel::unseal_file(pack_.get(), key ? *key : secret_, path(src), path(dst),
                                   integrity, options);
    }
    // The integrity chain over `plain` cut into records, computed here through the pack.
    raw chain_of(const byte_vector& plain, std::size_t records) {
        // Starts from the seed hash and replaces h with the hash of h followed by the next
        // record's plaintext. For 70000 bytes the links cover 65536 and then 4464 bytes. Zero
        // records give the seed hash. A smaller count gives the chain of a run that stopped early,
        // but records must not exceed what the plaintext holds, because plain.size() - at is
        // unsigned.
        raw h = seed_hash();
        for (std::size_t r = 0; r < records; ++r) {
            const std::size_t at = r * 65536;
            const std::size_t n = std::min<std::size_t>(65536, plain.size() - at);
            raw link(h.size() + n);
            std::memcpy(link.data(), h.data(), h.size());
            std::memcpy(link.data() + h.size(), plain.data() + at, n);
            h = tessel::hash_256(pack_.get(), link);
        }
        return h;
    }
    raw seed_hash() {
        return tessel::hash_256(
            pack_.get(), raw(reinterpret_cast<const unsigned char*>(tessel::labels::integrity_seed),
                             tessel::labels::integrity_seed_size));
    }
    // Seals `plain` into "sealed" and returns the sealed bytes.
    byte_vector sealed_of(const byte_vector& plain) {
        // Both files stay in the folder, and many tests go on to use "plain" as their sealing
        // input. "sealed" must not exist yet, since sealing refuses a taken name.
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

// Reads eight bytes with the least significant first, going from the last byte down. A full
// record's length of 65628 is stored as 5C 00 01 followed by five zero bytes. The caller must make
// sure that eight bytes are there.
std::uint64_t le64(const byte_vector& v, std::size_t at) {
    std::uint64_t x = 0;
    for (std::size_t i = 8; i > 0; --i) {
        x = (x << 8) | v[at + i - 1];
    }
    return x;
}

TEST_P(SealFile, RoundTripsAtChunkBoundaries) {
    for (std::size_t n : {0u, 1u, 65535u, 65536u, 65537u, 100000u, 5u * 65536u, 7u * 65536u + 1u}) {
        SCOPED_TRACE("size " + std::to_string(n));
        // Both directions refuse an existing destination, so the outputs of the previous size have
        // to go first.
        fs::remove(dir_ / "sealed");
        fs::remove(dir_ / "back");
        const byte_vector plain = tessel_test::pattern(n, static_cast<std::uint32_t>(n));
        write("plain", plain);
        raw sealed_integrity, unsealed_integrity;
        ASSERT_EQ(seal("plain", "sealed", sealed_integrity), 0u);
        const byte_vector sealed = read("sealed");

        // Records: length then message, chunk length + 92 each.
        const std::size_t chunks = (n + 65535) / 65536;
        // A record adds 100 bytes: 8 for the length and 92 inside the message. For 65537 bytes
        // there are two chunks, the second with a single byte, and the sealed file has 65737
        // bytes. An empty input has no chunks and gives an empty sealed file.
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
        // With no records nothing is added to the chain, so the integrity value of an empty file
        // is the bare seed hash.
        if (n == 0) {
            EXPECT_EQ(sealed_integrity, seed_hash());
        } else {
            EXPECT_NE(sealed_integrity, seed_hash());
        }
        EXPECT_EQ(names(), (std::set<std::string>{"plain", "sealed", "back"}));
    }
}

TEST_P(SealFile, ProgressIsReportedOncePerChunk) {
    std::vector<Step> steps;
    tessel::seal_file_options so;
    so.on_progress = [&](const tessel::seal_file_progress& p) {
        steps.push_back({p.processed, p.total, p.ratio});
    };
    raw integrity;
    write("empty", {});
    ASSERT_EQ(seal("empty", "empty.sealed", integrity, so), 0u);
    // An empty file gets a single report, and its ratio is 1.0 because 0 of 0 counts as finished.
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
    // Unsealing counts bytes of the sealed file, not of the plaintext. The first record is 65536 +
    // 100 = 65636 bytes and the second 34464 + 100 = 34564, which together make 100200.
    EXPECT_EQ(steps,
              (std::vector<Step>{
                  {0, 100200, 0.0}, {65636, 100200, 65636.0 / 100200.0}, {100200, 100200, 1.0}}));
}

TEST_P(SealFile, CancellationLeavesNeitherDestinationNorTemporaryFile) {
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
            // In the second round the ask at 0 bytes is answered with false and the next one with
            // true, so the run stops with one record done.
            return first || p.processed > 0;
        };
        tessel::seal_file_options so;
        so.should_cancel = cancel;
        raw sealed_integrity;
        EXPECT_EQ(seal("plain", "sealed2", sealed_integrity, so), 1u);
        EXPECT_EQ(names(), before);
        // The stop point must be exactly one record on the pool roads as well: work done ahead on
        // later records does not count as processed.
        EXPECT_EQ(processed_at_stop, first ? 0u : 65536u);
        if (first) {
            // Stopping at the first ask still fills in the integrity value, with the chain over
            // zero records.
            EXPECT_EQ(sealed_integrity, seed_hash());
            EXPECT_EQ(asks, 1);
        }

        tessel::unseal_file_options uo;
        uo.should_cancel = cancel;
        EXPECT_EQ(unseal("sealed", "back", integrity, uo), 1u);
        EXPECT_EQ(names(), before);
    }
}

TEST_P(SealFile, DamagedFilesGiveAllOnesAndLeaveNothing) {
    // 70000 bytes make two records, of 65536 and 4464 plaintext bytes, so the cases can damage a
    // full record and a short last one.
    const byte_vector good = sealed_of(tessel_test::pattern(70000));
    const std::set<std::string> before = names();
    // Replaces only the length field of the first record, least significant byte first, and leaves
    // the message as it was.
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
    // The largest valid length is 65536 + 92, so adding 93 is the smallest excess. The last case
    // keeps the whole first record, the second one's length field and 10 bytes of its message, so
    // the failure comes after a good record has already been opened.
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
    // Three bytes cannot hold an 8-byte length field, so there is no further record to read and
    // the result is still complete.
    stray.insert(stray.end(), {1, 2, 3});
    write("stray", stray);
    raw integrity;
    EXPECT_EQ(unseal("stray", "back", integrity), 0u);
    EXPECT_EQ(read("back"), tessel_test::pattern(70000));
}

TEST_P(SealFile, ExistingDestinationIsNeverReplaced) {
    write("plain", tessel_test::pattern(1000));
    raw integrity;
    ASSERT_EQ(seal("plain", "sealed", integrity), 0u);
    const byte_vector keep = tessel_test::pattern(77, 5);
    write("taken", keep);
    const std::set<std::string> before = names();

    // Runs one attempt on the taken name and checks the message, the untouched content and the
    // unchanged folder. Searching with rfind from position 0 is a prefix test. The text names a
    // .tmp. file with the process id on every road, including those whose output has no name, so
    // callers see one form of the error.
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

TEST_P(SealFile, WrongSecretKeyThrowsAndLeavesNothing) {
    sealed_of(tessel_test::pattern(100));
    const std::set<std::string> before = names();
    raw other_secret, other_public;
    tessel::generate_ecc_private_key_and_public_key(pack_.get(), other_secret, other_public);
    raw integrity;
    try {
        // The file is intact and only the key is wrong, yet the text is the same one that a
        // damaged record gives in the flipped-byte test.
        unseal("sealed", "back", integrity, {}, &other_secret);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "lantern lib ecc_decrypt fail");
    }
    EXPECT_EQ(names(), before);
}

TEST_P(SealFile, OpenFailures) {
    raw integrity;
    // Returns the marked text of an invalid_argument, or an empty string when nothing was thrown.
    // Another exception type passes through and fails the test.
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
    // Unsealing reports an output it cannot open through its return value and a line on standard
    // output, whereas sealing throws. Both calls run under one capture, so the text compared below
    // holds two lines, the first with an empty path after "file ".
    EXPECT_EQ(tessel::unseal_file(pack_.get(), secret_, path("sealed"), "", integrity),
              0xFFFFFFFFu);
    EXPECT_EQ(unseal("sealed", "no-such-dir/x", integrity), 0xFFFFFFFFu);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Cannot open file \nCannot open file " + path("no-such-dir/x") + "\n");
}

TEST_P(SealFile, TwoThreadsUseDifferentTemporaryNames) {
    // Only a named temporary has a name to look at.
    Road named = GetParam();
    // Roads with an unnamed output would leave nothing to find in the folder, so only this field
    // of the road is changed and the pool settings stay.
    named.unnamed = false;
    const RoadScope road(named);
    write("a", tessel_test::pattern(1000, 1));
    write("b", tessel_test::pattern(1000, 2));
    // Each thread meets the barrier twice, both times in its report at 0 bytes. The first meeting
    // makes sure both temporaries exist, and the second keeps either file from being finished and
    // renamed while the other thread is still looking. A run that made no such report, or ended
    // before it, would leave the other thread waiting.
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
            // The same callback runs on both sealing threads and they share one set, so the
            // inserts need the lock.
            std::lock_guard<std::mutex> lock(m);
            for (const std::string& n : names()) {
                if (n.find(".tmp.") != std::string::npos) {
                    temps.insert(n);
                }
            }
        }
        both.arrive_and_wait();
    };
    // Starts from 9, which is not a status expected here, so a thread that never stored its result
    // fails the checks.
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
TEST_P(SealFile, IndependentPythonSealerAndUnsealer) {
    const std::string python = tessel_test::env_or_empty("COFFREL_PYTHON");
    const std::string src = tessel_test::env_or_empty("COFFREL_SOURCE_DIR");
    // Needs a Python interpreter and the source folder from the environment, and is skipped rather
    // than failed without them.
    if (python.empty() || src.empty()) {
        GTEST_SKIP() << "COFFREL_PYTHON / COFFREL_SOURCE_DIR not set";
    }
    // Runs the script and returns its exit code. The labels go along as arguments, so both sides
    // work from the same constants, and the script writes its integrity value as hex text next to
    // its output file.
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
    for (std::size_t n : {0u, 65536u, 100000u, 5u * 65536u + 7u}) {
        SCOPED_TRACE("size " + std::to_string(n));
        for (const char* f : {"plain", "py.sealed", "cpp.back", "cpp.sealed", "py.back"}) {
            fs::remove(dir_ / f);
        }
        const byte_vector plain = tessel_test::pattern(n, 33);
        write("plain", plain);

        // The data goes both ways: sealed by the script and opened here, then sealed here and
        // opened by the script. Comparing only one direction would miss a mistake that sealing and
        // unsealing share. Sealing takes the public key and unsealing the secret one.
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

TEST_P(SealFile, ExistingDestinationIsRefusedBeforeAnyInputIsRead) {
    sealed_of(tessel_test::pattern(5 * 65536, 2));
    write("taken", {9, 9, 9});
    // The link points at nothing, so a check that follows links would call the name free. The name
    // is taken all the same and must be refused like a regular file.
    fs::create_symlink(dir_ / "nowhere", dir_ / "dangling");
    const std::set<std::string> before = names();

    CountingPack counting;
    int callbacks = 0;
    tessel::seal_file_options so;
    so.on_progress = [&](const tessel::seal_file_progress&) { ++callbacks; };
    // Counts the ask and answers false, since the incremented count is never below zero. A run
    // that did start would then go on to its end and leave clear traces in the counters.
    so.should_cancel = [&](const tessel::seal_file_progress&) { return ++callbacks < 0; };
    tessel::unseal_file_options uo;
    uo.on_progress = so.on_progress;
    uo.should_cancel = so.should_cancel;
    for (const char* target : {"taken", "dangling"}) {
        SCOPED_TRACE(target);
        raw integrity;
        EXPECT_THROW(static_cast<void>(tessel::seal_file(&counting, public_, path("plain"),
                                                         path(target), integrity, so)),
                     std::runtime_error);
        EXPECT_THROW(static_cast<void>(tessel::unseal_file(&counting, secret_, path("sealed"),
                                                           path(target), integrity, uo)),
                     std::runtime_error);
    }
    // Not even the first progress report: the refusal comes before the work.
    EXPECT_EQ(callbacks, 0);
    EXPECT_EQ(counting.messages.load(), 0u);
    EXPECT_EQ(counting.hashes.load(), 0u);
    EXPECT_EQ(read("taken"), (byte_vector{9, 9, 9}));
    EXPECT_EQ(names(), before);
}

TEST_P(SealFile, DestinationThatAppearsMidwayIsNotReplaced) {
    sealed_of(tessel_test::pattern(3 * 65536 + 5, 3));
    const byte_vector theirs = tessel_test::pattern(50, 9);
    for (const bool sealing : {true, false}) {
        SCOPED_TRACE(sealing ? "seal" : "unseal");
        fs::remove(dir_ / "late");
        // Another writer takes the name once the work has begun.
        auto appear = [&](const tessel::seal_file_progress& p) {
            // The name is still free when the run begins, so the early check passes and the clash
            // is met only when the output is put in place. That last step must itself refuse to
            // replace a file. The exists test makes the other writer act once per run.
            if (p.processed > 0 && !fs::exists(dir_ / "late")) {
                write("late", theirs);
            }
        };
        raw integrity;
        try {
            if (sealing) {
                tessel::seal_file_options so;
                so.on_progress = appear;
                seal("plain", "late", integrity, so);
            } else {
                tessel::unseal_file_options uo;
                uo.on_progress = appear;
                unseal("sealed", "late", integrity, uo);
            }
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(" failed: File exists"), std::string::npos)
                << e.what();
        }
        EXPECT_EQ(read("late"), theirs);
        EXPECT_EQ(names(), (std::set<std::string>{"plain", "sealed", "late"}));
    }
}

TEST_P(SealFile, SealedOnOneRoadOpensOnTheOther) {
    const std::size_t records = 10;
    // Nine full records and one of a single byte, 589825 bytes in all, so the pool roads have
    // several records to keep in order and a short one at the end.
    const byte_vector plain = tessel_test::pattern((records - 1) * 65536 + 1, 4);
    write("plain", plain);
    raw here_sealed, single_sealed, here_opened, single_opened;
    ASSERT_EQ(seal("plain", "here.sealed", here_sealed), 0u);
    {
        // Inside this block the single-thread tuning applies, and the road under test returns at
        // the closing brace. Each sealed file is thus opened under the tuning that did not seal
        // it, except when the road under test is itself the single one.
        const RoadScope single(kSingleRoad);
        ASSERT_EQ(seal("plain", "single.sealed", single_sealed), 0u);
        ASSERT_EQ(unseal("here.sealed", "here.back", here_opened), 0u);
    }
    ASSERT_EQ(unseal("single.sealed", "single.back", single_opened), 0u);

    EXPECT_EQ(read("here.sealed").size(), plain.size() + 100 * records);
    EXPECT_EQ(read("here.back"), plain);
    EXPECT_EQ(read("single.back"), plain);
    // The expected value is computed from the plaintext alone, so all four results are held to the
    // record order and not just to each other.
    const raw want = chain_of(plain, records);
    EXPECT_EQ(here_sealed, want);
    EXPECT_EQ(single_sealed, want);
    EXPECT_EQ(here_opened, want);
    EXPECT_EQ(single_opened, want);
}

TEST_P(SealFile, FlippedByteInAnyRecordFailsWithTheSameText) {
    const std::size_t records = 6;
    const byte_vector good = sealed_of(tessel_test::pattern((records - 1) * 65536 + 1000, 6));
    const std::set<std::string> before = names();
    for (std::size_t r = 0; r < records; ++r) {
        // All records before the last are full, so record r starts at r times 65636.
        const std::size_t start = r * (65536 + 100);
        const std::size_t length = static_cast<std::size_t>(le64(good, start));
        const std::size_t n = length - 92;
        // A byte of the ciphertext, the nonce, the ephemeral key and the tag.
        for (const std::size_t at : {n / 2, n + 5, n + 12 + 40, n + 76 + 15}) {
            SCOPED_TRACE("record " + std::to_string(r) + " byte " + std::to_string(at));
            byte_vector bad = good;
            // The 8 skips the length field, which must stay valid so that the record is read in
            // full and fails when it is opened. Flipping a bit with XOR changes the byte whatever
            // its value.
            bad[start + 8 + at] ^= 0x01;
            write("bad", bad);
            raw integrity;
            try {
                unseal("bad", "back", integrity);
                ADD_FAILURE() << "no exception";
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "lantern lib ecc_decrypt fail");
            }
            std::set<std::string> want = before;
            want.insert("bad");
            EXPECT_EQ(names(), want);
        }
    }
}

TEST_P(SealFile, CancellingAtTenFiftyAndNinetyPercentLeavesNothing) {
    const std::size_t records = 20;
    const byte_vector plain = tessel_test::pattern(records * 65536, 8);
    sealed_of(plain);
    const std::set<std::string> before = names();
    for (const double at : {0.1, 0.5, 0.9}) {
        for (const bool sealing : {true, false}) {
            SCOPED_TRACE(std::string(sealing ? "seal" : "unseal") + " at " + std::to_string(at));
            std::uint64_t stopped_at = 0;
            // Stores the position at every ask, so after the run stopped_at holds the point where
            // the answer was true.
            auto cancel = [&](const tessel::seal_file_progress& p) {
                stopped_at = p.processed;
                return p.ratio >= at;
            };
            raw integrity;
            std::size_t written = 0;
            if (sealing) {
                tessel::seal_file_options so;
                so.should_cancel = cancel;
                EXPECT_EQ(seal("plain", "target", integrity, so), 1u);
                written = static_cast<std::size_t>(stopped_at / 65536);
            } else {
                tessel::unseal_file_options uo;
                uo.should_cancel = cancel;
                EXPECT_EQ(unseal("sealed", "target", integrity, uo), 1u);
                written = static_cast<std::size_t>(stopped_at / (65536 + 100));
            }
            // With 20 equal records the ratio moves in steps of 0.05 in both directions, so the
            // stops fall exactly after 2, 10 and 18 records. The divisors above differ because
            // sealing counts plaintext bytes and unsealing counts sealed ones.
            EXPECT_EQ(written, static_cast<std::size_t>(std::llround(at * records)));
            EXPECT_EQ(names(), before);
            // The integrity value holds the chain over the records written before the stop.
            EXPECT_EQ(integrity, chain_of(plain, written));
        }
    }
}

TEST_P(SealFile, UnsealedTargetIsOwnerOnlyUnderAnyUmask) {
    sealed_of(tessel_test::pattern(2 * 65536 + 3, 10));
    for (const mode_t mask : {0000, 0002, 0022, 0027, 0077}) {
        // The mask is printed in decimal here, so 0022 appears as 18.
        SCOPED_TRACE("umask " + std::to_string(mask));
        fs::remove(dir_ / "back");
        fs::remove(dir_ / "again.sealed");
        raw integrity;
        // The mask belongs to the whole process. It is put back before the first ASSERT, because a
        // failed ASSERT leaves the test at once and would carry the mask into later tests.
        const mode_t old = ::umask(mask);
        const std::uint32_t unsealed = unseal("sealed", "back", integrity);
        const std::uint32_t resealed = seal("plain", "again.sealed", integrity);
        ::umask(old);
        ASSERT_EQ(unsealed, 0u);
        ASSERT_EQ(resealed, 0u);
        struct stat st {};
        ASSERT_EQ(::stat(path("back").c_str(), &st), 0);
        // Plaintext must end up readable and writable by its owner alone even when the mask would
        // allow more, as with 0000.
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        // Sealed output keeps the default mode.
        ASSERT_EQ(::stat(path("again.sealed").c_str(), &st), 0);
        // The mask applies to sealed output in the usual way: 0666 with mask 0027 gives 0640.
        EXPECT_EQ(st.st_mode & 07777, 0666u & ~mask);
    }
}

TEST_P(SealFile, OutputHasNoNameUntilItIsInPlace) {
    sealed_of(tessel_test::pattern(3 * 65536, 11));
    const std::set<std::string> before = names();
    for (const bool sealing : {true, false}) {
        SCOPED_TRACE(sealing ? "seal" : "unseal");
        std::set<std::string> seen;
        auto look = [&](const tessel::seal_file_progress& p) {
            // Takes one listing, at the first report after a record is done. By then the output
            // holds data but is not yet in place. The listing is never empty, as the inputs are in
            // it, so later reports leave it alone.
            if (p.processed > 0 && seen.empty()) {
                seen = names();
            }
        };
        raw integrity;
        if (sealing) {
            tessel::seal_file_options so;
            so.on_progress = look;
            ASSERT_EQ(seal("plain", "target", integrity, so), 0u);
        } else {
            tessel::unseal_file_options uo;
            uo.on_progress = look;
            ASSERT_EQ(unseal("sealed", "target", integrity, uo), 0u);
        }
        if (GetParam().unnamed) {
            EXPECT_EQ(seen, before);
        } else {
            // A named temporary adds exactly one name, made of the target name, .tmp., the process
            // id and a further part after the dot.
            ASSERT_EQ(seen.size(), before.size() + 1);
            std::set<std::string> extra;
            std::set_difference(seen.begin(), seen.end(), before.begin(), before.end(),
                                std::inserter(extra, extra.begin()));
            ASSERT_EQ(extra.size(), 1u);
            EXPECT_EQ(extra.begin()->rfind("target.tmp." + std::to_string(::getpid()) + ".", 0),
                      0u);
        }
        fs::remove(dir_ / "target");
    }
}

TEST_P(SealFile, WorkStopsWithinTheRecordsInFlight) {
    const std::size_t records = 64;
    const byte_vector good = sealed_of(tessel_test::pattern(records * 65536, 3));
    const std::size_t in_flight = in_flight_of(GetParam());
    // The limits below mean something only if the file holds more records than may be in flight.
    // With 64 records this allows a pool of up to 29 threads, which gives 62.
    ASSERT_LT(in_flight + 1, records);

    // Cancelled after the first record is written.
    CountingPack counting;
    tessel::seal_file_options so;
    so.should_cancel = [](const tessel::seal_file_progress& p) { return p.processed > 0; };
    raw integrity;
    EXPECT_EQ(tessel::seal_file(&counting, public_, path("plain"), path("target"), integrity, so),
              1u);
    EXPECT_GE(counting.messages.load(), 1u);
    // Work that was started ahead may finish, but no new records may be taken up after the cancel.
    // On the single road this means exactly one sealed record.
    EXPECT_LE(counting.messages.load(), in_flight);

    // The second record does not open: the records read ahead of it are all the work done.
    byte_vector bad = good;
    // Skips the first record of 65636 bytes and the second one's length field, then flips byte 100
    // of its ciphertext.
    bad[(65536 + 100) + 8 + 100] ^= 0x01;
    write("bad", bad);
    // The counter still holds the sealing calls, and both directions add to it.
    counting.messages = 0;
    EXPECT_THROW(static_cast<void>(tessel::unseal_file(&counting, secret_, path("bad"),
                                                       path("target"), integrity)),
                 std::runtime_error);
    EXPECT_GE(counting.messages.load(), 2u);
    // The limit is one higher than for the cancel because the first record opens and is written,
    // which makes room for one more before the second fails. At least two calls are needed to
    // reach that failure.
    EXPECT_LE(counting.messages.load(), in_flight + 1);
    EXPECT_EQ(names(), (std::set<std::string>{"plain", "sealed", "bad"}));
}

// Names in a folder.
std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        out.insert(e.path().filename().string());
    }
    return out;
}

TEST_P(SealFile, KilledAtRandomMomentsLeavesNoFileInTheTargetFolder) {
    // Only an output without a name disappears together with the process that holds it.
    if (!GetParam().unnamed) {
        GTEST_SKIP() << "a named temporary outlives a killed process by design";
    }
    const std::size_t records = 48;
    const byte_vector plain = tessel_test::pattern(records * 65536, 12);
    sealed_of(plain);
    // The target gets a folder of its own, apart from the inputs, so whatever is found there after
    // a kill was left by the child.
    const fs::path out = dir_ / "out";
    fs::create_directories(out);

    // How long each takes here, to spread the kills over that time.
    using clock = std::chrono::steady_clock;
    auto timed = [](const std::function<void()>& f) {
        const auto start = clock::now();
        f();
        return std::chrono::duration_cast<std::chrono::microseconds>(clock::now() - start);
    };
    raw integrity;
    const auto seal_time = timed([&] { EXPECT_EQ(seal("plain", "out/target", integrity), 0u); });
    fs::remove(out / "target");
    const auto unseal_time =
        timed([&] { EXPECT_EQ(unseal("sealed", "out/target", integrity), 0u); });
    fs::remove(out / "target");

    // The seed goes into the trace so that a failing run's delays can be drawn again.
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    int killed_midway = 0;
    for (int round = 0; round < 8; ++round) {
        for (const bool sealing : {true, false}) {
            SCOPED_TRACE(std::string(sealing ? "seal" : "unseal") + " round " +
                         std::to_string(round));
            const auto span = sealing ? seal_time : unseal_time;
            // The delay runs from zero to the full time measured above, so kills can land before
            // the work, during it or around its end.
            std::uniform_int_distribution<long> pick(0, span.count());
            const std::chrono::microseconds delay(pick(rng));
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                raw child_integrity;
                // An exception must not unwind into the copy of the test framework in the child,
                // which would go on running tests there. For the same reason the child leaves
                // through _exit, which skips exit handlers and the flushing of buffers inherited
                // from the parent.
                try {
                    if (sealing) {
                        seal("plain", "out/target", child_integrity);
                    } else {
                        unseal("sealed", "out/target", child_integrity);
                    }
                } catch (...) {
                    ::_exit(3);
                }
                ::_exit(0);
            }
            std::this_thread::sleep_for(delay);
            ::kill(child, SIGKILL);
            int status = 0;
            // Waiting comes before the look into the folder: once the child has been collected it
            // can no longer create or rename anything. The signal does no harm if the child has
            // already ended, because its process id stays reserved until this call.
            ASSERT_EQ(::waitpid(child, &status, 0), child);

            // Nothing, or the finished target.
            const std::set<std::string> left = names_in(out);
            if (left.empty()) {
                ++killed_midway;
                continue;
            }
            // It finished (the kill may still come before the process ended).
            ASSERT_EQ(left, (std::set<std::string>{"target"}));
            // A sealed target is shown to be whole by opening it and comparing the plaintext,
            // while an unsealed one can be compared directly. Both are then removed so that the
            // next round starts from an empty folder.
            if (sealing) {
                ASSERT_EQ(unseal("out/target", "check", integrity), 0u);
                EXPECT_EQ(read("check"), plain);
                fs::remove(dir_ / "check");
            } else {
                EXPECT_EQ(read("out/target"), plain);
            }
            fs::remove(out / "target");
        }
    }
    // Of the 16 runs at least one must have been stopped before its target appeared, or the test
    // would have shown only finished files.
    EXPECT_GT(killed_midway, 0);
}

// Names each instance after its road, so a failure reads as Roads/SealFile with the test name and,
// for example, pool2.
INSTANTIATE_TEST_SUITE_P(Roads, SealFile, ::testing::ValuesIn(kRoads),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
