/*
 * Answers a page's bridge calls without doing their work: the methods pass their name and
 * arguments to one recorder, which a test can read afterwards. Those without a return value end
 * there and emit nothing, so a page sees an outcome only when a signal is raised from outside. The
 * three that return text record first and then look up a scripted result under the same name.
 * These names are plain strings that the compiler does not check, so renaming a method means
 * changing its string as well.
 */
#include "ScriptedVestaBridge.h"

#include <QMetaType>

#include "app/bridge/NotificationTexts.h"

namespace coffrel::test {

ScriptedVestaBridge::ScriptedVestaBridge(QObject* parent) : QObject(parent) {
    // The names the bridge registers, so that QML and queued connections carry notifications.
    static const bool registered = [] {
        // Runs for the first bridge built in the process; the static keeps later ones from
        // registering again.
        qRegisterMetaType<vesta::Notification>("vesta::Notification");
        // An alias for the same type, since Qt looks meta-types up by their spelled name: a
        // signature without the namespace resolves too.
        qRegisterMetaType<vesta::Notification>("Notification");
        return true;
    }();
    Q_UNUSED(registered);
}

void ScriptedVestaBridge::setCurrentUser(const QString& userId, const QString& userName,
                                         const QString& accessToken, const QString& refreshToken) {
    recorder_->record(QStringLiteral("setCurrentUser"),
                      {userId, userName, accessToken, refreshToken});
}

void ScriptedVestaBridge::clearCurrentUser() {
    recorder_->record(QStringLiteral("clearCurrentUser"), {});
}

void ScriptedVestaBridge::loadDomainList() {
    recorder_->record(QStringLiteral("loadDomainList"), {});
}

void ScriptedVestaBridge::refresh() {
    recorder_->record(QStringLiteral("refresh"), {});
}

void ScriptedVestaBridge::loadInstances(const QString& domainCode) {
    recorder_->record(QStringLiteral("loadInstances"), {domainCode});
}

void ScriptedVestaBridge::loadDomainSummary(const QString& domainCode) {
    recorder_->record(QStringLiteral("loadDomainSummary"), {domainCode});
}

void ScriptedVestaBridge::loadAudits(const QString& domainCode, int applyType) {
    recorder_->record(QStringLiteral("loadAudits"), {domainCode, applyType});
}

void ScriptedVestaBridge::createDomain(const QVariantMap& info) {
    recorder_->record(QStringLiteral("createDomain"), {info});
}

void ScriptedVestaBridge::closeDomain(const QString& domainCode) {
    // No domain state is kept: closing the same code twice leaves two records, and later lists
    // hold whatever is emitted.
    recorder_->record(QStringLiteral("closeDomain"), {domainCode});
}

void ScriptedVestaBridge::deleteDomain(const QString& domainCode) {
    recorder_->record(QStringLiteral("deleteDomain"), {domainCode});
}

void ScriptedVestaBridge::archiveDomain(const QString& domainCode) {
    recorder_->record(QStringLiteral("archiveDomain"), {domainCode});
}

void ScriptedVestaBridge::unarchiveDomain(const QString& domainCode) {
    recorder_->record(QStringLiteral("unarchiveDomain"), {domainCode});
}

void ScriptedVestaBridge::updateDomainDesc(const QString& domainCode, const QString& desc) {
    recorder_->record(QStringLiteral("updateDomainDesc"), {domainCode, desc});
}

void ScriptedVestaBridge::addUserToDomain(const QString& domainCode, const QString& userId) {
    recorder_->record(QStringLiteral("addUserToDomain"), {domainCode, userId});
}

void ScriptedVestaBridge::removeUserFromDomain(const QString& domainCode, const QString& userId) {
    recorder_->record(QStringLiteral("removeUserFromDomain"), {domainCode, userId});
}

QString ScriptedVestaBridge::domainCreateFailureMessage(uint32_t operation_id,
                                                        const QString& fallback) const {
    const QString method = QStringLiteral("domainCreateFailureMessage");
    // Recording from a const method works because recorder_ is a const pointer to a recorder that
    // is not const.
    recorder_->record(method, {operation_id, fallback});
    // Asking hasResult() keeps a result scripted as empty text apart from none at all. With none,
    // the fallback "  Failed " comes back as "Failed"; a scripted text is not trimmed.
    return recorder_->hasResult(method) ? recorder_->result(method).toString() : fallback.trimmed();
}

void ScriptedVestaBridge::auditInstanceRequest(const QString& instanceCode, bool approved,
                                               const QString& creatorUserId,
                                               const QString& domainCode) {
    // The flag is second here but third in auditRequest, so expectations by position differ
    // between the two.
    recorder_->record(QStringLiteral("auditInstanceRequest"),
                      {instanceCode, approved, creatorUserId, domainCode});
}

void ScriptedVestaBridge::auditRequest(const QString& auditCode, const QString& fileCode,
                                       bool approved, const QString& reason,
                                       const QVariantList& shownFiles) {
    recorder_->record(QStringLiteral("auditRequest"),
                      {auditCode, fileCode, approved, reason, shownFiles});
}

QString ScriptedVestaBridge::notificationMessage(const QVariant& notification,
                                                 const QString& fallback) const {
    const QString method = QStringLiteral("notificationMessage");
    recorder_->record(method, {notification, fallback});
    // A scripted text wins even over a valid notification. The leading :: in the other branch
    // picks the free function; the bare name would find this member again and recurse without end.
    if (recorder_->hasResult(method)) {
        return recorder_->result(method).toString();
    }
    // The bridge's own text rule.
    return ::notificationMessage(notification, fallback);
}

void ScriptedVestaBridge::loadMessageList() {
    recorder_->record(QStringLiteral("loadMessageList"), {});
}

void ScriptedVestaBridge::readMessage(const QString& messageCode) {
    recorder_->record(QStringLiteral("readMessage"), {messageCode});
}

void ScriptedVestaBridge::readAllMessages() {
    recorder_->record(QStringLiteral("readAllMessages"), {});
}

void ScriptedVestaBridge::deleteMessage(const QString& messageCode) {
    recorder_->record(QStringLiteral("deleteMessage"), {messageCode});
}

void ScriptedVestaBridge::encryptFile(const QString& sourceFile, const QString& targetFile,
                                      const QString& publicKey) {
    recorder_->record(QStringLiteral("encryptFile"), {sourceFile, targetFile, publicKey});
}

QString ScriptedVestaBridge::encryptedTargetFilePath(const QString& sourceFile,
                                                     const QString& outputDir) const {
    const QString method = QStringLiteral("encryptedTargetFilePath");
    recorder_->record(method, {sourceFile, outputDir});
    // Builds no path from its arguments: an unset result converts to an empty text, so a page that
    // needs a target must have one scripted.
    return recorder_->result(method).toString();
}

}  // namespace coffrel::test
