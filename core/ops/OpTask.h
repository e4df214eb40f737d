#pragma once
// The operation runner of one signed-in session. Every operation that changes the user's data is
// a member function run on the session's engine thread; each reports its outcome later through
// exactly one signal of a success/failure pair whose first argument is the caller's operation id;
// the pairs are declared once, in the base SessionSignals (core/ops/SessionSignals.h), which the
// user session and its facade share.
// OpTask also owns the session's background machinery: the background sync (CoreDaemon), the user
// configuration every request reads its access token from, and the volume reclaim retries (a pass
// at Initialize, then one every 30 s on an engine timer).
//
// Ownership: CoreDaemon, a database OpTask opened itself and every request object of an operation
//   are Qt children, so deleting OpTask deletes whatever of them is still alive (a pending
//   request's operation then ends without a signal). The user configuration is owned exclusively.
//   The engine and a database given at construction are borrowed and must outlive OpTask.
// Threading: created without parent, moved to the engine thread before any other call; from then
//   on Initialize, Shutdown, SyncData, the operations, their continuations and the reclaim timer
//   all run on that thread, one at a time, so nothing is locked. Signals are emitted there; the
//   session receives them queued.
// Errors: an operation's failure travels in its failure signal; Initialize reports a database
//   that cannot be opened as kDbNotInitialized on ErrorOccurred and starts nothing. Notices of the
//   daemon (and of an own database) are relayed unchanged.
//
// Writing an operation (every operation follows this convention; its own code states only where
// it departs from it):
//
//   void OpTask::CloseDomain(const QString& domain_code_in, uint32_t operation_id) {
//       const QString domain_code = domain_code_in.trimmed();
//       LogOperationSubmitted("CloseDomain", operation_id,
//                             {{QStringLiteral("domain_code"), domain_code}});
//       if (domain_code.isEmpty()) {  // checks: the first failure ends the operation
//           emit CloseDomainFailed(operation_id, domain_code,
//                                  ErrorNotice(Notification::kCloseDomainEmptyDomainCode));
//           return;
//       }
//       PostOperation({"CloseDomain", operation_id, QStringLiteral("/api/domain/disable"),
//                      {{QStringLiteral("domain_code"), domain_code}}},
//                     QJsonObject{{QStringLiteral("domainCode"), domain_code}},
//                     [this, operation_id, domain_code](const QJsonObject& root) {
//                         ... write the local change (root["data"]), then emit success or,
//                         when the write fails, the failure signal with its notice
//                     },
//                     [this, operation_id, domain_code](const Notification& notice) {
//                         emit CloseDomainFailed(operation_id, domain_code, notice);
//                     });
//   }
//
// PostOperation logs the failure ("operation failure", LogOperationFailure) before the failure
// continuation runs, and schedules the request's deletion; continuations run on the engine
// thread and never after OpTask is gone.
//
// Adding an operation: its success/failure pair goes at the end of SessionSignals and nowhere
// else below the console bridge (the session and the facade inherit it and relay it unchanged);
// its member function here, with its code in the file of its group; its submission in
// UserAssetsImpl and UserAssets (core/assets/); in the console bridge, its command, the bridge's
// own signal and its row of the relay table (app/bridge/), and the bridge's scripted double; in
// the tests, the pair in the signal catalogue (tests/core/ops/SignalCatalogue.h).

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "common/Notification.h"
#include "core/api/http/HttpApi.h"
#include "core/db/Database.h"
#include "core/db/UserConfig.h"
#include "core/ops/FileImport.h"
#include "core/ops/SessionSignals.h"
#include "core/ops/VolumeReclaim.h"
#include "core/runtime/ActiveNotify.h"
#include "core/runtime/Context.h"
#include "core/runtime/Logger.h"
#include "core/sdk/Handle.h"
#include "core/sdk/SdkRecords.h"
#include "core/storage/InstanceApply.h"

