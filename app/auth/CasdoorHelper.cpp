/*
 * Runs a sign-in as a chain of asynchronous steps, from issuing the address to the signal that
 * reports the outcome, and looks users up with the resulting session. getSigninUrl() has to come
 * first, because handleAuthCode() accepts a code only with the state stored there. The exchange
 * reply either names the user in its token or leads to a second request, to the account endpoint.
 * The access token stays in an exchange member until finishLogin() copies it to the session member
 * that searchUser() reads. The in-flight flag, the attempt number and the watchdog together decide
 * whether a late reply still counts.
 */
#include "app/auth/CasdoorHelper.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>
#include <QUuid>

#include "app/auth/CasdoorHelperTestSeam.h"
#include "app/config/ServerProfile.h"
#include "common/HttpBody.h"

namespace {

// Bounds the whole sign-in, both requests included. The two transfer time-outs below add up to
// 15000 + 10000 = 25000 ms, so a silent server normally fails its own request before this limit.
// They restart whenever data moves, though, so a slowly trickling reply is ended only by the
// watchdog.
constexpr int kLoginWatchdogMs = 30000;
constexpr int kExchangeTimeoutMs = 15000;
constexpr int kAccountTimeoutMs = 10000;
constexpr int kResultCodeSuccess = 200;

// Dynamic property of a sign-in reply: the number of the sign-in it belongs to.
constexpr char kAttemptProperty[] = "coffrelLoginAttempt";

QString text(const QVariantMap& map, const char* key) {
    return map.value(QLatin1String(key)).toString();
}

// A query of the form the servers expect: every value percent-encoded except `keep`, so that
// a "+", "&" or "%" in a user name reaches the server as itself.
QString encodedQuery(const QList<std::pair<const char*, QString>>& items,
                     const QByteArray& keep = {}) {
    // With `keep` set to "/", the pair "id" and "org/a+b" becomes "id=org/a%2Bb"; with `keep`
    // empty the slash would turn into "%2F" as well. Keys are inserted as they are, so they must
    // need no encoding.
    QString query;
    for (const auto& [key, value] : items) {
        if (!query.isEmpty()) {
            query += QLatin1Char('&');
        }
        query += QLatin1String(key) + QLatin1Char('=') +
                 QString::fromLatin1(QUrl::toPercentEncoding(value, keep));
    }
    return query;
}

// Qt's text for an HTTP error status is "Error transferring <address> - server replied: ...",
// and the addresses of the account and user look-ups carry the access token in their query.
// Every form in which Qt may have written the address (the whole address as text, which
// decodes some characters of the query and keeps others encoded) is replaced by the address
// without its query; the rest of the text stays, so the user still sees which request failed
// and why. A reply without an error has nothing to cut (its text is Qt's "Unknown error").
// The error text of a reply whose body stopped short of its declared length, which Qt's client
// does not always report; empty when the body came whole.
QString cutShortError(const QNetworkReply* reply, const QByteArray& body) {
    // Compares against body.size(), so the caller has to read the complete body first and pass it
    // unchanged.
    return vesta::BodyCutShortError(
        *reply, reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), body.size());
}

QString errorTextWithoutQuery(const QNetworkReply* reply) {
    QString message = reply->errorString();
    if (reply->error() == QNetworkReply::NoError) {
        return message;
    }
    // The two addresses differ after a redirect, and the error text may name either one.
    for (const QUrl& url : {reply->request().url(), reply->url()}) {
        if (!url.hasQuery()) {
            continue;
        }
        const QUrl bare = url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment);
        // Whole addresses take no FullyDecoded (Qt refuses it with a warning and gives
        // nothing); the fully decoded query is cut on its own below.
        for (const QUrl::FormattingOptions form : {QUrl::FormattingOptions(QUrl::PrettyDecoded),
                                                   QUrl::FormattingOptions(QUrl::FullyEncoded),
                                                   QUrl::FormattingOptions(QUrl::DecodeReserved)}) {
            message.replace(url.toString(form), bare.toString(form));
            message.replace(url.toString(form | QUrl::RemoveFragment), bare.toString(form));
        }
        message.replace(url.toDisplayString(), bare.toDisplayString());
        const QString decodedQuery = url.query(QUrl::FullyDecoded);
        if (!decodedQuery.isEmpty()) {
            message.replace(QLatin1Char('?') + decodedQuery, QString());
        }
    }
    return message;
}

