#pragma once
// A scripted stand-in for the console bridge VestaBridge, for the QML tests and the page
// gallery. Its meta-object has exactly the bridge's invokables and signals, in the bridge's
// order, with the bridge's parameter types and names (and nothing else: no properties), so that
// a page that works against it meets the same interface in the program. Every invokable records
// its call with its arguments and returns what the script set for it; the signals are emitted
// through the script (ObjectScript, published as "VestaBridgeScript").
//
// Results when the script set none: nothing for the commands and loaders; notificationMessage
// the bridge's own text (app/bridge/NotificationTexts.h); encryptedTargetFilePath an empty text;
// domainCreateFailureMessage the fallback, trimmed.
//
// Threading: GUI thread. Ownership: one per engine, parented to it; its recorder is its child.

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <cstdint>

#include "common/Notification.h"
#include "tests/app/qml/support/ObjectScript.h"

namespace coffrel::test {

class ScriptedVestaBridge : public QObject {
    Q_OBJECT

public:
    explicit ScriptedVestaBridge(QObject* parent = nullptr);

    Q_INVOKABLE void setCurrentUser(const QString& userId, const QString& userName,
                                    const QString& accessToken, const QString& refreshToken);
    Q_INVOKABLE void clearCurrentUser();
    Q_INVOKABLE void loadDomainList();
    Q_INVOKABLE void refresh();
    Q_INVOKABLE void loadInstances(const QString& domainCode);
    Q_INVOKABLE void loadDomainSummary(const QString& domainCode);
    Q_INVOKABLE void loadAudits(const QString& domainCode, int applyType);
    Q_INVOKABLE void createDomain(const QVariantMap& info);
    Q_INVOKABLE void closeDomain(const QString& domainCode);
    Q_INVOKABLE void deleteDomain(const QString& domainCode);
    Q_INVOKABLE void archiveDomain(const QString& domainCode);
    Q_INVOKABLE void unarchiveDomain(const QString& domainCode);
    Q_INVOKABLE void updateDomainDesc(const QString& domainCode, const QString& desc);
    Q_INVOKABLE void addUserToDomain(const QString& domainCode, const QString& userId);
    Q_INVOKABLE void removeUserFromDomain(const QString& domainCode, const QString& userId);
    Q_INVOKABLE QString domainCreateFailureMessage(uint32_t operation_id,
                                                   const QString& fallback) const;
    Q_INVOKABLE void auditInstanceRequest(const QString& instanceCode, bool approved,
                                          const QString& creatorUserId, const QString& domainCode);
    Q_INVOKABLE void auditRequest(const QString& auditCode, const QString& fileCode, bool approved,
                                  const QString& reason, const QVariantList& shownFiles);
    // The notification's own text (translated when a translator is installed, else English),
    // the trimmed fallback for a value that is neither a notification nor a non-blank text.
    Q_INVOKABLE QString notificationMessage(const QVariant& notification,
                                            const QString& fallback) const;
    Q_INVOKABLE void loadMessageList();
    Q_INVOKABLE void readMessage(const QString& messageCode);
    Q_INVOKABLE void readAllMessages();
    Q_INVOKABLE void deleteMessage(const QString& messageCode);
    Q_INVOKABLE void encryptFile(const QString& sourceFile, const QString& targetFile,
                                 const QString& publicKey);
    Q_INVOKABLE QString encryptedTargetFilePath(const QString& sourceFile,
                                                const QString& outputDir) const;

signals:
    void messageListLoaded(const QVariantList& messages);
    void messageRead(uint32_t operation_id, const QString& message_code);
    void messageReadFailed(uint32_t operation_id, const QString& message_code,
                           const vesta::Notification& notification);
    void allMessagesRead(uint32_t operation_id);
    void allMessagesReadFailed(uint32_t operation_id, const vesta::Notification& notification);
    void messageDeleted(uint32_t operation_id, const QString& message_code);
    void messageDeleteFailed(uint32_t operation_id, const QString& message_code,
                             const vesta::Notification& notification);
    void encryptFileStarted(uint32_t operation_id, const QString& source_file,
                            const QString& target_file);
    void encryptFileProgress(uint32_t operation_id, const QString& source_file,
                             const QString& target_file, qulonglong processed_bytes,
                             qulonglong total_bytes);
    void encryptFileSucceeded(uint32_t operation_id, const QString& source_file,
                              const QString& target_file);
    void encryptFileFailed(uint32_t operation_id, const QString& source_file,
                           const QString& target_file, const vesta::Notification& notification);
    void encryptFileCanceled(uint32_t operation_id, const QString& source_file,
                             const QString& target_file);
    void domainListLoaded(const QVariantList& domains);
    void domainSummaryLoaded(const QString& domainCode, const QVariantMap& summary);
    void instancesLoaded(const QString& domainCode, const QVariantList& instances);
    void auditsLoaded(const QString& domainCode, int applyType, const QVariantList& audits);
    void domainCreated(uint32_t operation_id, const QString& domain_code);
    void domainCreateFailed(uint32_t operation_id, const vesta::Notification& notification);
    void domainClosed(uint32_t operation_id, const QString& domain_code);
    void domainCloseFailed(uint32_t operation_id, const QString& domain_code,
                           const vesta::Notification& notification);
    void domainDeleted(uint32_t operation_id, const QString& domain_code);
    void domainDeleteFailed(uint32_t operation_id, const QString& domain_code,
                            const vesta::Notification& notification);
    void domainArchived(uint32_t operation_id, const QString& domain_code);
    void domainArchiveFailed(uint32_t operation_id, const QString& domain_code,
                             const vesta::Notification& notification);
    void domainUnarchived(uint32_t operation_id, const QString& domain_code);
    void domainUnarchiveFailed(uint32_t operation_id, const QString& domain_code,
                               const vesta::Notification& notification);
    void domainDescUpdated(uint32_t operation_id, const QString& domain_code);
    void domainDescUpdateFailed(uint32_t operation_id, const QString& domain_code,
                                const vesta::Notification& notification);
    void addUserToDomainSuccess(uint32_t operation_id, const QString& domain_code,
                                const QString& user_id);
    void addUserToDomainFailed(uint32_t operation_id, const QString& domain_code,
                               const QString& user_id, const vesta::Notification& notification);
    void removeUserFromDomainSuccess(uint32_t operation_id, const QString& domain_code,
                                     const QString& user_id);
    void removeUserFromDomainFailed(uint32_t operation_id, const QString& domain_code,
                                    const QString& user_id,
                                    const vesta::Notification& notification);
    void auditRequestSuccess(uint32_t operation_id, const QString& audit_code,
                             const QString& file_code);
    void auditRequestFailed(uint32_t operation_id, const QString& audit_code,
                            const QString& file_code, const vesta::Notification& notification);
    void auditInstanceRequestSuccess(uint32_t operation_id, const QString& instance_code);
    void auditInstanceRequestFailed(uint32_t operation_id, const QString& instance_code,
                                    const vesta::Notification& notification);
    void coreErrorOccurred(const vesta::Notification& notification);
    void dataSynced();
    void requestsChanged();

private:
    CallRecorder* const recorder_ = new CallRecorder(this);
};

}  // namespace coffrel::test
