// VestaBridge's commands: each trims its arguments, refuses what it cannot start (no usable
// session, an empty argument, an inactive domain) through its failure signal with operation id 0,
// or starts one operation of the session, whose outcome the relays bring back.

#include <QDir>
#include <QFileInfo>
#include <QVariantMap>
#include <optional>

#include "app/bridge/NotificationTexts.h"
#include "app/bridge/VestaBridge.h"
#include "app/bridge/VestaBridgeInternal.h"
#include "core/assets/UserAssets.h"

namespace {

QString flag(bool value) {
    return value ? QStringLiteral("1") : QStringLiteral("0");
}

// The visible users of a creation request, their texts trimmed and a missing display or auth
// user name filled in from the others; each is logged as accepted or as skipped (no account or
// no auth user id), and the accepted ones are appended to the domain's.
void addRequestedVisibleUsers(const QVariantList& users, vesta::DomainInfo* domain) {
    for (qsizetype i = 0; i < users.size(); ++i) {
        const QVariantMap entry = users.at(i).toMap();
        // A key missing from the entry, or an entry that is not a map, gives an empty string here,
        // so incomplete users reach the skip test below instead of stopping the loop.
        const auto field = [&entry](const char* key) {
            return entry.value(QLatin1String(key)).toString().trimmed();
        };
        // The values are placed by position, so their order must match the member order of
        // VisibleUserInfo: account, auth user id, auth user name, display name.
        vesta::VisibleUserInfo user{field("account"), field("authUserId"), field("authUserName"),
                                    field("displayName")};
        // The display name is filled first because the auth user name below borrows from it. With
        // account "u7" and no names, the display name becomes "u7" and then the auth user name
        // too; with just the auth user name "Lin", the display name becomes "Lin".
        if (user.display_name.isEmpty()) {
            user.display_name = user.auth_user_name.isEmpty() ? user.account : user.auth_user_name;
        }
        if (user.auth_user_name.isEmpty()) {
            user.auth_user_name = user.display_name.isEmpty() ? user.account : user.display_name;
        }
        // The names play no part in this decision: a user with an account and an auth user id is
        // accepted whatever its names were, and one lacking either is left out without failing the
        // creation.
        const bool skipped = user.account.isEmpty() || user.auth_user_id.isEmpty();
        // All values go into one arg call as strings, which replaces the markers in a single pass.
        // Chained calls would treat a "%1" inside a user's name as a marker, which is why the
        // index is turned into a string first.
        const QString line =
            QStringLiteral(
                "[VestaBridge] createDomain visibleUser[%1] %2 account=\"%3\" authUserIdHash=%4 "
                "authUserName=\"%5\" displayName=\"%6\"")
                .arg(QString::number(i),
                     skipped ? QStringLiteral("skipped") : QStringLiteral("accepted"), user.account,
                     userHash(user.auth_user_id), user.auth_user_name, user.display_name);
        // A skipped user is logged as a warning, so a creation that ends up with fewer users than
        // were asked for can be traced in the log.
        if (skipped) {
            logWarning(line);
        } else {
            logInfo(line);
            domain->visible_users.append(user);
        }
    }
}

// The request line of a creation, once its visible users are known.
void logCreateDomainRequest(const vesta::DomainInfo& domain, const QString& payer,
                            qsizetype usersInput, const QString& currentUserId) {
    // The user ids are written as hashes, and the remarks as a length. remarksAutoFilled is 1
    // exactly when the description is empty at this point; createDomain sets neither key, so the
    // last two flags tell what a fresh DomainInfo holds. Input and accepted counts of 3 and 2 mean
    // that one user was skipped above.
    logInfo(
        QStringLiteral("[VestaBridge] createDomain request domainName=\"%1\" nameLength=%2 "
                       "remarksLength=%3 remarksAutoFilled=%4 payerRaw=\"%5\" payType=%6 "
                       "visibleUsersInput=%7 visibleUsersAccepted=%8 currentUserHash=%9 "
                       "creatorUserIdHash=%10 creatorUserName=\"%11\" creatorDisplayName=\"%12\" "
                       "bridgePubKeyEmpty=%13 bridgePriKeyEmpty=%14")
            .arg(domain.name, QString::number(domain.name.size()),
                 QString::number(domain.description.size()), flag(domain.description.isEmpty()),
                 payer, QString::number(domain.pay_type), QString::number(usersInput),
                 QString::number(domain.visible_users.size()), userHash(currentUserId),
                 userHash(domain.creator), domain.creator_name, domain.creator_display_name,
                 flag(domain.public_key.isEmpty()), flag(domain.private_key.isEmpty())));
}

// Why an encryption cannot start: its log line and the notification of its failure signal.
struct Refusal {
    QString line;
    // Default-constructed where a refusal has no notification code of its own; the log line then
    // holds the only specific reason.
    vesta::Notification notification;
};

// The first check of an encryption's files and key that fails, in this order: source given,
// source an existing file, target given, target a file name and not a folder, target not the
// source itself, key given, the target's folder existing or created (this check creates it).
std::optional<Refusal> encryptionRefusal(const QString& source, const QString& target,
                                         const QString& key) {
    // The arguments are expected to be trimmed already, as encryptFile does; a path of blanks
    // would get past this test.
    if (source.isEmpty()) {
        return Refusal{
            QStringLiteral("[VestaBridge] encryptFile rejected because source file is empty"),
            vesta::ErrorNotice(vesta::Notification::kCryptoEncryptSourceFileEmpty)};
    }
    const QFileInfo sourceInfo(source);
    // isFile is false for a folder as well as for a missing path, so both are refused with the
    // same not-found notification, which carries the path.
    if (!sourceInfo.isFile()) {
        return Refusal{
            QStringLiteral("[VestaBridge] encryptFile rejected because source file was not "
                           "found source=\"%1\"")
                .arg(source),
            vesta::Notification(vesta::Notification::kCryptoEncryptSourceFileNotFound,
                                vesta::Notification::kError, {{QStringLiteral("path"), source}})};
    }
    if (target.isEmpty()) {
        return Refusal{QStringLiteral("[VestaBridge] encryptFile rejected because target file is "
                                      "empty source=\"%1\"")
                           .arg(source),
                       vesta::ErrorNotice(vesta::Notification::kCryptoEncryptDestinationFileEmpty)};
    }
    const QFileInfo targetInfo(target);
    // Two forms of a folder are caught here: "/tmp/out/" has an empty file name whether or not it
    // exists, and "/tmp/out" is recognised when it exists as a folder. If "/tmp/out" does not
    // exist, it counts as a file name.
    if (targetInfo.fileName().trimmed().isEmpty() || targetInfo.isDir()) {
        return Refusal{QStringLiteral("[VestaBridge] encryptFile rejected because target path is "
                                      "not a file source=\"%1\" target=\"%2\"")
                           .arg(source, target),
                       vesta::Notification()};
    }
    // Letter case counts: on this platform "a.txt" and "A.txt" are two files.
    if (QDir::cleanPath(sourceInfo.absoluteFilePath()) ==
        QDir::cleanPath(targetInfo.absoluteFilePath())) {
        // Absolute, cleaned paths are compared, so a different spelling of one path is caught too:
        // "/a/b/../x.txt" cleans to "/a/x.txt". Without this check the output would be aimed at
        // the file being read.
        return Refusal{QStringLiteral("[VestaBridge] encryptFile rejected because source and "
                                      "target are the same source=\"%1\"")
                           .arg(source),
                       vesta::Notification()};
    }
    if (key.isEmpty()) {
        return Refusal{QStringLiteral("[VestaBridge] encryptFile rejected because public key is "
                                      "empty source=\"%1\" target=\"%2\"")
                           .arg(source, target),
                       vesta::ErrorNotice(vesta::Notification::kCryptoEncryptPublicKeyEmpty)};
    }
    // For the target "/data/new/x.sealed" this is "/data/new"; a relative target is resolved
    // against the process's current folder.
    const QString folder = targetInfo.absolutePath();
    // This is the one check that changes the disk, so it stays last: a request refused for any
    // earlier reason leaves no new folder behind. mkpath creates missing parent folders as well,
    // and is not called when the folder is already there.
    if (!QDir(folder).exists() && !QDir().mkpath(folder)) {
        return Refusal{QStringLiteral("[VestaBridge] encryptFile rejected because target parent "
                                      "cannot be created source=\"%1\" target=\"%2\"")
                           .arg(source, target),
                       vesta::Notification()};
    }
    // No value means that the encryption may start. A target that already exists as a file also
    // gets this far, since just folders are refused above.
    return std::nullopt;
}

}  // namespace

