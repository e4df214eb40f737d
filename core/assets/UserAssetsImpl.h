#pragma once
// One signed-in user's session inside the core: the user's Context, the encrypted user database
// and its key, the user's engine thread with the operation runner OpTask on it, and the session's
// file encryption worker. Every result of OpTask and of the crypto worker is re-emitted here as
// one of the session's own signals (declared in UserAssetsSignals, shared with the facade), on
// the session's thread.
//
// Life cycle: configure (constructor, setters), Initialize (resolves the database key through the
// secrets service, derives the database's opening key from it on a thread of its own, opens the
// database with that key, creates OpTask on the engine thread, starts the engine),
// then operations; Shutdown (also run by the destructor) releases OpTask, the engine, the crypto
// worker and the database, in that order; a crypto job still running is cancelled, and its end
// (CryptoOperationCanceled, or CryptoOperationFinish when it completed first) is emitted before
// Shutdown returns. A session can be initialised again after Shutdown.
// Ownership: the session owns the engine, OpTask, the CryptoManager and the database.
// Keys: the key text stays in the session's Context, so that a later Initialize opens the
//   database without asking the secrets service again; it is wiped as the session lets it go
//   (SetCredential, the destructor). The opening key derived from it is held only until the
//   database is open and its key checked (from then on the database object keeps what its
//   connections need), and every copy of it is wiped as it goes. OpTask's Context carries no key.
// Threading: every public member is called on the thread that created the session (the session
//   thread, which runs an event loop); Shutdown may also be called from a task on the engine
//   thread (it then releases OpTask there and hands the rest to the session thread). Signals are
//   emitted on the session thread. Initialize blocks its caller in a nested event loop for at most
//   CredentialTimeout() while the secrets service answers, and again while the opening key is
//   derived (one key derivation); calls arriving through those loops are safe: a nested
//   Initialize is refused, Shutdown ends the wait at once and makes Initialize create nothing (no
//   notice), and a deferred deletion waits until Initialize has returned.
// Errors: Initialize returns nothing: a failed key resolution is reported by ErrorOccurred (codes
//   285 to 289 or the secrets service's own), a database that cannot be opened only by
//   GetDomainDb staying null. A request that finds no engine or no OpTask is dropped with a WARN
//   record naming its operation id. A failed crypto job reports CryptoOperationFailed before its
//   CryptoOperationFinish. No log record carries a key, a wrapped key or a token.

#include <QList>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>

#include "common/Notification.h"
#include "core/assets/ReadKind.h"
#include "core/assets/UserAssetsSignals.h"
#include "core/runtime/Context.h"
#include "core/sdk/Handle.h"
#include "core/sdk/SdkRecords.h"

class QEventLoop;
class QThread;

namespace vesta {

class CryptoManager;
class ExecutionEngine;
class OpTask;

namespace db {
class DomainDb;
}

class UserAssetsImpl : public UserAssetsSignals {
    Q_OBJECT
public:
    // Default time limit of the key request to the secrets service.
    static constexpr std::chrono::milliseconds kCredentialTimeout{30000};

    // Stores the database path and the key text (a null text: Initialize resolves the key; an
    // empty one: the database is opened without a key). Opens nothing.
    UserAssetsImpl(const QString& domain_db_path, const QString& domain_db_credential,
                   QObject* parent = nullptr);
    // Shutdown. Deleting the session while Initialize waits for the secrets service ends that
    // wait; Initialize then returns without touching the session. Prefer deleteLater there: it
    // is held back until Initialize has returned.
    ~UserAssetsImpl() override;
    UserAssetsImpl(const UserAssetsImpl&) = delete;
    UserAssetsImpl& operator=(const UserAssetsImpl&) = delete;

