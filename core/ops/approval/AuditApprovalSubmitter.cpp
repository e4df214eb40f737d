/*
 * Filters announced approval scopes down to those whose apply still has work, and queues them. A
 * scope passes the cheap checks first, on its codes and its key, and only then costs a database
 * query for the stored file list. Where the local data cannot settle the question, the scope is
 * kept.
 */
#include "core/ops/approval/AuditApprovalSubmitter.h"

#include <QJsonArray>
#include <optional>
#include <vector>

#include "core/audit/AuditFileList.h"
#include "core/db/DomainRecords.h"
#include "core/runtime/Logger.h"

namespace vesta {
namespace {

// The kind is part of the key, so one apply code under both kinds gives two scopes: "1|A7" and
// "2|A7".
QString ScopeKey(const AuditApprovalScope& scope) {
    return QStringLiteral("%1|%2").arg(scope.kind).arg(scope.apply_code);
}

}  // namespace

AuditApprovalSubmitter::AuditApprovalSubmitter(db::Database* db, UserConfigInterface* config,
                                               const Context& context, QObject* parent)
    : QObject(parent), db_(db), config_(config), context_(context) {}

AuditApprovalSubmitter::~AuditApprovalSubmitter() = default;

void AuditApprovalSubmitter::ProcessScopes(const QList<AuditApprovalScope>& scopes) {
    QSet<QString> seen;
    for (const AuditApprovalScope& scope : scopes) {
        if (scope.domain_code.trimmed().isEmpty() || (scope.kind != 1 && scope.kind != 2)) {
            continue;
        }
        const QString key = ScopeKey(scope);
        if (seen.contains(key) || in_flight_.contains(key)) {
            continue;
        }
        // Recorded before the query, so a settled scope repeated in the same call is not looked up
        // twice.
        seen.insert(key);
        if (!NeedsProcessing(scope)) {
            LogDebug(QStringLiteral("audit approval scope settled"),
                     {{QStringLiteral("kind"), scope.kind},
                      {QStringLiteral("apply_code"), scope.apply_code}});
            continue;
        }
        pending_.append(scope);
        LogInfo(QStringLiteral("audit approval scope pending"),
                {{QStringLiteral("kind"), scope.kind},
                 {QStringLiteral("apply_code"), scope.apply_code},
                 {QStringLiteral("domain_code"), scope.domain_code},
                 {QStringLiteral("instance_code"), scope.instance_code}});
    }
}

bool AuditApprovalSubmitter::NeedsProcessing(const AuditApprovalScope& scope) const {
    if (db_ == nullptr) {
        return true;  // nothing known locally: the service has to be asked
    }
    const std::optional<std::vector<db::Audit>> rows = db_->GetAllObjects<db::Audit>(
        db::kAuditTable,
        db::Condition::Equal(db::column::kApplyCode, scope.apply_code.toStdString()));
    // A failed read is treated like an unknown apply: asking once too often is preferred to
    // dropping an approval.
    if (!rows || rows->empty()) {
        return true;
    }
    for (const QJsonValue& element : audit::ParseAuditFileList(rows->front().file_paths)) {
        const QJsonObject file = element.toObject();
        // A file without a decision equals neither constant below and so does not keep the scope
        // alive.
        const std::optional<int> decision = audit::AuditFileDecision(file);
        if (decision == audit::kFilePending) {
            return true;
        }
        // Approval alone does not settle a file. A list with one approved and submitted file is
        // settled; add an approved one not yet submitted and the scope is kept.
        if (decision == audit::kFileApproved && !audit::IsKernelSubmitted(file)) {
            return true;
        }
    }
    return false;
}

}  // namespace vesta
