#pragma once
// The built-in server environments ("prod" and "test"), the active one and its data root.
//
// Every address is a build setting (CMake cache variables, see the README); the records live
// in read-only data for the whole process. Texts are NUL-terminated ASCII; callers turn them
// into QString with QString::fromLatin1.
// Threading: every function here may be called from any thread.

#include <QString>

struct ServerProfile {
    const char* id;                  // "prod" or "test"
    bool isTest;                     // test environment
    const char* apiBaseUrl;          // base URL of the service's HTTP API
    const char* soketiWsHost;        // WebSocket URL of the realtime (Pusher-protocol) server
    const char* casdoorEndpoint;     // base URL of the single-sign-on server
    const char* casdoorClientId;     // single-sign-on client id, 20 lower-case hex digits
    const char* casdoorRedirectUri;  // account site followed by "/callback/"
    const char* websiteUrl;          // product website base URL
    const char* walletUrl;           // website followed by "/wallet"
    const char* userCenterUrl;       // operator's site followed by "/userCenter/userInfo"
    const char* openBaoUrl;          // base URL of the secrets service
    const char* transferSignalUrl;   // base URL of the file-transfer room and signalling service
};

// The active profile. The first call in the process reads "server/profile" from "server.ini"
// (serverIniPath()); the trimmed value "test" selects the test profile, anything else (a
// missing file or key included) "prod". The choice holds for the rest of the process: later
// changes of the file take effect only in a new process. The reference stays valid until exit.
const ServerProfile& currentServerProfile();

// Lower-case hexadecimal SHA-256 (64 digits) of the bytes of the profile's apiBaseUrl,
// soketiWsHost and casdoorEndpoint, concatenated without separators: the name of the
// profile's data root.
QString serverProfileHash(const ServerProfile& profile);

// The data root of the active profile: <appBaseDataDir()>/<its hash> (AppPaths.h); empty when
// the base data directory is.
QString serverDataRoot();

// The built-in profile with `id` ("prod" or "test"), or nullptr for any other id. Inside a test
// program whose seam installed a record with that id, that record.
const ServerProfile* serverProfileById(const QString& id);

// Built-in values that are the same in both profiles (build settings).
struct BuiltInSettings {
    const char* soketiAppKey;          // realtime application key, 32 lower-case hex digits
    const char* customerServiceUrl;    // customer-service chat base URL
    const char* customerServiceToken;  // customer-service widget token, 24 letters and digits
    const char* vendorUrl;             // maker's website
    const char* vendorCompanyName;     // maker's company name
    const char* helpDocsUrl;           // help documentation, path "/docs/kofr"
    const char* organizationDomain;    // organisation domain that start-up sets
    const char* marrowIdHelpUrl;       // help page on the Marrow ID
    const char* sealedFileGuideUrl;    // help page about using sealed files
    // The command-line client's installation as the instantiation help shows it: its APT
    // repository ("<URI> <suite> <components>"), the signing keyring its source line names,
    // the list file under /etc/apt/sources.list.d/ and the package name.
    const char* cliAptRepository;
    const char* cliAptKeyring;
    const char* cliAptListFile;
    const char* cliPackageName;
};
const BuiltInSettings& builtInSettings();
