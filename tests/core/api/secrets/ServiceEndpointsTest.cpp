// Stored service addresses and the environment overrides of the secrets-service address and of
// its login token.

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "core/api/secrets/ServiceEndpoints.h"
#include "tests/core/api/secrets/SecretsTestSupport.h"

namespace vesta::test {
namespace {

// Checks how stored service addresses are trimmed and how environment variables take precedence
// over a stored address or over a fallback token given by the caller. The stored addresses outlive
// a test object, so the fixture empties them after the body has run, and its members unset the
// three variables before the body starts. Tests then lay further ScopedEnv objects over those
// members for the length of a block or a body. The token table runs on a fixture derived from this
// one and so shares the same isolation.
class ServiceEndpointsTest : public ::testing::Test {
protected:
    void TearDown() override { SetServiceEndpoints(QString(), QString()); }
    // Every override unset, whatever the environment the tests run in.
    ScopedEnv openbao_url_{"QX_TEST_OPENBAO_SERVICE_URL", std::nullopt};
    ScopedEnv jwt_{"QX_OPENBAO_JWT", std::nullopt};
    ScopedEnv id_token_{"CASDOOR_ID_TOKEN", std::nullopt};
};

TEST_F(ServiceEndpointsTest, EmptyUntilSetThenTrimmedWithTrailingSlashKept) {
    EXPECT_TRUE(ConfiguredSsoServiceUrl().isEmpty());
    EXPECT_TRUE(ConfiguredOpenBaoServiceUrl().isEmpty());
    EXPECT_TRUE(ResolveOpenBaoServiceUrl().isEmpty());

    // Outer white space goes and slashes stay: the tab and the newline around the second address
    // are removed, but both of its closing slashes are kept.
    SetServiceEndpoints(QStringLiteral("  https://sso.example/  "),
                        QStringLiteral("\thttps://bao.example:8200//\n"));
    EXPECT_EQ(ConfiguredSsoServiceUrl(), QStringLiteral("https://sso.example/"));
    EXPECT_EQ(ConfiguredOpenBaoServiceUrl(), QStringLiteral("https://bao.example:8200//"));
    EXPECT_EQ(ResolveOpenBaoServiceUrl(), QStringLiteral("https://bao.example:8200//"));
}

TEST_F(ServiceEndpointsTest, EnvironmentAddressWinsWhenNotBlank) {
    SetServiceEndpoints(QStringLiteral("https://sso.example"),
                        QStringLiteral("https://bao.example"));
    {
        ScopedEnv env("QX_TEST_OPENBAO_SERVICE_URL", QByteArray("  http://127.0.0.1:9/x  "));
        EXPECT_EQ(ResolveOpenBaoServiceUrl(), QStringLiteral("http://127.0.0.1:9/x"));
        // The stored value is untouched by the override.
        EXPECT_EQ(ConfiguredOpenBaoServiceUrl(), QStringLiteral("https://bao.example"));
    }
    {
        // A value of blanks counts as unset: " \t " trims to nothing, so the stored address is
        // returned.
        ScopedEnv env("QX_TEST_OPENBAO_SERVICE_URL", QByteArray(" \t "));
        EXPECT_EQ(ResolveOpenBaoServiceUrl(), QStringLiteral("https://bao.example"));
    }
    // Read anew on every call.
    EXPECT_EQ(ResolveOpenBaoServiceUrl(), QStringLiteral("https://bao.example"));
}

struct JwtCase {
    const char* name;
    // No value leaves the variable unset; a blank value sets it. Both must move the choice on to
    // the next source.
    std::optional<QByteArray> openbao_jwt;
    std::optional<QByteArray> id_token;
    const char* fallback;
    const char* want;
};

// Rows print as their name in test output.
[[maybe_unused]] void PrintTo(const JwtCase& row, std::ostream* os) {
    *os << row.name;
}

class ResolveJwt : public ServiceEndpointsTest, public ::testing::WithParamInterface<JwtCase> {};

TEST_P(ResolveJwt, FirstNonBlankSourceTrimmed) {
    const JwtCase& c = GetParam();
    ScopedEnv jwt("QX_OPENBAO_JWT", c.openbao_jwt);
    ScopedEnv id_token("CASDOOR_ID_TOKEN", c.id_token);
    EXPECT_EQ(ResolveOpenBaoJwt(QString::fromUtf8(c.fallback)), QString::fromUtf8(c.want));
}

// The order of sources is QX_OPENBAO_JWT, CASDOOR_ID_TOKEN, fallback. In
// "both_blank_give_fallback" the tab and the blank trim to nothing, so "  g.h.i  " is taken and
// trimmed to "g.h.i".
const JwtCase kJwtCases[] = {
    {"openbao_variable_first", QByteArray(" a.b.c "), QByteArray("d.e.f"), "g.h.i", "a.b.c"},
    {"blank_openbao_variable_falls_through", QByteArray("  "), QByteArray(" d.e.f\n"), "g.h.i",
     "d.e.f"},
    {"both_blank_give_fallback", QByteArray("\t"), QByteArray(" "), "  g.h.i  ", "g.h.i"},
    {"unset_give_fallback", std::nullopt, std::nullopt, " g.h.i", "g.h.i"},
    {"id_token_alone", std::nullopt, QByteArray("d.e.f"), "", "d.e.f"},
    {"utf8_value", QByteArray("\xc3\xa9.b.c"), std::nullopt, "", "\xc3\xa9.b.c"},
    {"nothing_at_all", std::nullopt, std::nullopt, "  ", ""},
};

INSTANTIATE_TEST_SUITE_P(Rows, ResolveJwt, ::testing::ValuesIn(kJwtCases),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace vesta::test
