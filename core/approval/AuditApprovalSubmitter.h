#pragma once
// The hand-over of approved applies to this machine's kernel whitelist. The message sync
// announces decided applies as scopes (ProcessScopes); for each one whose stored apply still has
// a file that matters undecided, or approved but not yet in the kernel, the submitter asks the
// service for the apply's files ("/api/instanceApply/files"), merges every row into the stored
// apply in one transaction, and submits each approved entry whose approval signature verifies
// against the domain's public key, with the time limit the service's own clock gives. A submitted
// (or expired) file is marked "kernel_submitted" 1 in the stored apply and is not tried again
// unless a replay forces it.
// Ownership: borrows the database and the configuration (both outlive it); copies the context.
//   Its refresh requests are its Qt children and go with it. A replay submitter created by the
//   Reapply functions is a child of the given parent and deletes itself when its replay is done.
// Threading: the engine thread only: the slot, the request continuations and the kernel client
//   calls (which block for their duration) all run there. Nothing is locked.
// Errors: none reported to callers; every failure is a core log record, and the stored apply
//   changes only by merges and marks. A failed refresh leaves the apply as it was.

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <cstdint>
#include <optional>

#include "core/audit/AuditApprovalScope.h"
#include "core/db/Database.h"
#include "core/runtime/Context.h"
#include "vesta_core_export.h"

class UserConfigInterface;

namespace vesta {

// The kernel time limit of one whitelist entry.
struct WhitelistTtl {
    enum Status : std::int32_t {
        kNoExpiry = 0,
        kActive = 1,
        kExpired = 2,
        kNoServerTime = 3,
        kNotInRefresh = 4,
    };
    std::int32_t status = kNoExpiry;
    // With kActive the remaining whole seconds, rounded up (1 .. 4294967295); otherwise 0.
    std::uint32_t seconds = 0;
};

// Expiry per trimmed file code, in milliseconds since the epoch; 0 means no expiry.
using WhitelistExpireTimes = QHash<QString, std::int64_t>;

// The reply root's "serverTime" (milliseconds since the epoch, a number or decimal text) when it
// reads and is above 0 as a signed 64-bit number; otherwise none.
VESTA_CORE_EXPORT std::optional<std::int64_t> ParseServerTimeMs(const QJsonObject& root);
// The "expireTime" of each object row of the reply's "data" by its trimmed "fileCode": absent or
// null maps to 0; unreadable or negative leaves the row out; a blank code is skipped; a later row
// of the same code wins.
VESTA_CORE_EXPORT WhitelistExpireTimes ParseExpireTimesByFileCode(const QJsonArray& data);
// The time limit of an entry expiring at `expire_ms` by the service's clock: no expiry for 0 or
// less; kNoServerTime without a clock; kExpired when less than one second remains.
VESTA_CORE_EXPORT WhitelistTtl ResolveWhitelistTtl(std::int64_t expire_ms,
                                                   std::optional<std::int64_t> server_time_ms);
// ResolveWhitelistTtl of the file's expiry; kNotInRefresh when the trimmed code has none.
VESTA_CORE_EXPORT WhitelistTtl
ResolveWhitelistTtlForFile(const QString& file_code, const WhitelistExpireTimes& expire_times,
                           std::optional<std::int64_t> server_time_ms);

// One stored file object of an apply. The decision: "status" as an integer, else "is_approved",
// else 0; a negative value counts as 0 (0 undecided, 1 approved, other values another decision).
VESTA_CORE_EXPORT int FileApprovalStatus(const QJsonObject& file);
// Undecided, or approved and not yet marked as submitted to the kernel.
VESTA_CORE_EXPORT bool FileNeedsKernelSubmit(const QJsonObject& file);
// The first element whose "is_master" reads as 1; else 0, or -1 for an empty list.
VESTA_CORE_EXPORT qsizetype FindMasterFileIndex(const QJsonArray& files);

class AuditApprovalSubmitter : public QObject {
    Q_OBJECT
public:
    struct SubmitOptions {
        bool force = false;         // submit approved files already marked as submitted
        int keelson_domain_id = 0;  // 0 or less: read it from the stored instance
        bool replay = false;        // counted for ReplayFinished, not kept in the in-flight set
    };