namespace vesta {

class CoreDaemon;
class ExecutionEngine;
struct DomainInfo;
struct InstanceInfo;
struct ArgvWhitelistSpec;

namespace db {
class Audit;
class DomainDb;
}  // namespace db

class OpTask : public SessionSignals {
    Q_OBJECT
public:
    using VolumeReclaimRetry = vesta::VolumeReclaimRetry;
    // Milliseconds since the epoch.
    using Clock = std::function<std::int64_t()>;

    // Interval of the reclaim retry timer.
    static constexpr std::chrono::milliseconds kVolumeReclaimInterval{30000};

    // Copies the context and keeps the engine (null: no reclaim timer) and the database (null:
    // Initialize opens the context's database itself). Starts nothing.
    OpTask(ExecutionEngine* engine, const Context& context, db::DomainDb* database,
           QObject* parent = nullptr);
    ~OpTask() override;
    OpTask(const OpTask&) = delete;
    OpTask& operator=(const OpTask&) = delete;

    // Logs "op_task initialize" {server_url, user_id}; opens the database when none was given
    // (its notices relayed); creates the user configuration and CoreDaemon (notices relayed,
    // SyncFinished answering SyncData) and starts it; runs one reclaim retry pass; starts the
    // reclaim timer. A database that cannot be opened: kDbNotInitialized, nothing started.
    // Called once; a second call is not guarded against.
    void Initialize();
    // Drops the ids waiting for DataSynced (they get none), stops the reclaim timer, stops and
    // deletes the daemon, releases the user configuration and closes a database OpTask opened.
    // Requests still pending stay until OpTask is deleted.
    void Shutdown();
    // Asks for one sync round; DataSynced(operation_id) reports its end (not its success). Ids
    // queued during a running round are all answered, in call order, by that round's end. Without
    // a daemon (before Initialize, after a failed one, after Shutdown) DataSynced is emitted
    // before this returns.
    void SyncData(uint32_t operation_id);

    // The clock of the reclaim retry passes. Default: the system clock. For tests.
    void SetClock(Clock clock);
    // Interval of the reclaim timer started by the next Initialize (below 1 ms: the default).
    // For tests.
    void SetVolumeReclaimInterval(std::chrono::milliseconds interval);

    // Domain operations (DomainOps.cpp). CreateDomain checks the record, has the secrets service
    // wrap a new key pair's private key, stores the domain under its temporary code and registers
    // it: DomainCreated with the service's code, or DomainCreateFailed.
    void CreateDomain(const DomainInfo& info, uint32_t operation_id);
    // The service is asked first; the local row changes only after it accepted. DeleteDomain
    // removes a domain whose registration failed locally, without asking, and otherwise only a
    // closed one.
    void UpdateDomainDesc(const QString& domain_code, const QString& description,
                          uint32_t operation_id);
    void CloseDomain(const QString& domain_code, uint32_t operation_id);
    void ArchiveDomain(const QString& domain_code, uint32_t operation_id);
    void UnarchiveDomain(const QString& domain_code, uint32_t operation_id);
    void DeleteDomain(const QString& domain_code, uint32_t operation_id);

    // Visible users of a domain (VisibleUserOps.cpp). Both send the domain's complete new list
    // ("/api/domain/update") and change the local rows only after the service accepted it; a
    // user already listed (adding) or not listed (removing) succeeds at once with nothing sent.
    // AddUserToDomain first looks the user up on the single-sign-on service (the core requests'
    // idle limit and reply size limit apply); an answer naming another user than the one asked
    // for fails with kAddUserToDomainInvalidUserInfo. Lookup and request failures are logged.
    void AddUserToDomain(const QString& domain_code, const QString& user_id, uint32_t operation_id);
    void RemoveUserFromDomain(const QString& domain_code, const QString& user_id,
                              uint32_t operation_id);