// Unlike the other commands, this one stores a failure text beside its signal, for
// domainCreateFailureMessage to read. The users are gathered before the request is logged, because
// the log line reports how many were accepted.
void VestaBridge::createDomain(const QVariantMap& info) {
    vesta::UserAssets* const session = usableSession();
    if (session == nullptr) {
        logWarning(QStringLiteral(
            "[VestaBridge] createDomain rejected because UserAssets is not initialized"));
        // Stored under id 0, the id the signal below carries, and before the signal is emitted: a
        // directly connected slot runs inside the emit and may ask domainCreateFailureMessage(0,
        // ...) at once. A later refusal replaces the text under the same key.
        m_creationFailureTexts.insert(0, tr("Security domain creation failed"));
        emit domainCreateFailed(0, vesta::Notification());
        return;
    }
    // A missing key gives an empty string, the same as a value made of blanks.
    const auto text = [&info](const char* key) {
        return info.value(QLatin1String(key)).toString().trimmed();
    };
    vesta::DomainInfo domain;
    domain.name = text("domainName");
    // The creator comes from the bridge's own record of the current user; no creator entry of the
    // request is read.
    domain.creator = m_currentUserId;
    // The user id stands in when the current user has no name, and the display name below takes
    // whichever was chosen.
    domain.creator_name = m_currentUserName.isEmpty() ? m_currentUserId : m_currentUserName;
    domain.creator_display_name = domain.creator_name;
    domain.description = text("remarks");
    const QString payer = text("payer");
    // The pay type is 2 for exactly this text after trimming; any other payer, an empty one
    // included, gives 1. The log line keeps the payer's text, so an unexpected value that fell
    // back to 1 can still be seen.
    domain.pay_type = payer == QStringLiteral("使用者") ? 2 : 1;
    // A missing or non-list value turns into an empty list, and the creation goes on without
    // visible users.
    const QVariantList users = info.value(QStringLiteral("visibleUsers")).toList();
    addRequestedVisibleUsers(users, &domain);

    logCreateDomainRequest(domain, payer, users.size(), m_currentUserId);
    // The handle needs a name so that it lives to the end of the method. As a temporary it would
    // be dropped at the end of this statement, and the operation would be submitted before its id
    // was logged.
    const vesta::Handle handle = session->CreateDomain(domain);
    logInfo(QStringLiteral("[VestaBridge] createDomain submitted operationId=%1")
                .arg(handle.OperationId()));
}  // the handle is dropped here, which submits the operation

