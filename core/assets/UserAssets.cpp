#include "core/assets/UserAssets.h"

#include "core/assets/UserAssetsImpl.h"

namespace vesta {

UserAssets::UserAssets(const QString& domain_db_path, const QString& domain_db_credential,
                       QObject* parent)
    : ActiveNotify(parent), impl_(new UserAssetsImpl(domain_db_path, domain_db_credential)) {
    // Signal to signal, automatic type: the session lives on this thread, so each signal is
    // re-emitted directly, in the session's emission.
    connect(impl_, &ActiveNotify::MessageReceived, this, &ActiveNotify::MessageReceived);
    connect(impl_, &ActiveNotify::WarningOccurred, this, &ActiveNotify::WarningOccurred);
    connect(impl_, &ActiveNotify::ErrorOccurred, this, &ActiveNotify::ErrorOccurred);
    connect(impl_, &UserAssetsImpl::DomainCreated, this, &UserAssets::DomainCreated);
    connect(impl_, &UserAssetsImpl::DomainCreateFailed, this, &UserAssets::DomainCreateFailed);
    connect(impl_, &UserAssetsImpl::DomainUpdated, this, &UserAssets::DomainUpdated);
    connect(impl_, &UserAssetsImpl::DomainUpdateFailed, this, &UserAssets::DomainUpdateFailed);
    connect(impl_, &UserAssetsImpl::CloseDomainSuccess, this, &UserAssets::CloseDomainSuccess);
    connect(impl_, &UserAssetsImpl::CloseDomainFailed, this, &UserAssets::CloseDomainFailed);
    connect(impl_, &UserAssetsImpl::ArchiveDomainSuccess, this, &UserAssets::ArchiveDomainSuccess);
    connect(impl_, &UserAssetsImpl::ArchiveDomainFailed, this, &UserAssets::ArchiveDomainFailed);
    connect(impl_, &UserAssetsImpl::UnarchiveDomainSuccess, this,
            &UserAssets::UnarchiveDomainSuccess);
    connect(impl_, &UserAssetsImpl::UnarchiveDomainFailed, this,
            &UserAssets::UnarchiveDomainFailed);
    connect(impl_, &UserAssetsImpl::DeleteDomainSuccess, this, &UserAssets::DeleteDomainSuccess);
    connect(impl_, &UserAssetsImpl::DeleteDomainFailed, this, &UserAssets::DeleteDomainFailed);
    connect(impl_, &UserAssetsImpl::AddUserToDomainSuccess, this,
            &UserAssets::AddUserToDomainSuccess);
    connect(impl_, &UserAssetsImpl::AddUserToDomainFailed, this,
            &UserAssets::AddUserToDomainFailed);
    connect(impl_, &UserAssetsImpl::RemoveUserFromDomainSuccess, this,
            &UserAssets::RemoveUserFromDomainSuccess);
    connect(impl_, &UserAssetsImpl::RemoveUserFromDomainFailed, this,
            &UserAssets::RemoveUserFromDomainFailed);
    connect(impl_, &UserAssetsImpl::InstanceCreated, this, &UserAssets::InstanceCreated);
    connect(impl_, &UserAssetsImpl::InstanceCreateFailed, this, &UserAssets::InstanceCreateFailed);
    connect(impl_, &UserAssetsImpl::InstanceStarted, this, &UserAssets::InstanceStarted);
    connect(impl_, &UserAssetsImpl::InstanceStartFailed, this, &UserAssets::InstanceStartFailed);
    connect(impl_, &UserAssetsImpl::InstanceRecovered, this, &UserAssets::InstanceRecovered);
    connect(impl_, &UserAssetsImpl::InstanceRecoverFailed, this,
            &UserAssets::InstanceRecoverFailed);
    connect(impl_, &UserAssetsImpl::InstanceDeleted, this, &UserAssets::InstanceDeleted);
    connect(impl_, &UserAssetsImpl::InstanceDeleteFailed, this, &UserAssets::InstanceDeleteFailed);
    connect(impl_, &UserAssetsImpl::AddWhitelistToInstanceSuccess, this,
            &UserAssets::AddWhitelistToInstanceSuccess);
    connect(impl_, &UserAssetsImpl::AddWhitelistToInstanceFailed, this,
            &UserAssets::AddWhitelistToInstanceFailed);
    connect(impl_, &UserAssetsImpl::RemoveWhitelistFromInstanceSuccess, this,
            &UserAssets::RemoveWhitelistFromInstanceSuccess);
    connect(impl_, &UserAssetsImpl::RemoveWhitelistFromInstanceFailed, this,
            &UserAssets::RemoveWhitelistFromInstanceFailed);
    connect(impl_, &UserAssetsImpl::ImportFileToInstanceSuccess, this,
            &UserAssets::ImportFileToInstanceSuccess);
    connect(impl_, &UserAssetsImpl::ImportFileToInstanceFailed, this,
            &UserAssets::ImportFileToInstanceFailed);
    connect(impl_, &UserAssetsImpl::ImportFileToInstanceProgress, this,
            &UserAssets::ImportFileToInstanceProgress);
    connect(impl_, &UserAssetsImpl::ExportFileFromInstanceSuccess, this,
            &UserAssets::ExportFileFromInstanceSuccess);
    connect(impl_, &UserAssetsImpl::ExportFileFromInstanceFailed, this,
            &UserAssets::ExportFileFromInstanceFailed);
    connect(impl_, &UserAssetsImpl::AuditRequestSuccess, this, &UserAssets::AuditRequestSuccess);
    connect(impl_, &UserAssetsImpl::AuditRequestFailed, this, &UserAssets::AuditRequestFailed);
    connect(impl_, &UserAssetsImpl::AuditInstanceRequestSuccess, this,
            &UserAssets::AuditInstanceRequestSuccess);
    connect(impl_, &UserAssetsImpl::AuditInstanceRequestFailed, this,
            &UserAssets::AuditInstanceRequestFailed);
    connect(impl_, &UserAssetsImpl::MessageRead, this, &UserAssets::MessageRead);
    connect(impl_, &UserAssetsImpl::MessageReadFailed, this, &UserAssets::MessageReadFailed);
    connect(impl_, &UserAssetsImpl::AllMessagesRead, this, &UserAssets::AllMessagesRead);
    connect(impl_, &UserAssetsImpl::AllMessagesReadFailed, this,
            &UserAssets::AllMessagesReadFailed);
    connect(impl_, &UserAssetsImpl::MessageDeleted, this, &UserAssets::MessageDeleted);
    connect(impl_, &UserAssetsImpl::MessageDeleteFailed, this, &UserAssets::MessageDeleteFailed);
    connect(impl_, &UserAssetsImpl::DataSyncFinished, this, &UserAssets::DataSyncFinished);
    connect(impl_, &UserAssetsImpl::CryptoOperationStart, this, &UserAssets::CryptoOperationStart);
    connect(impl_, &UserAssetsImpl::CryptoOperationProgress, this,
            &UserAssets::CryptoOperationProgress);
    connect(impl_, &UserAssetsImpl::CryptoOperationFinish, this,
            &UserAssets::CryptoOperationFinish);
    connect(impl_, &UserAssetsImpl::CryptoOperationCanceled, this,
            &UserAssets::CryptoOperationCanceled);
    connect(impl_, &UserAssetsImpl::CryptoOperationFailed, this,
            &UserAssets::CryptoOperationFailed);
}

UserAssets::~UserAssets() {
    // The session's destructor shuts it down: its engine and OpTask are gone when this returns.
    delete impl_;
}

void UserAssets::Initialize() {
    impl_->Initialize();
}

void UserAssets::Shutdown() {
    impl_->Shutdown();
}

void UserAssets::SetMetaDbPath(const QString& meta_db_path) {
    impl_->SetMetaDbPath(meta_db_path);
}

void UserAssets::SetCurrentUser(const QString& user_id, const QString& user_name,
                                const QString& server_url, const QString& access_token,
                                const QString& refresh_token) {
    impl_->SetCurrentUser(user_id, user_name, server_url, access_token, refresh_token);
}

void UserAssets::SetCredential(const QString& domain_db_credential) {
    impl_->SetCredential(domain_db_credential);
}

void UserAssets::SetCredentialTimeout(std::chrono::milliseconds timeout) {
    impl_->SetCredentialTimeout(timeout);
}

UserInfo UserAssets::GetCurrentUser() const {
    return impl_->GetCurrentUser();
}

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

Handle UserAssets::AuditInstanceRequest(const QString& instance_code, bool approved) {
    return impl_->AuditInstanceRequest(instance_code, approved);
}

Handle UserAssets::AuditRequest(const QString& audit_code, const QString& file_code, bool approved,
                                const QString& reason) {
    return impl_->AuditRequest(audit_code, file_code, approved, reason);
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

Handle UserAssets::EncryptFile(const QString& source, const QString& target,
                               const QString& public_key_hex) {
    return impl_->EncryptFile(source, target, public_key_hex);
}

Handle UserAssets::DecryptFile(const QString& source, const QString& target,
                               const QString& private_key_hex) {
    return impl_->DecryptFile(source, target, private_key_hex);
}

bool UserAssets::AddEncryptRecord(const EncryptRecordInfo& record) {
    return impl_->AddEncryptRecord(record);
}

QList<EncryptRecordInfo> UserAssets::ListEncryptRecords(const QString& domain_code,
                                                        int limit) const {
    return impl_->ListEncryptRecords(domain_code, limit);
}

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

}  // namespace vesta