    // Audit decisions (AuditOps.cpp); 1 approves, 2 rejects at the service, and the local row
    // changes only after the service accepted. Approving an instance request hands the domain
    // key to the instance's creator, re-encrypted for the creator's id followed by the domain
    // code ("encryptedDomainPriKey"); rejecting sends the decision alone and reads no domain.
    // Approving needs the instance as its approver was shown it (`shown`): a stored creator or
    // domain that differs in any character (as stored, not trimmed) fails with
    // kAuditInstanceRequestChangedSinceShown and hands nothing over.
    void AuditInstanceRequest(const QString& instance_code, bool approved,
                              const ShownInstance& shown, uint32_t operation_id);
    // Approving signs each file hash with the domain key. A process whitelist request (apply
    // type 1) is decided for all its files, one request after the other, the row written once
    // at the end; a failed request stops the batch and leaves the row as it was. Any other
    // request is decided for `file_code` alone. `reason` (at most 500 code points, checked also
    // when approving) is sent only when rejecting. Approving needs the files its approver was
    // shown (`shown`; none: kAuditRequestShownFilesMissing) and signs only when the stored files
    // to sign are exactly those (audit_decisions::MatchesShownFiles), both before the domain key
    // is asked for and once it has come; otherwise nothing is signed or sent. An export's file
    // its approver was not shown fails with kAuditRequestFileNotShown, one shown and no longer
    // stored with kAuditRequestFileRemovedSinceShown. Each file goes to the service under its
    // code as stored.
    void AuditRequest(const QString& audit_code, const QString& file_code, bool approved,
                      const QString& reason, const QList<ShownAuditFile>& shown,
                      uint32_t operation_id);

    // Message operations (MessageOps.cpp). The service is told first ("/api/message/update",
    // "/api/message/readAll"); the local "message" rows change after it accepted, in one
    // transaction. ReadAllMessages marks every local row read, whatever its recipient.
    void ReadMessage(const QString& message_code, uint32_t operation_id);
    void ReadAllMessages(uint32_t operation_id);
    void DeleteMessage(const QString& message_code, uint32_t operation_id);

    // Instance applies (InstanceApplies.cpp): a request filed with the service
    // ("/api/instanceApply/create") against an instance of the local database. Nothing is
    // written before the service answered; then one audit row records the apply, and a
    // whitelist apply also appends its program, with the service's file code, to the instance's
    // access-control list. Only a failed request is logged. AddWhitelistToInstance files the
    // program that the whitelist-file resolution gives for `file_path` (the program first, then
    // the files it needs), refused with kAddWhitelistAlreadyExists when the list already holds
    // that path with the same command-line hash; `expire_date_ms` <= 0 means no expiry and an
    // empty reason the default one. The short form has no command line and no reason.
    void AddWhitelistToInstance(const QString& instance_code, const QString& file_path,
                                qint64 expire_date_ms, const ArgvWhitelistSpec& argv_spec,
                                const QString& apply_reason, uint32_t operation_id);
    void AddWhitelistToInstance(const QString& instance_code, const QString& file_path,
                                qint64 expire_date_ms, uint32_t operation_id);
    // Files one regular file for export. The file must lie inside the instance's disk root once
    // both are resolved to canonical paths; the resolved path is what is checked, hashed and
    // recorded, while the signals carry the path as given (trimmed). A path that cannot be
    // resolved is refused (kExportPathOutsideInstance).
    void ExportFileFromInstance(const QString& instance_code, const QString& file_path,
                                uint32_t operation_id);

    // Whitelist removal (WhitelistRemoval.cpp): the entry of `file_code` leaves the kernel
    // whitelist of the instance's kernel domain first (a refusal ends the operation there), then
    // the service is asked ("/api/instanceApply/removeWhitelist"). On its confirmation the
    // apply's audit row is deleted and every access-control entry of that file code dropped; on
    // a failed request the kernel entry is replayed from the stored apply (unless the kernel had
    // nothing to restore) and the local rows stay as they were.
    void RemoveWhitelistFromInstance(const QString& instance_code, const QString& file_code,
                                     uint32_t operation_id);

