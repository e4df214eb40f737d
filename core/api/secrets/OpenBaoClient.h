#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <chrono>
#include <cstdint>
#include <optional>

#include "common/Notification.h"
#include "vesta_core_export.h"

class QNetworkReply;

namespace vesta {

// Client of the secrets service (OpenBao HTTP API): each public call signs in with the user's
// JWT, makes sure the user's transit key "user-<entity id>" exists, and runs one transit
// operation. Outcome: one result signal then Finished, or one Failed (a kOpenBao... notice) then
// Finished; input failures (kOpenBaoServiceUrlEmpty to kOpenBaoCiphertextEmpty) are emitted
// before the call returns, so connect first.
// Ownership: never deletes itself; deleting it while a request is in flight drops the callback.
// Threading: create, call and destroy on one thread; requests use that thread's own network
// access manager. One operation at a time. Log records never carry the JWT, the client token,
// plaintexts or data keys.
// Transport: a request that makes no progress for TransferTimeout() (a service that accepts the
// connection and then says nothing) ends in kOpenBaoNetworkError, and so does a reply whose body
// stops short of its declared length. Redirects follow Qt's default policy (never from https to
// http): standby nodes of the service redirect to the active node, which may be another host; a
// redirect's reply is held to the size limit as the first.
class VESTA_CORE_EXPORT OpenBaoClient : public QObject {
    Q_OBJECT
public:
    // Largest reply body accepted, in bytes (10 MiB); longer replies are aborted while they arrive.
    static constexpr std::int64_t kMaxResponseBytes = 10485760;
    // Default of TransferTimeout(): the request envelope's idle limit.
    static constexpr std::chrono::milliseconds kDefaultTransferTimeout{60000};

    // Idle limit of every request, for all clients of the process; applies to requests sent
    // afterwards. A value below 1 ms restores the default. Thread-safe.
    static void SetTransferTimeout(std::chrono::milliseconds timeout);
    static std::chrono::milliseconds TransferTimeout();

    // `base_url` is trimmed and loses its trailing "/" characters; callers pass
    // ResolveOpenBaoServiceUrl().
    explicit OpenBaoClient(const QString& base_url, QObject* parent = nullptr);
    ~OpenBaoClient() override;

    // Encrypts the UTF-8 bytes of `plaintext` (sent untrimmed); result: EncryptTextFinished.
    void EncryptText(const QString& jwt, const QString& plaintext);
    // Result: DecryptTextFinished with the decrypted bytes as UTF-8 text.
    void DecryptText(const QString& jwt, const QString& ciphertext);
    // Result: DataKeyGenerated with the new key (Base64, as the service gave it) and its
    // wrapped form.
    void GenerateDataKey(const QString& jwt);
    // Result: DataKeyDecrypted with the key as Base64 text, not decoded.
    void DecryptDataKey(const QString& jwt, const QString& ciphertext);

signals:
    void EncryptTextFinished(const QString& ciphertext);
    void DecryptTextFinished(const QString& plaintext);
    void DataKeyGenerated(const QString& plaintext_base64, const QString& ciphertext);
    void DataKeyDecrypted(const QString& plaintext_base64);
    void Failed(const vesta::Notification& notification);
    void Finished();

private:
    void Start(std::int32_t operation, const QString& jwt, const QString& plaintext,
               const QString& ciphertext);
    void Login();
    void EnsureTransitKey();
    void CreateTransitKey();
    void TransitOperation();
    void TransitEncrypt();
    void TransitDecrypt();
    void TransitGenerateDataKey();
    void TransitDecryptDataKey();
    void Fail(const Notification& notification);
    void Finish();

    // Sends one request (GET when `body` is null) and routes its finished reply to `handler`.
    void Send(const QString& api_path, const QByteArray& body, const QByteArray& logged_body,
              void (OpenBaoClient::*handler)(QNetworkReply*, const QString&));
    // The reply's JSON object, logged with `endpoint`; nothing once a failed reply ended the
    // operation (Failed, then Finished).
    std::optional<QJsonObject> AcceptReply(QNetworkReply* reply, const QString& endpoint);
    void OnLoginReply(QNetworkReply* reply, const QString& endpoint);
    void OnLookupReply(QNetworkReply* reply, const QString& endpoint);
    void OnCreateReply(QNetworkReply* reply, const QString& endpoint);
    void OnTransitReply(QNetworkReply* reply, const QString& endpoint);

    QString base_url_;
    QString jwt_;
    QString plaintext_;
    QString ciphertext_;
    QString client_token_;
    QString entity_id_;
    std::int32_t operation_ = 0;
    bool finished_ = false;
};

}  // namespace vesta
