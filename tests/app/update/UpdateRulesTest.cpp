// Version, size, name, address and text rules of the update manager, as tables.

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <QUrl>

#include "app/update/UpdateRules.h"
#include "tests/common/QtPrint.h"

namespace {

// Checks the rule functions behind the updater one by one, with no manager, server or files.
// Nearly every test is a table of inputs and expected results run through a single function, and a
// failing row prints its input while the remaining rows still run. Two calls depend on the build
// instead of on their arguments: the one-argument version comparison and the list of allowed
// hosts. The results are what the download tests build on, such as a size of 0 for an unknown size
// and a default file name for an unusable address.
struct NewerCase {
    const char* candidate;
    const char* current;  // nullptr: the built-in version
    bool newer;
};

TEST(UpdateRules, IsNewerVersion) {
    const NewerCase cases[] = {
        {"v1.1.5", nullptr, true},  {"1.2", nullptr, true},
        {"1.1.4.1", nullptr, true}, {"  V2 ", nullptr, true},
        {"1.1.4", nullptr, false},  {"V1.1.4", nullptr, false},
        {"1.1", nullptr, false},    {"1.1.4.0", nullptr, false},
        {"1.1.x", nullptr, false},  // 1.1.0
        {"1..5", nullptr, false},   // an empty part is 0: 1.0.5
        {".9", nullptr, false},     // 0.9
        {"", nullptr, false},       {"   ", nullptr, false},
        {"vv1.2", nullptr, false},  // only one "v" goes: "v1" is not a number
        {"1.10", "1.9", true},      {"1.9", "1.10", false},
        {"v2.0", "V1.9.9", true},   {"1.1.1", "1.1.x", true},
        {"1.1.x", "1.1.0", false},  {"1.0.0", "1", false},
        {"1.0.1", "1", true},       {"1.2.", "1.2", false},  // trailing empty part is 0
    };
    for (const NewerCase& c : cases) {
        const QString candidate = QString::fromUtf8(c.candidate);
        // The one-argument form is needed for nullptr: converting a null pointer would give an
        // empty text to compare with, not the built-in version.
        const bool got = c.current ? isNewerVersion(candidate, QString::fromUtf8(c.current))
                                   : isNewerVersion(candidate);
        EXPECT_EQ(got, c.newer) << c.candidate << " against "
                                << (c.current ? c.current : kClientVersion);
    }
}

TEST(UpdateRules, NormalizeVersion) {
    // Spaces go first, then a single leading "v" of either case. So " v " shrinks to "v" and then
    // to nothing, while "vv1" keeps its second "v" and "1.0v" its last.
    const std::pair<const char*, const char*> cases[] = {
        {" v1.2 ", "1.2"}, {"V1", "1"}, {"vv1", "v1"}, {"1.0v", "1.0v"}, {"", ""}, {" v ", ""},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(normalizeVersion(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
    }
}

TEST(UpdateRules, VersionFromInstallerName) {
    // Folders and the last extension are removed before the search for two to four dotted numbers.
    // Setup-2.0.1.tar.gz becomes Setup-2.0.1.tar and yields 2.0.1, while "1.5" is cut to "1",
    // which is too short to be a version.
    const std::pair<const char*, const char*> cases[] = {
        {"/c/update/CoffrelSetup-1.2.exe", "1.2"},
        {"CoffrelSetup-1.2.3.exe", "1.2.3"},
        {"Setup_1.2.3.4.exe", "1.2.3.4"},
        {"Setup-1.2.3.4.5.exe", "1.2.3.4"},  // at most four numbers
        {"Setup-2.0.1.tar.gz", "2.0.1"},     // only the last extension goes
        {"Setup-7.exe", ""},                 // one number is no version
        {"CoffrelSetup.exe", ""},
        {"/c/9.9/CoffrelSetup.exe", ""},  // folders do not count
        {"1.5", ""},                      // "5" is the extension
        {"", ""},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(versionFromInstallerName(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
    }
}

TEST(UpdateRules, ParseSizeText) {
    // Units are powers of 1024 and the product is cut, not rounded: 1.999b gives 1. The unit may
    // be in either case, stand apart from the number or follow other text. Zero stands for no
    // usable size, also where the product would not fit into 64 bits.
    const std::pair<const char*, qint64> cases[] = {
        {"45.3MB", 47500492},  // 45.3 x 1048576 = 47500492.8
        {"2 gb", 2147483648},
        {"800", 838860800},  // no unit: megabytes
        {"0.5", 524288},
        {"512B", 512},
        {"1.5 KB", 1536},
        {"1.999b", 1},
        {"size: 10 Mb", 10485760},
        {"", 0},
        {"   ", 0},
        {"about", 0},
        {"99999999999999999999 GB", 0},  // beyond any file
        {"8192B", 8192},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(parseSizeText(QString::fromUtf8(in)), out) << in;
    }
}

TEST(UpdateRules, UpdateErrorText) {
    // The status is the HTTP code, with 0 for an error that came without one.
    struct Case {
        const char* error;
        int status;
        const char* message;
    };
    // The order of the checks shows where two could apply. A missing host wins over a timeout in
    // the same text, a timeout wins over status 504, and a blank text gives the general network
    // message even with status 502. Matching ignores case, and a text that fits no rule is shown
    // unchanged.
    const Case cases[] = {
        // Qt's own wording names the host in between: no match, shown as it is.
        {"Host 127.0.0.9 not found", 0, "Host 127.0.0.9 not found"},
        {"Host not found", 0, "Cannot resolve server address, please check your network"},
        {"Unable to resolve host", 0, "Cannot resolve server address, please check your network"},
        {"host not found after the socket operation timed out", 0,
         "Cannot resolve server address, please check your network"},
        {"Socket operation timed out", 0,
         "Connection timed out, please check your network and try again"},
        {"Connection TIMEOUT", 504,
         "Connection timed out, please check your network and try again"},
        {"SSL handshake failed", 0,
         "SSL verification failed, please check your network environment"},
        {"The certificate has expired", 0,
         "SSL verification failed, please check your network environment"},
        {"Error transferring http://x/ - server replied: Internal Server Error", 500,
         "Server error: HTTP 500"},
        {"Connection refused", 0, "Connection refused"},
        {"Operation canceled", 0, "Operation canceled"},
        {"  ", 502, "Network error, please check your network and try again"},
        {"", 0, "Network error, please check your network and try again"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(updateErrorText(QString::fromUtf8(c.error), c.status),
                  QString::fromUtf8(c.message))
            << c.error << " / " << c.status;
    }
}

TEST(UpdateRules, SpeedText) {
    // The unit is chosen from the byte count before rounding, so 1048575 still counts as KB:
    // 1048575 / 1024 = 1023.999, printed as 1024.0. One byte more switches to MB.
    const std::pair<qint64, const char*> cases[] = {
        {0, "0 B/s"},          {1023, "1023 B/s"},       {1024, "1.0 KB/s"},
        {2048, "2.0 KB/s"},    {1048575, "1024.0 KB/s"}, {1048576, "1.0 MB/s"},
        {5767168, "5.5 MB/s"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(downloadSpeedText(bytes), QString::fromUtf8(text)) << bytes;
    }
}

TEST(UpdateRules, EtaText) {
    // Speed is in bytes per second, total in bytes, and progress is the share already received,
    // from 0 to 1.
    struct Case {
        qint64 speed, total;
        double progress;
        const char* text;
    };
    // What is left divided by the speed: 10240 x 0.8 = 8192 bytes at 2048 per second gives 4
    // seconds. 3725 seconds split into 1 hour, 2 minutes and 5 seconds, and hours run past 24
    // without turning into days. The text is empty when the speed is 0, which also avoids a
    // division by zero, when the total is unknown, or when nothing is left.
    const Case cases[] = {
        {2048, 10240, 0.2, "00:00:04"},
        {1, 3725, 0.0, "01:02:05"},
        {1, 360000, 0.0, "100:00:00"},
        {3, 100, 0.0, "00:00:33"},  // whole seconds, cut
        {1000, 100, 0.5, "00:00:00"},
        {0, 100, 0.5, ""},
        {10, 0, 0.5, ""},
        {10, 100, 1.0, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(downloadEtaText(c.speed, c.total, c.progress), QString::fromUtf8(c.text))
            << c.speed << " " << c.total << " " << c.progress;
    }
}

TEST(UpdateRules, InstallerFileName) {
    // Must carry the same version as the one handed to installerFileName in the loop below.
    const char* const fallback = "CoffrelSetup-1.2.0.exe";
    // Only the last path segment counts, without query or fragment, and it is judged after
    // decoding. "a%2Fb.exe" is one segment in the address but holds a slash once decoded, so the
    // default name replaces it. The same goes for a backslash, a leading dot, a null character, a
    // line break and an empty segment. Spaces and non-Latin letters are kept.
    const std::pair<const char*, const char*> cases[] = {
        {"https://h/d/CoffrelSetup-1.2.0-win.exe", "CoffrelSetup-1.2.0-win.exe"},
        {"https://h/d/My%20Setup.exe", "My Setup.exe"},
        {"https://h/d/%E5%AE%89%E8%A3%85.exe", "\xE5\xAE\x89\xE8\xA3\x85.exe"},
        {"https://h/d/x.exe?name=../y.exe#frag", "x.exe"},
        {"https://h/d/", fallback},
        {"https://h", fallback},
        {"https://h/d/%2E%2E%2Fx.exe", fallback},
        {"https://h/d/..%2F..%2Fx.exe", fallback},
        {"https://h/d/a%2Fb.exe", fallback},
        {"https://h/d/a%5Cb.exe", fallback},
        {"https://h/d/.hidden.exe", fallback},
        {"https://h/d/%2E%2E", fallback},
        {"https://h/d/a%00b.exe", fallback},
        {"https://h/d/a%0Ab.exe", fallback},
    };
    for (const auto& [url, name] : cases) {
        EXPECT_EQ(installerFileName(QUrl(QString::fromUtf8(url)), QStringLiteral("1.2.0")),
                  QString::fromUtf8(name))
            << url;
    }
}

TEST(UpdateRules, IsPathInsideFolder) {
    struct Case {
        const char* path;
        const char* folder;
        bool inside;
    };
    // Dot segments are resolved before the comparison: /c/update/sub/../../x.exe is really
    // /c/x.exe. The match has to end at a separator, or /c/update2 would pass for /c/update. The
    // folder doesn't count as inside itself, and an empty path or folder gives false.
    const Case cases[] = {
        {"/c/update/x.exe", "/c/update", true},
        {"/c/update/sub/x.exe", "/c/update", true},
        {"/c/update/./x.exe", "/c/update/", true},
        {"/c/update/../x.exe", "/c/update", false},
        {"/c/update/sub/../../x.exe", "/c/update", false},
        {"/c/update", "/c/update", false},
        {"/c/update/", "/c/update", false},
        {"/c/update2/x.exe", "/c/update", false},
        {"/tmp/x.exe", "/c/update", false},
        {"", "/c/update", false},
        {"/c/update/x.exe", "", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isPathInsideFolder(QString::fromUtf8(c.path), QString::fromUtf8(c.folder)),
                  c.inside)
            << c.path << " in " << c.folder;
    }
}

TEST(UpdateRules, IsAllowedDownloadUrl) {
    struct Case {
        const char* url;
        const char* api;
        QStringList hosts;
        bool allowed;
    };
    // Two sets of hosts: a public site reached over https, and the loopback address used by test
    // builds.
    const QStringList site{"api.example.com", "www.example.com"};
    const QStringList loop{"127.0.0.1"};
    const Case cases[] = {
        {"https://api.example.com/d/x.exe", "https://api.example.com", site, true},
        {"https://WWW.Example.COM:8443/d/x.exe", "https://api.example.com", site, true},
        {"HTTPS://api.example.com/d/x.exe", "https://api.example.com", site, true},
        {"http://api.example.com/d/x.exe", "https://api.example.com", site, false},
        {"https://evil.example.net/x.exe", "https://api.example.com", site, false},
        {"https://api.example.com.evil.net/x.exe", "https://api.example.com", site, false},
        {"ftp://api.example.com/x.exe", "https://api.example.com", site, false},
        {"file:///tmp/x.exe", "https://api.example.com", site, false},
        {"//api.example.com/x.exe", "https://api.example.com", site, false},
        {"not a url", "https://api.example.com", site, false},
        {"https://api.example.com/x.exe", "https://api.example.com", {}, false},
        // The test build: plain http, but only to a listed loopback host.
        {"http://127.0.0.1:9/d/x.exe", "http://127.0.0.1:18080", loop, true},
        {"https://127.0.0.1/d/x.exe", "http://127.0.0.1:18080", loop, true},
        {"http://127.0.0.2/d/x.exe", "http://127.0.0.1:18080", loop, false},
        {"http://localhost/d/x.exe", "http://127.0.0.1:18080", {"127.0.0.1", "localhost"}, true},
        {"http://[::1]/d/x.exe", "http://[::1]:18080", {"::1"}, true},
        {"http://127.0.0.1/d/x.exe", "https://127.0.0.1:18090", loop, false},
        {"http://api.example.com/d/x.exe", "http://api.example.com", site, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isAllowedDownloadUrl(QUrl(QString::fromUtf8(c.url)),
                                       QUrl(QString::fromUtf8(c.api)), c.hosts),
                  c.allowed)
            << c.url << " with API " << c.api;
    }
}

TEST(UpdateRules, AllowedHostsDefaultToTheProfilesApiAndWebsite) {
    // The test program's profile: API on the stand-in, website the build's test address; both
    // on 127.0.0.1, listed once.
    EXPECT_EQ(allowedDownloadHosts(), QStringList{QStringLiteral("127.0.0.1")});
}

}  // namespace