    // Plain stores into the session's Context, neither trimmed nor checked. After Initialize they
    // change only the session's copy (OpTask keeps the one it was given), which GetCurrentUser
    // reads and a later Initialize uses.
    void SetMetaDbPath(const QString& meta_db_path);
    void SetCredential(const QString& domain_db_credential);
    void SetCurrentUser(const QString& user_id, const QString& user_name, const QString& server_url,
                        const QString& access_token, const QString& refresh_token);
    UserInfo GetCurrentUser() const;

    // The open user database; null unless the session is initialised. This is how a caller
    // learns whether Initialize succeeded.
    db::DomainDb* GetDomainDb() const;

    void Initialize();
    // Safe in any state, any number of times. The Context is kept, including a resolved key, so a
    // later Initialize does not ask the secrets service again.
    void Shutdown();

    // One background synchronisation; DataSyncFinished carries the Handle's id when it ends.
    Handle SyncData();

    // The operations (UserAssetsOperations.cpp). Each takes the next operation id (shared with
    // SyncData), copies its arguments with the texts trimmed and returns a Handle whose start
    // action posts one engine task calling the OpTask method of the same name; nothing is checked
    // here, so an empty or unknown code fails in the operation, whose result signal carries the
    // Handle's id. Tasks reach the engine in the order the handles are started. Without an engine
    // the request is dropped as SubmitOperation says.
    //
    // CreateDomain normalises a copy of `info` (NormalizeDomainInfo), sets an empty creator to
    // the session user's id, sets sync_status 0 and replaces any code with a temporary one,
    // NextTemporaryDomainCode().
    Handle CreateDomain(const DomainInfo& info);
    Handle UpdateDomainDesc(const QString& domain_code, const QString& description);
    Handle CloseDomain(const QString& domain_code);
    Handle ArchiveDomain(const QString& domain_code);
    Handle UnarchiveDomain(const QString& domain_code);
    Handle DeleteDomain(const QString& domain_code);
    Handle AddUserToDomain(const QString& domain_code, const QString& user_id);
    Handle RemoveUserFromDomain(const QString& domain_code, const QString& user_id);
    // The decisions carry what their approver was shown (OpTask::AuditInstanceRequest and
    // OpTask::AuditRequest check it), passed unchanged.
    Handle AuditInstanceRequest(const QString& instance_code, bool approved,
                                const ShownInstance& shown);
    Handle AuditRequest(const QString& audit_code, const QString& file_code, bool approved,
                        const QString& reason, const QList<ShownAuditFile>& shown);
    Handle ReadMessage(const QString& message_code);
    Handle ReadAllMessages();
    Handle DeleteMessage(const QString& message_code);
    // Instance applies and whitelist removal: the texts trimmed,
    // expire_date_ms and argv_spec passed unchanged.
    Handle AddWhitelistToInstance(const QString& instance_code, const QString& file_path,
                                  qint64 expire_date_ms, const ArgvWhitelistSpec& argv_spec,
                                  const QString& apply_reason);
    Handle RemoveWhitelistFromInstance(const QString& instance_code, const QString& file_code);
    Handle ExportFileFromInstance(const QString& instance_code, const QString& file_path);

    // Instance start: StartInstance with the code trimmed.
    Handle StartInstance(const QString& instance_code);

    // Instance creation: normalises a copy of `info`
    // (NormalizeInstanceInfo), replaces any code with NextTemporaryInstanceCode(), sets
    // sync_status 0 and trims `program_path`; `expire_date_ms` and `argv_spec` go on unchanged.
    Handle CreateInstance(const InstanceInfo& info, const QString& program_path,
                          std::int64_t expire_date_ms, const ArgvWhitelistSpec& argv_spec);
    // "TMP_I" followed by a new random UUID in lowercase, without braces (41 characters).
    static QString NextTemporaryInstanceCode();

    // File import into an instance: both texts trimmed.
    Handle ImportFileToInstance(const QString& instance_code, const QString& file_path);

    // Instance deletion.
    Handle DeleteInstance(const QString& instance_code);

