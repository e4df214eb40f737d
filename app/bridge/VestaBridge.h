#pragma once
// VestaBridge: the one object through which the QML pages reach the signed-in user's core
// session, published to QML as the context object "VestaBridge".
//
// It owns at most one vesta::UserAssets: setCurrentUser opens it (a further call replaces it,
// for the same user too), clearCurrentUser and the destructor close it, and while it is open
// the core is asked to synchronise every 15 s. initialize() points the core log at
// "vesta-core.log" in the per-server data root and installs forwardCoreLog as the core logger's
// sink, so that core records become crash-report breadcrumbs. The session's signals are relayed
// as the bridge's own (connectCoreSignals).
//
// Nested event loops: some session calls wait in a nested event loop through which QML calls
// arrive (Initialize for the secrets service, up to 30 s, and for the derivation of the database's
// opening key; the domain detail read for the single sign-on, up to 3 s). Such calls run through
// callWaitingSession, which counts how deep the bridge is inside them. A setCurrentUser or
// clearCurrentUser arriving while the count is above zero is recorded, the last one winning, and
// carried out as soon as the count is back to zero, so that no session is deleted under a frame
// that still uses it. One arriving during
// Initialize's wait also shuts the session down at once, which ends that wait without opening
// anything. While Initialize waits, or while a request is deferred, commands, loaders and
// refresh behave as without a session (usableSession).
//
// Ownership: parented to the application object; owns the session and the sync timer.
// Threading: GUI thread only, except forwardCoreLog, which the core logger calls on any thread
// and which touches no member. Errors: a session that cannot be opened is reported through
// coreErrorOccurred and the critical event "core.initialization_failed"; nothing throws. User ids
// are logged only as userHash, tokens only by their lengths.
//
// View records: the five loaders read the session's local database synchronously, sort each list
// newest first (one key, compared as an unsigned 64-bit number; records with equal keys come out
// in no defined order), turn every record into a QVariantMap with fixed keys and emit the result
// before they return; times become local ISO date-time texts (formatTimestamp). Without a usable
// session every loader emits its empty result. Two caches serve them until the session changes:
// the visible users of each domain whose summary was loaded, and the display names looked up.
//
// Lists handed again: a loader reads again only when what its reads return may have changed
// since it last read (UserAssets::ReadStamp of the kinds of read it makes, and of the visible
// users its names come from); until then it emits the very value it emitted before (Handed.h),
// so that the signal still comes while nobody rebuilds or takes in a list that did not change,
// and writes the info lines of that read again. A message list read again keeps the map of each
// message whose record did not change (known by its mark in the list before, which is in the
// same order: MessageMark.h), and a list read again that holds the same maps as the one before,
// in its order, is handed as that one (ListRebuild.h). A time's text follows a change of the
// local time zone only when its record changes.
//
// The same holds for a domain's page: its summary, instances and requests are handed again while
// their reads are unchanged; a summary read again drops the domain's instances and requests
// handed, whose names follow its visible users. A summary handed again keeps the creator's name
// the single sign-on gave when it was read. The pages of the last kHandedPagesKept domains shown
// are kept; one that falls out is read again when it is shown again.
//
// The code, one file per role: VestaBridge.cpp the session and its life (sign-in, the key wait,
// sign-out and shutdown, the core-log sink, the deferred requests), VestaBridgeCommands.cpp the
// commands, VestaBridgeRelays.cpp the relays (the relay table), VestaBridgeViews.cpp the loaders
// and their maps. Adding a command that starts a new operation of the session:
//   1. the command: an invokable below, in VestaBridgeCommands.cpp, refusing without a usable
//      session or with an empty argument through its failure signal (id 0, vesta::ErrorNotice of
//      the argument's code), else starting the operation and logging its id;
//   2. the bridge signals of its outcome, named as the pages expect, and their row in kRelays
//      (VestaBridgeRelays.cpp): the session signal, its log line, the bridge signal and, if any,
//      the member that does more;
//   3. the two test doubles: the core fake of the bridge's tests, which records the new session
//      call (tests/app/bridge/FakeVestaCore.cpp), and the QML double, whose interface must equal
//      this class's meta-object (tests/app/qml/support/ScriptedVestaBridge).

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/bridge/Handed.h"
#include "app/bridge/MessageMark.h"
#include "common/Notification.h"
#include "core/runtime/Logger.h"
#include "core/sdk/SdkRecords.h"