// "resultCode" as a JSON number or decimal text; -1 when absent, 0 when it is neither.
int resultCodeOf(const QJsonObject& root) {
    const QJsonValue value = root.value(QLatin1String("resultCode"));
    if (value.isUndefined()) {
        // Neither -1 nor 0 equals kResultCodeSuccess, so both fail the sign-in; they differ only
        // in the logged number. Both 200 and "200" count as success, while "abc", null and 12.5
        // give 0.
        return -1;
    }
    if (value.isString()) {
        bool ok = false;
        const int code = value.toString().toInt(&ok, 10);
        return ok ? code : 0;
    }
    return value.toInt(0);
}

// The part of a "sub" claim of the form "<organisation>/<name>" after the first "/".
QString subjectName(const QVariantMap& claims) {
    const QString subject = text(claims, "sub");
    // Only the first slash splits: "org/alice" gives "alice", "org/a/b" gives "a/b", and a subject
    // without a slash is returned whole.
    const qsizetype slash = subject.indexOf(QLatin1Char('/'));
    return slash >= 0 ? subject.mid(slash + 1) : subject;
}

// Gives free functions the translation context that tr() uses inside the class, so their texts are
// found in the same catalogue section.
QString translated(const char* source) {
    return QCoreApplication::translate("CasdoorHelper", source);
}

}  // namespace

CasdoorHelper* CasdoorHelper::instance() {
    // Never destroyed: QML and the signal connections of start-up may use it up to the end of
    // the process.
    static CasdoorHelper* const helper = new CasdoorHelper();
    return helper;
}

CasdoorHelper::CasdoorHelper()
    : m_endpoint(QString::fromLatin1(currentServerProfile().casdoorEndpoint)),
      m_clientId(QString::fromLatin1(currentServerProfile().casdoorClientId)),
      m_redirectUri(QString::fromLatin1(currentServerProfile().casdoorRedirectUri)),
      m_loginWatchdog(new QTimer(this)),
      m_networkManager(new QNetworkAccessManager(this)) {
    // Fires at most once per start(), so each accepted code has a single deadline.
    m_loginWatchdog->setSingleShot(true);
    m_loginWatchdog->setInterval(kLoginWatchdogMs);
    connect(m_loginWatchdog, &QTimer::timeout, this, &CasdoorHelper::onLoginWatchdogTimeout);
}

QString CasdoorHelper::getSigninUrl() {
    // The random UUID keeps two addresses issued in the same millisecond apart. Storing the value
    // before the address is returned means handleAuthCode() can check even an immediate answer.
    m_stateValue = QString::number(QDateTime::currentMSecsSinceEpoch()) + QLatin1Char('-') +
                   QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    QUrl url(m_endpoint + QLatin1String("/login/oauth/authorize"));
    url.setQuery(encodedQuery({{"client_id", m_clientId},
                               {"response_type", QStringLiteral("code")},
                               {"redirect_uri", m_redirectUri},
                               {"scope", QStringLiteral("read")},
                               {"state", m_stateValue}}));
    qInfo() << "[CasdoorHelper] sign-in address issued";
    // Keeps the escapes made by encodedQuery(); a decoded form could turn an encoded character of
    // the redirect address back into plain text.
    return url.toString(QUrl::FullyEncoded);
}

QString CasdoorHelper::getRedirectUri() const {
    return m_redirectUri;
}

QString CasdoorHelper::getStateValue() const {
    return m_stateValue;
}

QString CasdoorHelper::getEndpoint() const {
    return m_endpoint;
}