// The checks run in a fixed order: session, then domain code, then the domain's state, which needs
// both of the others. Each refusal returns or ends with one failure signal, so the caller gets an
// answer even when no operation exists.
void VestaBridge::closeDomain(const QString& domainCode) {
    const QString code = domainCode.trimmed();
    vesta::UserAssets* const session = usableSession();
    if (session == nullptr) {
        logWarning(QStringLiteral("[VestaBridge] closeDomain rejected because UserAssets is not "
                                  "initialized domainCode=\"%1\"")
                       .arg(code));
        emit domainCloseFailed(0, code, vesta::Notification());
        return;
    }
    if (code.isEmpty()) {
        logWarning(
            QStringLiteral("[VestaBridge] closeDomain rejected because domainCode is empty"));
        emit domainCloseFailed(
            0, QString(), vesta::ErrorNotice(vesta::Notification::kCloseDomainEmptyDomainCode));
        return;
    }
    // Exactly one of the two functions below is run. Both capture this method's locals by
    // reference, so they have to run before it returns and must not be kept for later.
    runActiveDomainCommand(
        session, code,
        [&] {
            logWarning(QStringLiteral("[VestaBridge] closeDomain rejected because domain is "
                                      "inactive domainCode=\"%1\"")
                           .arg(code));
            emit domainCloseFailed(0, code, vesta::Notification());
        },
        [&](vesta::UserAssets* own) {
            logInfo(QStringLiteral(
                        "[VestaBridge] closeDomain request domainCode=\"%1\" currentUserHash=%2")
                        .arg(code, userHash(m_currentUserId)));
            // The session passed in is used, not a fresh call to usableSession, so the close goes
            // to the session whose domain was checked. The handle is dropped at the end of this
            // function, after the id has been logged.
            const vesta::Handle handle = own->CloseDomain(code);
            logInfo(QStringLiteral(
                        "[VestaBridge] closeDomain submitted operationId=%1 domainCode=\"%2\"")
                        .arg(QString::number(handle.OperationId()), code));
        });
}

// Deletion has no notification code for an empty domain code; kEmptyNotification tells
// changeDomainState to send a default notification instead. The domain's state is not checked, so
// an inactive domain can be deleted through here.
void VestaBridge::deleteDomain(const QString& domainCode) {
    changeDomainState({"deleteDomain", &VestaBridge::domainDeleteFailed,
                       vesta::Notification::kEmptyNotification, &vesta::UserAssets::DeleteDomain},
                      domainCode);
}

// The name given here is used in the log lines; the signal, the notice for an empty code and the
// session method must belong to the same command, as nothing checks that they match.
void VestaBridge::archiveDomain(const QString& domainCode) {
    changeDomainState(
        {"archiveDomain", &VestaBridge::domainArchiveFailed,
         vesta::Notification::kArchiveDomainEmptyDomainCode, &vesta::UserAssets::ArchiveDomain},
        domainCode);
}

