// The adapter's text checks: candidates, remote descriptions, the advertised message size and
// the conversion of ICE servers into webrtcbin's forms.

#include "transfer/webrtc/SdpText.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

namespace vesta::transfer::webrtc {
namespace {

using namespace std::string_view_literals;

struct CandidateCase {
    const char* name;
    std::string_view text;  // may hold a NUL
    bool valid;
};

class CandidateRows : public ::testing::TestWithParam<CandidateCase> {};

TEST_P(CandidateRows, AreCheckedFieldByField) {
    std::string normalized;
    std::string error;
    const auto& row = GetParam();
    EXPECT_EQ(NormalizeCandidate(std::string(row.text), &normalized, &error), row.valid) << error;
    if (row.valid) {
        EXPECT_EQ(normalized.rfind("candidate:", 0), 0u);
        EXPECT_EQ(normalized.find('\r'), std::string::npos);
    } else {
        EXPECT_FALSE(error.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CandidateRows,
    ::testing::Values(
        CandidateCase{"host_udp", "candidate:1 1 UDP 2122260223 127.0.0.1 54400 typ host", true},
        CandidateCase{"a_prefix_crlf", "a=candidate:1 1 udp 1 127.0.0.1 5 typ host\r\n", true},
        CandidateCase{"ipv6_srflx",
                      "candidate:ab+/ 1 udp 1686052607 2001:db8::1 4000 typ srflx raddr :: "
                      "rport 9 generation 0",
                      true},
        CandidateCase{"tcp_active_port_0",
                      "candidate:2 1 TCP 1015022079 127.0.0.1 0 typ host tcptype active", true},
        CandidateCase{"mdns_name", "candidate:3 1 udp 1 3f1e.local 6000 typ host", true},
        CandidateCase{"empty", "", false},
        CandidateCase{"no_prefix", "1 1 udp 1 127.0.0.1 5 typ host", false},
        CandidateCase{"too_few_fields", "candidate:1 1 udp 1 127.0.0.1 5 typ", false},
        CandidateCase{"component_0", "candidate:1 0 udp 1 127.0.0.1 5 typ host", false},
        CandidateCase{"bad_transport", "candidate:1 1 sctp 1 127.0.0.1 5 typ host", false},
        CandidateCase{"priority_over_32_bits", "candidate:1 1 udp 4294967296 127.0.0.1 5 typ host",
                      false},
        CandidateCase{"bad_address", "candidate:1 1 udp 1 300.0.0.1:5 5 typ host", false},
        CandidateCase{"port_too_large", "candidate:1 1 udp 1 127.0.0.1 65536 typ host", false},
        CandidateCase{"udp_port_0", "candidate:1 1 udp 1 127.0.0.1 0 typ host", false},
        CandidateCase{"bad_type", "candidate:1 1 udp 1 127.0.0.1 5 typ relayed", false},
        CandidateCase{"no_typ", "candidate:1 1 udp 1 127.0.0.1 5 type host", false},
        CandidateCase{"unpaired_extension", "candidate:1 1 udp 1 127.0.0.1 5 typ host raddr",
                      false},
        CandidateCase{"bad_rport", "candidate:1 1 udp 1 127.0.0.1 5 typ srflx rport x", false},
        CandidateCase{"long_foundation",
                      "candidate:123456789012345678901234567890123 1 udp 1 127.0.0.1 5 typ host",
                      false},
        // Line ends and NULs inside would reach the description webrtcbin parses.
        CandidateCase{"crlf_adds_a_line",
                      "candidate:1 1 udp 1 127.0.0.1 5 typ host\r\na=fingerprint:sha-1 00 x",
                      false},
        CandidateCase{"lf_adds_a_line", "candidate:1 1 udp 1 127.0.0.1 5 typ host\na=x y", false},
        CandidateCase{"cr_inside", "candidate:1 1 udp 1 127.0.0.1 5 typ\rhost", false},
        CandidateCase{"nul_in_address", "candidate:1 1 udp 1 127.0.0.1\0.9 5 typ host"sv, false},
        CandidateCase{"nul_at_the_end", "candidate:1 1 udp 1 127.0.0.1 5 typ host\0"sv, false}),
    [](const auto& row) { return std::string(row.param.name); });

// The tcptype that decides which TCP candidates a side signals and uses.
TEST(CandidateTcpType, ReadsTheExtensionOfTcpCandidatesOnly) {
    const std::pair<const char*, const char*> rows[] = {
        {"candidate:1 1 TCP 1 127.0.0.1 9 typ host tcptype active", "active"},
        {"a=candidate:1 1 tcp 1 10.0.0.1 5000 typ host tcptype Passive", "passive"},
        {"candidate:1 1 tcp 1 10.0.0.1 5000 typ srflx raddr 0.0.0.0 rport 0 tcptype so", "so"},
        {"candidate:1 1 tcp 1 10.0.0.1 5000 typ host", ""},
        {"candidate:1 1 udp 1 127.0.0.1 5000 typ host tcptype active", ""},
        {"candidate:1 1 tcp 1 127.0.0.1 9 typ host tcptype", ""},
        {"1 1 tcp 1 127.0.0.1 9 typ host tcptype active", ""},
    };
    for (const auto& [candidate, type] : rows) {
        EXPECT_EQ(CandidateTcpType(candidate), type) << candidate;
    }
}

const char* const kOffer =
    "v=0\r\n"
    "o=- 1 0 IN IP4 0.0.0.0\r\n"
    "s=-\r\n"
    "t=0 0\r\n"
    "a=group:BUNDLE data\r\n"
    "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"
    "c=IN IP4 0.0.0.0\r\n"
    "a=ice-ufrag:abcd\r\n"
    "a=ice-pwd:abcdefghijklmnopqrstuv\r\n"
    "a=fingerprint:sha-256 "
    "00:01:02:03:04:05:06:07:08:09:0A:0B:0C:0D:0E:0F:10:11:12:13:14:15:16:17:18:19:1A:1B:1C:1D:"
    "1E:FF\r\n"
    "a=mid:data\r\n"
    "a=sctp-port:5000\r\n";

TEST(RemoteSdp, GivesMidsFingerprintAndMessageSize) {
    RemoteSdpInfo info;
    std::string error;
    ASSERT_TRUE(ParseRemoteSdp(kOffer, &info, &error)) << error;
    EXPECT_EQ(info.mids, std::vector<std::string>{"data"});
    EXPECT_EQ(info.applicationIndex, 0);
    EXPECT_EQ(info.fingerprintAlgorithm, "sha-256");
    ASSERT_EQ(info.fingerprint.size(), 32u);
    EXPECT_EQ(info.fingerprint.front(), 0x00);
    EXPECT_EQ(info.fingerprint.back(), 0xFF);
    EXPECT_FALSE(info.maxMessageSize.has_value());

    ASSERT_TRUE(ParseRemoteSdp(SetMaxMessageSize(kOffer, 524288), &info, &error)) << error;
    EXPECT_EQ(info.maxMessageSize, 524288u);
}

struct BadSdpCase {
    const char* name;
    const char* from;
    const char* to;
    const char* error;
};

class BadSdpRows : public ::testing::TestWithParam<BadSdpCase> {};

TEST_P(BadSdpRows, AreRefusedWithAReason) {
    const auto& row = GetParam();
    std::string sdp = kOffer;
    sdp.replace(sdp.find(row.from), std::string(row.from).size(), row.to);
    RemoteSdpInfo info;
    std::string error;
    EXPECT_FALSE(ParseRemoteSdp(sdp, &info, &error));
    EXPECT_EQ(error, row.error);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, BadSdpRows,
    ::testing::Values(
        BadSdpCase{"no_version", "v=0", "x=0", "not a session description"},
        BadSdpCase{"malformed_line", "s=-", "s-", "malformed line"},
        BadSdpCase{"audio_only", "m=application 9 UDP/DTLS/SCTP webrtc-datachannel",
                   "m=audio 9 RTP/AVP 0", "no data channel section"},
        BadSdpCase{"no_ufrag", "a=ice-ufrag:abcd", "a=x:y", "missing ICE credentials"},
        BadSdpCase{"unknown_hash", "sha-256", "md5", "missing or unusable DTLS fingerprint"},
        BadSdpCase{"short_digest", ":FF\r\n", "\r\n", "missing or unusable DTLS fingerprint"},
        BadSdpCase{"bad_hex", "1E:FF", "1E:GG", "missing or unusable DTLS fingerprint"},
        BadSdpCase{"bad_size", "a=sctp-port:5000", "a=max-message-size:lots",
                   "invalid max-message-size"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(MaxMessageSize, IsWrittenOnceIntoEveryDataSection) {
    std::string twice = std::string(kOffer) +
                        "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=mid:b\r\n"
                        "a=max-message-size:65536\r\n";
    const std::string out = SetMaxMessageSize(twice, 524288);
    std::size_t count = 0;
    for (auto at = out.find("a=max-message-size:"); at != std::string::npos;
         at = out.find("a=max-message-size:", at + 1)) {
        EXPECT_EQ(out.compare(at, 26, "a=max-message-size:524288\r"), 0);
        ++count;
    }
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(SdpMids(out), (std::vector<std::string>{"data", "b"}));
}

TEST(IceServers, OneStunAndEveryTurnWithEncodedCredentials) {
    const GstIceServers out = ConvertIceServers({
        {"stun:stun.example.org:19302", "", ""},
        {"stun:second.example.org", "", ""},
        {"turn:turn.example.org:3478?transport=tcp", "us er", "p@ss:word"},
        {"turns:[2001:db8::1]", "", ""},
        {"http://nonsense", "", ""},
    });
    EXPECT_EQ(out.stun, "stun://stun.example.org:19302");
    EXPECT_EQ(out.turns,
              (std::vector<std::string>{"turn://us%20er:p%40ss%3Aword@turn.example.org:3478"
                                        "?transport=tcp",
                                        "turns://[2001:db8::1]:5349"}));
    bool saidWhichStun = false;
    for (const auto& line : out.log) {
        EXPECT_EQ(line.find("p@ss"), std::string::npos) << "credentials in the log: " << line;
        saidWhichStun |= line.find("stun://stun.example.org:19302") != std::string::npos &&
                         line.find("stun:second.example.org") != std::string::npos;
    }
    EXPECT_TRUE(saidWhichStun);
}

}  // namespace
}  // namespace vesta::transfer::webrtc
