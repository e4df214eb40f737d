/*
 * Carries out one encryption or data key operation at a time on an OpenBao server, as a chain of
 * asynchronous HTTP calls. Start checks the input and logs in with the JWT; the login reply
 * supplies the token and the entity id that the later calls need. The entity's transit key is then
 * looked up, created if the server answers 404, and used for the requested operation. Each step's
 * reply handler starts the next step, and any error ends the chain through Fail. The operation's
 * inputs and login results live in members shared by all steps, so the next operation should wait
 * for Finished.
 */
#include "core/api/secrets/OpenBaoClient.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPair>
#include <QStringList>
#include <QUrl>
#include <atomic>
#include <optional>
#include <utility>

#include "core/runtime/Logger.h"
#include "core/runtime/NetworkManager.h"
#include "core/runtime/ReplyReader_p.h"
#include "core/runtime/ReplySizeGuard_p.h"

namespace vesta {
namespace {

// Kept in operation_ across the whole chain: it selects the transit call and later how its reply
// is read. The default branches of both switches serve kEncryptText.
enum Operation : std::int32_t {
    kEncryptText = 0,
    kDecryptText = 1,
    kGenerateDataKey = 2,
    kDecryptDataKey = 3,
};

const QString kRedacted = QStringLiteral("<redacted>");
const QString kLoginRole = QStringLiteral("kqzjqqk-ngl");

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

// Shared by all clients in the process. It is atomic so that it can be set on one thread while
// another builds a request, and it affects only requests built afterwards.
std::atomic<std::int64_t> g_transfer_timeout_ms{OpenBaoClient::kDefaultTransferTimeout.count()};

QString NormalizeOpenBaoBaseUrl(const QString& base_url) {
    QString url = base_url.trimmed();
    while (url.endsWith(QLatin1Char('/'))) {
        url.chop(1);
    }
    return url;
}

QNetworkRequest MakeOpenBaoRequest(const QString& base_url, const QString& api_path,
                                   const HeaderList& headers) {
    QUrl url(base_url, QUrl::TolerantMode);
    QString path = url.path(QUrl::FullyDecoded);
    while (path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
    }
    url.setPath(path + api_path, QUrl::DecodedMode);
    url.setQuery(QString());

    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QByteArrayLiteral("application/json; charset=utf-8"));
    for (const auto& header : headers) {
        request.setRawHeader(header.first, header.second);
    }
    // Without a limit a service that accepts the connection and never answers holds the caller
    // (domain creation, the user database key) for ever. The limit counts idle time only, so a
    // slow reply that keeps moving still finishes.
    request.setTransferTimeout(static_cast<int>(OpenBaoClient::TransferTimeout().count()));
    return request;
}

// The text of a JSON member when it is a string, trimmed; empty for anything else.
QString TrimmedString(const QJsonObject& object, QLatin1String key) {
    const QJsonValue value = object.value(key);
    return value.isString() ? value.toString().trimmed() : QString();
}

// Finds the most useful text in an error reply: the "errors" list, "errors" as a string, then
// "error". For {"errors":["permission denied",""]} the result is "permission denied". It may be
// empty, and the caller then reports the status alone.
QString ExtractOpenBaoErrorText(const QByteArray& body) {
    QJsonParseError parse_error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &parse_error);
    const QJsonObject object =
        (parse_error.error == QJsonParseError::NoError && document.isObject()) ? document.object()
                                                                               : QJsonObject();
    // A body that is not a JSON object, such as a proxy's plain text page, is returned as it
    // stands. An empty object also takes this path and yields "{}".
    if (object.isEmpty()) {
        return QString::fromUtf8(body).trimmed();
    }
    const QJsonValue errors = object.value(QLatin1String("errors"));
    if (errors.isArray()) {
        QStringList texts;
        for (const QJsonValue& element : errors.toArray()) {
            // Elements that are not strings convert to an empty text and are skipped. If nothing
            // remains, the "error" member below still gets its chance.
            const QString text = element.toString().trimmed();
            if (!text.isEmpty()) {
                texts << text;
            }
        }
        if (!texts.isEmpty()) {
            return texts.join(QStringLiteral("; "));
        }
    } else if (errors.isString() && !errors.toString().trimmed().isEmpty()) {
        return errors.toString().trimmed();
    }
    return TrimmedString(object, QLatin1String("error"));
}