void VestaBridge::unarchiveDomain(const QString& domainCode) {
    changeDomainState(
        {"unarchiveDomain", &VestaBridge::domainUnarchiveFailed,
         vesta::Notification::kUnarchiveDomainEmptyDomainCode, &vesta::UserAssets::UnarchiveDomain},
        domainCode);
}

// The shared path of deleteDomain, archiveDomain and unarchiveDomain: the command supplies the
// failure signal and the session method as member pointers. Unlike closeDomain it does not go
// through runActiveDomainCommand, so a domain with status 0 is passed on to the session like any
// other.
void VestaBridge::changeDomainState(const DomainStateCommand& command, const QString& domainCode) {
    const QString name = QLatin1String(command.name);
    const QString code = domainCode.trimmed();
    vesta::UserAssets* const session = usableSession();
    if (session == nullptr) {
        logWarning(QStringLiteral("[VestaBridge] %1 rejected because UserAssets is not "
                                  "initialized domainCode=\"%2\"")
                       .arg(name, code));
        // A Qt signal is a member function, so it can be called through the pointer. The trimmed
        // code goes with it, which lets the receiver tell which request was refused although the
        // id is 0.
        emit(this->*command.failed)(0, code, vesta::Notification());
        return;
    }
    if (code.isEmpty()) {
        logWarning(
            QStringLiteral("[VestaBridge] %1 rejected because domainCode is empty").arg(name));
        // The notification depends on the command: for deleteDomain, whose emptyCode is
        // kEmptyNotification, it is a default one; for archiveDomain it is an error notice with
        // kArchiveDomainEmptyDomainCode.
        emit(this->*command.failed)(0, QString(),
                                    command.emptyCode == vesta::Notification::kEmptyNotification
                                        ? vesta::Notification()
                                        : vesta::ErrorNotice(command.emptyCode));
        return;
    }
    logInfo(QStringLiteral("[VestaBridge] %1 request domainCode=\"%2\" currentUserHash=%3")
                .arg(name, code, userHash(m_currentUserId)));
    // Starts whichever session method the command names, with the trimmed code; the handle then
    // lives until the method ends, past the log line that reads its id.
    const vesta::Handle handle = (session->*command.start)(code);
    logInfo(QStringLiteral("[VestaBridge] %1 submitted operationId=%2 domainCode=\"%3\"")
                .arg(name, QString::number(handle.OperationId()), code));
}

// Just the domain code is required. An empty description is passed on, so a text of blanks reaches
// the session as an empty string.
void VestaBridge::updateDomainDesc(const QString& domainCode, const QString& desc) {
    const QString code = domainCode.trimmed();
    const QString description = desc.trimmed();
    vesta::UserAssets* const session = usableSession();
    if (session == nullptr) {
        logWarning(QStringLiteral("[VestaBridge] updateDomainDesc rejected because UserAssets is "
                                  "not initialized domainCode=\"%1\"")
                       .arg(code));
        emit domainDescUpdateFailed(0, code, vesta::Notification());
        return;
    }
    if (code.isEmpty()) {
        logWarning(
            QStringLiteral("[VestaBridge] updateDomainDesc rejected because domainCode is empty"));
        emit domainDescUpdateFailed(
            0, QString(),
            vesta::ErrorNotice(vesta::Notification::kUpdateDomainDescEmptyDomainCode));
        return;
    }
    runActiveDomainCommand(
        session, code,
        [&] {
            logWarning(QStringLiteral("[VestaBridge] updateDomainDesc rejected because domain is "
                                      "inactive domainCode=\"%1\"")
                           .arg(code));
            emit domainDescUpdateFailed(0, code, vesta::Notification());
        },
        [&](vesta::UserAssets* own) {
            // The length is that of the trimmed text, in UTF-16 units: "  new text " is logged as
            // 8. The text itself stays out of the log.
            logInfo(QStringLiteral("[VestaBridge] updateDomainDesc request domainCode=\"%1\" "
                                   "descLength=%2 currentUserHash=%3")
                        .arg(code, QString::number(description.size()), userHash(m_currentUserId)));
            const vesta::Handle handle = own->UpdateDomainDesc(code, description);
            logInfo(QStringLiteral("[VestaBridge] updateDomainDesc submitted operationId=%1 "
                                   "domainCode=\"%2\"")
                        .arg(QString::number(handle.OperationId()), code));
        });
}

void VestaBridge::addUserToDomain(const QString& domainCode, const QString& userId) {
    // The one line with the arguments as passed, the user id among them.
    logInfo(QStringLiteral("[VestaBridge] addUserToDomain called domainCode=\"%1\" userId=\"%2\"")
                .arg(domainCode, userId));
    // The raw arguments are handed on, since changeDomainMember does the trimming and all the
    // checks. The two notification codes sit side by side, domain code first and user id second;
    // swapping them would report the wrong argument as empty.
    changeDomainMember(
        {"addUserToDomain", &VestaBridge::addUserToDomainFailed,
         vesta::Notification::kAddUserToDomainEmptyDomainCode,
         vesta::Notification::kAddUserToDomainEmptyUserId, &vesta::UserAssets::AddUserToDomain},
        domainCode, userId);
}