    // Instance recovery: RecoverInstance with the code trimmed.
    Handle RecoverInstance(const QString& instance_code);

    // "TMP_D" followed by a decimal number that increases strictly across every session of the
    // process: the milliseconds since the epoch, or the last number given plus one while the
    // clock has not passed it. Domain codes are unique in the user database, so two creations in
    // one millisecond must not share a code. Thread-safe.
    static QString NextTemporaryDomainCode();
    // The texts are trimmed and handed to the session's CryptoManager; the Handle's id is the
    // crypto manager's own job number (from 0). Without a CryptoManager (session not initialised)
    // the request is dropped with a WARN record and the Handle has no state.
    Handle EncryptFile(const QString& source, const QString& target, const QString& public_key_hex);
    Handle DecryptFile(const QString& source, const QString& target,
                       const QString& private_key_hex);

    // The client's own histories of file encryptions and transfers (UserAssetsHistories.cpp).
    // Synchronous on the session thread over the session database; a negative id is taken as 0
    // (a new row, or for a transfer the row of the same transfer_id), texts are stored as given.
    // A failure, including a session without a database (kDbNotInitialized), is logged with its
    // notice and gives false or an empty list; the id of a new row is not returned. Lists are
    // newest first, at most `limit` entries (0 or less: 100; above 1000: 1000); a blank domain
    // code lists every domain.
    [[nodiscard]] bool AddEncryptRecord(const EncryptRecordInfo& record);
    QList<EncryptRecordInfo> ListEncryptRecords(const QString& domain_code, int limit) const;
    [[nodiscard]] bool UpsertTransferRecord(const TransferRecordInfo& record);
    [[nodiscard]] bool DeleteTransferRecord(std::int64_t id);
    QList<TransferRecordInfo> ListTransferRecords(int limit) const;

    // Local reads (UserAssetsReads.cpp): synchronous on the session thread over the session
    // database, rows in ascending id, mapped to the SDK records; they change nothing and send
    // nothing, except DetailDomainInfo's creator look-up. Codes are trimmed. A missing row gives
    // an empty optional, a failed query what was read (usually nothing), a session without a
    // database empty results; nothing is reported.
    //
    // ListDomains: each domain with its visible users (one query per domain, all in one read
    // transaction, so one snapshot); the creator's names are the creator id. DetailDomainInfo: the
    // creator's id, name and display name as the single sign-on tells them; it blocks in a nested
    // event loop (other events of the thread run) for at most 3000 ms, and when the look-up gives
    // nothing the names are the signed-in user's name for a domain that user created, else the
    // creator id. An unknown code asks nothing. DetailVisibleUserInfo: of any domain, the row with
    // the lowest id. ListInstances and DetailInstance: total_run_time 0 (not stored), acl_files and
    // keelson_domain_id from the stored texts. ListAudits: apply type 1 or 2 only (else empty,
    // nothing read), one record per file of each row's stored list (type 1: master files first), a
    // row whose list is not a JSON array giving none.
    QList<DomainInfo> ListDomains() const;
    std::optional<DomainInfo> DetailDomainInfo(const QString& domain_code) const;
    std::optional<VisibleUserInfo> DetailVisibleUserInfo(const QString& auth_user_id) const;
    QList<InstanceInfo> ListInstances(const QString& domain_code) const;
    std::optional<InstanceInfo> DetailInstance(const QString& instance_code) const;
    QList<AuditInfo> ListAudits(const QString& domain_code, std::uint32_t apply_type) const;
    QList<MessageInfo> ListMessages() const;
    // UserAssets::ReadStamp: the latest change stamp of the tables the reads of these kinds take
    // their rows from (db::Database::TableChangeStamp, whose numbers only grow, so the greatest
    // moves whenever one of them does); 0 without a database.
    std::uint64_t ReadStamp(std::initializer_list<ReadKind> kinds) const;

