/*
 * Holds two process-wide URLs in function-local statics; the resolvers let a non-blank environment
 * variable win over the stored URL or the caller's fallback.
 */
#include "core/api/secrets/ServiceEndpoints.h"

#include <QByteArray>

namespace vesta {
namespace {

// Built on first use, so a call during static initialisation still finds a constructed string.
QString& StoredSsoUrl() {
    static QString url;
    return url;
}

QString& StoredOpenBaoUrl() {
    static QString url;
    return url;
}

// Unset and whitespace-only variables both come back empty, which callers treat as not set.
QString TrimmedEnv(const char* name) {
    return QString::fromUtf8(qgetenv(name)).trimmed();
}

}  // namespace

void SetServiceEndpoints(const QString& sso_url, const QString& openbao_url) {
    StoredSsoUrl() = sso_url.trimmed();
    StoredOpenBaoUrl() = openbao_url.trimmed();
}

QString ConfiguredSsoServiceUrl() {
    return StoredSsoUrl();
}

QString ConfiguredOpenBaoServiceUrl() {
    return StoredOpenBaoUrl();
}

QString ResolveOpenBaoServiceUrl() {
    const QString from_env = TrimmedEnv("QX_TEST_OPENBAO_SERVICE_URL");
    return from_env.isEmpty() ? ConfiguredOpenBaoServiceUrl() : from_env;
}

QString ResolveOpenBaoJwt(const QString& fallback) {
    // Order is precedence: with "  " in the first and "abc" in the second, "abc" is returned.
    for (const char* name : {"QX_OPENBAO_JWT", "CASDOOR_ID_TOKEN"}) {
        const QString value = TrimmedEnv(name);
        if (!value.isEmpty()) {
            return value;
        }
    }
    return fallback.trimmed();
}

}  // namespace vesta