void CasdoorHelper::handleAuthCode(const QString& code, const QString& state) {
    const QString trimmedCode = code.trimmed();
    // An empty code leaves m_stateValue untouched, so the page that is already open can still
    // deliver a proper one.
    if (trimmedCode.isEmpty()) {
        qWarning() << "[CasdoorHelper] authorization code is empty";
        emit loginFailed(tr("Authorization code is empty"));
        return;
    }
    // The web view and the browser's "marrow://" hand-off may both deliver the same code.
    if (m_loginInFlight && trimmedCode == m_inFlightCode) {
        // This has to be tested before the state: the first delivery has already spent
        // m_stateValue, so falling through would emit loginFailed for a sign-in that is still
        // running.
        qInfo() << "[CasdoorHelper] authorization code already being exchanged, ignored";
        return;
    }
    if (m_stateValue.isEmpty()) {
        qWarning() << "[CasdoorHelper] no sign-in state issued or it is spent";
        emit loginFailed(tr("Login state error, please try again"));
        return;
    }
    const QString trimmedState = state.trimmed();
    if (trimmedState.isEmpty() || trimmedState != m_stateValue) {
        // A wrong state spends the stored one too, so each issued state gets one comparison and
        // the next try needs a new getSigninUrl() call.
        m_stateValue.clear();
        qWarning() << "[CasdoorHelper] sign-in state mismatch, state length:"
                   << trimmedState.size();
        emit loginFailed(tr("Login state verification failed, please try again"));
        return;
    }
    // Copied before the clear because the exchange request still has to send it.
    const QString stateCopy = m_stateValue;
    m_stateValue.clear();
    m_loginInFlight = true;
    m_inFlightCode = trimmedCode;
    m_exchangeAccessToken.clear();
    m_exchangeIdToken.clear();
    // Must precede postLoginCallback(), which stamps this number on its reply. If a different code
    // with a fresh state arrives during an exchange, the higher number makes the earlier reply
    // stale, and start() begins the full time-out again.
    ++m_loginAttempt;
    m_loginWatchdog->start();
    postLoginCallback(trimmedCode, stateCopy);
}

void CasdoorHelper::searchUser(const QString& username) {
    if (username.isEmpty()) {
        emit userSearchFailed(tr("Username cannot be empty"));
        return;
    }
    // Both values are set by finishLogin() and cleared by logout(). A sign-in that is merely in
    // flight does not enable searching, since its token is still in the exchange member.
    if (m_sessionAccessToken.isEmpty() || m_sessionOwner.isEmpty()) {
        emit userSearchFailed(tr("Not logged in, cannot search user"));
        return;
    }
    QUrl url(m_endpoint + QLatin1String("/api/get-user"));
    // The slash stays unencoded so that the id keeps its "<owner>/<name>" form: owner "org" and
    // user "a+b" give "id=org/a%2Bb".
    url.setQuery(encodedQuery({{"id", m_sessionOwner + QLatin1Char('/') + username},
                               {"access_token", m_sessionAccessToken}},
                              "/"));
    QNetworkRequest request(url);
    request.setRawHeader("Accept", "application/json");
    request.setRawHeader("Authorization", "Bearer " + m_sessionAccessToken.toUtf8());
    QNetworkReply* reply = m_networkManager->get(request);
    // The name is captured by value because several searches can overlap. These replies carry no
    // attempt number, so a new sign-in or a logout does not suppress their outcome.
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, username] { onUserSearchReply(reply, username); });
}

void CasdoorHelper::logout() {
    m_loginWatchdog->stop();
    // Clearing the flag makes isCurrentAttempt() reject replies still on their way, so a sign-in
    // cancelled here ends with logoutCompleted and no loginFailed. The state is dropped as well,
    // so a page opened before the logout can no longer complete a sign-in.
    m_loginInFlight = false;
    m_inFlightCode.clear();
    m_stateValue.clear();
    m_exchangeAccessToken.clear();
    m_exchangeIdToken.clear();
    m_sessionAccessToken.clear();
    m_sessionOwner.clear();
    qInfo() << "[CasdoorHelper] session forgotten";
    emit logoutCompleted();
}