// The reply's JSON object, or nothing with `error` set (kOpenBaoResponseTooLarge to
// kOpenBaoInvalidJson).
std::optional<QJsonObject> ParseOpenBaoReply(QNetworkReply* reply, Notification* error) {
    // Any 2xx status counts as success. ReadReply sorts the reply into one outcome, and the switch
    // turns each outcome but kObject into its own notice.
    detail::ReplyReading reading =
        detail::ReadReply(reply, {OpenBaoClient::kMaxResponseBytes,
                                  [](int status) { return status >= 200 && status <= 299; },
                                  // A create-key reply may come without a body.
                                  true});
    switch (reading.outcome) {
        case detail::ReplyReading::kTooLarge:
            *error = ErrorNotice(Notification::kOpenBaoResponseTooLarge);
            return std::nullopt;
        case detail::ReplyReading::kHttpStatus: {
            const QString reason = ExtractOpenBaoErrorText(reading.body);
            // Two codes, so that a notice without a server text does not show an empty reason.
            if (reason.isEmpty()) {
                *error = ErrorNotice(Notification::kOpenBaoHttpError,
                                     {{QStringLiteral("status_code"), reading.status}});
            } else {
                *error = ErrorNotice(Notification::kOpenBaoHttpErrorWithReason,
                                     {{QStringLiteral("status_code"), reading.status},
                                      {QStringLiteral("reason"), reason}});
            }
            return std::nullopt;
        }
        case detail::ReplyReading::kNetworkError:
            *error = ErrorNotice(Notification::kOpenBaoNetworkError,
                                 {{QStringLiteral("reason"), reading.network_error.trimmed()}});
            return std::nullopt;
        case detail::ReplyReading::kInvalidJson:
            *error = ErrorNotice(Notification::kOpenBaoInvalidJson);
            return std::nullopt;
        case detail::ReplyReading::kObject:
            break;
    }
    return std::move(reading.object);
}

// Replaces `key` of the member object `parent` by the redaction mark, where present.
void RedactMember(QJsonObject* root, QLatin1String parent, QLatin1String key) {
    // toObject() returns a copy, so the changed member has to be inserted into the root again to
    // take effect. A missing key is not added, which lets the log show what the server really
    // sent.
    const QJsonValue value = root->value(parent);
    if (!value.isObject()) {
        return;
    }
    QJsonObject inner = value.toObject();
    if (inner.contains(key)) {
        inner.insert(key, kRedacted);
        root->insert(parent, inner);
    }
}

// Works on its own copy, since the reply handlers still read the token and keys from the original.
// Only the members named here are masked; a new secret field in a reply needs its own line.
QString RedactOpenBaoBodyForLog(QJsonObject body) {
    RedactMember(&body, QLatin1String("data"), QLatin1String("plaintext"));
    // A transit ciphertext wraps a key (a domain's private key, a database key): the log has no
    // use for it and must not become a second store of it.
    RedactMember(&body, QLatin1String("data"), QLatin1String("ciphertext"));
    RedactMember(&body, QLatin1String("auth"), QLatin1String("client_token"));
    // The accessor names the token to the token API (look-up, revocation): kept out as well.
    RedactMember(&body, QLatin1String("auth"), QLatin1String("accessor"));
    return QString::fromUtf8(QJsonDocument(body).toJson(QJsonDocument::Compact));
}

QByteArray Compact(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Replies should be logged through here, so that their bodies pass the redaction first.
void LogResponse(const QString& endpoint, const QJsonObject& root) {
    LogInfo(QStringLiteral("openbao response"),
            {{QStringLiteral("endpoint"), endpoint},
             {QStringLiteral("body"), RedactOpenBaoBodyForLog(root)}});
}

}  // namespace

OpenBaoClient::OpenBaoClient(const QString& base_url, QObject* parent)
    : QObject(parent), base_url_(NormalizeOpenBaoBaseUrl(base_url)) {}

OpenBaoClient::~OpenBaoClient() = default;

// The result arrives through EncryptTextFinished. The plaintext is passed on untrimmed, because
// leading and trailing spaces are part of the content.
void OpenBaoClient::EncryptText(const QString& jwt, const QString& plaintext) {
    Start(kEncryptText, jwt, plaintext, QString());
}

void OpenBaoClient::DecryptText(const QString& jwt, const QString& ciphertext) {
    Start(kDecryptText, jwt, QString(), ciphertext);
}

// Needs no input besides the JWT. The result carries the new key both in usable form and wrapped;
// the wrapped text is what DecryptDataKey takes back later.
void OpenBaoClient::GenerateDataKey(const QString& jwt) {
    Start(kGenerateDataKey, jwt, QString(), QString());
}