    // Instance start (InstanceStart.cpp). Fetches the domain key forwarded to this user
    // ("/api/instance/detail"), prepares the volume (reserving its id on the first start), has the
    // disk provisioner mount it, creates the kernel domain over the mount point, tells the service
    // ("/api/instance/run") and records the running state in the row: InstanceStarted, or
    // InstanceStartFailed with everything this attempt mounted or created rolled back (volume
    // phases already stored stay). Only the two request failures are logged.
    void StartInstance(const QString& instance_code, uint32_t operation_id);

    // Instance creation (InstanceCreation.cpp). Checks the record (already normalised and given a
    // temporary code by the facade; normalised again here), resolves the chosen disk through the
    // disk provisioner and refuses one another instance uses, resolves the files of
    // `program_path` (none when it is empty) against `argv_spec`, stores the row and its volume
    // binding under the temporary code, then registers the instance: InstanceCreated with the
    // service's code, which then replaces the temporary one locally, or InstanceCreateFailed with
    // the temporary code. A failure before the local save writes nothing; a refused registration
    // leaves the row at sync_status 3. `expire_date_ms` (milliseconds since the epoch) is sent
    // when positive. The short form passes an empty command-line rule.
    void CreateInstance(const InstanceInfo& info, const QString& program_path,
                        std::int64_t expire_date_ms, const ArgvWhitelistSpec& argv_spec,
                        uint32_t operation_id);
    void CreateInstance(const InstanceInfo& info, const QString& program_path,
                        std::int64_t expire_date_ms, uint32_t operation_id);

    // File import into an instance (InstanceFileImport.cpp). Copies the file into the root
    // folder of the instance's disk under a free name; a file named "*.sealed" is unsealed on the
    // way in, under its name without the suffix, with the domain key (the instance's forwarded
    // key, or the domain's wrapped key through the secrets service). No request to the service,
    // no row written. The copy or unsealing runs on the worker thread of a manager made for this
    // one job; ImportFileToInstanceProgress relays its progress, then one of
    // ImportFileToInstanceSuccess and ImportFileToInstanceFailed ends the import. Shutdown
    // cancels running imports, which then report nothing. The key lives only in memory for the
    // job and is never logged.
    void ImportFileToInstance(const QString& instance_code, const QString& file_path,
                              uint32_t operation_id);

    // Instance deletion (InstanceDeletion.cpp). An instance whose registration failed (sync_status
    // 3 under its "TMP_I" code) is removed locally without asking. Any other one is deleted at the
    // service ("/api/instance/delete") first; then its row goes and its volume binding is
    // quarantined in one transaction, its kernel domain is destroyed and its volume reclaimed.
    // Once the service accepted, a failed kernel call or reclaim is only logged ("remove-domain",
    // "local-reclaim-deferred"; the reclaim retries take the binding over) and InstanceDeleted
    // follows. A row gone while the request ran is answered from its binding.
    void DeleteInstance(const QString& instance_code, uint32_t operation_id);

    // Instance recovery (InstanceRecovery.cpp) of a running instance after a restart. A volume
    // still mounted at "/mnt/" + code from the instance's own mapping is verified (an instance
    // without a binding gains a "ready" one) and InstanceRecovered carries the stored kernel
    // domain id. A volume not mounted is mounted again with the stored forwarded key, or with one
    // fetched from the service ("/api/instance/detail") and then stored; a new kernel domain is
    // created, recorded in the row with the mount's device and volume, and the instance's
    // approved whitelist entries are replayed into it after InstanceRecovered. Any other
    // occupant of the mount point fails with kRecoverInstanceMountConflict. A failure undoes
    // what this attempt mounted or created; only a failed detail request is logged.
    void RecoverInstance(const QString& instance_code, uint32_t operation_id);

signals:
    // The end of a SyncData round (not its success); the operations' results are the signals of
    // SessionSignals.
    void DataSynced(uint32_t operation_id);
    // The stored instances or applies changed, as seen when an updater of the synchronisation
    // (the background pass or a SyncData round) finished: what a person has open may no longer
    // be what is stored. Carries no operation id; no operation asked for it.
    void StoredRequestsChanged();

protected:
    // One request of an operation: the name logged, the caller's id, the endpoint path and the
    // operation's key fields (for example "domain_code"), written into its failure record.
    struct OperationCall {
        const char* operation;
        uint32_t operation_id;
        QString endpoint;
        LogFields key_fields;
    };