class QTimer;

namespace vesta {
class Handle;
class UserAssets;
}  // namespace vesta

class VestaBridge : public QObject {
    Q_OBJECT

public:
    // metaDbPath: the application meta database file, kept as given. dataRoot: the core data
    // directory (cleaned), below which the user databases lie. serverUrl: trimmed; when empty the
    // active server profile's API address. coreOption: handed unchanged to every session as its
    // database credential; a null text makes the session resolve the key through the secrets
    // service (what the program passes), an empty one opens the user database without a key.
    VestaBridge(const QString& metaDbPath, const QString& dataRoot, const QString& serverUrl,
                const QString& coreOption, QObject* parent = nullptr);
    // Removes the core-log sink, then closes the session. Emits nothing. Never runs inside a
    // waiting session call.
    ~VestaBridge() override;
    VestaBridge(const VestaBridge&) = delete;
    VestaBridge& operator=(const VestaBridge&) = delete;

    // Called once by start-up after construction: logs the settings, sets the core log file and
    // the sink, and records the server in the meta database's "organization" table with the info
    // "{}". Failures (folder, file, row) are not reported.
    void initialize();
    // Gives back the memory the open session's database keeps on this (the GUI) thread for the
    // reads the loaders made: its cache of pages. Nothing without a usable session.
    void releaseReadMemory();

    // The invokable methods, in the order QML sees them; the loaders and the commands take their
    // places between these.

    // Opens the session of a user (closing the one open before, if any): blocks for the secrets
    // service (at most 30 s) and the database. A blank user id or an empty access token is
    // refused as a sign-out. Afterwards the session is either open and synchronising, or gone
    // (coreErrorOccurred then says why, followed by the three empty results).
    Q_INVOKABLE void setCurrentUser(const QString& userId, const QString& userName,
                                    const QString& accessToken, const QString& refreshToken);
    // Closes the session, if any, and emits the empty domain list, summary and message list. A
    // file encryption still running is cancelled, not waited for: its end (encryptFileCanceled,
    // or encryptFileSucceeded when it completed first) is logged and emitted before that, its
    // partial target removed.
    Q_INVOKABLE void clearCurrentUser();
    // Emits domainListLoaded: every domain of the local database (domain maps, see
    // domainToVariant), newest created first.
    Q_INVOKABLE void loadDomainList();
    // Asks the open session to synchronise now; nothing without a usable session.
    Q_INVOKABLE void refresh();
    // Emits instancesLoaded with the trimmed code: the domain's instances, newest created first,
    // each an instance map plus "creatorUserName" (displayNameForUser).
    Q_INVOKABLE void loadInstances(const QString& domainCode);
    // Emits domainSummaryLoaded with the code as passed: the domain map plus "visibleUsers", or an
    // empty map (with a warning) without a usable session, for a blank code or a domain the
    // database does not hold. Caches the domain's visible users for loadInstances and loadAudits.
    // Waits up to 3 s in a nested event loop for the creator's name; a sign-in or sign-out
    // arriving then is carried out after the summary has been emitted.
    Q_INVOKABLE void loadDomainSummary(const QString& domainCode);
    // Emits auditsLoaded with the trimmed code and applyType as passed: one map per request of the
    // domain, newest applied first. applyType 1 (process whitelist): the files of a request in one
    // map under "processes", represented by its master file; 2 (file export): one map per file.
    // Any other applyType gives an empty list and a warning.
    Q_INVOKABLE void loadAudits(const QString& domainCode, int applyType);

