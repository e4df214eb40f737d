#pragma once
// The domain operations of OpTask (creation and the state changes, implemented in DomainOps.cpp)
// and the normalisation of a domain record that the facade and the creation both apply.
// Threading: no state; any thread.

#include "core/sdk/SdkRecords.h"
#include "vesta_core_export.h"

namespace vesta {

// A copy of `info` with domain_code, name, public_key, private_key, description, creator,
// creator_name and creator_display_name trimmed, and in every visible user account, auth_user_id
// and auth_user_name trimmed (an empty auth_user_name then takes the account) and display_name
// trimmed. Numbers, the order of the visible users and their number are unchanged.
VESTA_CORE_EXPORT DomainInfo NormalizeDomainInfo(const DomainInfo& info);

}  // namespace vesta
