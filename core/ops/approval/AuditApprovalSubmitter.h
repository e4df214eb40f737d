#pragma once
// The operations layer's receiver of the approval results announced by the message sync. For
// each scope it decides whether the apply still needs work (a file pending, or approved but not
// yet in the kernel whitelist; an apply not stored locally counts as needing work) and keeps the
// scopes that do, in order, for the refresh that asks the service for the apply's files, merges
// them and submits the approved ones.
// Ownership: borrows the database and the configuration (neither owned; both outlive it); keeps
//   its own copy of the session context. Threading: the engine thread; ProcessScopes runs
//   synchronously inside the message updater's emission. Errors: none reported; outcomes are
//   written to the core log only.

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include "core/audit/AuditApprovalScope.h"
#include "core/db/Database.h"
#include "core/runtime/Context.h"
#include "vesta_core_export.h"

class UserConfigInterface;

namespace vesta {

class VESTA_CORE_EXPORT AuditApprovalSubmitter : public QObject {
    Q_OBJECT
public:
    AuditApprovalSubmitter(db::Database* db, UserConfigInterface* config, const Context& context,
                           QObject* parent = nullptr);
    ~AuditApprovalSubmitter() override;

    // The scopes accepted by ProcessScopes so far, in the order they were met; each awaits the
    // refresh of its apply.
    const QList<AuditApprovalScope>& PendingScopes() const { return pending_; }

public slots:
    // Skips a scope whose trimmed domain code is blank, whose kind is neither 1 nor 2, whose
    // "<kind>|<apply code>" key was met earlier in this call or is in flight, or whose apply
    // needs no more work; keeps (and logs) the others.
    void ProcessScopes(const QList<vesta::AuditApprovalScope>& scopes);

private:
    bool NeedsProcessing(const AuditApprovalScope& scope) const;

    db::Database* db_;
    UserConfigInterface* config_;
    Context context_;
    QSet<QString> in_flight_;  // keys of the scopes whose refresh is running
    QList<AuditApprovalScope> pending_;
};

}  // namespace vesta
