#pragma once
// The exported application facade: forwards every call to its AppAssetsImpl and re-emits the
// implementation's signals as its own, on the facade's thread (what a relocation reports after
// the call has returned, emitted on its worker thread, arrives here queued).
// Ownership: owns the implementation (its Qt child). Threading: the facade's thread; the
// destructor stops a running relocation, and no signal arrives after it.

#include <QList>
#include <QObject>
#include <QString>

#include "common/Notification.h"
#include "core/sdk/SdkRecords.h"
#include "vesta_core_export.h"

namespace vesta {

class AppAssetsImpl;

class VESTA_CORE_EXPORT AppAssets : public QObject {
    Q_OBJECT
public:
    explicit AppAssets(const QString& meta_db_path, QObject* parent = nullptr);
    ~AppAssets() override;
    AppAssets(const AppAssets&) = delete;
    AppAssets& operator=(const AppAssets&) = delete;

    void AddTrustedServer(const QString& server_url, const QString& info);
    QList<TrustedServerInfo> ListTrustedServers();
    void RemoveTrustedServer(const QString& server_url);
    void AddUser(const QString& server_url, const QString& user_id, const QString& access_token,
                 const QString& local_db_file, const QString& ciphertext);
    QList<UserInfo> ListUsers(const QString& server_url);
    void RemoveUser(const QString& server_url, const QString& user_id);
    QString GetUserCiphertext(const QString& server_url, const QString& user_id);
    void UpdateUserCiphertext(const QString& server_url, const QString& user_id,
                              const QString& ciphertext);
    QString GetAppConfig(const QString& key);
    void SetAppConfig(const QString& key, const QString& value);
    void ChangeUserDBPath(const QString& server_url, const QString& user_id,
                          const QString& new_db_path, const QString& cipher_key);

signals:
    void UserDBPathChanged(QString server_url, QString user_id, QString new_db_path);
    void UserDBPathChangeFailed(QString server_url, QString user_id, QString new_db_path,
                                vesta::ErrorInfo error);
    void UserDBPathChangeProgress(QString server_url, QString user_id, QString new_db_path,
                                  int progress, int total);

private:
    friend AppAssetsImpl* AppAssetsImplForTesting(const AppAssets& assets);

    AppAssetsImpl* impl_ = nullptr;
};

}  // namespace vesta
