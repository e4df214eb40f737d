#include "app/config/ServerProfile.h"

#include <QCryptographicHash>
#include <QSettings>
#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/config/AppPaths.h"
#include "app/config/BuildSettings_p.h"
#include "app/config/ServerProfileTestSeam.h"

namespace {

using coffrel::config::detail::builtInProdProfile;
using coffrel::config::detail::builtInTestProfile;

// A profile whose texts it owns (the test seam's copy).
struct OwnedProfile {
    std::array<std::string, 11> texts;
    ServerProfile record{};
};

std::mutex& seamMutex() {
    static std::mutex mutex;
    return mutex;
}
// Guarded by seamMutex(). Installed copies are never freed: references to them are handed out
// for the rest of the process.
std::vector<std::unique_ptr<OwnedProfile>>& installedProfiles() {
    static auto* profiles = new std::vector<std::unique_ptr<OwnedProfile>>;
    return *profiles;
}
OwnedProfile* g_installed = nullptr;

// The built-in values with the test seam's chat address (its own copy of the text).
struct OwnedSettings {
    std::string customerServiceUrl;
    BuiltInSettings record{};
};
// Guarded by seamMutex(); like the installed profiles, never freed.
std::vector<std::unique_ptr<OwnedSettings>>& installedSettings() {
    static auto* settings = new std::vector<std::unique_ptr<OwnedSettings>>;
    return *settings;
}
const BuiltInSettings* g_installedSettings = nullptr;
bool g_chosen = false;
const ServerProfile* g_active = nullptr;

// The text fields of a profile, in field order.
std::array<const char * ServerProfile::*, 11> textFields() {
    return {&ServerProfile::id,
            &ServerProfile::apiBaseUrl,
            &ServerProfile::soketiWsHost,
            &ServerProfile::casdoorEndpoint,
            &ServerProfile::casdoorClientId,
            &ServerProfile::casdoorRedirectUri,
            &ServerProfile::websiteUrl,
            &ServerProfile::walletUrl,
            &ServerProfile::userCenterUrl,
            &ServerProfile::openBaoUrl,
            &ServerProfile::transferSignalUrl};
}

bool sameValues(const ServerProfile& a, const ServerProfile& b) {
    if (a.isTest != b.isTest) {
        return false;
    }
    for (auto field : textFields()) {
        const char* x = a.*field ? a.*field : "";
        const char* y = b.*field ? b.*field : "";
        if (std::strcmp(x, y) != 0) {
            return false;
        }
    }
    return true;
}

const ServerProfile& readProfileSelection() {
    QSettings ini(serverIniPath(), QSettings::IniFormat);
    const QString selected = ini.value(QStringLiteral("server/profile")).toString().trimmed();
    return selected == QLatin1String("test") ? builtInTestProfile() : builtInProdProfile();
}

const ServerProfile& chooseActiveProfile() {
    {
        std::lock_guard<std::mutex> lock(seamMutex());
        g_chosen = true;
        if (g_installed) {
            g_active = &g_installed->record;
            return *g_active;
        }
    }
    const ServerProfile& chosen = readProfileSelection();
    std::lock_guard<std::mutex> lock(seamMutex());
    g_active = &chosen;
    return chosen;
}

}  // namespace

const ServerProfile& currentServerProfile() {
    // A function-local static: initialised exactly once even when threads race on the first
    // call; every later call returns the same record without locking.
    static const ServerProfile& active = chooseActiveProfile();
    return active;
}

QString serverProfileHash(const ServerProfile& profile) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(QByteArrayView(profile.apiBaseUrl));
    hash.addData(QByteArrayView(profile.soketiWsHost));
    hash.addData(QByteArrayView(profile.casdoorEndpoint));
    return QString::fromLatin1(hash.result().toHex());
}

QString serverDataRoot() {
    const QString base = appBaseDataDir();
    if (base.isEmpty()) {
        return base;
    }
    return base + QLatin1Char('/') + serverProfileHash(currentServerProfile());
}

const ServerProfile* serverProfileById(const QString& id) {
    {
        std::lock_guard<std::mutex> lock(seamMutex());
        if (g_installed && id == QLatin1String(g_installed->record.id)) {
            return &g_installed->record;
        }
    }
    if (id == QLatin1String(builtInProdProfile().id)) {
        return &builtInProdProfile();
    }
    if (id == QLatin1String(builtInTestProfile().id)) {
        return &builtInTestProfile();
    }
    return nullptr;
}

const BuiltInSettings& builtInSettings() {
    std::lock_guard<std::mutex> lock(seamMutex());
    return g_installedSettings ? *g_installedSettings
                               : coffrel::config::detail::builtInSettingsRecord();
}

void installCustomerServiceUrlForTesting(const char* url) {
    auto owned = std::make_unique<OwnedSettings>();
    owned->customerServiceUrl = url ? url : "";
    std::lock_guard<std::mutex> lock(seamMutex());
    owned->record = g_installedSettings ? *g_installedSettings
                                        : coffrel::config::detail::builtInSettingsRecord();
    owned->record.customerServiceUrl = owned->customerServiceUrl.c_str();
    g_installedSettings = &owned->record;
    installedSettings().push_back(std::move(owned));
}

bool installServerProfileForTesting(const ServerProfile& profile) {
    std::lock_guard<std::mutex> lock(seamMutex());
    if (g_chosen) {
        // The active record may be being chosen right now on another thread (g_active still
        // null): only an already chosen, equal record counts as installed.
        return g_active && sameValues(*g_active, profile);
    }
    auto* owned = installedProfiles().emplace_back(std::make_unique<OwnedProfile>()).get();
    owned->record.isTest = profile.isTest;
    const auto fields = textFields();
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const char* text = profile.*fields[i];
        owned->texts[i] = text ? text : "";
        owned->record.*fields[i] = owned->texts[i].c_str();
    }
    g_installed = owned;
    return true;
}

const ServerProfile& builtInServerProfile(bool test) {
    return test ? builtInTestProfile() : builtInProdProfile();
}