void CasdoorHelper::onLoginWatchdogTimeout() {
    if (!m_loginInFlight) {
        return;
    }
    // The request in flight is left to finish; its reply no longer matches a sign-in.
    m_loginWatchdog->stop();
    // m_stateValue is left alone: the accepted code has already spent its own, so a value present
    // now belongs to an address issued later. The session members also stay, and an earlier
    // session remains usable for searches.
    m_loginInFlight = false;
    m_inFlightCode.clear();
    m_exchangeAccessToken.clear();
    m_exchangeIdToken.clear();
    qWarning() << "[CasdoorHelper] sign-in timed out";
    emit loginFailed(tr("Login timed out, please try again"));
}

// Common end of a failed sign-in; reply handlers call it only after checking that the reply is
// current. All fields are reset before the signal, because a directly connected slot runs inside
// the emit and may start a new sign-in, which a later reset would wipe out.
void CasdoorHelper::failLogin(const QString& message) {
    m_loginWatchdog->stop();
    m_loginInFlight = false;
    m_inFlightCode.clear();
    m_exchangeAccessToken.clear();
    m_exchangeIdToken.clear();
    qWarning() << "[CasdoorHelper] login failed:" << message;
    emit loginFailed(message);
}

void CasdoorHelper::finishLogin(const QString& userName, const QString& authUserId,
                                const QString& owner, const QVariantMap& profile) {
    // The session is stored before loginSuccess is emitted, so a slot of that signal can call
    // searchUser() at once.
    m_sessionAccessToken = m_exchangeAccessToken;
    m_sessionOwner = owner;
    // Copies both tokens before the exchange members are cleared below. `profile` holds either the
    // token's claims or the account data, and a field missing there becomes an empty text rather
    // than an absent key.
    const QVariantMap user{
        {QStringLiteral("token"), m_exchangeAccessToken},
        {QStringLiteral("idToken"), m_exchangeIdToken},
        {QStringLiteral("userName"), userName},
        {QStringLiteral("authUserId"), authUserId},
        {QStringLiteral("displayName"), text(profile, "displayName")},
        {QStringLiteral("avatar"), text(profile, "avatar")},
        {QStringLiteral("phone"), text(profile, "phone")},
        {QStringLiteral("email"), text(profile, "email")},
    };
    qInfo() << "[CasdoorHelper] login succeeded, access token length:"
            << m_exchangeAccessToken.size() << "id token length:" << m_exchangeIdToken.size();
    m_exchangeAccessToken.clear();
    m_exchangeIdToken.clear();
    m_loginWatchdog->stop();
    m_loginInFlight = false;
    m_inFlightCode.clear();
    emit loginSuccess(user);
}

bool CasdoorHelper::isCurrentAttempt(QNetworkReply* reply) const {
    // The flag rejects replies after a time-out or logout; the number covers a later sign-in. If
    // attempt 1 timed out and attempt 2 is running, the late reply carries 1, which differs from
    // 2, and is dropped. A reply without the property reads as 0, which never matches the first
    // attempts, as numbering starts at 1.
    return m_loginInFlight && reply->property(kAttemptProperty).toULongLong() == m_loginAttempt;
}