    // The commands. Each trims its texts and either refuses the call itself, emitting its failure
    // signal at once with operation id 0 (no usable session: the default notification; an empty
    // required argument: its own code, that argument passed empty), or starts one operation of
    // the session, whose outcome arrives later through the relays with the id the command
    // logged. closeDomain, updateDomainDesc, addUserToDomain and removeUserFromDomain also refuse
    // a domain that is closed or whose creation failed (checkDomainActive), with the default
    // notification; that check may wait up to 3 s in a nested event loop, and a sign-in or
    // sign-out arriving then is carried out after the command.

    // Builds the domain record from {"domainName", "remarks", "payer", "visibleUsers"} and
    // submits it; with a session nothing is refused (the core validates). Without one the
    // failure text of id 0 is stored for domainCreateFailureMessage.
    Q_INVOKABLE void createDomain(const QVariantMap& info);
    Q_INVOKABLE void closeDomain(const QString& domainCode);
    Q_INVOKABLE void deleteDomain(const QString& domainCode);
    Q_INVOKABLE void archiveDomain(const QString& domainCode);
    Q_INVOKABLE void unarchiveDomain(const QString& domainCode);
    Q_INVOKABLE void updateDomainDesc(const QString& domainCode, const QString& desc);
    Q_INVOKABLE void addUserToDomain(const QString& domainCode, const QString& userId);
    Q_INVOKABLE void removeUserFromDomain(const QString& domainCode, const QString& userId);
    // The failure text stored for a domain creation of that id, trimmed; else `fallback`,
    // trimmed; else "Security domain creation failed" (translated).
    Q_INVOKABLE QString domainCreateFailureMessage(uint32_t operation_id,
                                                   const QString& fallback) const;
    // `creatorUserId` and `domainCode`: the instance's creator and domain as the approver was
    // shown them, as stored (passed on untrimmed); an approval hands the domain key over only
    // while the stored instance has them.
    Q_INVOKABLE void auditInstanceRequest(const QString& instanceCode, bool approved,
                                          const QString& creatorUserId, const QString& domainCode);
    // `reason` is the approval credential (the file's hash) when approving: required then, and
    // so are `shownFiles`, the request's files as the approver was shown them (maps with
    // "fileCode", "fileHash" and "fileName", as stored, passed on untrimmed): an approval signs
    // only while the stored request holds exactly those. Missing: the credential,
    // kAuditRequestMissingApprovalCredential; the files, kAuditRequestShownFilesMissing.
    Q_INVOKABLE void auditRequest(const QString& auditCode, const QString& fileCode, bool approved,
                                  const QString& reason, const QVariantList& shownFiles);

    // notificationMessage of NotificationTexts.h.
    Q_INVOKABLE QString notificationMessage(const QVariant& notification,
                                            const QString& fallback) const;
    // Emits messageListLoaded: every message of the local database, newest first (by the created
    // time, or the message time when that is 0), each a message map.
    Q_INVOKABLE void loadMessageList();

