#pragma once
// The exported facade of one signed-in user's session: owns a UserAssetsImpl, forwards every call
// to it unchanged and re-emits each of its signals (the three notices and every result signal)
// as its own signal of the same name, signal to signal. Both declare their signals once, in
// UserAssetsSignals (core/assets/UserAssetsSignals.h).
//
// Life cycle as the session's: construct (nothing opened, no thread started), set the user,
// Initialize, check GetDomainDb (null: the session failed), operations and reads, Shutdown.
// Ownership: owns the session (not a Qt child of the facade); deleting the facade deletes the
//   session, which shuts it down, so no result of a pending operation arrives afterwards. A file
//   encryption still running is cancelled by the shutdown, which emits its end first.
// Threading: create, call and delete on one thread, the session thread; every signal is emitted
//   there. Listeners elsewhere receive queued copies.
// Errors: the facade reports nothing itself: failures come as the notices, the result signals
//   (each carrying the Handle's operation id) and false or empty results of the histories.

#include <QList>
#include <QString>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <optional>

#include "common/Notification.h"
#include "core/assets/ReadKind.h"
#include "core/assets/UserAssetsSignals.h"
#include "core/sdk/Handle.h"
#include "core/sdk/SdkRecords.h"
#include "vesta_core_export.h"

namespace vesta {

class UserAssetsImpl;

namespace db {
class DomainDb;
}

class VESTA_CORE_EXPORT UserAssets : public UserAssetsSignals {
    Q_OBJECT
public:
    // Creates the session over the database path and key text (null: Initialize resolves the
    // key; empty: no key) and connects its signals; opens nothing.
    UserAssets(const QString& domain_db_path, const QString& domain_db_credential,
               QObject* parent = nullptr);
    ~UserAssets() override;
    UserAssets(const UserAssets&) = delete;
    UserAssets& operator=(const UserAssets&) = delete;

    void Initialize();
    void Shutdown();
    void SetMetaDbPath(const QString& meta_db_path);
    void SetCurrentUser(const QString& user_id, const QString& user_name, const QString& server_url,
                        const QString& access_token, const QString& refresh_token);
    void SetCredential(const QString& domain_db_credential);
    // Time limit of the key request made by the next Initialize (below 1 ms: the default). For
    // tests.
    void SetCredentialTimeout(std::chrono::milliseconds timeout);
    UserInfo GetCurrentUser() const;
    // Null unless the session is initialised.
    db::DomainDb* GetDomainDb() const;

    Handle SyncData();
    Handle CreateDomain(const DomainInfo& info);
    Handle UpdateDomainDesc(const QString& domain_code, const QString& description);
    Handle CloseDomain(const QString& domain_code);
    Handle ArchiveDomain(const QString& domain_code);
    Handle UnarchiveDomain(const QString& domain_code);
    Handle DeleteDomain(const QString& domain_code);
    Handle AddUserToDomain(const QString& domain_code, const QString& user_id);
    Handle RemoveUserFromDomain(const QString& domain_code, const QString& user_id);
    // Approving signs, or hands the domain key over, only for what the approver was shown
    // (`shown`); see OpTask::AuditInstanceRequest and OpTask::AuditRequest.
    Handle AuditInstanceRequest(const QString& instance_code, bool approved,
                                const ShownInstance& shown);
    Handle AuditRequest(const QString& audit_code, const QString& file_code, bool approved,
                        const QString& reason, const QList<ShownAuditFile>& shown);
    Handle ReadMessage(const QString& message_code);
    Handle ReadAllMessages();
    Handle DeleteMessage(const QString& message_code);
    // Instance applies and whitelist removal. The short AddWhitelistToInstance files the apply
    // without a command line and with a null reason, so the operation's default reason is used.
    Handle AddWhitelistToInstance(const QString& instance_code, const QString& file_path,
                                  qint64 expire_date_ms, const ArgvWhitelistSpec& argv_spec,
                                  const QString& apply_reason);
    Handle AddWhitelistToInstance(const QString& instance_code, const QString& file_path,
                                  qint64 expire_date_ms);
    Handle RemoveWhitelistFromInstance(const QString& instance_code, const QString& file_code);
    Handle ExportFileFromInstance(const QString& instance_code, const QString& file_path);

    // Instance start.
    Handle StartInstance(const QString& instance_code);

    // Instance creation; the short form passes an empty
    // command-line rule.
    Handle CreateInstance(const InstanceInfo& info, const QString& program_path,
                          std::int64_t expire_date_ms, const ArgvWhitelistSpec& argv_spec);
    Handle CreateInstance(const InstanceInfo& info, const QString& program_path,
                          std::int64_t expire_date_ms);

    // File import into an instance.
    Handle ImportFileToInstance(const QString& instance_code, const QString& file_path);

    // Instance deletion.
    Handle DeleteInstance(const QString& instance_code);

    // Instance recovery.
    Handle RecoverInstance(const QString& instance_code);

    Handle EncryptFile(const QString& source, const QString& target, const QString& public_key_hex);
    Handle DecryptFile(const QString& source, const QString& target,
                       const QString& private_key_hex);

    [[nodiscard]] bool AddEncryptRecord(const EncryptRecordInfo& record);
    QList<EncryptRecordInfo> ListEncryptRecords(const QString& domain_code, int limit) const;
    [[nodiscard]] bool UpsertTransferRecord(const TransferRecordInfo& record);
    [[nodiscard]] bool DeleteTransferRecord(std::int64_t id);
    QList<TransferRecordInfo> ListTransferRecords(int limit) const;

    // Local reads of the session database (see UserAssetsImpl).
    QList<DomainInfo> ListDomains() const;
    std::optional<DomainInfo> DetailDomainInfo(const QString& domain_code) const;
    std::optional<VisibleUserInfo> DetailVisibleUserInfo(const QString& auth_user_id) const;
    QList<InstanceInfo> ListInstances(const QString& domain_code) const;
    std::optional<InstanceInfo> DetailInstance(const QString& instance_code) const;
    QList<AuditInfo> ListAudits(const QString& domain_code, std::uint32_t apply_type) const;
    QList<MessageInfo> ListMessages() const;

    using ReadKind = vesta::ReadKind;
    // A stamp of what the reads of these kinds return, to be taken before reading: while a later
    // stamp of the same kinds equals it, each of those reads still returns what it returned then.
    // A write of this process that changes what one of them returns gives every later stamp of
    // that kind another number, once it commits; writes of other processes are not seen.
    // Without a database 0. Opaque: compare two stamps of the same kinds, nothing else.
    std::uint64_t ReadStamp(std::initializer_list<ReadKind> kinds) const;

private:
    UserAssetsImpl* const impl_;
};

}  // namespace vesta