    AuditApprovalSubmitter(db::Database* db, UserConfigInterface* user_config,
                           const Context& context, QObject* parent = nullptr);
    ~AuditApprovalSubmitter() override;

    // Refreshes, forcing the submission, every stored apply of type 1 or 2 of the instance;
    // the number of refreshes started (0 without a database, with a blank code or an id below 1).
    int ReplayInstance(const QString& instance_code, int keelson_domain_id);
    // One forced refresh of the scope, counted for ReplayFinished.
    void ReplayScope(const AuditApprovalScope& scope, int keelson_domain_id);

signals:
    // Every counted replay refresh has finished (emitted each time the count falls to 0).
    void ReplayFinished();

public slots:
    // Refreshes each scope of kind 1 or 2 with a domain code whose "<kind>|<apply code>" key is
    // neither met earlier in this call nor in flight, when its stored apply needs processing.
    void ProcessScopes(const QList<vesta::AuditApprovalScope>& scopes);

protected:
    // No stored apply, or an unreadable file list: true. Kind 1: the master file decides (an
    // empty list needs nothing); any other kind: some file needs a kernel submission.
    bool ScopeNeedsProcessing(const AuditApprovalScope& scope) const;
    // Submits the approved entries of the stored apply to the kernel whitelist and marks them.
    void SubmitApprovedForScope(const AuditApprovalScope& scope,
                                std::optional<std::int64_t> server_time_ms,
                                const WhitelistExpireTimes& expire_times,
                                const SubmitOptions& options);

private:
    void RefreshScope(const AuditApprovalScope& scope, const SubmitOptions& options);
    // A forced refresh that the caller has counted already.
    void StartReplayScope(const AuditApprovalScope& scope, int keelson_domain_id);
    void OnRefreshReply(const AuditApprovalScope& scope, const QString& user_id,
                        const SubmitOptions& options, const QJsonObject& root);
    void OnRefreshFinished(const QString& key, const SubmitOptions& options);

    // Returns true when the master was marked.
    bool SubmitProcessEntry(QJsonArray* files, const QString& apply_code,
                            const QString& instance_code, const QString& public_key,
                            std::optional<std::int64_t> server_time_ms,
                            const WhitelistExpireTimes& expire_times, const SubmitOptions& options);
    // Returns true when at least one file was marked.
    bool SubmitExportEntries(QJsonArray* files, const QString& apply_code,
                             const QString& public_key, std::optional<std::int64_t> server_time_ms,
                             const WhitelistExpireTimes& expire_times,
                             const SubmitOptions& options);

    db::Database* db_;
    UserConfigInterface* user_config_;
    Context context_;
    QSet<QString> in_flight_scopes_;  // keys of the non-replay refreshes not yet finished
    int pending_replays_ = 0;         // replay refreshes started and not yet finished
};

// After an instance was recovered: replays every whitelist and export apply of the instance into
// the kernel through a submitter of its own (a child of `parent`, gone when the replay is done).
// Nothing without database or configuration, with a blank code or an id below 1.
VESTA_CORE_EXPORT void ReapplyInstanceWhitelistToKernel(db::Database* db,
                                                        UserConfigInterface* user_config,
                                                        const Context& context,
                                                        const QString& instance_code,
                                                        int keelson_domain_id, QObject* parent);
// Clears the apply's "kernel_submitted" marks, then replays it into the kernel the same way.
// Nothing without database or configuration, with a blank apply or domain code or an id below 1.
VESTA_CORE_EXPORT void ReapplyApplyWhitelistToKernel(db::Database* db,
                                                     UserConfigInterface* user_config,
                                                     const Context& context,
                                                     const AuditApprovalScope& scope,
                                                     int keelson_domain_id, QObject* parent);

}  // namespace vesta
