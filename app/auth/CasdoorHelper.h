#pragma once
// CasdoorHelper: the console's client of the single-sign-on server (a Casdoor server), published
// to QML as the context object "CasdoorHelper".
//
// It runs the OAuth 2 authorisation-code sign-in: getSigninUrl() issues a fresh state value,
// handleAuthCode() checks the code and state that come back (from the sign-in page or a
// "marrow://" hand-off), exchanges the code at the service's API server, works out the user
// from the access token (or the single-sign-on account endpoint) and ends with exactly one
// loginSuccess or loginFailed per accepted code. searchUser() looks other users up by name for
// the add-visible-user dialog. Nothing is persisted: every run needs a new sign-in.
//
// Ownership: one object per process, made on the first instance() call and never destroyed; it
// owns its network access manager. Threading: GUI thread only (the thread of the first
// instance() call); replies arrive as ordinary queued events there, signals are emitted there.
// Errors: user texts in the signals, translated in the context "CasdoorHelper". Tokens never
// reach a log or an error text; the log only ever carries their lengths.

#include <QNetworkReply>
#include <QObject>
#include <QString>
#include <QVariantMap>

class QNetworkAccessManager;
class QTimer;

class CasdoorHelper : public QObject {
    Q_OBJECT

public:
    static CasdoorHelper* instance();

    // The sign-in address with a new state value; an earlier state value is no longer accepted.
    Q_INVOKABLE QString getSigninUrl();
    Q_INVOKABLE QString getRedirectUri() const;
    // Empty once a code has been compared with it.
    Q_INVOKABLE QString getStateValue() const;
    Q_INVOKABLE QString getEndpoint() const;
    // Checks code and state (both trimmed) and starts the code exchange. Returns at once; the
    // outcome is one loginSuccess or loginFailed. The same code handed in again while its
    // exchange runs is ignored.
    Q_INVOKABLE void handleAuthCode(const QString& code, const QString& state = QString());
    // Looks `username` (not trimmed) up in the signed-in user's organisation. Several searches
    // may run at once; each ends with one userSearchCompleted or userSearchFailed.
    Q_INVOKABLE void searchUser(const QString& username);
    // Forgets the session and any sign-in in flight; emits logoutCompleted before it returns.
    // Sends nothing to any server.
    Q_INVOKABLE void logout();

signals:
    // user: "token", "idToken", "userName", "authUserId", "displayName", "avatar", "phone",
    // "email", every value a text.
    void loginSuccess(const QVariantMap& user);
    void loginFailed(const QString& errorMessage);
    void logoutCompleted();
    // Never emitted by this object; part of the interface the shell connects to.
    void logoutFailed(const QString& errorMessage);
    // userInfo: "user_id", "authUserId", "user_name", "authUserName", "account", "displayName".
    void userSearchCompleted(const QVariantMap& userInfo);
    void userSearchFailed(const QString& errorMessage);

private slots:
    void onLoginWatchdogTimeout();

private:
    CasdoorHelper();

    void failLogin(const QString& message);
    void finishLogin(const QString& userName, const QString& authUserId, const QString& owner,
                     const QVariantMap& profile);
    void postLoginCallback(const QString& code, const QString& state);
    void onLoginCallbackReply(const QByteArray& body);
    void fetchAccountInfo(const QString& accessToken);
    void onAccountInfoReply(QNetworkReply* reply);
    void onUserSearchReply(QNetworkReply* reply, const QString& username);
    bool isCurrentAttempt(QNetworkReply* reply) const;

    friend void setCasdoorLoginWatchdogIntervalForTesting(int ms);

    const QString m_endpoint;
    const QString m_clientId;
    const QString m_redirectUri;
    QString m_stateValue;
    QString m_exchangeAccessToken;
    QString m_exchangeIdToken;
    QString m_sessionAccessToken;
    QString m_sessionOwner;
    bool m_loginInFlight = false;
    QString m_inFlightCode;
    QTimer* m_loginWatchdog = nullptr;
    QNetworkAccessManager* m_networkManager = nullptr;
    // Numbers each accepted sign-in; a reply of an earlier one (its watchdog fired, or a logout
    // came between) is ignored even while a later sign-in is in flight.
    quint64 m_loginAttempt = 0;
};

// The payload claims of a JSON Web Token, unverified: the second "."-separated part decoded as
// base64url and parsed as a JSON object; an empty map when there is no such part or it is not
// an object.
QVariantMap decodeJwtPayload(const QString& token);

// The user text for a network error string: a translated text for a refused connection, an
// unresolved name, a time-out or a TLS failure; any other non-empty string trimmed and
// unchanged; a generic text for an empty string.
QString casdoorNetworkErrorText(const QString& errorString);