    Q_INVOKABLE void readMessage(const QString& messageCode);
    Q_INVOKABLE void readAllMessages();
    Q_INVOKABLE void deleteMessage(const QString& messageCode);
    // Seals `sourceFile` to the public key (hexadecimal) into `targetFile`, creating the target's
    // folder when needed. Refused, with encryptFileFailed of id 0 and nothing started: no usable
    // session; an empty source (48); a source that is no regular file (54, "path"); an empty
    // target (50); a target that names a folder or ends in a separator; a target that is the
    // source (the cleaned absolute paths equal, letter case counting); an empty key (52); a
    // target folder that cannot be created. Otherwise the job's number (the crypto worker's own
    // count, from 0 per session) is the id of its encryptFile* signals. An existing target is
    // not looked at: encryptedTargetFilePath gives a free name.
    Q_INVOKABLE void encryptFile(const QString& sourceFile, const QString& targetFile,
                                 const QString& publicKey);
    // The first of "<dir>/<name>.sealed", "<dir>/<name> (1).sealed" ... " (9999).sealed" that
    // names nothing existing, cleaned; <name> is the source's file name, <dir> the output folder
    // or, when that is blank, the source's folder (absolute). Empty for a source without a file
    // name or when all are taken. Creates nothing.
    Q_INVOKABLE QString encryptedTargetFilePath(const QString& sourceFile,
                                                const QString& outputDir) const;

signals:
    void messageListLoaded(QVariantList messages);
    void messageRead(uint32_t operation_id, QString message_code);
    void messageReadFailed(uint32_t operation_id, QString message_code,
                           vesta::Notification notification);
    void allMessagesRead(uint32_t operation_id);
    void allMessagesReadFailed(uint32_t operation_id, vesta::Notification notification);
    void messageDeleted(uint32_t operation_id, QString message_code);
    void messageDeleteFailed(uint32_t operation_id, QString message_code,
                             vesta::Notification notification);
    void encryptFileStarted(uint32_t operation_id, QString source_file, QString target_file);
    void encryptFileProgress(uint32_t operation_id, QString source_file, QString target_file,
                             qulonglong processed_bytes, qulonglong total_bytes);
    void encryptFileSucceeded(uint32_t operation_id, QString source_file, QString target_file);
    void encryptFileFailed(uint32_t operation_id, QString source_file, QString target_file,
                           vesta::Notification notification);
    void encryptFileCanceled(uint32_t operation_id, QString source_file, QString target_file);
    void domainListLoaded(QVariantList domains);
    void domainSummaryLoaded(QString domainCode, QVariantMap summary);
    void instancesLoaded(QString domainCode, QVariantList instances);
    void auditsLoaded(QString domainCode, int applyType, QVariantList audits);
    void domainCreated(uint32_t operation_id, QString domain_code);
    void domainCreateFailed(uint32_t operation_id, vesta::Notification notification);
    void domainClosed(uint32_t operation_id, QString domain_code);
    void domainCloseFailed(uint32_t operation_id, QString domain_code,
                           vesta::Notification notification);
    void domainDeleted(uint32_t operation_id, QString domain_code);
    void domainDeleteFailed(uint32_t operation_id, QString domain_code,
                            vesta::Notification notification);
    void domainArchived(uint32_t operation_id, QString domain_code);
    void domainArchiveFailed(uint32_t operation_id, QString domain_code,
                             vesta::Notification notification);
    void domainUnarchived(uint32_t operation_id, QString domain_code);
    void domainUnarchiveFailed(uint32_t operation_id, QString domain_code,
                               vesta::Notification notification);
    void domainDescUpdated(uint32_t operation_id, QString domain_code);
    void domainDescUpdateFailed(uint32_t operation_id, QString domain_code,
                                vesta::Notification notification);
    void addUserToDomainSuccess(uint32_t operation_id, QString domain_code, QString user_id);
    void addUserToDomainFailed(uint32_t operation_id, QString domain_code, QString user_id,
                               vesta::Notification notification);
    void removeUserFromDomainSuccess(uint32_t operation_id, QString domain_code, QString user_id);
    void removeUserFromDomainFailed(uint32_t operation_id, QString domain_code, QString user_id,
                                    vesta::Notification notification);
    void auditRequestSuccess(uint32_t operation_id, QString audit_code, QString file_code);
    void auditRequestFailed(uint32_t operation_id, QString audit_code, QString file_code,
                            vesta::Notification notification);
    void auditInstanceRequestSuccess(uint32_t operation_id, QString instance_code);
    void auditInstanceRequestFailed(uint32_t operation_id, QString instance_code,
                                    vesta::Notification notification);
    // Only when a session cannot be opened: the first error notice of its opening, or code 71
    // (kDbNotInitialized) when none came but the database is not ready.
    void coreErrorOccurred(vesta::Notification notification);
    void dataSynced();
    // The session's stored instances or applies changed (a synchronisation brought a change, or
    // an operation wrote one): a page showing a domain's requests loads them again, so that an
    // open request dialog shows what is stored without waiting for dataSynced.
    void requestsChanged();

private:
    // A sign-in or sign-out that arrived inside a waiting session call.
    struct DeferredRequest {
        bool signIn = false;
        QString userId;
        QString userName;
        QString accessToken;
        QString refreshToken;
    };
    // A file encryption the bridge started, under the crypto worker's job number.
    struct PendingEncryption {
        QString sourceFile;
        QString targetFile;
        std::optional<vesta::Notification> failure;  // the worker's, when the job failed
    };

