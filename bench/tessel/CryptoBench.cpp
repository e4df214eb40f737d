// Keccak-256 throughput next to OpenSSL's SHA3-256 (the same sponge with another padding byte),
// and the cost of one ECC message of 64 KiB next to its parts. Ends with a summary of ratios.

#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "tessel/aes128.h"
#include "tessel/aes_gcm_impl.h"
#include "tessel/bytes.h"
#include "tessel/ecdh.h"
#include "tessel/eth_hash.h"
#include "tessel/secp256k1.h"
#include "tessel/status.h"

namespace {

// Times hashing, ECC message encryption and decryption, and the separate steps of one encryption,
// with 64 KiB wherever there is bulk data. Inputs and reusable keys are prepared before the timing
// loops, so they are not counted. The library hands the runs to a reporter that prints them and
// keeps their times in a map by case name. After the run main reads that map and prints ratios, so
// the strings it looks up must match the benchmark functions' names.
constexpr std::size_t kBuffer = 64 * 1024;
using raw = tessel::internal::bytes<unsigned char, 0>;
using message_code = tessel::internal::aes_gcm_impl<tessel::secp256k1, tessel::rijndael128GCM,
                                                    tessel::secp256k1_ecdh_key>;

// Fills the buffer from a linear congruential generator with a fixed seed, so the cases hash and
// encrypt the same bytes on every run. The product wraps at 32 bits, and the top byte is taken
// because the low bits of such a generator repeat with short periods. From 12345 the first state
// is 87628868, which gives the byte 5.
std::vector<std::uint8_t> input(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    std::uint32_t x = 12345;
    for (auto& b : v) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    return v;
}

// A 32-byte secret and the 64-byte public key derived from it, made on construction. A failure
// ends the process, so a constructed object holds a usable pair.
struct Keys {
    raw secret = raw(32);
    raw pub = raw(64);
    Keys() {
        if (tessel::secp256k1::gen_private_key(32, secret.data()) != tessel::status::ok ||
            tessel::secp256k1::generate_pkey_from_skey(secret.data(), 32, pub.data(), 64) !=
                tessel::status::ok) {
            std::fprintf(stderr, "key generation failed\n");
            std::exit(1);
        }
    }
};

void BM_Keccak256_Ours(benchmark::State& state) {
    const auto data = input(kBuffer);
    std::uint8_t out[32];
    for (auto _ : state) {
        tessel::eth_hash::hash_256(data.data(), kBuffer, out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBuffer));
}
BENCHMARK(BM_Keccak256_Ours);

void BM_Sha3_256_OpenSSL(benchmark::State& state) {
    const auto data = input(kBuffer);
    unsigned char out[32];
    // Fetched once outside the loop, so looking up the algorithm is not counted; the init inside
    // the loop starts a new digest on the same context. The fetched EVP_MD belongs to the caller,
    // hence the free at the end.
    EVP_MD* md = EVP_MD_fetch(nullptr, "SHA3-256", nullptr);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    for (auto _ : state) {
        unsigned int len = 0;
        EVP_DigestInit_ex(ctx, md, nullptr);
        EVP_DigestUpdate(ctx, data.data(), kBuffer);
        EVP_DigestFinal_ex(ctx, out, &len);
        benchmark::DoNotOptimize(out);
    }
    EVP_MD_CTX_free(ctx);
    EVP_MD_free(md);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBuffer));
}
BENCHMARK(BM_Sha3_256_OpenSSL);

void BM_EccMessage_Encrypt64K(benchmark::State& state) {
    const Keys k;
    const auto data = input(kBuffer);
    const raw plain(data.data(), data.size());
    raw msg;
    for (auto _ : state) {
        if (message_code::encrypt_message_with_prefix(k.pub, plain, 2, msg) != tessel::status::ok) {
            // SkipWithError only marks the run as failed; a range-for loop over the state goes on
            // until the code leaves it, hence the break.
            state.SkipWithError("encryption failed");
            break;
        }
        benchmark::DoNotOptimize(msg.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBuffer));
}
BENCHMARK(BM_EccMessage_Encrypt64K);

