#pragma once
// The signals of the user session (UserAssetsImpl) and of its exported facade (UserAssets),
// declared once for both: the operation results of SessionSignals, then the end of a background
// synchronisation, the file encryption jobs and a change of the stored requests. The class
// declares signals only; the session re-emits OpTask's results and its crypto worker's jobs as
// these signals, and the facade re-emits the session's with RelayUserAssetsSignals.

#include <cstdint>

#include "common/Notification.h"
#include "core/ops/SessionSignals.h"
#include "vesta_core_export.h"

namespace vesta {

class VESTA_CORE_EXPORT UserAssetsSignals : public SessionSignals {
    Q_OBJECT
public:
    using SessionSignals::SessionSignals;

signals:
    void DataSyncFinished(uint32_t operation_id);
    void CryptoOperationStart(uint32_t operation_id);
    void CryptoOperationProgress(uint32_t operation_id, uint64_t processed_bytes,
                                 uint64_t total_bytes);
    void CryptoOperationFinish(uint32_t operation_id);
    void CryptoOperationCanceled(uint32_t operation_id);
    // A crypto job failed: emitted before that job's CryptoOperationFinish.
    void CryptoOperationFailed(uint32_t operation_id, Notification notification);
    // The stored instances or applies changed, as seen when an updater of the synchronisation
    // finished (OpTask::StoredRequestsChanged); an operation's own write is seen so too.
    void StoredRequestsChanged();
};

// Every signal of `from` becomes `to`'s own, signal to signal, as RelayOwnSignals does
// (core/runtime/SignalRelay.h): the three notices, the operation results and the signals above,
// in declaration order. Returns the number of relayed signals other than the notices.
int RelayUserAssetsSignals(const UserAssetsSignals* from, const UserAssetsSignals* to);

}  // namespace vesta