    // INFO "operation submitted" with "operation", "operation_id", then `inputs` in order. Never
    // pass key material, tokens or signatures.
    static void LogOperationSubmitted(const char* operation, uint32_t operation_id,
                                      const LogFields& inputs);

    // Sends `body` as one HttpApi request (the session's server URL, `call.endpoint`, the user
    // configuration, OpTask as parent). `on_data(const QJsonObject& root)` runs with the reply's
    // root object; on a failed request LogOperationFailure runs first, then
    // `on_failure(const Notification&)`. Both run on the engine thread with OpTask as context, so
    // they never run once OpTask is gone; a request whose server URL is refused fails inside this
    // call. The request deletes itself after its Finished. Returns the request.
    template <class OnData, class OnFailure>
    HttpApi* PostOperation(OperationCall call, const QJsonObject& body, OnData on_data,
                           OnFailure on_failure);

    // The session database: null before Initialize opened an own one, after a failed open and
    // after Shutdown closed it.
    db::Database* SessionDatabase() const;
    const Context& SessionContext() const { return context_; }
    // Null before Initialize and after Shutdown.
    UserConfig* SessionConfig() const { return user_config_.get(); }

    // One reclaim retry pass at the clock's time (RunVolumeReclaimPass over the retry map).
    void RetryPendingVolumeReclaims();

private:
    // Emits DataSynced for each waiting id, in call order, after emptying the list.
    void ReleaseSyncIds();

    // Steps of CreateDomain after the private key came back wrapped, and after the service's
    // reply (DomainOps.cpp).
    struct DomainCreation;
    void StoreAndRegisterDomain(const DomainCreation& creation, const QString& ciphertext);
    void FinishDomainRegistration(const DomainCreation& creation, const QJsonObject& root);
    void FailDomainRegistration(const DomainCreation& creation, const Notification& notice);
    // The secrets service's decryption of a domain's wrapped key for the decisions
    // (AuditOps.cpp): exactly one of the two callbacks runs, on the engine thread, unless OpTask
    // is gone first.
    void DecryptDomainKey(const QString& wrapped_key,
                          std::function<void(const Notification&)> on_failure,
                          std::function<void(const QString&)> on_plaintext);
    // Steps of AuditRequest (AuditOps.cpp): the export request's one file or the process
    // whitelist request's batch; the values their requests carry (the reason, or each file's
    // hash signed with the domain key once `files` are found to be the `shown` ones), handed to
    // `send`; then the export's request, or the batch's requests one after the other.
    struct FileDecision;
    struct BatchState;
    void DecideExportFile(const FileDecision& decision, const db::Audit& row);
    void DecideWhitelistBatch(const FileDecision& decision, const db::Audit& row);
    void PrepareDecisionValues(const FileDecision& decision, const db::Audit& row,
                               const QJsonArray& files,
                               std::function<void(const QStringList&)> send);
    void SendExportDecision(const FileDecision& decision, const QString& stored_code,
                            const QString& value);
    void SendBatchDecision(const FileDecision& decision, const std::shared_ptr<BatchState>& batch);
    // The common course of the five state changes (DomainOps.cpp).
    struct DomainChange;
    void ChangeDomain(const DomainChange& change, const QString& domain_code,
                      const QString* description, uint32_t operation_id);
    // The apply of one local file (InstanceApplies.cpp), reported through the whitelist signals
    // for apply type 1 and the export signals otherwise. `local_path` is the path checked, hashed
    // and recorded (empty: `file_path`); `file_path` is the one the signals carry.
    void AddInstanceApplyToInstance(const QString& instance_code, const QString& file_path,
                                    uint32_t operation_id, int apply_type,
                                    const QString& local_path = QString());

