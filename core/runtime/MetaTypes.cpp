#include "core/runtime/MetaTypes.h"

#include <QMetaType>
#include <cstdint>

namespace vesta {

int RegisterSdkMetaTypes() {
    static const bool registered = [] {
        qRegisterMetaType<Notification>("vesta::Notification");
        qRegisterMetaType<Notification>("Notification");
        qRegisterMetaType<Notification>("vesta::ErrorInfo");
        // Further SDK value types join here under both names as they are added.
        qRegisterMetaType<std::uint32_t>("uint32_t");
        return true;
    }();
    static_cast<void>(registered);
    return 0;
}

namespace {

// Runs when the library is loaded.
[[maybe_unused]] const int kSdkMetaTypesRegistered = RegisterSdkMetaTypes();

}  // namespace
}  // namespace vesta