// Differs from addUserToDomain in the command's values and in not logging the call itself; the
// checks and their order are the same.
void VestaBridge::removeUserFromDomain(const QString& domainCode, const QString& userId) {
    changeDomainMember({"removeUserFromDomain", &VestaBridge::removeUserFromDomainFailed,
                        vesta::Notification::kRemoveUserFromDomainEmptyDomainCode,
                        vesta::Notification::kRemoveUserFromDomainEmptyUserId,
                        &vesta::UserAssets::RemoveUserFromDomain},
                       domainCode, userId);
}

// The shared path of adding and removing a domain's user. It checks the session, the domain code,
// the user id and then the domain's state, and reports the first failure: with both arguments
// empty, the receiver hears about the domain code.
void VestaBridge::changeDomainMember(const DomainMemberCommand& command, const QString& domainCode,
                                     const QString& userId) {
    const QString name = QLatin1String(command.name);
    const QString code = domainCode.trimmed();
    const QString user = userId.trimmed();
    vesta::UserAssets* const session = usableSession();
    if (session == nullptr) {
        logWarning(QStringLiteral("[VestaBridge] %1 rejected because UserAssets is not "
                                  "initialized domainCode=\"%2\" userIdHash=%3")
                       .arg(name, code, userHash(user)));
        emit(this->*command.failed)(0, code, user, vesta::Notification());
        return;
    }
    if (code.isEmpty()) {
        logWarning(QStringLiteral("[VestaBridge] %1 rejected because domainCode is empty "
                                  "userIdHash=%2")
                       .arg(name, userHash(user)));
        // The argument that is present still goes with the signal, here the user id; the refusal
        // for an empty user id sends the domain code in the same way.
        emit(this->*command.failed)(0, QString(), user,
                                    vesta::ErrorNotice(command.emptyDomainCode));
        return;
    }
    if (user.isEmpty()) {
        logWarning(QStringLiteral("[VestaBridge] %1 rejected because userId is empty "
                                  "domainCode=\"%2\"")
                       .arg(name, code));
        emit(this->*command.failed)(0, code, QString(), vesta::ErrorNotice(command.emptyUserId));
        return;
    }
    // The state check comes after the cheap argument checks because it asks the session for the
    // domain and may wait for the answer.
    runActiveDomainCommand(
        session, code,
        [&] {
            logWarning(QStringLiteral("[VestaBridge] %1 rejected because domain is inactive "
                                      "domainCode=\"%2\" userIdHash=%3")
                           .arg(name, code, userHash(user)));
            emit(this->*command.failed)(0, code, user, vesta::Notification());
        },
        [&](vesta::UserAssets* own) {
            logInfo(QStringLiteral("[VestaBridge] %1 request domainCode=\"%2\" userIdHash=%3 "
                                   "currentUserHash=%4")
                        .arg(name, code, userHash(user), userHash(m_currentUserId)));
            // Both trimmed values are passed, the same ones that the failure signal would have
            // carried.
            const vesta::Handle handle = (own->*command.start)(code, user);
            logInfo(QStringLiteral("[VestaBridge] %1 submitted operationId=%2 domainCode=\"%3\" "
                                   "userIdHash=%4")
                        .arg(name, QString::number(handle.OperationId()), code, userHash(user)));
        });
}

// Picks the first text that is not blank: the one stored for the operation, the caller's fallback,
// then the general message. With nothing stored for id 12, the fallback " Busy " gives "Busy" and
// an empty fallback gives the general message.
QString VestaBridge::domainCreateFailureMessage(uint32_t operation_id,
                                                const QString& fallback) const {
    // value returns an empty string for an unknown id and adds no entry. The stored text is not
    // removed either, so asking again gives the same answer.
    const QString stored = m_creationFailureTexts.value(operation_id).trimmed();
    if (!stored.isEmpty()) {
        return stored;
    }
    const QString trimmedFallback = fallback.trimmed();
    return trimmedFallback.isEmpty() ? tr("Security domain creation failed") : trimmedFallback;
}

