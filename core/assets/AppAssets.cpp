/*
 * Forwards the calls of a public facade to one implementation object and relays that object's
 * signals back out under the facade's own name. The methods hold no logic or state of their own:
 * arguments and results pass through unchanged, so validation, storage and error handling belong
 * in the implementation. Results come back directly, except for the database move, which reports
 * through three signals wired up in the constructor.
 */
#include "core/assets/AppAssets.h"

#include "core/assets/AppAssetsImpl.h"
#include "core/assets/AppAssetsTestSeam.h"

namespace vesta {

// The connections are made after the implementation is built, so a signal emitted inside its
// constructor would not be relayed.
AppAssets::AppAssets(const QString& meta_db_path, QObject* parent)
    : QObject(parent), impl_(new AppAssetsImpl(meta_db_path, this)) {
    // Automatic connections: the relocation's worker emits on its own thread, and its signals
    // reach the facade's users on the facade's thread.
    connect(impl_, &AppAssetsImpl::UserDBPathChanged, this,
            [this](const QString& server_url, const QString& user_id, const QString& path) {
                // When the emission comes from another thread, this runs only once the facade's
                // thread returns to its event loop.
                emit UserDBPathChanged(server_url, user_id, path);
            });
    // A queued delivery copies the arguments, so Notification must stay usable as a Qt metatype.
    connect(impl_, &AppAssetsImpl::UserDBPathChangeFailed, this,
            [this](const QString& server_url, const QString& user_id, const QString& path,
                   const Notification& error) {
                emit UserDBPathChangeFailed(server_url, user_id, path, error);
            });
    connect(impl_, &AppAssetsImpl::UserDBPathChangeProgress, this,
            [this](const QString& server_url, const QString& user_id, const QString& path,
                   int progress, int total) {
                emit UserDBPathChangeProgress(server_url, user_id, path, progress, total);
            });
}

AppAssets::~AppAssets() {
    // Stops a running relocation before the facade goes; its queued signals die with the facade.
    delete impl_;
    // A QObject child deleted early leaves its parent's list, so ~QObject does not delete it
    // again.
    impl_ = nullptr;
}

void AppAssets::AddTrustedServer(const QString& server_url, const QString& info) {
    impl_->AddTrustedServer(server_url, info);
}

QList<TrustedServerInfo> AppAssets::ListTrustedServers() {
    return impl_->ListTrustedServers();
}

void AppAssets::RemoveTrustedServer(const QString& server_url) {
    impl_->RemoveTrustedServer(server_url);
}

void AppAssets::AddUser(const QString& server_url, const QString& user_id,
                        const QString& access_token, const QString& local_db_file,
                        const QString& ciphertext) {
    impl_->AddUser(server_url, user_id, access_token, local_db_file, ciphertext);
}

QList<UserInfo> AppAssets::ListUsers(const QString& server_url) {
    return impl_->ListUsers(server_url);
}

void AppAssets::RemoveUser(const QString& server_url, const QString& user_id) {
    impl_->RemoveUser(server_url, user_id);
}

QString AppAssets::GetUserCiphertext(const QString& server_url, const QString& user_id) {
    return impl_->GetUserCiphertext(server_url, user_id);
}

void AppAssets::UpdateUserCiphertext(const QString& server_url, const QString& user_id,
                                     const QString& ciphertext) {
    impl_->UpdateUserCiphertext(server_url, user_id, ciphertext);
}

QString AppAssets::GetAppConfig(const QString& key) {
    return impl_->GetAppConfig(key);
}

void AppAssets::SetAppConfig(const QString& key, const QString& value) {
    impl_->SetAppConfig(key, value);
}

// Returns no outcome, so connect to the UserDBPath signals before calling.
void AppAssets::ChangeUserDBPath(const QString& server_url, const QString& user_id,
                                 const QString& new_db_path, const QString& cipher_key) {
    impl_->ChangeUserDBPath(server_url, user_id, new_db_path, cipher_key);
}

// The pointer is borrowed and dies with the facade. Constness is shallow here: a const facade
// still yields a mutable implementation.
AppAssetsImpl* AppAssetsImplForTesting(const AppAssets& assets) {
    return assets.impl_;
}

}  // namespace vesta
