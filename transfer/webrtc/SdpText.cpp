/*
 * Parses and rewrites the SDP and ICE text that passes between the peers and webrtcbin.
 * ParseRemoteSdp extracts what the connection needs from the peer's description, SetMaxMessageSize
 * and SdpMids work on a description line by line, NormalizeCandidate checks a candidate before it
 * is used, and ConvertIceServers turns configured URLs into the URIs webrtcbin takes. The
 * functions share small splitting and number helpers and keep no state between calls. The parsers
 * that return bool write their results only on success, so a failed call leaves the caller's
 * earlier values in place.
 */
#include "transfer/webrtc/SdpText.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <sstream>

namespace vesta::transfer::webrtc {
namespace {

// Accepts CRLF and bare LF line ends alike. Blank lines inside the text are kept as empty strings,
// while a final line end adds no extra entry.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
    }
    return lines;
}

// A run of whitespace counts as one separator, so no part is ever empty and field numbers do not
// shift with extra blanks.
std::vector<std::string> SplitSpaces(const std::string& text) {
    std::vector<std::string> parts;
    std::istringstream in(text);
    std::string part;
    while (in >> part) {
        parts.push_back(part);
    }
    return parts;
}

std::string Lower(std::string text) {
    // The character goes through unsigned char because tolower is undefined for negative values
    // other than EOF.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
    // A text shorter than the prefix simply compares unequal, so callers need no length check.
    return text.compare(0, prefix.size(), prefix) == 0;
}

template <typename T>
bool ParseNumber(const std::string& text, T* value) {
    // Digits only, so signs, blanks and an empty text fail here. Overflow is caught by from_chars
    // below: for a 32-bit value 4294967295 passes and 4294967296 fails.
    if (text.empty() || !std::all_of(text.begin(), text.end(),
                                     [](unsigned char c) { return std::isdigit(c) != 0; })) {
        return false;
    }
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
    return ec == std::errc() && end == text.data() + text.size();
}

bool IsIceChars(const std::string& text) {
    // True for an empty text too, so the caller has to test for that itself.
    return std::all_of(text.begin(), text.end(), [](unsigned char c) {
        return std::isalnum(c) != 0 || c == '+' || c == '/';
    });
}

bool IsHostName(const std::string& text) {
    // 253 characters is the longest DNS name in text form.
    if (text.empty() || text.size() > 253 || text.front() == '.' || text.front() == '-') {
        return false;
    }
    return std::all_of(text.begin(), text.end(), [](unsigned char c) {
        return std::isalnum(c) != 0 || c == '-' || c == '.';
    });
}

bool IsAddress(const std::string& text) {
    // Sixteen bytes hold an IPv6 address, the larger of the two; the parsed bytes are not used.
    // Host names are accepted as well because mDNS candidates carry a name ending in .local in
    // place of an address.
    unsigned char buffer[16];
    return inet_pton(AF_INET, text.c_str(), buffer) == 1 ||
           inet_pton(AF_INET6, text.c_str(), buffer) == 1 || IsHostName(text);
}

bool ParsePort(const std::string& text, unsigned* port) {
    // Port 0 passes, and callers that need a real port test for it; 65536 fails.
    return ParseNumber(text, port) && *port <= 65535;
}

// Value of "a=<name>:" on a line, if the line is that attribute.
bool Attribute(const std::string& line, const std::string& name, std::string* value) {
    const std::string prefix = "a=" + name + ":";
    if (!StartsWith(line, prefix)) {
        return false;
    }
    *value = line.substr(prefix.size());
    // Only trailing whitespace is dropped. An attribute with nothing after its colon still matches
    // and yields an empty value.
    while (!value->empty() && std::isspace(static_cast<unsigned char>(value->back()))) {
        value->pop_back();
    }
    return true;
}

// What ParseRemoteSdp collects from one media section, or from the lines before the first m= line.
// An empty string or false stands for an attribute that is absent or has no value.
struct Section {
    std::string mline;
    std::string mid;
    bool iceUfrag = false;
    bool icePwd = false;
    std::string fingerprint;
    std::string maxMessageSize;
};

}  // namespace