// The instance code is trimmed and must not be empty, for a rejection as well as an approval. The
// creator's user id and the domain code are neither trimmed nor checked here, and no domain state
// is looked up.
void VestaBridge::auditInstanceRequest(const QString& instanceCode, bool approved,
                                       const QString& creatorUserId, const QString& domainCode) {
    const QString code = instanceCode.trimmed();
    vesta::UserAssets* const session = usableSession();
    if (session == nullptr) {
        logWarning(QStringLiteral("[VestaBridge] auditInstanceRequest rejected because UserAssets "
                                  "is not initialized instanceCode=\"%1\"")
                       .arg(code));
        emit auditInstanceRequestFailed(0, code, vesta::Notification());
        return;
    }
    if (code.isEmpty()) {
        logWarning(QStringLiteral(
            "[VestaBridge] auditInstanceRequest rejected because instanceCode is empty"));
        emit auditInstanceRequestFailed(
            0, QString(),
            vesta::ErrorNotice(vesta::Notification::kAuditInstanceRequestEmptyInstanceCode));
        return;
    }
    logInfo(QStringLiteral("[VestaBridge] auditInstanceRequest request instanceCode=\"%1\" "
                           "approved=%2 currentUserHash=%3")
                .arg(code, flag(approved), userHash(m_currentUserId)));
    // The creator and domain go along as the caller gave them, bundled as the instance that was
    // shown; trimming them here would change what the session receives as shown.
    const vesta::Handle handle = session->AuditInstanceRequest(
        code, approved, vesta::ShownInstance{creatorUserId, domainCode});
    logInfo(QStringLiteral("[VestaBridge] auditInstanceRequest submitted operationId=%1 "
                           "instanceCode=\"%2\" approved=%3")
                .arg(QString::number(handle.OperationId()), code, flag(approved)));
}

// Both codes are required for every decision, while the reason and the shown files are required
// for an approval alone. The refusals are ordered session, audit code, file code, approval data,
// and the first that applies is the one reported.
void VestaBridge::auditRequest(const QString& auditCode, const QString& fileCode, bool approved,
                               const QString& reason, const QVariantList& shownFiles) {
    const QString audit = auditCode.trimmed();
    const QString file = fileCode.trimmed();
    const QString credential = reason.trimmed();
    vesta::UserAssets* const session = usableSession();
    if (session == nullptr) {
        logWarning(QStringLiteral("[VestaBridge] auditRequest rejected because UserAssets is not "
                                  "initialized auditCode=\"%1\"")
                       .arg(audit));
        emit auditRequestFailed(0, audit, file, vesta::Notification());
        return;
    }
    if (audit.isEmpty()) {
        logWarning(
            QStringLiteral("[VestaBridge] auditRequest rejected because auditCode is empty"));
        emit auditRequestFailed(
            0, QString(), file,
            vesta::ErrorNotice(vesta::Notification::kAuditRequestEmptyAuditCode));
        return;
    }
    if (file.isEmpty()) {
        logWarning(QStringLiteral("[VestaBridge] auditRequest rejected because fileCode is empty "
                                  "auditCode=\"%1\"")
                       .arg(audit));
        emit auditRequestFailed(
            0, audit, QString(),
            vesta::ErrorNotice(vesta::Notification::kAuditRequestEmptyFileCode));
        return;
    }
    // An approval needs its credential and the files its approver was shown, each refused with
    // its own notice.
    if (approved && (credential.isEmpty() || shownFiles.isEmpty())) {
        // When both are missing, the credential is the one reported; the missing files come up on
        // the next try. A rejection (approved is false) does not enter this branch, so it may have
        // an empty reason and no files.
        const bool noCredential = credential.isEmpty();
        logWarning(QStringLiteral("[VestaBridge] auditRequest rejected because %1 "
                                  "auditCode=\"%2\" fileCode=\"%3\"")
                       .arg(noCredential ? QLatin1String("approval reason is empty")
                                         : QLatin1String("no file shown to the approver was given"),
                            audit, file));
        emit auditRequestFailed(
            0, audit, file,
            vesta::ErrorNotice(noCredential
                                   ? vesta::Notification::kAuditRequestMissingApprovalCredential
                                   : vesta::Notification::kAuditRequestShownFilesMissing));
        return;
    }
    // The files shown go on as the page had them, untrimmed: they are compared with the stored
    // values as they are.
    QList<vesta::ShownAuditFile> shown;
    shown.reserve(shownFiles.size());
    for (const QVariant& entry : shownFiles) {
        // An entry that is not a map, or lacks a key, still adds a file with empty strings, so the
        // list keeps the length and order of what was passed in.
        const QVariantMap map = entry.toMap();
        shown.append({map.value(QStringLiteral("fileCode")).toString(),
                      map.value(QStringLiteral("fileHash")).toString(),
                      map.value(QStringLiteral("fileName")).toString()});
    }
    logInfo(QStringLiteral("[VestaBridge] auditRequest request auditCode=\"%1\" fileCode=\"%2\" "
                           "approved=%3 reasonLength=%4 currentUserHash=%5")
                .arg(audit, file, flag(approved), QString::number(credential.size()),
                     userHash(m_currentUserId)));
    // The trimmed reason is passed as the credential, and the log line above gives just its
    // length.
    const vesta::Handle handle = session->AuditRequest(audit, file, approved, credential, shown);
    logInfo(QStringLiteral("[VestaBridge] auditRequest submitted operationId=%1 auditCode=\"%2\" "
                           "fileCode=\"%3\" approved=%4")
                .arg(QString::number(handle.OperationId()), audit, file, flag(approved)));
}

