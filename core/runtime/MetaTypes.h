#pragma once

#include "common/Notification.h"
#include "vesta_core_export.h"

namespace vesta {

// The SDK's second name of Notification.
using ErrorInfo = Notification;

// Registers the Qt meta types of the SDK's value types under their qualified and short names
// (Notification also as "vesta::ErrorInfo"; uint32_t by its typedef name), so queued signals
// that spell a type either way carry it across threads. Runs once when vesta_core is loaded;
// calling it again does nothing more. Returns 0.
VESTA_CORE_EXPORT int RegisterSdkMetaTypes();

}  // namespace vesta