bool ParseFingerprint(const std::string& value, std::string* algorithm,
                      std::vector<std::uint8_t>* digest) {
    const auto parts = SplitSpaces(value);
    if (parts.size() != 2) {
        return false;
    }
    // Hash names match in any case and are handed out in lower case.
    const std::string algo = Lower(parts[0]);
    std::size_t expected = 0;
    if (algo == "sha-1") {
        expected = 20;
    } else if (algo == "sha-256") {
        expected = 32;
    } else if (algo == "sha-384") {
        expected = 48;
    } else if (algo == "sha-512") {
        expected = 64;
    } else {
        return false;
    }
    const std::string& hex = parts[1];
    // Each byte takes two hex digits, with a colon between bytes: for sha-256 that is 32 * 3 - 1 =
    // 95 characters. The exact length also keeps the reads in the loop inside the text.
    if (hex.size() != expected * 3 - 1) {
        return false;
    }
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < hex.size(); i += 3) {
        // The last byte has no colon after it: for sha-256 its i is 93, and i + 2 equals the size.
        if (i + 2 < hex.size() && hex[i + 2] != ':') {
            return false;
        }
        unsigned byte = 0;
        const auto [end, ec] = std::from_chars(hex.data() + i, hex.data() + i + 2, byte, 16);
        // from_chars stops without an error at the first character that is not hex, so "4G" would
        // read as 4; comparing end makes both digits count.
        if (ec != std::errc() || end != hex.data() + i + 2) {
            return false;
        }
        bytes.push_back(static_cast<std::uint8_t>(byte));
    }
    *algorithm = algo;
    *digest = std::move(bytes);
    return true;
}

bool ParseRemoteSdp(const std::string& sdp, RemoteSdpInfo* info, std::string* error) {
    const auto lines = SplitLines(sdp);
    // The version line must come first; even a blank line ahead of it fails the parse.
    if (lines.empty() || lines.front() != "v=0") {
        *error = "not a session description";
        return false;
    }
    Section session;
    std::vector<Section> sections;
    for (const auto& line : lines) {
        if (line.empty()) {
            continue;
        }
        if (line.size() < 2 || line[1] != '=') {
            *error = "malformed line";
            return false;
        }
        if (StartsWith(line, "m=")) {
            sections.push_back(Section{line, {}, false, false, {}, {}});
            continue;
        }
        // Attributes before the first m= line belong to the session, later ones to the latest
        // section. The reference is taken anew for every line because push_back may move the
        // sections. When an attribute is repeated, its last line counts.
        Section& current = sections.empty() ? session : sections.back();
        std::string value;
        if (Attribute(line, "mid", &value)) {
            current.mid = value;
        } else if (Attribute(line, "ice-ufrag", &value)) {
            current.iceUfrag = !value.empty();
        } else if (Attribute(line, "ice-pwd", &value)) {
            current.icePwd = !value.empty();
        } else if (Attribute(line, "fingerprint", &value)) {
            current.fingerprint = value;
        } else if (Attribute(line, "max-message-size", &value)) {
            current.maxMessageSize = value;
        }
    }
    RemoteSdpInfo out;
    for (std::size_t i = 0; i < sections.size(); ++i) {
        // A section without a mid adds an empty entry, so the position in mids is always the index
        // of the m-line.
        out.mids.push_back(sections[i].mid);
        const auto fields = SplitSpaces(sections[i].mline.substr(2));
        // The first matching section wins. For "m=application 9 UDP/DTLS/SCTP webrtc-datachannel"
        // the fields after "m=" are "application", "9" and "UDP/DTLS/SCTP", so the protocol is
        // field 2.
        if (out.applicationIndex < 0 && fields.size() >= 3 && fields[0] == "application" &&
            fields[2].find("SCTP") != std::string::npos) {
            out.applicationIndex = static_cast<int>(i);
        }
    }
    if (out.applicationIndex < 0) {
        *error = "no data channel section";
        return false;
    }
    const Section& data = sections[static_cast<std::size_t>(out.applicationIndex)];
    // Each credential may come from either level independently of the other.
    if (!(data.iceUfrag || session.iceUfrag) || !(data.icePwd || session.icePwd)) {
        *error = "missing ICE credentials";
        return false;
    }
    // The section's own value overrides the session's, here and for the message size below.
    const std::string& fingerprint =
        data.fingerprint.empty() ? session.fingerprint : data.fingerprint;
    // An absent fingerprint is an empty string, which fails for lack of two parts. The description
    // is refused then, since the peer's certificate could not be compared with anything.
    if (!ParseFingerprint(fingerprint, &out.fingerprintAlgorithm, &out.fingerprint)) {
        *error = "missing or unusable DTLS fingerprint";
        return false;
    }
    const std::string& size =
        data.maxMessageSize.empty() ? session.maxMessageSize : data.maxMessageSize;
    // Without the attribute, out keeps the default of RemoteSdpInfo; a value of 0 is passed on as
    // it stands.
    if (!size.empty()) {
        std::uint64_t value = 0;
        if (!ParseNumber(size, &value)) {
            *error = "invalid max-message-size";
            return false;
        }
        out.maxMessageSize = value;
    }
    *info = std::move(out);
    return true;
}

