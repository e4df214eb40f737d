#pragma once

#include <QString>

#include "vesta_core_export.h"

namespace vesta {

// The two process-wide service addresses (single sign-on and secrets service) and the
// environment overrides of the secrets-service address and of its login token.
// Threading: SetServiceEndpoints writes without a lock; call it once on the GUI thread at
// start-up, before any sign-in and so before any reader on another thread. The other
// functions only read and may be called from any thread. Nothing here fails.

// Stores the trimmed single-sign-on URL, then the trimmed secrets-service URL (trailing "/"
// characters stay).
VESTA_CORE_EXPORT void SetServiceEndpoints(const QString& sso_url, const QString& openbao_url);
// Copies of the stored URLs; empty until SetServiceEndpoints ran.
VESTA_CORE_EXPORT QString ConfiguredSsoServiceUrl();
VESTA_CORE_EXPORT QString ConfiguredOpenBaoServiceUrl();

// QX_TEST_OPENBAO_SERVICE_URL (UTF-8, trimmed) when not empty, else the configured URL.
// The environment is read on every call.
VESTA_CORE_EXPORT QString ResolveOpenBaoServiceUrl();
// QX_OPENBAO_JWT, else CASDOOR_ID_TOKEN (each UTF-8, trimmed, taken when not empty), else the
// trimmed fallback (callers pass the signed-in user's access token).
VESTA_CORE_EXPORT QString ResolveOpenBaoJwt(const QString& fallback);

}  // namespace vesta
