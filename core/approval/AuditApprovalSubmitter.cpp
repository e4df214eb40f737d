/*
 * Brings approved whitelist applies from the server into the kernel and records in the stored
 * apply which entries are dealt with. A scope enters through ProcessScopes, or as a replay through
 * ReplayInstance or ReplayScope. RefreshScope then requests its files, OnRefreshReply merges them
 * into the audit table, and SubmitApprovedForScope works from the stored row with the times of
 * that reply. An entry reaches the kernel only when it is approved, its signature verifies against
 * the domain key and its time limit allows it. in_flight_scopes_ keeps normal refreshes of a scope
 * from overlapping; pending_replays_ counts replays down to ReplayFinished.
 */
#include "core/approval/AuditApprovalSubmitter.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QLatin1StringView>
#include <QMetaType>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "common/Helpers.h"
#include "common/JsonFields.h"
#include "core/api/http/HttpApi.h"
#include "core/audit/AuditFileList.h"
#include "core/audit/AuditMerge.h"
#include "core/crypto/CryptoHelpers.h"
#include "core/db/DomainRecordFunctions.h"
#include "core/db/DomainRecords.h"
#include "core/runtime/Logger.h"
#include "core/storage/InstanceApply.h"
#include "core/storage/KeelsonClient.h"

namespace vesta {
namespace {

constexpr char kFilesEndpoint[] = "/api/instanceApply/files";
// kMaxTtlSeconds in milliseconds: 4294967295 * 1000. The two constants must change together.
constexpr std::int64_t kMaxTtlMs = 4294967295000LL;
constexpr std::uint32_t kMaxTtlSeconds = 4294967295U;

QLatin1StringView Key(const char* key) {
    return QLatin1StringView(key);
}

// Kind 1 with apply code "A7" gives "1|A7", so the same apply code under kind 2 is a scope of its
// own.
QString ScopeKey(const AuditApprovalScope& scope) {
    return QStringLiteral("%1|%2").arg(scope.kind).arg(scope.apply_code);
}

std::optional<int> ReadIntMember(const QJsonObject& object, const char* key) {
    const QJsonValue value = object.value(Key(key));
    // An absent member is no value rather than 0, which lets FileApprovalStatus turn to its second
    // member.
    if (value.isUndefined()) {
        return std::nullopt;
    }
    return ParseIntValue(value);
}

// toString gives an empty string for a value of another type, so a number reads like a missing
// member.
QString TrimmedText(const QJsonObject& object, const char* key) {
    return object.value(Key(key)).toString().trimmed();
}

// The digits of the file's stored hash, which its approval signed: without blank or invisible
// ends.
QString HashDigits(const QJsonObject& file) {
    return audit::BareText(file.value(Key(audit::kFileHashKey)).toString());
}

// The stored apply of the trimmed code; a failed query counts as no row.
std::optional<db::Audit> ReadAuditByApplyCode(db::Database* db, const QString& apply_code) {
    const QString code = apply_code.trimmed();
    // A blank code is turned away before the query, where it would match rows stored with an empty
    // apply code.
    if (db == nullptr || code.isEmpty()) {
        return std::nullopt;
    }
    std::optional<std::vector<db::Audit>> rows = db->GetAllObjects<db::Audit>(
        db::kAuditTable, db::Condition::Equal(db::column::kApplyCode, code.toStdString()));
    if (!rows || rows->empty()) {
        return std::nullopt;
    }
    return std::move(rows->front());
}

// The stored file list when the text is a JSON array.
std::optional<QJsonArray> ParseFileArray(const std::string& file_paths) {
    QJsonParseError error{};
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromStdString(file_paths), &error);
    // Text that is no array differs from an empty array: ScopeNeedsProcessing asks the server
    // again for the first and sees nothing to do in the second.
    if (error.error != QJsonParseError::NoError || !document.isArray()) {
        return std::nullopt;
    }
    return document.array();
}

// The apply row rewritten with every column but the id (the row gets a new id, as with every
// writer of the table).
bool SaveAuditRow(db::Database* db, const db::Audit& record, Notification* error) {
    if (db == nullptr) {
        return Fail(error, Notification::kDbNotInitialized);
    }
    static const db::Fields fields =
        db::FieldsWithout(db::Audit::getObjectRelationBinding(), db::column::kId);
    // Fail is evaluated only when the write did not succeed; it sets the notice and supplies the
    // false.
    return db->InsertOrReplaceObject(record, db::kAuditTable, fields) ||
           Fail(error, Notification::kSaveAuditFailed);
}

// The "extra" text of the first instance row with exactly this code.
std::optional<QString> ReadInstanceExtra(db::Database* db, const std::string& instance_code) {
    if (db == nullptr) {
        return std::nullopt;
    }
    const std::optional<std::vector<db::Instance>> rows = db->GetAllObjects<db::Instance>(
        db::kInstanceTable, db::Condition::Equal(db::column::kInstanceCode, instance_code));
    if (!rows || rows->empty()) {
        return std::nullopt;
    }
    return QString::fromStdString(rows->front().extra);
}

// Removes every "kernel_submitted" 1 of the stored apply, so that a replay submits it anew.
void ClearKernelSubmitted(db::Database* db, const QString& apply_code) {
    std::optional<db::Audit> row = ReadAuditByApplyCode(db, apply_code);
    if (!row) {
        return;
    }
    std::optional<QJsonArray> files = ParseFileArray(row->file_paths);
    if (!files || files->isEmpty()) {
        return;
    }
    bool removed = false;
    for (qsizetype i = 0; i < files->size(); ++i) {
        QJsonObject file = files->at(i).toObject();
        if (files->at(i).isObject() && audit::IsKernelSubmitted(file)) {
            file.remove(Key(audit::kKernelSubmittedKey));
            // The array hands out copies, so the changed object has to be put back at its index.
            files->replace(i, file);
            removed = true;
        }
    }
    // Without a change the row is left alone; saving it would only give it a new id.
    if (!removed) {
        return;
    }
    row->file_paths = audit::SerializeAuditFileList(*files);
    Notification error;
    // A failed save does not stop the replay that follows, since StartReplayScope sets force and
    // the marks are then ignored.
    if (!SaveAuditRow(db, *row, &error)) {
        LogWarning(QStringLiteral("clear kernel_submitted: save failed"),
                   {{QStringLiteral("apply_code"), apply_code},
                    {QStringLiteral("reason"), error.DefaultText()}});
    }
}

// Whether an approved file of the list carries exactly this hash with a signature that verifies
// against the domain key. The first such file answers.
bool IsHashApproved(const QJsonArray& files, const QString& public_key, const QString& hash) {
    // An empty hash would otherwise equal that of an entry stored without one.
    if (hash.isEmpty()) {
        return false;
    }
    for (const QJsonValue& element : files) {
        const QJsonObject file = element.toObject();
        // Hash and approval must come from the same entry. One with a signature that is missing or
        // does not verify does not end the search: a later entry with the same hash can still
        // answer.
        if (HashDigits(file) != hash || FileApprovalStatus(file) != 1) {
            continue;
        }
        const QString signature = TrimmedText(file, audit::kApproveSignKey);
        if (!signature.isEmpty() &&
            crypto::VerifyApproveSign(public_key, hash, signature, nullptr)) {
            return true;
        }
    }
    return false;
}

// The verifier's verdict on the approval signature of one entry; the reason when it fails.
bool CheckApproveSign(const QString& public_key, const QString& hash, const QString& signature,
                      QString* reason) {
    // Reported apart from a signature that does not verify, so that the log tells the two cases
    // from each other.
    if (signature.isEmpty()) {
        *reason = QStringLiteral("missing signature");
        return false;
    }
    QString error;
    if (!crypto::VerifyApproveSign(public_key, hash, signature, &error)) {
        *reason = error;
        return false;
    }
    return true;
}

// kSubmit goes on to the kernel, kDone is marked without going there, and kRefused gets neither,
// so the entry stays open.
enum class Gate { kSubmit, kDone, kRefused };

// What the time limit allows for one entry, logged as the outcome requires.
Gate ApplyWhitelistTtlGate(const WhitelistTtl& ttl, const QString& apply_code,
                           const QString& file_path) {
    const LogFields fields = {{QStringLiteral("apply_code"), apply_code},
                              {QStringLiteral("file_path"), file_path}};
    switch (ttl.status) {
        case WhitelistTtl::kNoExpiry:
        case WhitelistTtl::kActive:
            return Gate::kSubmit;
        // An expired entry counts as dealt with: the caller marks it, and FileNeedsKernelSubmit no
        // longer asks for it. The refusals below leave the mark off, so that a later refresh can
        // try again with better data.
        case WhitelistTtl::kExpired:
            detail::LogImpl(detail::LogSeverity::kInfo,
                            QStringLiteral("whitelist entry expired; not submitted"), fields);
            return Gate::kDone;
        case WhitelistTtl::kNoServerTime:
            detail::LogImpl(detail::LogSeverity::kWarning,
                            QStringLiteral("whitelist TTL: no server time; refusing to submit"),
                            fields);
            return Gate::kRefused;
        case WhitelistTtl::kNotInRefresh:
            detail::LogImpl(
                detail::LogSeverity::kWarning,
                QStringLiteral("whitelist TTL: file not in refresh; refusing to submit"), fields);
            return Gate::kRefused;
        // A status not named above refuses, so that a new one has to be let through explicitly.
        default:
            return Gate::kRefused;
    }
}

// Changes the list in memory only. SubmitApprovedForScope writes it to the table when the submit
// method returns true.
void MarkSubmitted(QJsonArray* files, qsizetype index) {
    QJsonObject file = files->at(index).toObject();
    file.insert(Key(audit::kKernelSubmittedKey), 1);
    files->replace(index, file);
}

// What the steps of one process whitelist entry carry from step to step.
struct ProcessEntry {
    qsizetype index = -1;  // of the master file in the stored list
    QJsonObject master;
    QString path;  // the master's trimmed path and hash
    QString hash;
    int domain_id = 0;  // the kernel domain the entry goes into
    ArgvWhitelistSpec command_line;
    QString cmdline;                             // the command line as logged
    std::map<int, std::string> arg_file_hashes;  // by argument index
    WhitelistTtl ttl;
};

// The master file of the list when it is approved, not yet submitted (unless forced), has a
// path and a hash, and its approval signature verifies against the domain key; a rejected
// signature is logged.
std::optional<ProcessEntry> ReadApprovedMaster(const QJsonArray& files, const QString& apply_code,
                                               const QString& public_key, bool force) {
    ProcessEntry entry;
    entry.index = FindMasterFileIndex(files);
    if (entry.index < 0) {
        return std::nullopt;
    }
    entry.master = files.at(entry.index).toObject();
    // force lifts the test of the submitted mark and nothing else: a replay still needs the
    // approved status and a signature that verifies.
    if (FileApprovalStatus(entry.master) != 1 ||
        (!force && audit::IsKernelSubmitted(entry.master))) {
        return std::nullopt;
    }
    entry.path = TrimmedText(entry.master, audit::kFilePathKey);
    entry.hash = HashDigits(entry.master);
    if (entry.path.isEmpty() || entry.hash.isEmpty()) {
        return std::nullopt;
    }
    QString reason;
    if (!CheckApproveSign(public_key, entry.hash, TrimmedText(entry.master, audit::kApproveSignKey),
                          &reason)) {
        LogWarning(
            QStringLiteral("whitelist approval signature rejected"),
            {{QStringLiteral("apply_code"), apply_code}, {QStringLiteral("reason"), reason}});
        return std::nullopt;
    }
    return entry;
}

// The kernel domain given (1 or above), else the one the stored instance runs in; 0 when the
// instance is not running.
int KernelDomainId(db::Database* db, const QString& instance_code, int given) {
    // An id given by the caller wins, and the stored instance is not read at all.
    if (given >= 1) {
        return given;
    }
    const std::optional<QString> extra = ReadInstanceExtra(db, instance_code.toStdString());
    return extra ? instance_apply::ParseKeelsonDomainId(*extra) : 0;
}

// Reads the entry's command line; one with arguments must be approved as a whole and in each
// argument file, whose hashes it collects. The first refusal is logged.
bool CheckCommandLine(const QJsonArray& files, const QString& apply_code, const QString& public_key,
                      ProcessEntry* entry) {
    instance_apply::ReadArgvSpecJson(entry->master, &entry->command_line, nullptr);
    entry->cmdline = FormatArgvWhitelistDisplay(entry->command_line);
    if (entry->command_line.argv.isEmpty()) {
        return true;
    }
    // Keyed by argument index. The hashes come from HashArgFiles and not from the stored list,
    // which is used further down only to look for an approval of each.
    QHash<int, QString> hashes;
    Notification error;
    if (!instance_apply::HashArgFiles(entry->command_line, &hashes, &error)) {
        LogWarning(QStringLiteral("whitelist argv file hash failed"),
                   {{QStringLiteral("apply_code"), apply_code},
                    {QStringLiteral("reason"), error.DefaultText()}});
        return false;
    }
    // Made from the path, the command line and the argument file hashes together. An approval of
    // the same program with other arguments has a different hash and does not count here.
    const QString command_line_hash =
        instance_apply::ArgvSpecHash(entry->path, entry->command_line, hashes);
    if (!IsHashApproved(files, public_key, command_line_hash)) {
        LogWarning(QStringLiteral("whitelist command line not approved"),
                   {{QStringLiteral("apply_code"), apply_code},
                    {QStringLiteral("cmdline"), entry->cmdline}});
        return false;
    }
    // QHash iterates in no fixed order; copying into the std::map sorts the hashes by index and
    // gives the kernel call the type it takes.
    for (auto it = hashes.constBegin(); it != hashes.constEnd(); ++it) {
        entry->arg_file_hashes.emplace(it.key(), Utf8(it.value()));
    }
    // Ascending argument index: the first one not approved is the one reported.
    for (const auto& [argv_index, file_hash] : entry->arg_file_hashes) {
        if (!IsHashApproved(files, public_key, QString::fromStdString(file_hash))) {
            LogWarning(QStringLiteral("whitelist argv file not approved"),
                       {{QStringLiteral("apply_code"), apply_code},
                        {QStringLiteral("argv_index"), static_cast<uint>(argv_index)}});
            return false;
        }
    }
    return true;
}

// Adds the entry to the kernel whitelist, with its command line when it has one; the outcome
// is logged.
bool SubmitProcessToKernel(const ProcessEntry& entry, const QString& apply_code) {
    kernel::KeelsonClient& client = kernel::GetKeelsonClient();
    Notification error;
    bool submitted = false;
    // With arguments, the entry carries the argument list, the match mode and the argument file
    // hashes as well; without them, only the path and hash identify it. Both forms pass the same
    // time limit.
    if (!entry.command_line.argv.isEmpty()) {
        std::vector<std::string> argv;
        argv.reserve(static_cast<std::size_t>(entry.command_line.argv.size()));
        for (const QString& argument : std::as_const(entry.command_line.argv)) {
            argv.push_back(Utf8(argument));
        }
        submitted = client.AddProcArgvWhitelist(entry.domain_id, Utf8(entry.path), Utf8(entry.hash),
                                                argv, entry.command_line.match_mode,
                                                entry.arg_file_hashes, entry.ttl.seconds, &error);
    } else {
        submitted = client.AddProcWhitelist(entry.domain_id, Utf8(entry.path), Utf8(entry.hash),
                                            entry.ttl.seconds, &error);
    }
    // On false the caller sets no mark, so the entry can be submitted by a later refresh.
    if (!submitted) {
        LogWarning(QStringLiteral("AddProcWhitelist failed"),
                   {{QStringLiteral("apply_code"), apply_code},
                    {QStringLiteral("reason"), error.DefaultText()}});
        return false;
    }
    LogInfo(QStringLiteral("whitelist submitted to kernel"),
            {{QStringLiteral("apply_code"), apply_code},
             {QStringLiteral("keelson_domain_id"), static_cast<uint>(entry.domain_id)},
             {QStringLiteral("cmdline"), entry.cmdline},
             {QStringLiteral("ttl_seconds"), static_cast<uint>(entry.ttl.seconds)}});
    return true;
}

}  // namespace