void BM_EccMessage_Decrypt64K(benchmark::State& state) {
    const Keys k;
    const auto data = input(kBuffer);
    raw msg;
    // The message is made once, untimed, for the public half of the pair whose secret opens it,
    // and with the same prefix value 2 that the loop passes to decryption.
    if (message_code::encrypt_message_with_prefix(k.pub, raw(data.data(), data.size()), 2, msg) !=
        tessel::status::ok) {
        state.SkipWithError("encryption failed");
        return;
    }
    raw out;
    for (auto _ : state) {
        if (message_code::decrypt_message_with_prefix(k.secret, msg, out, 2) !=
            tessel::status::ok) {
            state.SkipWithError("decryption failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBuffer));
}
BENCHMARK(BM_EccMessage_Decrypt64K);

// Parts of one encryption: ephemeral key pair, ECDH with derivation, GCM of 64 KiB.
void BM_Part_KeyGeneration(benchmark::State& state) {
    std::uint8_t sk[32], pk[64];
    for (auto _ : state) {
        if (tessel::secp256k1::gen_private_key(32, sk) != tessel::status::ok ||
            tessel::secp256k1::generate_pkey_from_skey(sk, 32, pk, 64) != tessel::status::ok) {
            state.SkipWithError("key generation failed");
            break;
        }
        benchmark::DoNotOptimize(pk);
    }
}
BENCHMARK(BM_Part_KeyGeneration);

void BM_Part_EcdhKey(benchmark::State& state) {
    const Keys a, b;
    std::uint8_t key[16];
    for (auto _ : state) {
        if (tessel::secp256k1_ecdh_key::ecdh_shared_key(a.secret.data(), 32, b.pub.data(), 64, key,
                                                        16) != tessel::status::ok) {
            state.SkipWithError("ECDH failed");
            break;
        }
        benchmark::DoNotOptimize(key);
    }
}
BENCHMARK(BM_Part_EcdhKey);

void BM_Part_Gcm64K(benchmark::State& state) {
    const auto data = input(kBuffer);
    std::vector<std::uint8_t> out(kBuffer + 12);
    std::uint8_t key[16] = {1}, tag[16];
    for (auto _ : state) {
        if (tessel::rijndael128GCM::encrypt_with_prefix(
                key, 16, data.data(), kBuffer, 2, out.data(),
                static_cast<std::uint32_t>(out.size()), tag) != tessel::status::ok) {
            state.SkipWithError("encryption failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBuffer));
}
BENCHMARK(BM_Part_Gcm64K);

// Console output as usual, plus the real time of each run for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> ns;
    void ReportRuns(const std::vector<Run>& runs) override {
        // Single runs, or the mean when repetitions are asked for.
        for (const Run& r : runs) {
            if (r.aggregate_name.empty() || r.aggregate_name == "mean") {
                // The factor turns a time in the run's own unit into nanoseconds: for 4 ms the
                // multiplier is 1e3, so 4 * 1e9 / 1e3 = 4e6 ns. With repetitions the mean arrives
                // after the single runs and overwrites them.
                ns[r.run_name.str()] =
                    r.GetAdjustedRealTime() * 1e9 / benchmark::GetTimeUnitMultiplier(r.time_unit);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto& t = reporter.ns;
    // A filter on the command line can leave a case out, and operator[] would then add a zero to
    // divide by. Bytes per nanosecond times 1e3 is MB/s: 65536 bytes in 131072 ns is 500 MB/s. The
    // ratio puts OpenSSL's time on top, so it compares throughput: 100 us against our 125 us gives
    // 0.80.
    if (t.count("BM_Keccak256_Ours") && t.count("BM_Sha3_256_OpenSSL")) {
        std::printf(
            "\nKeccak-256 ours vs OpenSSL SHA3-256 (64 KiB): %.1f vs %.1f MB/s, ratio %.2f "
            "(target >= 0.80)\n",
            kBuffer / t["BM_Keccak256_Ours"] * 1e3, kBuffer / t["BM_Sha3_256_OpenSSL"] * 1e3,
            t["BM_Sha3_256_OpenSSL"] / t["BM_Keccak256_Ours"]);
    }
    if (t.count("BM_EccMessage_Encrypt64K") && t.count("BM_Part_KeyGeneration") &&
        t.count("BM_Part_EcdhKey") && t.count("BM_Part_Gcm64K")) {
        // With parts of 40, 60 and 100 us and an encryption of 210 us, the last figure printed is
        // 210 / 200 = 1.05: the message costs 5% more than its parts.
        const double parts =
            t["BM_Part_KeyGeneration"] + t["BM_Part_EcdhKey"] + t["BM_Part_Gcm64K"];
        std::printf(
            "ECC message 64 KiB: encrypt %.1f us, decrypt %.1f us; parts: key pair %.1f us "
            "+ ECDH %.1f us + GCM %.1f us = %.1f us (message / parts %.2f)\n",
            t["BM_EccMessage_Encrypt64K"] / 1e3, t["BM_EccMessage_Decrypt64K"] / 1e3,
            t["BM_Part_KeyGeneration"] / 1e3, t["BM_Part_EcdhKey"] / 1e3, t["BM_Part_Gcm64K"] / 1e3,
            parts / 1e3, t["BM_EccMessage_Encrypt64K"] / parts);
    }
    benchmark::Shutdown();
    return 0;
}
