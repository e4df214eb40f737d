// The facade's relay of its session's signals, through the generic relay of the runtime.

#include "core/assets/UserAssetsSignals.h"

#include "core/runtime/SignalRelay.h"

namespace vesta {

int RelayUserAssetsSignals(const UserAssetsSignals* from, const UserAssetsSignals* to) {
    if (from == nullptr || to == nullptr) {
        return 0;
    }
    RelayNotices(from, to);
    return RelayOwnSignals(from, SessionSignals::staticMetaObject, to) +
           RelayOwnSignals(from, UserAssetsSignals::staticMetaObject, to);
}

}  // namespace vesta