    // The sync timer's slot and the body of refresh.
    void syncNow();
    // The core logger's sink: each record whose message does not start with "notify." becomes a
    // breadcrumb of category "vesta.core" (level by severity, the fields as its data, a later
    // field replacing an earlier one of the same key). Any thread; reads no member.
    static void forwardCoreLog(vesta::detail::LogSeverity severity, const QString& message,
                               const vesta::LogFields& fields);
    // <data root>/users/<SHA-256 of the id's UTF-8 bytes, 64 hex digits>/domain.db.
    QString userDomainDbPath(const QString& userId) const;
    // Connects the session's signals to their relays: one row each of the relay table
    // (VestaBridgeRelays.cpp), in its order, then the crypto worker's failures.
    void connectCoreSignals();
    // What rows of the relay table do besides their log line and bridge signal, and the crypto
    // rows, which relay only the jobs the bridge started and add their files to the signals.
    void storeCreationFailureText(uint32_t operation_id, const vesta::Notification& notification);
    void relayCryptoStart(uint32_t operation_id);
    void relayCryptoProgress(uint32_t operation_id, uint64_t processed_bytes, uint64_t total_bytes);
    void relayCryptoFinish(uint32_t operation_id);
    void relayCryptoCanceled(uint32_t operation_id);
    // The first error notice of an opening becomes the last core error.
    void keepOpeningError(const vesta::Notification& notification);
    // The end of a synchronisation: the domain list reloaded, then the message list, then
    // dataSynced, each in a later turn of the event loop (syncReloadStep); while one reload runs,
    // the next synchronisation's waits for it.
    void reloadListsThenAnnounceSync();
    // Runs step `step` (0 the domain list, 1 the message list, 2 dataSynced) of the reload of the
    // session of `sessionSerial` in a later turn of the event loop, and from there the next one;
    // nothing once that session has ended or is to end (no usable session).
    void syncReloadStep(quint64 sessionSerial, int step);
    // A failed job of the crypto worker, emitted before its CryptoOperationFinish: kept with the
    // pending encryption, whose finish then reports it.
    void relayCryptoFailed(uint32_t operation_id, const vesta::Notification& notification);

    // deleteDomain, archiveDomain and unarchiveDomain: one command with its own name (in its log
    // lines), failure signal, code for an empty domain code (kEmptyNotification: the default
    // notification) and operation; without the domain check of the guarded commands.
    struct DomainStateCommand {
        const char* name;
        void (VestaBridge::*failed)(uint32_t, QString, vesta::Notification);
        vesta::Notification::NotificationCode emptyCode;
        vesta::Handle (vesta::UserAssets::*start)(const QString&);
    };
    void changeDomainState(const DomainStateCommand& command, const QString& domainCode);
    // addUserToDomain and removeUserFromDomain: one guarded command with its own name (in its
    // log lines), failure signal, codes for an empty domain code and an empty user id, and
    // operation.
    struct DomainMemberCommand {
        const char* name;
        void (VestaBridge::*failed)(uint32_t, QString, QString, vesta::Notification);
        vesta::Notification::NotificationCode emptyDomainCode;
        vesta::Notification::NotificationCode emptyUserId;
        vesta::Handle (vesta::UserAssets::*start)(const QString&, const QString&);
    };
    void changeDomainMember(const DomainMemberCommand& command, const QString& domainCode,
                            const QString& userId);