void OpenBaoClient::DecryptDataKey(const QString& jwt, const QString& ciphertext) {
    Start(kDecryptDataKey, jwt, QString(), ciphertext);
}

// Resets what the previous operation left and checks the input before any request is sent. A
// failed check emits Failed and Finished before this call returns, so receivers must be connected
// beforehand.
void OpenBaoClient::Start(std::int32_t operation, const QString& jwt, const QString& plaintext,
                          const QString& ciphertext) {
    finished_ = false;
    operation_ = operation;
    jwt_ = jwt.trimmed();
    plaintext_ = plaintext;
    ciphertext_ = ciphertext.trimmed();
    // Send adds the token header whenever a token is present, so the old one must go or the new
    // login would carry it.
    client_token_.clear();
    entity_id_.clear();

    if (base_url_.isEmpty()) {
        Fail(ErrorNotice(Notification::kOpenBaoServiceUrlEmpty));
        return;
    }
    if (jwt_.isEmpty()) {
        Fail(ErrorNotice(Notification::kOpenBaoJwtRequired));
        return;
    }
    // Checks the shape only: the three parts of a signed JWT are separated by two dots, so "a.b.c"
    // passes and "a.b" does not. Whether the token is valid is for the server to decide.
    if (jwt_.count(QLatin1Char('.')) != 2) {
        Fail(ErrorNotice(Notification::kOpenBaoJwtInvalid));
        return;
    }
    if (operation_ == kEncryptText && plaintext_.isEmpty()) {
        Fail(ErrorNotice(Notification::kOpenBaoPlaintextEmpty));
        return;
    }
    // Ciphertext has been trimmed above, so one made only of spaces is refused here too.
    if ((operation_ == kDecryptText || operation_ == kDecryptDataKey) && ciphertext_.isEmpty()) {
        Fail(ErrorNotice(Notification::kOpenBaoCiphertextEmpty));
        return;
    }
    Login();
}

// Values below 1 ms restore the default. Zero must not get through, because Qt takes it as no
// timeout at all.
void OpenBaoClient::SetTransferTimeout(std::chrono::milliseconds timeout) {
    g_transfer_timeout_ms.store(timeout.count() >= 1 ? timeout.count()
                                                     : kDefaultTransferTimeout.count());
}

std::chrono::milliseconds OpenBaoClient::TransferTimeout() {
    return std::chrono::milliseconds(g_transfer_timeout_ms.load());
}

// Sends one request of the chain and passes the reply to the given member function. The caller
// supplies a second body for the log, since only the caller knows which fields are secret; the
// real body is never logged here.
void OpenBaoClient::Send(const QString& api_path, const QByteArray& body,
                         const QByteArray& logged_body,
                         void (OpenBaoClient::*handler)(QNetworkReply*, const QString&)) {
    HeaderList headers;
    // Empty only during login; each later call in the chain authenticates with this token.
    if (!client_token_.isEmpty()) {
        headers.append({QByteArrayLiteral("X-Vault-Token"), client_token_.toUtf8()});
    }
    const QNetworkRequest request = MakeOpenBaoRequest(base_url_, api_path, headers);
    // The test is for null, not for empty: QByteArray() selects the GET, while a body without
    // parameters has to be passed as "{}".
    if (body.isNull()) {
        LogInfo(QStringLiteral("openbao request"),
                {{QStringLiteral("endpoint"), api_path},
                 {QStringLiteral("base_url"), base_url_},
                 {QStringLiteral("method"), QStringLiteral("GET")}});
    } else {
        LogInfo(QStringLiteral("openbao request"),
                {{QStringLiteral("endpoint"), api_path},
                 {QStringLiteral("base_url"), base_url_},
                 {QStringLiteral("payload"), QString::fromUtf8(logged_body)}});
    }
    // A null body sends a GET. The request has no redirect policy: the guard follows redirects
    // to other hosts (a standby node sends the client to the active one), as Qt's default does,
    // and caps each reply from its start.
    detail::SendGuarded(net::NetworkManager::Instance().Network(),
                        {request, body, kMaxResponseBytes, nullptr}, this,
                        [this, api_path, handler](QNetworkReply* reply) {
                            // Scheduled before the handler runs, so the handlers can return early
                            // without cleaning up. The reply stays readable, as it is deleted only
                            // when control is back in the event loop.
                            reply->deleteLater();
                            (this->*handler)(reply, api_path);
                        });
}