    // Steps of CreateInstance once the row is stored: the registration, then its reply or its
    // failure (InstanceCreation.cpp).
    struct InstanceCreation;
    void RegisterInstance(const InstanceCreation& creation);
    void FinishInstanceRegistration(const InstanceCreation& creation, const QJsonObject& root);
    void FailInstanceRegistration(const InstanceCreation& creation, const Notification& failure);

    // Instance start after the detail reply: the key, the volume, the mount, the kernel domain
    // and the run request (InstanceStart.cpp).
    void MountAndRunInstance(const QString& instance_code, const QString& seed,
                             const QString& forwarded_key, uint32_t operation_id);

    // File import: the job once its target is chosen, and its start with a manager of its own
    // (InstanceFileImport.cpp): a sealed source is unsealed with `key`, any other is copied.
    struct FileImport;
    void StartFileImport(const FileImport& import, const QString& key);
    // The job's reports connected to the import's signals, the manager listed in file_imports_
    // until the job's end; dropping `handle` then starts the job. Manager: CryptoManager or
    // FileCopyManager.
    template <typename Manager>
    void RunFileImportJob(const FileImport& import, Manager* manager, Handle handle);

    // DeleteInstance once the service accepted the deletion (InstanceDeletion.cpp).
    void FinishInstanceDeletion(uint32_t operation_id, const QString& instance_code);

    // RecoverInstance once the key is known (InstanceRecovery.cpp): the mount, the kernel domain,
    // the row and the replay. `store_key`: the key came from the service and goes into the row.
    void FinishRecoverInstance(const QString& instance_code, const QString& seed,
                               const QString& forwarded_key, bool store_key, uint32_t operation_id);

    ExecutionEngine* engine_;
    CoreDaemon* daemon_ = nullptr;
    QList<uint32_t> pending_sync_ids_;
    std::unique_ptr<UserConfig> user_config_;
    Context context_;
    db::DomainDb* domain_db_;
    bool owns_domain_db_ = false;
    uint32_t volume_reclaim_timer_id_ = 0;
    VolumeReclaimRetries volume_reclaim_retries;

    Clock clock_;
    std::chrono::milliseconds volume_reclaim_interval_ = kVolumeReclaimInterval;

    // File import: the running jobs' managers. Declared last, so that deleting OpTask without
    // Shutdown still stops and releases them first.
    ops::FileImportJobs file_imports_;
};

template <class OnData, class OnFailure>
HttpApi* OpTask::PostOperation(OperationCall call, const QJsonObject& body, OnData on_data,
                               OnFailure on_failure) {
    auto* request = new HttpApi(context_.server_url, call.endpoint, user_config_.get(), this);
    QObject::connect(
        request, &HttpApi::ReceiveValidData, this,
        [on_data = std::move(on_data)](const QJsonObject& root) mutable { on_data(root); });
    QObject::connect(request, &ActiveNotify::ErrorOccurred, this,
                     [request, call = std::move(call),
                      on_failure = std::move(on_failure)](const Notification& notice) mutable {
                         LogOperationFailure(call.operation, call.operation_id, notice,
                                             call.key_fields);
                         on_failure(notice);
                         request->deleteLater();
                     });
    QObject::connect(request, &HttpApi::Finished, request, &QObject::deleteLater);
    request->MakeApiCall(body);
    return request;
}

}  // namespace vesta
