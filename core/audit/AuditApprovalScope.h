#pragma once
// One approval result announced by the service: an apply that adds a process whitelist entry
// (kind 1) or exports a file (kind 2), with the codes that locate it. Produced by the message
// sync (MessageListUpdater::AuditResultsReceived), consumed by the approval submitter.
// Plain copyable value; lists of it cross threads as queued copies. Two scopes are equal when
// their kind and apply code are equal; the domain and instance codes take no part.

#include <QList>
#include <QMetaType>
#include <QString>

namespace vesta {

struct AuditApprovalScope {
    int kind = 0;           // 1 process whitelist apply, 2 file export apply, 0 none
    QString apply_code;     // the apply's code
    QString domain_code;    // the domain of the instance
    QString instance_code;  // the instance; may be empty

    friend bool operator==(const AuditApprovalScope& a, const AuditApprovalScope& b) {
        return a.kind == b.kind && a.apply_code == b.apply_code;
    }
    friend bool operator!=(const AuditApprovalScope& a, const AuditApprovalScope& b) {
        return !(a == b);
    }
};

}  // namespace vesta

Q_DECLARE_METATYPE(vesta::AuditApprovalScope)