    // True when the domain must be refused as inactive: found, and closed (status 0) or a
    // failed temporary domain. Not found: false, with a warning (the core decides). Reads
    // through DetailDomainInfo, which may wait in a nested event loop: call it inside
    // callWaitingSession, on `session`.
    bool checkDomainActive(vesta::UserAssets* session, const QString& domainCode);
    // The part of a guarded command after its emptiness checks: `refuse` when checkDomainActive
    // answers true, else `submit`; both run before any sign-in or sign-out that arrived during
    // the check, and with the session the command started with.
    void runActiveDomainCommand(vesta::UserAssets* session, const QString& domainCode,
                                const std::function<void()>& refuse,
                                const std::function<void(vesta::UserAssets*)>& submit);

    // User id -> user name, for the creator and applicant names of one load.
    using UserNameMap = QHash<QString, QString>;

    // The domain map: "domainCode", "name", "domainType", "pubKey", "description", "payer",
    // "status", "isInactive", "isArchived", "creator", "creatorUserId", "creatorUserName",
    // "createdAt", "updatedAt". The creator's name: the record's, trimmed; when empty, the
    // current user name for a domain the current user created, else the name the domain's own
    // visible users give the creator id, else that id.
    QVariantMap domainToVariant(const vesta::DomainInfo& domain) const;
    // The instance map without "creatorUserName".
    static QVariantMap instanceToVariant(const vesta::InstanceInfo& instance);
    // The records of one audit row: for a process whitelist the files of one request, for an
    // export one file.
    using AuditGroup = std::vector<const vesta::AuditInfo*>;
    // The audit map of a row, shown by its representative record (the master file, else the
    // first): "applicant", "applicantUserId", ... "statusCode"; for a process whitelist also
    // "appName" and the row's files as "processes", for an export "fileSize" and "files".
    static QVariantMap auditToVariant(const AuditGroup& group, int applyType,
                                      const QString& applicant, const QString& instanceName);
    // Takes the record's texts (they are left empty).
    static QVariantMap messageToVariant(vesta::MessageInfo& message);
    // One {"account", "authUserId", "authUserName", "displayName"} per user, as the record holds
    // them.
    static QVariantList visibleUsersToVariant(const QList<vesta::VisibleUserInfo>& users);
    // The trimmed first pair, then each visible user's trimmed auth user id and name; pairs with
    // an empty side are left out; a later pair replaces an earlier one of the same id.
    static UserNameMap buildUserNameMap(const QString& firstId, const QString& firstName,
                                        const QList<vesta::VisibleUserInfo>& users);
    // The name to show for a user id: the map's name; else the display-name cache; else the
    // session's visible-user row (auth user name, display name, account: the first not empty),
    // cached even when empty; the id when no name was found; empty for a blank id.
    QString displayNameForUser(const UserNameMap& names, const QString& userId);
    // A creation that failed under its temporary code: sync status 3 and a code starting with
    // "TMP_D" (case-sensitive).
    static bool isTemporaryDomain(const vesta::DomainInfo& domain);
    // Empty for 0; seconds since the epoch up to 100000000000, milliseconds above; as local time
    // in Qt's ISO date format.
    static QString formatTimestamp(quint64 value);
    friend QStringList vestaLoadTimeTextsForTesting(const QList<quint64>& values);
    friend void vestaForgetHandedListsForTesting(VestaBridge& bridge);
    // {key="value", ...} with the keys in ascending order; a list gives an empty value.
    static QString summaryText(const QVariantMap& map);
    // One info line with the domain record as read (the public key only as length and hash);
    // gives it back, or nothing when the bridge's read lines are not written.
    static QString logRawDomainSummary(const QString& requestedCode,
                                       const vesta::DomainInfo& domain);

    // Empties the visible-user and display-name caches, the creation failure texts, the
    // pending encryptions and the lists and pages handed out.
    void clearCaches();
    // Forgets the lists and pages handed out: the next loads read again.
    void forgetHandedLists();