void CasdoorHelper::postLoginCallback(const QString& code, const QString& state) {
    QNetworkRequest request(QUrl(QString::fromLatin1(currentServerProfile().apiBaseUrl) +
                                 QLatin1String("/api/user/login/callback")));
    request.setRawHeader("Content-Type", "application/json");
    request.setRawHeader("Accept", "application/json");
    request.setTransferTimeout(kExchangeTimeoutMs);
    QJsonObject body{{QStringLiteral("code"), code},
                     {QStringLiteral("redirectUri"), m_redirectUri},
                     {QStringLiteral("redirect_uri"), m_redirectUri}};
    if (!state.isEmpty()) {
        body.insert(QStringLiteral("state"), state);
    }
    qInfo() << "[CasdoorHelper] exchanging authorization code, code length:" << code.size();
    QNetworkReply* reply =
        m_networkManager->post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    // Set before control returns to the event loop, so the number is in place when finished
    // arrives.
    reply->setProperty(kAttemptProperty, m_loginAttempt);
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        // Covers every return below. Deletion is deferred because the reply is the sender of this
        // signal and is still read afterwards.
        reply->deleteLater();
        // Comes before the error check, since otherwise the failure of an abandoned request would
        // end the sign-in that replaced it.
        if (!isCurrentAttempt(reply)) {
            qInfo() << "[CasdoorHelper] login callback reply without a sign-in in flight, ignored";
            return;
        }
        if (reply->error() != QNetworkReply::NoError) {
            failLogin(casdoorNetworkErrorText(errorTextWithoutQuery(reply)));
            return;
        }
        const QByteArray answer = reply->readAll();
        // A truncated body can arrive without a network error; checking it before parsing reports
        // a transfer problem instead of a malformed answer.
        if (const QString cut = cutShortError(reply, answer); !cut.isEmpty()) {
            failLogin(casdoorNetworkErrorText(cut));
            return;
        }
        onLoginCallbackReply(answer);
    });
}

void CasdoorHelper::onLoginCallbackReply(const QByteArray& body) {
    if (!m_loginInFlight) {
        return;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        failLogin(tr("Server response error, please try again"));
        return;
    }
    const QJsonObject root = document.object();
    const int resultCode = resultCodeOf(root);
    qInfo() << "[CasdoorHelper] login callback reply, resultCode:" << resultCode;
    if (resultCode != kResultCodeSuccess) {
        QString message;
        // The first key present supplies the message, even if its value is empty; an empty result
        // falls back to the general text. Going through QVariant also turns a numeric value into
        // text.
        for (const char* key : {"resultDesc", "msg", "error"}) {
            if (root.contains(QLatin1String(key))) {
                message = root.value(QLatin1String(key)).toVariant().toString();
                break;
            }
        }
        failLogin(message.isEmpty() ? tr("Login failed") : message);
        return;
    }
    const QVariantMap data = root.value(QLatin1String("data")).toVariant().toMap();
    // The access token is accepted under three names and the first non-empty one wins. It is
    // required, whereas a missing id token just stays empty in the result.
    m_exchangeAccessToken = text(data, "token");
    if (m_exchangeAccessToken.isEmpty()) {
        m_exchangeAccessToken = text(data, "accessToken");
    }
    if (m_exchangeAccessToken.isEmpty()) {
        m_exchangeAccessToken = text(data, "access_token");
    }
    m_exchangeIdToken = text(data, "idToken");
    if (m_exchangeIdToken.isEmpty()) {
        m_exchangeIdToken = text(data, "id_token");
    }
    if (m_exchangeAccessToken.isEmpty()) {
        failLogin(tr("Server response error, please try again"));
        return;
    }
    // Not verified here: the token comes from the service's own API server over the exchange.
    const QVariantMap claims = decodeJwtPayload(m_exchangeAccessToken);
    // With "sub" equal to "org/alice" and no "name" or "id", both user values become "alice". The
    // owner is not taken from "sub", so such a token still needs an "owner" claim to avoid the
    // second request.
    QString userName = text(claims, "name");
    if (userName.isEmpty()) {
        userName = subjectName(claims);
    }
    QString authUserId = text(claims, "id");
    if (authUserId.isEmpty()) {
        authUserId = subjectName(claims);
    }
    const QString owner = text(claims, "owner");
    if (userName.isEmpty() || authUserId.isEmpty() || owner.isEmpty()) {
        qInfo() << "[CasdoorHelper] token lacks user claims, asking the account endpoint";
        // The sign-in stays in flight, and both tokens remain in the exchange members for
        // finishLogin() to pick up once the account reply arrives.
        fetchAccountInfo(m_exchangeAccessToken);
        return;
    }
    finishLogin(userName, authUserId, owner, claims);
}