    // Time limit of the key request made by the next Initialize (below 1 ms: the default). For
    // tests.
    void SetCredentialTimeout(std::chrono::milliseconds timeout);
    std::chrono::milliseconds CredentialTimeout() const { return credential_timeout_; }

protected:
    // Finds the database key (Initialize's key step). true: the database may be opened with the
    // Context's domain_db_credential (null: without a key); false: it must not be opened, and the
    // reason was emitted as ErrorOccurred (except for a refused re-entry).
    [[nodiscard]] bool ResolveDomainDbCredential();

    // The dispatch of every operation: takes the next operation id and returns a Handle whose
    // start action (run on the session thread) submits one engine task that calls
    // `call(op_task, id)` on the engine thread. A start action that finds no engine, and a task
    // that finds OpTask gone, drop the request with a WARN record naming `operation` and the id.
    Handle SubmitOperation(const char* operation,
                           std::function<void(OpTask& op_task, uint32_t operation_id)> call);

    // CreateDomain's copy of `info` as the operation receives it (see CreateDomain).
    DomainInfo PrepareDomainCreation(const DomainInfo& info) const;

    // SubmitOperation of an OpTask operation whose arguments are one or two texts, trimmed here.
    using OneText = void (OpTask::*)(const QString&, uint32_t);
    using TwoTexts = void (OpTask::*)(const QString&, const QString&, uint32_t);
    Handle SubmitTrimmed(const char* operation, OneText run, const QString& text);
    Handle SubmitTrimmed(const char* operation, TwoTexts run, const QString& first,
                         const QString& second);

    // Filters the deferred deletion of the session while Initialize runs (see the destructor).
    bool event(QEvent* event) override;

private:
    // The engine tasks' view of OpTask, shared with every submitted task so that no task touches
    // the session itself. Written on the session thread before the engine starts, then read and
    // cleared only on the engine thread.
    struct EngineAnchor;
    struct EngineSlot {
        OpTask* op_task = nullptr;
        EngineAnchor* anchor = nullptr;  // lives on the engine thread; deleted after it ended
    };

    // Shutdown's steps after OpTask: the engine, the crypto worker, the database, the flag.
    void ReleaseAfterOpTask();
    // The key the database is opened with (Initialize's step after the key): DomainDbOpeningKey
    // of the Context's key, derived on a thread of its own while this one waits in a nested event
    // loop (like the key request: calls can arrive, a Shutdown ends the wait), so that neither
    // this thread nor the engine's derives the page key when it opens its connection; the key
    // text itself when no opening key can be derived. Derived anew by each Initialize, for the
    // caller to wipe once the database is open. Null when the wait was ended first.
    QString AwaitOpeningKey();
    void ConnectOpTaskRelays();
    void ConnectCryptoRelays();

    Context context_;
    ExecutionEngine* engine_ = nullptr;
    OpTask* op_task_ = nullptr;
    CryptoManager* crypto_manager_ = nullptr;
    uint32_t next_operation_id_ = 1;
    bool initialized_ = false;
    bool initializing_ = false;
    bool resolving_credential_ = false;
    db::DomainDb* domain_db_ = nullptr;

    std::shared_ptr<EngineSlot> engine_slot_;
    std::chrono::milliseconds credential_timeout_ = kCredentialTimeout;
    // Set by Shutdown while Initialize runs: Initialize then creates nothing.
    bool shutdown_requested_ = false;
    // A deferred deletion held back while Initialize ran; posted again when it returns.
    bool delete_after_initialize_ = false;
    // The nested loop of the key request (or of the opening key's derivation) while it runs; the
    // destructor ends it.
    QEventLoop* credential_loop_ = nullptr;
    // The derivation of the opening key; joined by the next one and by the destructor. Its
    // function keeps no key once it has run.
    std::unique_ptr<QThread> key_thread_;
    // Cleared by the destructor; Initialize keeps a copy to learn that the session is gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vesta