// A missing or unreadable time, 0 and values above 2^63 - 1 all count as no server time. An entry
// with a time limit is then refused instead of being measured against the local clock, while one
// without a limit still passes.
std::optional<std::int64_t> ParseServerTimeMs(const QJsonObject& root) {
    const std::optional<std::uint64_t> read = ParseUInt64Value(root.value(Key("serverTime")));
    if (!read || *read == 0 ||
        *read > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(*read);
}

// A row has three outcomes: its time, 0 for a missing or null "expireTime", or no entry when the
// value cannot be read. The last leads ResolveWhitelistTtlForFile to kNotInRefresh, so an
// unreadable time refuses the submission instead of lifting the limit.
WhitelistExpireTimes ParseExpireTimesByFileCode(const QJsonArray& data) {
    WhitelistExpireTimes times;
    for (const QJsonValue& element : data) {
        if (!element.isObject()) {
            continue;
        }
        const QJsonObject row = element.toObject();
        const QString code = row.value(Key("fileCode")).toString().trimmed();
        if (code.isEmpty()) {
            continue;
        }
        const QJsonValue expire = row.value(Key("expireTime"));
        if (expire.isUndefined() || expire.isNull()) {
            times.insert(code, 0);
            continue;
        }
        const std::optional<std::uint64_t> read = ParseUInt64Value(expire);
        // The bound is tested before the cast below, which would turn a larger value negative, and
        // ResolveWhitelistTtl reads a negative time as no expiry.
        if (!read || *read > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            continue;
        }
        times.insert(code, static_cast<std::int64_t>(*read));
    }
    return times;
}

WhitelistTtl ResolveWhitelistTtl(std::int64_t expire_ms,
                                 std::optional<std::int64_t> server_time_ms) {
    WhitelistTtl ttl;
    // Tested before the server time, because an entry without a limit needs no clock. Negative
    // times are treated like 0.
    if (expire_ms <= 0) {
        ttl.status = WhitelistTtl::kNoExpiry;
        return ttl;
    }
    if (!server_time_ms) {
        ttl.status = WhitelistTtl::kNoServerTime;
        return ttl;
    }
    // Both are positive: the difference cannot overflow.
    const std::int64_t remaining = expire_ms - *server_time_ms;
    // Less than a full second counts as expired: 999 ms left gives kExpired, as does a time
    // already past. An active result therefore has at least 1 second.
    if (remaining < 1000) {
        ttl.status = WhitelistTtl::kExpired;
        return ttl;
    }
    ttl.status = WhitelistTtl::kActive;
    // Rounded up to whole seconds: 1000 ms gives 1, and 1500 ms gives (1500 + 999) / 1000 = 2.
    // From kMaxTtlMs on the value is capped, so that the cast to 32 bits cannot cut it short.
    ttl.seconds = remaining < kMaxTtlMs ? static_cast<std::uint32_t>((remaining + 999) / 1000)
                                        : kMaxTtlSeconds;
    return ttl;
}

WhitelistTtl ResolveWhitelistTtlForFile(const QString& file_code,
                                        const WhitelistExpireTimes& expire_times,
                                        std::optional<std::int64_t> server_time_ms) {
    const auto found = expire_times.constFind(file_code.trimmed());
    // A file that is stored locally but not listed in the reply ends here. So does one without a
    // file code, because ParseExpireTimesByFileCode stores no blank code.
    if (found == expire_times.constEnd()) {
        WhitelistTtl ttl;
        ttl.status = WhitelistTtl::kNotInRefresh;
        return ttl;
    }
    return ResolveWhitelistTtl(found.value(), server_time_ms);
}

// The second member counts only when the first is absent or unreadable: a status of 0 beside an
// approval member of 1 gives 0. Negative values become 0, so callers see 0 for undecided, 1 for
// approved and higher values for other states.
int FileApprovalStatus(const QJsonObject& file) {
    std::optional<int> status = ReadIntMember(file, audit::kStatusKey);
    if (!status) {
        status = ReadIntMember(file, audit::kIsApprovedKey);
    }
    const int value = status.value_or(0);
    return value < 0 ? 0 : value;
}

// Status 0 counts too, although nothing can be submitted yet: the refresh may bring the decision.
// A status of 2 or more is taken as settled.
bool FileNeedsKernelSubmit(const QJsonObject& file) {
    const int status = FileApprovalStatus(file);
    return status == 0 || (status == 1 && !audit::IsKernelSubmitted(file));
}

qsizetype FindMasterFileIndex(const QJsonArray& files) {
    for (qsizetype i = 0; i < files.size(); ++i) {
        if (ReadIntMember(files.at(i).toObject(), audit::kIsMasterKey) == 1) {
            return i;
        }
    }
    // When no file is marked as master, the first one stands in; -1 is left for an empty list, so
    // callers can use any other result as an index.
    return files.isEmpty() ? -1 : 0;
}

AuditApprovalSubmitter::AuditApprovalSubmitter(db::Database* db, UserConfigInterface* user_config,
                                               const Context& context, QObject* parent)
    : QObject(parent), db_(db), user_config_(user_config), context_(context) {
    // The slot's parameter type by name, for connections that queue it across threads.
    static const int registered =
        qRegisterMetaType<QList<AuditApprovalScope>>("QList<vesta::AuditApprovalScope>");
    static_cast<void>(registered);
}

AuditApprovalSubmitter::~AuditApprovalSubmitter() = default;

// Two sets keep a scope from being requested twice: batch catches repeats within this call,
// in_flight_scopes_ those whose request from an earlier call is still running. A scope passed over
// here is not queued for later.
void AuditApprovalSubmitter::ProcessScopes(const QList<AuditApprovalScope>& scopes) {
    QSet<QString> batch;
    for (const AuditApprovalScope& scope : scopes) {
        if (scope.domain_code.trimmed().isEmpty() || (scope.kind != 1 && scope.kind != 2)) {
            continue;
        }
        const QString key = ScopeKey(scope);
        if (batch.contains(key) || in_flight_scopes_.contains(key)) {
            continue;
        }
        batch.insert(key);
        // Judged on the stored apply, so that a repeated message about an apply already dealt with
        // costs no request.
        if (ScopeNeedsProcessing(scope)) {
            RefreshScope(scope, SubmitOptions{});
        }
    }
}

bool AuditApprovalSubmitter::ScopeNeedsProcessing(const AuditApprovalScope& scope) const {
    const std::optional<db::Audit> row = ReadAuditByApplyCode(db_, scope.apply_code);
    // An apply that is not stored, or whose list cannot be read, can only be settled by asking the
    // server.
    if (!row) {
        return true;
    }
    const std::optional<QJsonArray> files = ParseFileArray(row->file_paths);
    if (!files) {
        return true;
    }
    // For kind 1 only the master decides, because SubmitProcessEntry marks no other file. Approved
    // argument files stay unmarked, and testing them would bring a request with each message.
    if (scope.kind == 1) {
        const qsizetype master = FindMasterFileIndex(*files);
        return master >= 0 && FileNeedsKernelSubmit(files->at(master).toObject());
    }
    for (const QJsonValue& element : *files) {
        if (FileNeedsKernelSubmit(element.toObject())) {
            return true;
        }
    }
    return false;
}

void AuditApprovalSubmitter::RefreshScope(const AuditApprovalScope& scope,
                                          const SubmitOptions& options) {
    const QString key = ScopeKey(scope);
    // Replays stay out of the set and are counted in pending_replays_ instead, so a normal refresh
    // of the same apply can run beside one. The key goes in before the request starts, because a
    // request that ends at once must find it there to remove it.
    if (!options.replay) {
        in_flight_scopes_.insert(key);
    }
    const QString user_id = context_.user_id.trimmed();
    auto* request =
        new HttpApi(context_.server_url, QString::fromLatin1(kFilesEndpoint), user_config_, this);
    // The lambdas hold copies of the scope, options and key, since the caller's references may be
    // gone when the reply arrives. With this object as the context, Qt drops both connections when
    // it is destroyed.
    connect(request, &HttpApi::ReceiveValidData, this,
            [this, scope, user_id, options](const QJsonObject& root) {
                OnRefreshReply(scope, user_id, options, root);
            });
    connect(request, &HttpApi::Finished, this, [this, key, options, request] {
        // Scheduled first: a receiver of ReplayFinished may delete the submitter, and the request
        // with it.
        request->deleteLater();
        OnRefreshFinished(key, options);
    });
    // Must come after both connections: a request refused at once emits Finished inside this call.
    request->MakeApiCall(QJsonObject{{QStringLiteral("applyCode"), scope.apply_code},
                                     {QStringLiteral("pageNo"), 1},
                                     {QStringLiteral("pageSize"), -1}});
}

void AuditApprovalSubmitter::OnRefreshReply(const AuditApprovalScope& scope, const QString& user_id,
                                            const SubmitOptions& options, const QJsonObject& root) {
    const QJsonValue data = root.value(Key("data"));
    // Without an array nothing is merged or submitted. The bookkeeping is not done here but in
    // OnRefreshFinished.
    if (!data.isArray()) {
        return;
    }
    const QJsonArray rows = data.toArray();
    // Server time and expiry times come from the same reply, so the remaining time does not depend
    // on the local clock.
    const std::optional<std::int64_t> server_time = ParseServerTimeMs(root);
    const WhitelistExpireTimes expire_times = ParseExpireTimesByFileCode(rows);

    if (db_ != nullptr) {
        audit::AuditMergeOptions merge_options;
        merge_options.fallback_domain_code = scope.domain_code;
        merge_options.fallback_apply_type = scope.kind;
        merge_options.single_file = true;
        // A row the merge refuses is skipped; the others are kept: the body always commits.
        const bool committed = db_->RunTransaction([&] {
            for (const QJsonValue& element : rows) {
                if (!element.isObject()) {
                    continue;
                }
                QJsonObject row = element.toObject();
                // The codes and kind of the scope replace whatever the row carries, so each row is
                // merged under the apply that was asked for.
                row.insert(QStringLiteral("applyCode"), scope.apply_code);
                row.insert(QStringLiteral("applyType"), scope.kind);
                row.insert(QStringLiteral("domainCode"), scope.domain_code);
                row.insert(QStringLiteral("instanceCode"), scope.instance_code);
                // Without a user id the member is left as the server sent it, rather than
                // overwritten with an empty text.
                if (!user_id.isEmpty()) {
                    row.insert(QStringLiteral("authUserId"), user_id);
                }
                (void)audit::MergeAuditObject(db_, row, merge_options, nullptr);
            }
            return true;
        });
        (void)committed;  // a failed commit leaves the stored apply as it was
    }
    // Has to follow the merge, because the submission reads the apply back from the table and
    // would miss new approvals otherwise. It also runs after a failed commit, on the list stored
    // before, but still with the times of this reply.
    SubmitApprovedForScope(scope, server_time, expire_times, options);
}

void AuditApprovalSubmitter::OnRefreshFinished(const QString& key, const SubmitOptions& options) {
    if (options.replay) {
        // Lowered before the signal, so a receiver that starts another replay counts up from 0.
        // The emit has to stay the last use of the object on this path.
        --pending_replays_;
        if (pending_replays_ == 0) {
            emit ReplayFinished();
        }
        return;
    }
    in_flight_scopes_.remove(key);
}

int AuditApprovalSubmitter::ReplayInstance(const QString& instance_code, int keelson_domain_id) {
    const QString code = instance_code.trimmed();
    // A result of 0 tells the caller that this call started no replay, so no ReplayFinished will
    // follow from it.
    if (db_ == nullptr || code.isEmpty() || keelson_domain_id < 1) {
        return 0;
    }
    const std::optional<std::vector<db::Audit>> rows = db_->GetAllObjects<db::Audit>(
        db::kAuditTable, db::Condition::Equal(db::column::kInstanceCode, code.toStdString()));
    if (!rows || rows->empty()) {
        return 0;
    }
    QList<AuditApprovalScope> scopes;
    for (const db::Audit& row : *rows) {
        // Only the two kinds that SubmitApprovedForScope can handle are replayed; rows of other
        // types are passed over and not counted.
        if (row.apply_type != 1 && row.apply_type != 2) {
            continue;
        }
        AuditApprovalScope scope;
        scope.kind = static_cast<int>(row.apply_type);
        scope.apply_code = QString::fromStdString(row.apply_code).trimmed();
        scope.domain_code = QString::fromStdString(row.domain_code).trimmed();
        scope.instance_code = code;
        // The request needs the apply code and the signature check needs the domain's key, so a
        // row without either code could not be submitted.
        if (!scope.apply_code.isEmpty() && !scope.domain_code.isEmpty()) {
            scopes.append(scope);
        }
    }
    // Counted first: a request refused before it is sent finishes inside RefreshScope.
    pending_replays_ += static_cast<int>(scopes.size());
    // With three scopes the count falls 3, 2, 1, 0 even if each request ends at once. Raising it
    // inside the loop would let it reach 0 after the first and signal the end too early.
    for (const AuditApprovalScope& scope : std::as_const(scopes)) {
        StartReplayScope(scope, keelson_domain_id);
    }
    return static_cast<int>(scopes.size());
}

void AuditApprovalSubmitter::ReplayScope(const AuditApprovalScope& scope, int keelson_domain_id) {
    ++pending_replays_;
    StartReplayScope(scope, keelson_domain_id);
}

void AuditApprovalSubmitter::StartReplayScope(const AuditApprovalScope& scope,
                                              int keelson_domain_id) {
    SubmitOptions options;
    // force submits again what is already marked, for a kernel domain that does not hold the
    // entries yet. replay moves the accounting from in_flight_scopes_ to pending_replays_, which
    // the callers above must have raised before.
    options.force = true;
    options.keelson_domain_id = keelson_domain_id;
    options.replay = true;
    RefreshScope(scope, options);
}

void AuditApprovalSubmitter::SubmitApprovedForScope(const AuditApprovalScope& scope,
                                                    std::optional<std::int64_t> server_time_ms,
                                                    const WhitelistExpireTimes& expire_times,
                                                    const SubmitOptions& options) {
    // The key is taken from the locally stored domain and not from the reply, so a reply cannot
    // bring along the key that its own signatures are checked with.
    const std::optional<db::Domain> domain =
        db::ReadDomainByCode(db_, scope.domain_code.trimmed(), nullptr);
    if (!domain) {
        LogWarning(QStringLiteral("audit approval submit: domain not found"),
                   {{QStringLiteral("domain_code"), scope.domain_code}});
        return;
    }
    const QString public_key = QString::fromStdString(domain->public_key).trimmed();
    if (public_key.isEmpty()) {
        LogWarning(QStringLiteral("audit approval submit: empty domain public key"),
                   {{QStringLiteral("domain_code"), scope.domain_code}});
        return;
    }
    std::optional<db::Audit> row = ReadAuditByApplyCode(db_, scope.apply_code);
    if (!row) {
        return;
    }
    std::optional<QJsonArray> files = ParseFileArray(row->file_paths);
    if (!files) {
        return;
    }
    const QString apply_code = QString::fromStdString(row->apply_code);
    // The result tells whether the list was changed, not whether everything went through: an
    // export apply with one entry submitted and one refused gives true and is saved.
    const bool marked =
        scope.kind == 1
            ? SubmitProcessEntry(&*files, apply_code, QString::fromStdString(row->instance_code),
                                 public_key, server_time_ms, expire_times, options)
            : SubmitExportEntries(&*files, apply_code, public_key, server_time_ms, expire_times,
                                  options);
    // With no mark set the list is as it was stored, and a save would only give the row a new id.
    if (!marked) {
        return;
    }
    row->file_paths = audit::SerializeAuditFileList(*files);
    Notification error;
    // By now the kernel work is done. If the save fails, the new marks are lost and a later
    // refresh handles the same entries again.
    if (!SaveAuditRow(db_, *row, &error)) {
        LogWarning(QStringLiteral("audit approval submit: save failed"),
                   {{QStringLiteral("apply_code"), apply_code},
                    {QStringLiteral("reason"), error.DefaultText()}});
    }
}

// The checks run in the order approval, kernel domain, command line, time limit, and each refusal
// returns false with the list untouched. The domain comes before the command line, so that an
// instance that is not running costs no hashing of argument files.
bool AuditApprovalSubmitter::SubmitProcessEntry(QJsonArray* files, const QString& apply_code,
                                                const QString& instance_code,
                                                const QString& public_key,
                                                std::optional<std::int64_t> server_time_ms,
                                                const WhitelistExpireTimes& expire_times,
                                                const SubmitOptions& options) {
    std::optional<ProcessEntry> entry =
        ReadApprovedMaster(*files, apply_code, public_key, options.force);
    if (!entry) {
        return false;
    }
    entry->domain_id = KernelDomainId(db_, instance_code, options.keelson_domain_id);
    if (entry->domain_id < 1) {
        return false;  // the instance is not running: no kernel domain to add to
    }
    if (!CheckCommandLine(*files, apply_code, public_key, &*entry)) {
        return false;
    }
    // The limit is looked up by the master's file code and covers the whole entry; the argument
    // files have no limit of their own here.
    entry->ttl = ResolveWhitelistTtlForFile(TrimmedText(entry->master, audit::kFileCodeKey),
                                            expire_times, server_time_ms);
    switch (ApplyWhitelistTtlGate(entry->ttl, apply_code, entry->path)) {
        case Gate::kRefused:
            return false;
        case Gate::kDone:
            // Nothing went to the kernel, yet true is returned so that the mark gets saved.
            MarkSubmitted(files, entry->index);
            return true;
        case Gate::kSubmit:
            break;
    }
    if (!SubmitProcessToKernel(*entry, apply_code)) {
        return false;
    }
    // Set only after the kernel took the entry. Marking earlier would make a failed submission
    // look finished to ScopeNeedsProcessing.
    MarkSubmitted(files, entry->index);
    return true;
}

// Each file stands on its own: one that is refused or fails is passed over and the rest still go,
// and a single mark is enough for the result to be true. No kernel domain is passed on, so unlike
// a process entry these files do not depend on a running instance.
bool AuditApprovalSubmitter::SubmitExportEntries(QJsonArray* files, const QString& apply_code,
                                                 const QString& public_key,
                                                 std::optional<std::int64_t> server_time_ms,
                                                 const WhitelistExpireTimes& expire_times,
                                                 const SubmitOptions& options) {
    kernel::KeelsonClient& client = kernel::GetKeelsonClient();
    bool marked = false;
    for (qsizetype i = 0; i < files->size(); ++i) {
        const QJsonObject file = files->at(i).toObject();
        // The same rule as for a master file: force ignores the submitted mark, while the approved
        // status and the signature below are still required.
        if (FileApprovalStatus(file) != 1 || (!options.force && audit::IsKernelSubmitted(file))) {
            continue;
        }
        const QString path = TrimmedText(file, audit::kFilePathKey);
        const QString hash = HashDigits(file);
        if (path.isEmpty() || hash.isEmpty()) {
            continue;
        }
        QString reason;
        if (!CheckApproveSign(public_key, hash, TrimmedText(file, audit::kApproveSignKey),
                              &reason)) {
            LogWarning(
                QStringLiteral("export approval signature rejected"),
                {{QStringLiteral("apply_code"), apply_code}, {QStringLiteral("reason"), reason}});
            continue;
        }
        const WhitelistTtl ttl = ResolveWhitelistTtlForFile(TrimmedText(file, audit::kFileCodeKey),
                                                            expire_times, server_time_ms);
        const Gate gate = ApplyWhitelistTtlGate(ttl, apply_code, path);
        if (gate == Gate::kRefused) {
            continue;
        }
        // The mark is set for an expired file as well, and marked has to be raised with it or the
        // change would not be saved.
        if (gate == Gate::kDone) {
            MarkSubmitted(files, i);
            marked = true;
            continue;
        }
        Notification error;
        // A failure is logged and leaves this file unmarked; marks already set for earlier files
        // are kept and saved.
        if (!client.AddFileWhitelist(Utf8(path), Utf8(hash), ttl.seconds, &error)) {
            LogWarning(QStringLiteral("AddFileWhitelist failed"),
                       {{QStringLiteral("apply_code"), apply_code},
                        {QStringLiteral("reason"), error.DefaultText()}});
            continue;
        }
        MarkSubmitted(files, i);
        marked = true;
        LogInfo(QStringLiteral("export file submitted to kernel"),
                {{QStringLiteral("apply_code"), apply_code}});
    }
    return marked;
}

// Creates a submitter for this one replay, which goes away by itself: through ReplayFinished when
// replays were started, through the last branch when there were none.
void ReapplyInstanceWhitelistToKernel(db::Database* db, UserConfigInterface* user_config,
                                      const Context& context, const QString& instance_code,
                                      int keelson_domain_id, QObject* parent) {
    const QString code = instance_code.trimmed();
    if (db == nullptr || user_config == nullptr || code.isEmpty() || keelson_domain_id < 1) {
        return;
    }
    auto* submitter = new AuditApprovalSubmitter(db, user_config, context, parent);
    // Connected before ReplayInstance, because requests that are refused at once can bring the
    // signal while that call is still running.
    QObject::connect(submitter, &AuditApprovalSubmitter::ReplayFinished, submitter,
                     [submitter, code] {
                         LogInfo(QStringLiteral("recover: whitelist replay done"),
                                 {{QStringLiteral("instance_code"), code}});
                         // Deferred deletion is needed here: the signal may come from inside
                         // ReplayInstance, which still uses the object when the slot returns.
                         submitter->deleteLater();
                     });
    const int applies = submitter->ReplayInstance(code, keelson_domain_id);
    if (applies > 0) {
        LogInfo(QStringLiteral("recover: replaying whitelist to kernel"),
                {{QStringLiteral("instance_code"), code},
                 {QStringLiteral("keelson_domain_id"), static_cast<uint>(keelson_domain_id)},
                 {QStringLiteral("applies"), applies}});
    } else {
        // No replay means no ReplayFinished, so without this the submitter would live on after its
        // work.
        submitter->deleteLater();
    }
}

void ReapplyApplyWhitelistToKernel(db::Database* db, UserConfigInterface* user_config,
                                   const Context& context, const AuditApprovalScope& scope,
                                   int keelson_domain_id, QObject* parent) {
    // The codes are tested here because ReplayScope takes the scope as it is and counts it without
    // a check.
    if (db == nullptr || user_config == nullptr || scope.apply_code.trimmed().isEmpty() ||
        scope.domain_code.trimmed().isEmpty() || keelson_domain_id < 1) {
        return;
    }
    // force alone would submit the entries again but leave the old marks standing if that failed.
    // With the marks cleared first, a failed replay leaves the entries open for a later refresh.
    ClearKernelSubmitted(db, scope.apply_code);
    auto* submitter = new AuditApprovalSubmitter(db, user_config, context, parent);
    QObject::connect(submitter, &AuditApprovalSubmitter::ReplayFinished, submitter,
                     &QObject::deleteLater);
    // One replay is counted in every case, so there is no branch for nothing started, as
    // ReapplyInstanceWhitelistToKernel needs it.
    submitter->ReplayScope(scope, keelson_domain_id);
}

}  // namespace vesta