// The common check for replies. When it returns nothing, Fail has already reported the error and
// ended the operation, so a handler only has to return.
std::optional<QJsonObject> OpenBaoClient::AcceptReply(QNetworkReply* reply,
                                                      const QString& endpoint) {
    Notification error;
    std::optional<QJsonObject> root = ParseOpenBaoReply(reply, &error);
    if (!root) {
        Fail(error);
        return std::nullopt;
    }
    LogResponse(endpoint, *root);
    return root;
}

// Exchanges the JWT for a client token. Two bodies are built side by side, and the one for the log
// has the JWT masked.
void OpenBaoClient::Login() {
    const QJsonObject body{{QStringLiteral("role"), kLoginRole}, {QStringLiteral("jwt"), jwt_}};
    const QJsonObject logged{{QStringLiteral("role"), kLoginRole},
                             {QStringLiteral("jwt"), kRedacted}};
    Send(QStringLiteral("/v1/auth/jwt/login"), Compact(body), Compact(logged),
         &OpenBaoClient::OnLoginReply);
}

// Takes the token and the entity id from the "auth" object. If that object is missing, both read
// as empty and the checks below end the operation.
void OpenBaoClient::OnLoginReply(QNetworkReply* reply, const QString& endpoint) {
    const std::optional<QJsonObject> root = AcceptReply(reply, endpoint);
    if (!root) {
        return;
    }
    const QJsonObject auth = root->value(QLatin1String("auth")).toObject();
    client_token_ = TrimmedString(auth, QLatin1String("client_token"));
    entity_id_ = TrimmedString(auth, QLatin1String("entity_id"));
    if (client_token_.isEmpty()) {
        Fail(ErrorNotice(Notification::kOpenBaoMissingClientToken));
        return;
    }
    // The id names the transit key. An empty one would address the key "user-" for whoever logs
    // in, so the chain must not go on without it.
    if (entity_id_.isEmpty()) {
        Fail(ErrorNotice(Notification::kOpenBaoMissingEntityId));
        return;
    }
    EnsureTransitKey();
}

// Each entity has its own key, named after its id: "abc" uses "user-abc". The null bodies make
// this a GET, which only looks the key up.
void OpenBaoClient::EnsureTransitKey() {
    Send(QStringLiteral("/v1/transit/keys/user-%1").arg(entity_id_), QByteArray(), QByteArray(),
         &OpenBaoClient::OnLookupReply);
}

void OpenBaoClient::OnLookupReply(QNetworkReply* reply, const QString& endpoint) {
    // The status is read before AcceptReply, which would report a 404 as an error. Here it only
    // means that the entity has no key yet, so the chain turns to creating one.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status == 404) {
        LogInfo(QStringLiteral("openbao response"),
                {{QStringLiteral("endpoint"), endpoint}, {QStringLiteral("status_code"), status}});
        CreateTransitKey();
        return;
    }
    if (AcceptReply(reply, endpoint)) {
        TransitOperation();
    }
}

// Uses the same path as the lookup, but with a body, which makes it a write. The body holds no
// secret and is logged unchanged.
void OpenBaoClient::CreateTransitKey() {
    // No parameters: the server's default key type.
    const QByteArray body = QByteArrayLiteral("{}");
    Send(QStringLiteral("/v1/transit/keys/user-%1").arg(entity_id_), body, body,
         &OpenBaoClient::OnCreateReply);
}

void OpenBaoClient::OnCreateReply(QNetworkReply* reply, const QString& endpoint) {
    // Tests whether the reply was accepted, not what it contains, so an empty object is enough to
    // go on.
    if (AcceptReply(reply, endpoint)) {
        TransitOperation();
    }
}

// The key exists by now, whether found or just created, and both paths meet here for the actual
// operation.
void OpenBaoClient::TransitOperation() {
    switch (operation_) {
        case kDecryptText:
            TransitDecrypt();
            break;
        case kGenerateDataKey:
            TransitGenerateDataKey();
            break;
        case kDecryptDataKey:
            TransitDecryptDataKey();
            break;
        default:
            TransitEncrypt();
            break;
    }
}

// The transit API takes plaintext in base64, so the text is encoded from its UTF-8 bytes: "é" is
// C3 A9 and is sent as "w6k=". OnTransitReply reverses both steps when decrypting.
void OpenBaoClient::TransitEncrypt() {
    const QJsonObject body{
        {QStringLiteral("plaintext"), QString::fromLatin1(plaintext_.toUtf8().toBase64())}};
    const QJsonObject logged{{QStringLiteral("plaintext"), kRedacted}};
    Send(QStringLiteral("/v1/transit/encrypt/user-%1").arg(entity_id_), Compact(body),
         Compact(logged), &OpenBaoClient::OnTransitReply);
}

