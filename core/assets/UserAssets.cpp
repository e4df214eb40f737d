// The exported facade: every member forwards to the session unchanged; the constructor relays the
// session's notices and signals as the facade's own.

#include "core/assets/UserAssets.h"

#include "core/assets/UserAssetsImpl.h"

namespace vesta {

// Passes one session's calls and signals through impl_, which is set once here and never replaced,
// so it is never null. Calls go down with their arguments as given; trimming happens in the
// session. Outcomes come back by two routes: reads and histories answer in the return value, while
// the methods giving a Handle report through signals that carry its operation id. The relay is
// connected before a caller can reach Initialize, so notices raised while the session opens
// already arrive at the facade's listeners. User, paths and key have to be set before Initialize,
// which takes its working copy of them.
UserAssets::UserAssets(const QString& domain_db_path, const QString& domain_db_credential,
                       QObject* parent)
    : UserAssetsSignals(parent), impl_(new UserAssetsImpl(domain_db_path, domain_db_credential)) {
    // Signal to signal, automatic type: the session lives on this thread, so each signal is
    // re-emitted directly, in the session's emission.
    RelayUserAssetsSignals(impl_, this);
}

// The session is deleted in the body, while the signal base of the facade is still alive, so what
// the shutdown emits, such as the end of a cancelled encryption, is still relayed to listeners.
UserAssets::~UserAssets() {
    // The session's destructor shuts it down: its engine and OpTask are gone when this returns.
    delete impl_;
}

// May run a nested event loop while the opening key is derived, so other slots of this thread,
// even Shutdown or a deletion of the session, can run before it returns. A call made during that
// wait, or once the session is initialised, does nothing but log.
void UserAssets::Initialize() {
    impl_->Initialize();
}

// Blocks until OpTask has been released on the engine thread, then stops the engine and closes the
// database. During Initialize's wait it ends that wait. The session's pointers are null
// afterwards, so Initialize may be called again.
void UserAssets::Shutdown() {
    impl_->Shutdown();
}

// Only stored: OpTask works on a copy of the context made by Initialize, so a path set later
// reaches the next Initialize and not the running operations.
void UserAssets::SetMetaDbPath(const QString& meta_db_path) {
    impl_->SetMetaDbPath(meta_db_path);
}

// GetCurrentUser shows the new values at once, but a running OpTask keeps the user and tokens it
// was created with.
void UserAssets::SetCurrentUser(const QString& user_id, const QString& user_name,
                                const QString& server_url, const QString& access_token,
                                const QString& refresh_token) {
    impl_->SetCurrentUser(user_id, user_name, server_url, access_token, refresh_token);
}

// The session wipes the text it held before taking the new one. An open database is unaffected,
// since the key is used only while Initialize opens it.
void UserAssets::SetCredential(const QString& domain_db_credential) {
    impl_->SetCredential(domain_db_credential);
}

void UserAssets::SetCredentialTimeout(std::chrono::milliseconds timeout) {
    impl_->SetCredentialTimeout(timeout);
}

// Answered from the values the session holds and not from the database, so it works before
// Initialize and after Shutdown as well. The server URL is not part of the result.
UserInfo UserAssets::GetCurrentUser() const {
    return impl_->GetCurrentUser();
}

// The session keeps ownership and deletes the database in Shutdown, so fetch the pointer anew
// instead of storing it. It stays null until Initialize has finished its last step, even though
// the database object exists earlier.
db::DomainDb* UserAssets::GetDomainDb() const {
    return impl_->GetDomainDb();
}

Handle UserAssets::SyncData() {
    return impl_->SyncData();
}

Handle UserAssets::CreateDomain(const DomainInfo& info) {
    return impl_->CreateDomain(info);
}

Handle UserAssets::UpdateDomainDesc(const QString& domain_code, const QString& description) {
    return impl_->UpdateDomainDesc(domain_code, description);
}

Handle UserAssets::CloseDomain(const QString& domain_code) {
    return impl_->CloseDomain(domain_code);
}

Handle UserAssets::ArchiveDomain(const QString& domain_code) {
    return impl_->ArchiveDomain(domain_code);
}

Handle UserAssets::UnarchiveDomain(const QString& domain_code) {
    return impl_->UnarchiveDomain(domain_code);
}

Handle UserAssets::DeleteDomain(const QString& domain_code) {
    return impl_->DeleteDomain(domain_code);
}

Handle UserAssets::AddUserToDomain(const QString& domain_code, const QString& user_id) {
    return impl_->AddUserToDomain(domain_code, user_id);
}

Handle UserAssets::RemoveUserFromDomain(const QString& domain_code, const QString& user_id) {
    return impl_->RemoveUserFromDomain(domain_code, user_id);
}

// Fill `shown` from what was on the approver's screen. Reading the instance anew for this call
// could hide a change made since it was displayed.
Handle UserAssets::AuditInstanceRequest(const QString& instance_code, bool approved,
                                        const ShownInstance& shown) {
    return impl_->AuditInstanceRequest(instance_code, approved, shown);
}

Handle UserAssets::AuditRequest(const QString& audit_code, const QString& file_code, bool approved,
                                const QString& reason, const QList<ShownAuditFile>& shown) {
    return impl_->AuditRequest(audit_code, file_code, approved, reason, shown);
}

Handle UserAssets::ReadMessage(const QString& message_code) {
    return impl_->ReadMessage(message_code);
}

Handle UserAssets::ReadAllMessages() {
    return impl_->ReadAllMessages();
}

Handle UserAssets::DeleteMessage(const QString& message_code) {
    return impl_->DeleteMessage(message_code);
}

Handle UserAssets::AddWhitelistToInstance(const QString& instance_code, const QString& file_path,
                                          qint64 expire_date_ms, const ArgvWhitelistSpec& argv_spec,
                                          const QString& apply_reason) {
    return impl_->AddWhitelistToInstance(instance_code, file_path, expire_date_ms, argv_spec,
                                         apply_reason);
}

// The number of arguments alone picks between the two forms.
Handle UserAssets::AddWhitelistToInstance(const QString& instance_code, const QString& file_path,
                                          qint64 expire_date_ms) {
    return impl_->AddWhitelistToInstance(instance_code, file_path, expire_date_ms,
                                         ArgvWhitelistSpec(), QString());
}

Handle UserAssets::RemoveWhitelistFromInstance(const QString& instance_code,
                                               const QString& file_code) {
    return impl_->RemoveWhitelistFromInstance(instance_code, file_code);
}

Handle UserAssets::ExportFileFromInstance(const QString& instance_code, const QString& file_path) {
    return impl_->ExportFileFromInstance(instance_code, file_path);
}

Handle UserAssets::StartInstance(const QString& instance_code) {
    return impl_->StartInstance(instance_code);
}

Handle UserAssets::CreateInstance(const InstanceInfo& info, const QString& program_path,
                                  std::int64_t expire_date_ms, const ArgvWhitelistSpec& argv_spec) {
    return impl_->CreateInstance(info, program_path, expire_date_ms, argv_spec);
}

Handle UserAssets::CreateInstance(const InstanceInfo& info, const QString& program_path,
                                  std::int64_t expire_date_ms) {
    return impl_->CreateInstance(info, program_path, expire_date_ms, ArgvWhitelistSpec());
}

Handle UserAssets::ImportFileToInstance(const QString& instance_code, const QString& file_path) {
    return impl_->ImportFileToInstance(instance_code, file_path);
}

Handle UserAssets::DeleteInstance(const QString& instance_code) {
    return impl_->DeleteInstance(instance_code);
}

Handle UserAssets::RecoverInstance(const QString& instance_code) {
    return impl_->RecoverInstance(instance_code);
}

// Runs on the session's CryptoManager and not on the engine, so the Handle comes from there and
// the progress and end arrive as the CryptoOperation signals. Before Initialize and after Shutdown
// there is no manager: the job is logged as dropped and a default Handle is returned.
Handle UserAssets::EncryptFile(const QString& source, const QString& target,
                               const QString& public_key_hex) {
    return impl_->EncryptFile(source, target, public_key_hex);
}

Handle UserAssets::DecryptFile(const QString& source, const QString& target,
                               const QString& private_key_hex) {
    return impl_->DecryptFile(source, target, private_key_hex);
}

// Runs at once on the calling thread, without a Handle or a result signal. False is the only sign
// of failure the caller gets; the cause goes to the log.
bool UserAssets::AddEncryptRecord(const EncryptRecordInfo& record) {
    return impl_->AddEncryptRecord(record);
}

// An empty list means either no rows or a failed read; only the log tells them apart.
QList<EncryptRecordInfo> UserAssets::ListEncryptRecords(const QString& domain_code,
                                                        int limit) const {
    return impl_->ListEncryptRecords(domain_code, limit);
}

// Returns success alone, so a caller that needs the id given to a new row has to read the list.
bool UserAssets::UpsertTransferRecord(const TransferRecordInfo& record) {
    return impl_->UpsertTransferRecord(record);
}

bool UserAssets::DeleteTransferRecord(std::int64_t id) {
    return impl_->DeleteTransferRecord(id);
}

QList<TransferRecordInfo> UserAssets::ListTransferRecords(int limit) const {
    return impl_->ListTransferRecords(limit);
}

QList<DomainInfo> UserAssets::ListDomains() const {
    return impl_->ListDomains();
}

// The creator's names come from the single sign-on, so an unchanged DomainSummary stamp does not
// vouch for them.
std::optional<DomainInfo> UserAssets::DetailDomainInfo(const QString& domain_code) const {
    return impl_->DetailDomainInfo(domain_code);
}

std::optional<VisibleUserInfo> UserAssets::DetailVisibleUserInfo(
    const QString& auth_user_id) const {
    return impl_->DetailVisibleUserInfo(auth_user_id);
}

QList<InstanceInfo> UserAssets::ListInstances(const QString& domain_code) const {
    return impl_->ListInstances(domain_code);
}

std::optional<InstanceInfo> UserAssets::DetailInstance(const QString& instance_code) const {
    return impl_->DetailInstance(instance_code);
}

QList<AuditInfo> UserAssets::ListAudits(const QString& domain_code,
                                        std::uint32_t apply_type) const {
    return impl_->ListAudits(domain_code, apply_type);
}

QList<MessageInfo> UserAssets::ListMessages() const {
    return impl_->ListMessages();
}

// The stamp has to come before the read: taken after it, a write committed in between would
// already be counted, and the outdated result would pass as current. Stamps taken without a
// database are all 0 and so compare equal.
std::uint64_t UserAssets::ReadStamp(std::initializer_list<ReadKind> kinds) const {
    return impl_->ReadStamp(kinds);
}

}  // namespace vesta