QString VestaBridge::notificationMessage(const QVariant& notification,
                                         const QString& fallback) const {
    // The leading :: is needed: inside the class the plain name finds this method first, and the
    // call would go back into itself without end.
    return ::notificationMessage(notification, fallback);
}

// A missing session and an empty message code both give a default notification; the code in the
// signal tells them apart, being empty in the second case, unless the caller's was blank to begin
// with.
void VestaBridge::readMessage(const QString& messageCode) {
    const QString code = messageCode.trimmed();
    vesta::UserAssets* const session = usableSession();
    if (session == nullptr) {
        logWarning(QStringLiteral("[VestaBridge] readMessage rejected because UserAssets is not "
                                  "initialized messageCode=\"%1\"")
                       .arg(code));
        emit messageReadFailed(0, code, vesta::Notification());
        return;
    }
    if (code.isEmpty()) {
        logWarning(
            QStringLiteral("[VestaBridge] readMessage rejected because messageCode is empty"));
        emit messageReadFailed(0, QString(), vesta::Notification());
        return;
    }
    logInfo(QStringLiteral("[VestaBridge] readMessage request messageCode=\"%1\"").arg(code));
    const vesta::Handle handle = session->ReadMessage(code);
    logInfo(QStringLiteral("[VestaBridge] readMessage submitted operationId=%1 messageCode=\"%2\"")
                .arg(QString::number(handle.OperationId()), code));
}

// There is no argument to check, so a missing session is the only refusal made here.
void VestaBridge::readAllMessages() {
    vesta::UserAssets* const session = usableSession();
    if (session == nullptr) {
        logWarning(QStringLiteral(
            "[VestaBridge] readAllMessages rejected because UserAssets is not initialized"));
        emit allMessagesReadFailed(0, vesta::Notification());
        return;
    }
    logInfo(QStringLiteral("[VestaBridge] readAllMessages request"));
    // The session is asked even when there may be nothing unread, as the bridge does not look at
    // the messages first.
    const vesta::Handle handle = session->ReadAllMessages();
    logInfo(QStringLiteral("[VestaBridge] readAllMessages submitted operationId=%1")
                .arg(handle.OperationId()));
}

// Takes the same steps as readMessage, with its own failure signal: the session is checked before
// the code, so an empty code without a session is reported as a missing session.
void VestaBridge::deleteMessage(const QString& messageCode) {
    const QString code = messageCode.trimmed();
    vesta::UserAssets* const session = usableSession();
    if (session == nullptr) {
        logWarning(QStringLiteral("[VestaBridge] deleteMessage rejected because UserAssets is not "
                                  "initialized messageCode=\"%1\"")
                       .arg(code));
        emit messageDeleteFailed(0, code, vesta::Notification());
        return;
    }
    if (code.isEmpty()) {
        logWarning(
            QStringLiteral("[VestaBridge] deleteMessage rejected because messageCode is empty"));
        emit messageDeleteFailed(0, QString(), vesta::Notification());
        return;
    }
    logInfo(QStringLiteral("[VestaBridge] deleteMessage request messageCode=\"%1\"").arg(code));
    const vesta::Handle handle = session->DeleteMessage(code);
    logInfo(
        QStringLiteral("[VestaBridge] deleteMessage submitted operationId=%1 messageCode=\"%2\"")
            .arg(QString::number(handle.OperationId()), code));
}

// Gathers any refusal into one value, so that there is a single place that logs and emits the
// failure. The signal carries both trimmed paths even when one of them is empty.
void VestaBridge::encryptFile(const QString& sourceFile, const QString& targetFile,
                              const QString& publicKey) {
    const QString source = sourceFile.trimmed();
    const QString target = targetFile.trimmed();
    const QString key = publicKey.trimmed();
    vesta::UserAssets* const session = usableSession();
    std::optional<Refusal> refusal;
    if (session == nullptr) {
        refusal = Refusal{QStringLiteral("[VestaBridge] encryptFile rejected because UserAssets "
                                         "is not initialized source=\"%1\" target=\"%2\"")
                              .arg(source, target),
                          vesta::Notification()};
    } else {
        // Reached just with a usable session, since this check may create the target's folder and
        // a request that cannot be submitted should leave the disk alone.
        refusal = encryptionRefusal(source, target, key);
    }
    if (refusal) {
        logWarning(refusal->line);
        emit encryptFileFailed(0, source, target, refusal->notification);
        return;
    }
    const vesta::Handle handle = session->EncryptFile(source, target, key);
    const uint32_t id = handle.OperationId();
    // Has to happen while the handle is still alive: dropping it starts the job, and an outcome
    // arriving with this id must find its source and target already recorded. The third member
    // starts without a value.
    m_pendingEncryptions.insert(id, PendingEncryption{source, target, std::nullopt});
    logInfo(QStringLiteral("[VestaBridge] encryptFile submitted operationId=%1 source=\"%2\" "
                           "target=\"%3\"")
                .arg(QString::number(id), source, target));
}  // the handle is dropped here, which starts the job