    // A domain's page as last handed: its summary, instances and requests (apply types 1, 2).
    struct HandedPage {
        QString code;  // trimmed
        Handed<QVariantMap> summary;
        Handed<QVariantList> instances;
        Handed<QVariantList> audits[2];
    };
    // How many domains' pages are kept: the one on show and the two shown before it, so that
    // going back and forth between two domains reads nothing that did not change.
    static constexpr std::size_t kHandedPagesKept = 3;
    // The page kept for the domain, found or made, now the latest; the oldest beyond
    // kHandedPagesKept is dropped. Shared: a read that waits in a nested event loop keeps its
    // page while other loads move the others.
    std::shared_ptr<HandedPage> handedPage(const QString& code);
    // The steps of setCurrentUser. endSession: the sync timer stopped, the session closed, the
    // opening state and the caches cleared (clearCurrentUser too). openSession: the user's
    // database folder made, the session created, connected and given the user. initializeSession:
    // Initialize inside callWaitingSession (false when superseded), then a database that is not
    // ready kept as the opening's error unless one came first. failSessionStart: that error
    // logged, reported as a critical event and through coreErrorOccurred, the session closed and
    // the lists emptied.
    void endSession();
    void openSession(const QString& id, const QString& name, const QString& accessToken,
                     const QString& refreshToken);
    bool initializeSession();
    void failSessionStart();
    // Emits the empty domain list, domain summary and message list.
    void emitEmptyLists();
    // Shuts the session down and deletes it; nothing without one.
    void closeSession();
    // The session when commands, loaders and refresh may use it: none while Initialize waits or
    // while a sign-in or sign-out is deferred.
    vesta::UserAssets* usableSession() const;

    // Runs `call`, a session call that may wait in a nested event loop, with the count raised.
    // True when it may go on with the result. False when a sign-in or sign-out arrived meanwhile:
    // the caller then drops the result and returns without touching the session, and, once the
    // count is back to zero, the request has already been carried out.
    bool callWaitingSession(const std::function<void()>& call);
    // Records `request` when inside a waiting session call (the last one wins) and returns true;
    // during Initialize's wait it also shuts the session down, which ends that wait. False, and
    // nothing done, outside such calls.
    bool deferWhileWaiting(DeferredRequest request);
    // Carries out the recorded request, if any.
    void runDeferredRequest();

    std::unique_ptr<vesta::UserAssets> m_session;
    QTimer* m_syncTimer = nullptr;
    const QString m_metaDbPath;
    const QString m_dataRoot;
    const QString m_serverUrl;
    const QString m_coreOption;
    QString m_currentUserId;
    QString m_currentUserName;
    bool m_initializing = false;
    vesta::Notification m_lastCoreError;
    QHash<QString, QList<vesta::VisibleUserInfo>> m_visibleUserCache;
    QHash<QString, QString> m_displayNameCache;
    QHash<uint32_t, QString> m_creationFailureTexts;
    QHash<uint32_t, PendingEncryption> m_pendingEncryptions;
    Handed<QVariantList> m_handedDomains;
    Handed<QVariantList, std::vector<MessageMark>> m_handedMessages;
    // The domains' pages handed, the latest first; at most kHandedPagesKept.
    std::vector<std::shared_ptr<HandedPage>> m_handedPages;

    // Counts the sessions closed; reload steps of an earlier count are dropped.
    quint64 m_sessionSerial = 0;
    // The reloads after synchronisations: whether one runs, and how many are to follow it.
    struct SyncReload {
        bool running = false;
        int owed = 0;
    };
    SyncReload m_syncReload;

    // How deep the bridge is inside waiting session calls.
    int m_waitingCallDepth = 0;
    // Counts the requests deferred so far; a waiting call compares it before and after.
    quint64 m_deferredRequestCount = 0;
    std::optional<DeferredRequest> m_deferredRequest;
};
