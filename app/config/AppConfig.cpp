/*
 * Answers QML's questions about addresses, keys and limits by looking them up at each call in the
 * active server profile, the built-in settings or the constants below; nothing is kept in the
 * object. Stored C strings pass through text() on their way out. serverIdForBaseUrl() goes the
 * other way, from an address back to a profile id. selectServer() only stores an id in server.ini
 * and leaves the restart to the receiver of its signal.
 */
#include "app/config/AppConfig.h"

#include <QCoreApplication>
#include <QSettings>

#include "app/config/AppPaths.h"
#include "app/config/ServerProfile.h"

namespace {

// Each byte becomes one character, so the stored strings have to be ASCII or Latin-1: an "é" saved
// as UTF-8 would come out as two characters.
QString text(const char* value) {
    return QString::fromLatin1(value);
}

const ServerProfile& profile() {
    return currentServerProfile();
}

}  // namespace

AppConfig::AppConfig(QObject* parent) : QObject(parent) {}

QString AppConfig::apiBaseUrl() const {
    return text(profile().apiBaseUrl);
}
QString AppConfig::soketiWsHost() const {
    return text(profile().soketiWsHost);
}
QString AppConfig::soketiAppKey() const {
    return text(builtInSettings().soketiAppKey);
}
QString AppConfig::casdoorEndpoint() const {
    return text(profile().casdoorEndpoint);
}
QString AppConfig::casdoorClientId() const {
    return text(profile().casdoorClientId);
}
QString AppConfig::casdoorRedirectUri() const {
    return text(profile().casdoorRedirectUri);
}
QString AppConfig::websiteUrl() const {
    return text(profile().websiteUrl);
}
QString AppConfig::walletUrl() const {
    return text(profile().walletUrl);
}
QString AppConfig::userCenterUrl() const {
    return text(profile().userCenterUrl);
}
QString AppConfig::vendorUrl() const {
    return text(builtInSettings().vendorUrl);
}
QString AppConfig::vendorCompanyName() const {
    return text(builtInSettings().vendorCompanyName);
}
QString AppConfig::helpDocsUrl() const {
    return text(builtInSettings().helpDocsUrl);
}
QString AppConfig::marrowIdHelpUrl() const {
    return text(builtInSettings().marrowIdHelpUrl);
}
QString AppConfig::sealedFileGuideUrl() const {
    return text(builtInSettings().sealedFileGuideUrl);
}
QString AppConfig::cliAptRepository() const {
    return text(builtInSettings().cliAptRepository);
}
QString AppConfig::cliAptKeyring() const {
    return text(builtInSettings().cliAptKeyring);
}
QString AppConfig::cliAptListFile() const {
    return text(builtInSettings().cliAptListFile);
}
QString AppConfig::cliPackageName() const {
    return text(builtInSettings().cliPackageName);
}
QString AppConfig::customerServiceUrl() const {
    return text(builtInSettings().customerServiceUrl);
}
QString AppConfig::customerServiceToken() const {
    return text(builtInSettings().customerServiceToken);
}
QString AppConfig::transferSignalUrl() const {
    return text(profile().transferSignalUrl);
}
bool AppConfig::isTestEnv() const {
    return profile().isTest;
}
QString AppConfig::currentServerId() const {
    return text(profile().id);
}

QString AppConfig::serverIdForBaseUrl(const QString& url) const {
    QString normalized = url.trimmed();
    while (normalized.endsWith(QLatin1Char('/'))) {
        normalized.chop(1);
    }
    if (normalized.isEmpty()) {
        return {};
    }
    if (!normalized.contains(QLatin1String("://"))) {
        normalized.prepend(QLatin1String("https://"));
    }
    for (const char* id : {"prod", "test"}) {
        const ServerProfile* candidate = serverProfileById(QLatin1String(id));
        // The profile's URL is compared as stored, so one that ends in "/" or lacks a scheme can
        // never match. An id without a profile is skipped.
        if (candidate &&
            normalized.compare(text(candidate->apiBaseUrl), Qt::CaseInsensitive) == 0) {
            return text(candidate->id);
        }
    }
    return {};
}

bool AppConfig::startedAfterServerSwitch() const {
    // Matches a whole argument, case included; "--server-switched=1" would not count.
    return QCoreApplication::arguments().contains(QStringLiteral("--server-switched"));
}

void AppConfig::selectServer(const QString& serverId) {
    if (serverId == currentServerId()) {
        return;
    }
    QSettings ini(serverIniPath(), QSettings::IniFormat);
    ini.setValue(QStringLiteral("server/profile"), serverId);
    // setValue() changes only memory; sync() writes the file now, so that status() can report a
    // write error before the restart is requested.
    ini.sync();
    if (ini.status() != QSettings::NoError) {
        qWarning().noquote() << "[Config] could not write" << ini.fileName()
                             << "; the server stays unchanged after the restart";
    }
    emit restartRequested();
}

int AppConfig::securityDomainPageSize() const {
    return 5;
}
int AppConfig::visibleUsersPageSize() const {
    return 5;
}
int AppConfig::messageCenterPageSize() const {
    return 10;
}
int AppConfig::detailDialogMaxWidth() const {
    return 900;
}
int AppConfig::detailDialogMaxHeight() const {
    return 700;
}
int AppConfig::detailCacheMaxSize() const {
    return 50;
}
int AppConfig::detailCacheTtlSeconds() const {
    return 300;
}
