#include "tests/support/ThreeStandins.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>
#include <utility>

namespace coffrel::test {

// Only sso can be created here, since the arguments of the other two depend on its port.
ThreeStandins::ThreeStandins(QString codeExchangeClientId)
    : sso_(std::make_unique<Standin>(QStringLiteral("sso"))),
      codeExchangeClientId_(std::move(codeExchangeClientId)) {}

ThreeStandins::~ThreeStandins() {
    env_.clear();
    service_.reset();
    secrets_.reset();
    sso_.reset();
}

bool ThreeStandins::Start() {
    if (!sso_->start()) {
        error_ = QStringLiteral("sso: ") + sso_->errorString();
        return false;
    }
    secrets_ = std::make_unique<Standin>(
        QStringLiteral("secrets"),
        QStringList{QStringLiteral("--jwks-url"),
                    sso_->url(QStringLiteral("/.well-known/jwks")).toString()});
    if (!secrets_->start()) {
        error_ = QStringLiteral("secrets: ") + secrets_->errorString();
        return false;
    }
    QStringList serviceArgs;
    if (!codeExchangeClientId_.isEmpty()) {
        serviceArgs << QStringLiteral("--sso-url") << sso_->url().toString()
                    << QStringLiteral("--sso-client-id") << codeExchangeClientId_;
    }
    service_ = std::make_unique<Standin>(QStringLiteral("service"), serviceArgs);
    if (!service_->start()) {
        error_ = QStringLiteral("service: ") + service_->errorString();
        return false;
    }
    env_.push_back(
        std::make_unique<ScopedEnv>("QX_TEST_SSO_SERVICE_URL", sso_->url().toString().toUtf8()));
    env_.push_back(std::make_unique<ScopedEnv>("QX_TEST_OPENBAO_SERVICE_URL",
                                               secrets_->url().toString().toUtf8()));
    env_.push_back(std::make_unique<ScopedEnv>("QX_OPENBAO_JWT", std::nullopt));
    env_.push_back(std::make_unique<ScopedEnv>("CASDOOR_ID_TOKEN", std::nullopt));
    return true;
}

std::optional<StandinUser> ThreeStandins::AddUser(const QString& name, const QString& id) {
    // service_ is created last, so when it is null Start() has not got past the other two.
    if (!service_) {
        error_ = QStringLiteral("not started");
        return std::nullopt;
    }
    const QJsonObject user{{QStringLiteral("owner"), QStringLiteral("built-in")},
                           {QStringLiteral("name"), name},
                           {QStringLiteral("id"), id},
                           {QStringLiteral("displayName"), name}};
    if (sso_->control("POST", QStringLiteral("/__control/users"),
                      QJsonObject{{QStringLiteral("upsert"), QJsonArray{user}}})
            .status != 200) {
        error_ = QStringLiteral("sso users: ") + sso_->errorString();
        return std::nullopt;
    }
    const Standin::Reply issued = sso_->control("POST", QStringLiteral("/__control/token"),
                                                QJsonObject{{QStringLiteral("user"), name}});
    const QJsonObject tokens = issued.json().toObject();
    StandinUser out{name, id, tokens.value(QStringLiteral("access_token")).toString(),
                    tokens.value(QStringLiteral("id_token")).toString()};
    // Only the access token is required; an empty id_token is passed on to the caller as it is.
    if (issued.status != 200 || out.access_token.isEmpty()) {
        error_ = QStringLiteral("sso token: ") + QString::fromUtf8(issued.body);
        return std::nullopt;
    }
    const QJsonObject session{{QStringLiteral("authUserId"), id},
                              {QStringLiteral("userName"), name}};
    // Registers the sso access token as a session of the same user, with id as authUserId. If this
    // step fails, the user added to sso above stays there.
    if (service_
            ->control("POST", QStringLiteral("/__control/tokens"),
                      QJsonObject{{QStringLiteral("token"), out.access_token},
                                  {QStringLiteral("user"), session}})
            .status != 200) {
        error_ = QStringLiteral("service tokens: ") + service_->errorString();
        return std::nullopt;
    }
    return out;
}

QString ThreeStandins::ServiceUrl() const {
    return service_ ? service_->url().toString() : QString();
}

}  // namespace coffrel::test