// Serves texts and wrapped data keys alike. The ciphertext is sent as the server once issued it,
// without any encoding, and is masked in the log.
void OpenBaoClient::TransitDecrypt() {
    const QByteArray body = Compact(QJsonObject{{QStringLiteral("ciphertext"), ciphertext_}});
    const QJsonObject logged{{QStringLiteral("ciphertext"), kRedacted}};
    Send(QStringLiteral("/v1/transit/decrypt/user-%1").arg(entity_id_), body, Compact(logged),
         &OpenBaoClient::OnTransitReply);
}

// The "plaintext" part of the path asks for the key in clear beside its wrapped form. The request
// has nothing to hide; the reply does, and RedactOpenBaoBodyForLog masks both members.
void OpenBaoClient::TransitGenerateDataKey() {
    const QByteArray body = QByteArrayLiteral("{}");
    Send(QStringLiteral("/v1/transit/datakey/plaintext/user-%1").arg(entity_id_), body, body,
         &OpenBaoClient::OnTransitReply);
}

void OpenBaoClient::TransitDecryptDataKey() {
    // A wrapped data key is unwrapped by the same call as a text; the reply is read per operation.
    TransitDecrypt();
}

// Reads the result that belongs to operation_, emits it and then calls Finish. The error branches
// return before that, because Fail has already emitted Finished.
void OpenBaoClient::OnTransitReply(QNetworkReply* reply, const QString& endpoint) {
    const std::optional<QJsonObject> root = AcceptReply(reply, endpoint);
    if (!root) {
        return;
    }
    const QJsonObject data = root->value(QLatin1String("data")).toObject();
    switch (operation_) {
        case kDecryptText: {
            const QString encoded = TrimmedString(data, QLatin1String("plaintext"));
            const QByteArray decoded = QByteArray::fromBase64(encoded.toLatin1());
            // Covers a missing member as well as text that decodes to nothing. An empty result
            // cannot stem from EncryptText, since Start refuses an empty plaintext. As an example
            // of the normal case, "aGk=" gives "hi".
            if (decoded.isEmpty()) {
                Fail(ErrorNotice(Notification::kOpenBaoMissingPlaintext));
                return;
            }
            emit DecryptTextFinished(QString::fromUtf8(decoded));
            break;
        }
        case kGenerateDataKey: {
            const QString key = TrimmedString(data, QLatin1String("plaintext"));
            const QString wrapped = TrimmedString(data, QLatin1String("ciphertext"));
            // Both halves are required: without the wrapped form the caller could use the key now
            // but never recover it later.
            if (key.isEmpty()) {
                Fail(ErrorNotice(Notification::kOpenBaoMissingDataKeyPlaintext));
                return;
            }
            if (wrapped.isEmpty()) {
                Fail(ErrorNotice(Notification::kOpenBaoMissingDataKeyCiphertext));
                return;
            }
            emit DataKeyGenerated(key, wrapped);
            break;
        }
        case kDecryptDataKey: {
            // Unlike a decrypted text, the key is not decoded: it goes out in the text form the
            // server sent, the same form DataKeyGenerated uses, so the two signals can be compared
            // directly.
            const QString key = TrimmedString(data, QLatin1String("plaintext"));
            if (key.isEmpty()) {
                Fail(ErrorNotice(Notification::kOpenBaoMissingDataKeyPlaintext));
                return;
            }
            emit DataKeyDecrypted(key);
            break;
        }
        default: {
            const QString ciphertext = TrimmedString(data, QLatin1String("ciphertext"));
            if (ciphertext.isEmpty()) {
                Fail(ErrorNotice(Notification::kOpenBaoMissingCiphertext));
                return;
            }
            emit EncryptTextFinished(ciphertext);
            break;
        }
    }
    Finish();
}

// Ends the operation with Failed followed by Finished. Once finished_ is set, further calls have
// no effect until Start clears it.
void OpenBaoClient::Fail(const Notification& notification) {
    if (finished_) {
        return;
    }
    emit Failed(notification);
    finished_ = true;
    emit Finished();
}

void OpenBaoClient::Finish() {
    if (finished_) {
        return;
    }
    // Set before the signal, so that a receiver can start the next operation from Finished without
    // its cleared flag being overwritten afterwards.
    finished_ = true;
    emit Finished();
}

}  // namespace vesta