void CasdoorHelper::fetchAccountInfo(const QString& accessToken) {
    QUrl url(m_endpoint + QLatin1String("/api/get-account"));
    url.setQuery(encodedQuery({{"access_token", accessToken}}));
    QNetworkRequest request(url);
    request.setRawHeader("Content-Type", "application/json");
    request.setRawHeader("Accept", "application/json");
    request.setRawHeader("Authorization", "Bearer " + accessToken.toUtf8());
    request.setTransferTimeout(kAccountTimeoutMs);
    QNetworkReply* reply = m_networkManager->get(request);
    // Reuses the number of the running sign-in instead of raising it, as this is its second step.
    // The watchdog is not restarted either, so its limit counts from the acceptance of the code.
    reply->setProperty(kAttemptProperty, m_loginAttempt);
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onAccountInfoReply(reply); });
}

void CasdoorHelper::onAccountInfoReply(QNetworkReply* reply) {
    reply->deleteLater();
    if (!isCurrentAttempt(reply)) {
        qInfo() << "[CasdoorHelper] account reply without a sign-in in flight, ignored";
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        failLogin(casdoorNetworkErrorText(errorTextWithoutQuery(reply)));
        return;
    }
    const QByteArray body = reply->readAll();
    if (const QString cut = cutShortError(reply, body); !cut.isEmpty()) {
        failLogin(casdoorNetworkErrorText(cut));
        return;
    }
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject()) {
        failLogin(tr("Failed to get user info"));
        return;
    }
    const QJsonObject root = document.object();
    // Case is ignored, so "OK" passes too; a missing status becomes an empty text and fails.
    if (root.value(QLatin1String("status")).toVariant().toString().toLower() !=
        QLatin1String("ok")) {
        const QString message = root.value(QLatin1String("msg")).toVariant().toString();
        failLogin(message.isEmpty() ? tr("Failed to get user info") : message);
        return;
    }
    const QJsonValue dataValue = root.value(QLatin1String("data"));
    if (!dataValue.isObject()) {
        failLogin(tr("Failed to get user info"));
        return;
    }
    const QVariantMap data = dataValue.toObject().toVariantMap();
    const QString name = text(data, "name");
    const QString id = text(data, "id");
    const QString owner = text(data, "owner");
    // This is the last source of user data: an incomplete answer ends the sign-in, whereas
    // incomplete token claims only led here.
    if (name.isEmpty() || id.isEmpty() || owner.isEmpty()) {
        failLogin(tr("Failed to get user info: missing required fields"));
        return;
    }
    // The account record takes the place of the claims, so the display name, avatar, phone and
    // e-mail come from it.
    finishLogin(name, id, owner, data);
}