// Proposes an unused path for the encrypted file and returns an empty string when there is none.
// It creates nothing and reserves nothing, so the answer holds for the moment of the call.
QString VestaBridge::encryptedTargetFilePath(const QString& sourceFile,
                                             const QString& outputDir) const {
    const QString source = sourceFile.trimmed();
    // The last part of the path: "/docs/a.txt" gives "a.txt", while "/docs/" and an empty source
    // give an empty name and so an empty result.
    const QString name = QFileInfo(source).fileName().trimmed();
    if (name.isEmpty()) {
        return {};
    }
    QString folder = outputDir.trimmed();
    // Without an output folder the encrypted file goes beside its source: "/docs/a.txt" gives
    // "/docs".
    if (folder.isEmpty()) {
        folder = QFileInfo(source).absolutePath();
    }
    if (folder.trimmed().isEmpty()) {
        return {};
    }
    // The separator is added whether or not the folder ends with one; cleanPath then reduces
    // "/out//a.txt.sealed" to "/out/a.txt.sealed".
    const auto candidate = [&folder](const QString& fileName) {
        return QDir::cleanPath(folder + QLatin1Char('/') + fileName);
    };
    // The suffix follows the whole name, the old extension included, so "a.txt" and "a.pdf" in one
    // folder get different targets.
    const QString first = candidate(name + QStringLiteral(".sealed"));
    if (!QFileInfo::exists(first)) {
        return first;
    }
    // If "a.txt.sealed" exists, the next tries are "a.txt (1).sealed", "a.txt (2).sealed" and so
    // on, and the first free one is returned. The upper bound keeps the search from running on
    // without end.
    for (int n = 1; n <= 9999; ++n) {
        // Name and number are filled in together, so a file name that itself contains "%2" is kept
        // as it is.
        const QString numbered =
            candidate(QStringLiteral("%1 (%2).sealed").arg(name, QString::number(n)));
        if (!QFileInfo::exists(numbered)) {
            return numbered;
        }
    }
    // Reached when the plain name and all 9999 numbered ones are taken. Passed on to encryptFile,
    // the empty path is refused as an empty target.
    return {};
}

// True means that the command has to be refused: the domain was found and is inactive or
// temporary. False covers an active domain, but also a null session and an unknown domain, so it
// does not prove that the domain exists.
bool VestaBridge::checkDomainActive(vesta::UserAssets* session, const QString& domainCode) {
    if (session == nullptr) {
        return false;
    }
    // Asks the session for the domain's details, which can wait; callers come through
    // runActiveDomainCommand, which keeps the session alive meanwhile.
    const std::optional<vesta::DomainInfo> domain = session->DetailDomainInfo(domainCode);
    // An unknown domain does not block the command: it is logged and then submitted, which leaves
    // the outcome to the session's operation.
    if (!domain) {
        logWarning(QStringLiteral("[VestaBridge] inactive domain check skipped because domain was "
                                  "not found domainCode=\"%1\"")
                       .arg(domainCode));
        return false;
    }
    // A temporary domain counts as inactive whatever its status, so one with status 1 is refused
    // just like one with status 0.
    return domain->status == 0 || isTemporaryDomain(*domain);
}

// Runs either refuse or submit, one time, inside callWaitingSession. The session must not be null:
// a null one would make the check return false and be handed on to submit.
void VestaBridge::runActiveDomainCommand(vesta::UserAssets* session, const QString& domainCode,
                                         const std::function<void()>& refuse,
                                         const std::function<void(vesta::UserAssets*)>& submit) {
    // A sign-in or sign-out arriving inside the check's wait is deferred: the session stays
    // alive until this returns, so the command still goes to the session it was meant for.
    callWaitingSession([&] {
        // A true result leads to the refusal, since the check answers true for an inactive domain;
        // reversing the branches would submit exactly the commands that should be refused.
        if (checkDomainActive(session, domainCode)) {
            refuse();
        } else {
            // The checked pointer itself is handed over, so submit has no need to look the session
            // up again after the wait.
            submit(session);
        }
    });
}