std::string SetMaxMessageSize(const std::string& sdp, std::uint64_t size) {
    const std::string attribute = "a=max-message-size:" + std::to_string(size);
    std::string out;
    bool inApplication = false;
    bool written = false;
    // Adds the attribute at the end of an application section that had none. It has to run at each
    // m= line, before the flags are reset for the next section, and once more after the last line.
    auto closeSection = [&] {
        if (inApplication && !written) {
            out += attribute + "\r\n";
        }
    };
    for (const auto& line : SplitLines(sdp)) {
        if (StartsWith(line, "m=")) {
            closeSection();
            inApplication = StartsWith(line, "m=application ");
            written = false;
        } else if (inApplication && StartsWith(line, "a=max-message-size:")) {
            // The first existing line is replaced where it stands and further ones are dropped, so
            // a section ends up with exactly one. With size 524288, "a=max-message-size:262144"
            // becomes "a=max-message-size:524288".
            if (!written) {
                out += attribute + "\r\n";
                written = true;
            }
            continue;
        }
        if (line.empty()) {
            continue;
        }
        // Every line goes out with CRLF, whichever line end it came with.
        out += line + "\r\n";
    }
    closeSection();
    return out;
}

std::vector<std::string> SdpMids(const std::string& sdp) {
    std::vector<std::string> mids;
    for (const auto& line : SplitLines(sdp)) {
        std::string value;
        // One entry per m= line, empty until a mid follows, so positions match m-line indexes. A
        // mid before the first m= line is ignored.
        if (StartsWith(line, "m=")) {
            mids.emplace_back();
        } else if (!mids.empty() && Attribute(line, "mid", &value)) {
            mids.back() = value;
        }
    }
    return mids;
}

bool NormalizeCandidate(const std::string& candidate, std::string* normalized, std::string* error) {
    std::string text = candidate;
    // Trailing line ends and blanks are tolerated and cut off before the check below, which
    // refuses line ends left inside the text.
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    // The text goes into the description webrtcbin parses: a line end or a NUL inside it would
    // add lines of the peer's choosing, or cut the candidate short.
    if (text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
        *error = "control character in candidate";
        return false;
    }
    // Both "a=candidate:" and "candidate:" are accepted; the result carries the second form.
    if (StartsWith(text, "a=")) {
        text.erase(0, 2);
    }
    if (!StartsWith(text, "candidate:")) {
        *error = "not a candidate line";
        return false;
    }
    // The 10 skips "candidate:". From "candidate:1 1 udp 2130706431 peer.local 5000 typ host" come
    // exactly the eight required fields, f[0] being the foundation "1" and f[7] the type "host".
    const auto f = SplitSpaces(text.substr(10));
    unsigned component = 0;
    std::uint32_t priority = 0;
    unsigned port = 0;
    if (f.size() < 8) {
        *error = "too few candidate fields";
        return false;
    }
    if (f[0].empty() || f[0].size() > 32 || !IsIceChars(f[0])) {
        *error = "invalid foundation";
        return false;
    }
    if (!ParseNumber(f[1], &component) || component < 1 || component > 256) {
        *error = "invalid component";
        return false;
    }
    const std::string transport = Lower(f[2]);
    if (transport != "udp" && transport != "tcp") {
        *error = "invalid transport";
        return false;
    }
    if (!ParseNumber(f[3], &priority)) {
        *error = "invalid priority";
        return false;
    }
    if (!IsAddress(f[4])) {
        *error = "invalid address";
        return false;
    }
    // A TCP candidate may have port 0, since the active side of ICE-TCP opens the connection and
    // does not listen; a UDP candidate needs a real port.
    if (!ParsePort(f[5], &port) || (port == 0 && transport == "udp")) {
        *error = "invalid port";
        return false;
    }
    if (f[6] != "typ" ||
        (f[7] != "host" && f[7] != "srflx" && f[7] != "prflx" && f[7] != "relay")) {
        *error = "invalid candidate type";
        return false;
    }
    // Extensions are name and value pairs: 10 fields leave one pair, 11 leave a name without its
    // value. The loop below relies on this when it reads f[i + 1].
    if ((f.size() - 8) % 2 != 0) {
        *error = "unpaired candidate extension";
        return false;
    }
    for (std::size_t i = 8; i < f.size(); i += 2) {
        // Only the related address and port are checked; other extension names pass unexamined.
        // port is merely scratch space by now.
        if ((f[i] == "raddr" && !IsAddress(f[i + 1])) ||
            (f[i] == "rport" && !ParsePort(f[i + 1], &port))) {
            *error = "invalid related address";
            return false;
        }
    }
    *normalized = text;
    return true;
}

// Makes no full check of the candidate. The result is empty for UDP, for text that is not a
// candidate and for TCP without a tcptype, and lower case otherwise.
std::string CandidateTcpType(const std::string& candidate) {
    std::string text = candidate;
    if (StartsWith(text, "a=")) {
        text.erase(0, 2);
    }
    if (!StartsWith(text, "candidate:")) {
        return {};
    }
    const auto f = SplitSpaces(text.substr(10));
    if (f.size() < 8 || Lower(f[2]) != "tcp") {
        return {};
    }
    // Unlike in NormalizeCandidate the field count may be odd here, so the bound leaves out a last
    // name without a value.
    for (std::size_t i = 8; i + 1 < f.size(); i += 2) {
        if (f[i] == "tcptype") {
            return Lower(f[i + 1]);
        }
    }
    return {};
}