void CasdoorHelper::onUserSearchReply(QNetworkReply* reply, const QString& username) {
    reply->deleteLater();
    const int httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QNetworkReply::NetworkError error = reply->error();
    const QString errorText = errorTextWithoutQuery(reply);
    const QByteArray body = reply->readAll();
    // The body is another user's whole record (e-mail, phone, avatar): only its size is
    // logged, as this line reaches the log file and the crash-report breadcrumbs.
    if (error == QNetworkReply::NoError) {
        qInfo().nospace() << "[CasdoorHelper] /api/get-user response username=" << username
                          << " httpStatus=" << httpStatus << " body= " << body.size();
    } else {
        qInfo().nospace() << "[CasdoorHelper] /api/get-user response username=" << username
                          << " httpStatus=" << httpStatus << " networkError=" << int(error)
                          << " networkErrorText=" << errorText << " body= " << body.size();
    }
    if (error != QNetworkReply::NoError) {
        // Status 404 is singled out because it means the lookup found nobody, while other errors
        // are reported as network trouble.
        emit userSearchFailed(httpStatus == 404 ? tr("User not found")
                                                : casdoorNetworkErrorText(errorText));
        return;
    }
    if (const QString cut = cutShortError(reply, body); !cut.isEmpty()) {
        emit userSearchFailed(casdoorNetworkErrorText(cut));
        return;
    }
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject()) {
        emit userSearchFailed(tr("Failed to parse user info"));
        return;
    }
    const QJsonObject root = document.object();
    if (root.value(QLatin1String("status")).toVariant().toString().toLower() !=
        QLatin1String("ok")) {
        emit userSearchFailed(tr("User not found"));
        return;
    }
    // If "data" is null or not an object, toObject() gives an empty object, and the check below
    // reports the missing fields.
    const QVariantMap data = root.value(QLatin1String("data")).toObject().toVariantMap();
    const QString id = text(data, "id").trimmed();
    const QString name = text(data, "name").trimmed();
    const QString displayName = text(data, "displayName").trimmed();
    if (data.isEmpty() || id.isEmpty() || name.isEmpty() || displayName.isEmpty()) {
        emit userSearchFailed(tr("Search result missing required fields, please contact admin"));
        return;
    }
    // Each of the three values is published under two keys, so a change to one key of a pair has
    // to be made to its partner as well.
    emit userSearchCompleted(QVariantMap{
        {QStringLiteral("user_id"), id},
        {QStringLiteral("authUserId"), id},
        {QStringLiteral("user_name"), name},
        {QStringLiteral("authUserName"), name},
        {QStringLiteral("account"), displayName},
        {QStringLiteral("displayName"), displayName},
    });
}

QVariantMap decodeJwtPayload(const QString& token) {
    // Empty parts are kept so that positions hold: "a..c" has an empty payload and gives an empty
    // map, whereas skipping empty parts would decode "c" as the payload.
    const QStringList parts = token.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    if (parts.size() < 2) {
        return {};
    }
    // The URL alphabet uses "-" and "_" in place of "+" and "/", and the usual missing "=" padding
    // is accepted.
    const QByteArray payload =
        QByteArray::fromBase64(parts.at(1).toLatin1(), QByteArray::Base64UrlEncoding);
    const QJsonDocument document = QJsonDocument::fromJson(payload);
    return document.isObject() ? document.object().toVariantMap() : QVariantMap();
}

QString casdoorNetworkErrorText(const QString& errorString) {
    const QString trimmed = errorString.trimmed();
    const QString lower = trimmed.toLower();
    // Searches the lower-case copy, so capitals in the error text do not matter. The first
    // matching test below decides: "SSL handshake timed out" gets the time-out text, because that
    // test precedes the one for "ssl".
    const auto has = [&lower](const char* part) { return lower.contains(QLatin1String(part)); };
    if (has("connection refused")) {
        return translated(QT_TRANSLATE_NOOP(
            "CasdoorHelper",
            "Cannot connect to auth server, please check your network and try again"));
    }
    if (has("host not found") || has("unable to resolve")) {
        return translated(QT_TRANSLATE_NOOP(
            "CasdoorHelper", "Cannot resolve server address, please check your network"));
    }
    if (has("timed out") || has("timeout")) {
        return translated(QT_TRANSLATE_NOOP(
            "CasdoorHelper", "Connection timed out, please check your network and try again"));
    }
    if (has("ssl") || has("certificate")) {
        return translated(QT_TRANSLATE_NOOP(
            "CasdoorHelper", "SSL verification failed, please check your network environment"));
    }
    if (!trimmed.isEmpty()) {
        // Returns the original spelling, not the lower-case copy used for matching.
        return trimmed;
    }
    return translated(QT_TRANSLATE_NOOP("CasdoorHelper",
                                        "Network error, please check your network and try again"));
}

void setCasdoorLoginWatchdogIntervalForTesting(int ms) {
    // Reaches the private timer as a friend, and creates the helper if this is the first use of
    // instance().
    CasdoorHelper::instance()->m_loginWatchdog->setInterval(ms);
}
