#pragma once
// AppConfig: the QML context object "AppConfig", a read-only window onto the active server
// profile and the console's built-in constants, plus the server switch.
//
// It holds no state; QML calls its invokables as functions. Threading: GUI thread.
// selectServer() writes "server.ini" and emits restartRequested(); start-up restarts the
// program on it (a queued connection, so the QML call returns first).

#include <QObject>
#include <QString>

class AppConfig : public QObject {
    Q_OBJECT

public:
    explicit AppConfig(QObject* parent = nullptr);

    Q_INVOKABLE QString apiBaseUrl() const;
    Q_INVOKABLE QString soketiWsHost() const;
    Q_INVOKABLE QString soketiAppKey() const;
    Q_INVOKABLE QString casdoorEndpoint() const;
    Q_INVOKABLE QString casdoorClientId() const;
    Q_INVOKABLE QString casdoorRedirectUri() const;
    Q_INVOKABLE QString websiteUrl() const;
    Q_INVOKABLE QString walletUrl() const;
    Q_INVOKABLE QString userCenterUrl() const;
    Q_INVOKABLE QString vendorUrl() const;
    Q_INVOKABLE QString vendorCompanyName() const;
    Q_INVOKABLE QString helpDocsUrl() const;
    Q_INVOKABLE QString marrowIdHelpUrl() const;
    Q_INVOKABLE QString sealedFileGuideUrl() const;
    Q_INVOKABLE QString cliAptRepository() const;
    Q_INVOKABLE QString cliAptKeyring() const;
    Q_INVOKABLE QString cliAptListFile() const;
    Q_INVOKABLE QString cliPackageName() const;
    Q_INVOKABLE QString customerServiceUrl() const;
    Q_INVOKABLE QString customerServiceToken() const;
    Q_INVOKABLE QString transferSignalUrl() const;
    Q_INVOKABLE bool isTestEnv() const;
    Q_INVOKABLE QString currentServerId() const;
    // The id of the profile whose API base URL is `url` (trimmed, trailing "/" removed,
    // "https://" assumed without a scheme, compared case-insensitively), "prod" checked
    // first; empty when none matches or `url` is empty.
    Q_INVOKABLE QString serverIdForBaseUrl(const QString& url) const;
    // True when the program was started with the argument "--server-switched".
    Q_INVOKABLE bool startedAfterServerSwitch() const;
    // Writes `serverId` unchecked to "server/profile" of "server.ini" and emits
    // restartRequested(); does nothing for the active id. A failed write still emits (the old
    // profile then stays active after the restart).
    Q_INVOKABLE void selectServer(const QString& serverId);
    Q_INVOKABLE int securityDomainPageSize() const;
    Q_INVOKABLE int visibleUsersPageSize() const;
    Q_INVOKABLE int messageCenterPageSize() const;
    Q_INVOKABLE int detailDialogMaxWidth() const;
    Q_INVOKABLE int detailDialogMaxHeight() const;
    Q_INVOKABLE int detailCacheMaxSize() const;
    Q_INVOKABLE int detailCacheTtlSeconds() const;

signals:
    void restartRequested();
};