GstIceServers ConvertIceServers(const std::vector<IceServer>& servers) {
    GstIceServers out;
    std::vector<std::string> extraStun;
    for (const auto& server : servers) {
        const std::string& url = server.url;
        const auto colon = url.find(':');
        // A URL without a colon gets an empty scheme, which fails the known test below and is
        // logged as skipped.
        const std::string scheme = colon == std::string::npos ? "" : Lower(url.substr(0, colon));
        std::string rest = colon == std::string::npos ? "" : url.substr(colon + 1);
        if (StartsWith(rest, "//")) {
            rest.erase(0, 2);
        }
        std::string query;
        if (const auto q = rest.find('?'); q != std::string::npos) {
            // The query keeps its question mark, so it can be appended unchanged to a TURN URI;
            // for STUN it is dropped.
            query = rest.substr(q);
            rest.erase(q);
        }
        // host[:port], the host possibly a bracketed IPv6 address.
        std::string host = rest;
        std::string port;
        if (StartsWith(rest, "[")) {
            const auto close = rest.find(']');
            host = close == std::string::npos ? "" : rest.substr(0, close + 1);
            if (close != std::string::npos && close + 1 < rest.size()) {
                // After the closing bracket only a colon may follow. Other text turns into the
                // port "x", which ParsePort rejects, and a missing bracket leaves the host empty,
                // which fails hostOk.
                port = rest[close + 1] == ':' ? rest.substr(close + 2) : "x";
            }
        } else if (const auto p = rest.rfind(':'); p != std::string::npos) {
            // Splitting at the last colon leaves further colons in the host, so an IPv6 address
            // without brackets is refused by IsHostName.
            host = rest.substr(0, p);
            port = rest.substr(p + 1);
        }
        unsigned portNumber = 0;
        const bool known =
            scheme == "stun" || scheme == "stuns" || scheme == "turn" || scheme == "turns";
        const bool hostOk =
            !host.empty() && (host.front() == '[' ? host.size() > 2 : IsHostName(host));
        if (!known || !hostOk || (!port.empty() && !ParsePort(port, &portNumber))) {
            out.log.push_back("ICE server skipped, unusable URL: " + url);
            continue;
        }
        if (port.empty()) {
            // The standard ports: 5349 for the TLS schemes, 3478 for the others. "turn:host" and
            // "turn:host:" both get 3478.
            port = (scheme == "stuns" || scheme == "turns") ? "5349" : "3478";
        }
        if (scheme == "stun" || scheme == "stuns") {
            if (scheme == "stuns") {
                out.log.push_back("ICE server skipped, STUN over TLS is not supported: " + url);
            } else if (out.stun.empty()) {
                // The first usable STUN entry wins, so the order of the configuration decides;
                // later ones are only named in the log.
                out.stun = "stun://" + host + ":" + port;
            } else {
                extraStun.push_back(url);
            }
            continue;
        }
        std::string credentials;
        if (!server.username.empty()) {
            // user and password travel inside the URI, so both are percent-encoded.
            auto encode = [](const std::string& text) {
                static const char* hex = "0123456789ABCDEF";
                std::string encoded;
                for (unsigned char c : text) {
                    // Everything but the unreserved URI characters is encoded, as a ':' or '@' in
                    // a password would otherwise read as a separator. A ':' is 0x3A: the high half
                    // gives '3', the low half 10 gives 'A', so it becomes "%3A".
                    if (std::isalnum(c) != 0 || c == '-' || c == '.' || c == '_' || c == '~') {
                        encoded += static_cast<char>(c);
                    } else {
                        encoded += '%';
                        encoded += hex[c >> 4];
                        encoded += hex[c & 15];
                    }
                }
                return encoded;
            };
            credentials = encode(server.username) + ":" + encode(server.credential) + "@";
        }
        out.turns.push_back(scheme + "://" + credentials + host + ":" + port + query);
    }
    if (!out.stun.empty()) {
        std::string line = "ICE: STUN server " + out.stun + " (webrtcbin takes one STUN server";
        if (!extraStun.empty()) {
            line += "; not used:";
            for (const auto& url : extraStun) {
                line += " " + url;
            }
        }
        out.log.push_back(line + ")");
    }
    if (!out.turns.empty()) {
        // Only the number is logged, because the URIs in turns contain the credentials.
        out.log.push_back("ICE: " + std::to_string(out.turns.size()) + " TURN server(s)");
    }
    return out;
}

}  // namespace vesta::transfer::webrtc
