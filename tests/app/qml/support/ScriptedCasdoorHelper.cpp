/*
 * Logs each call in the recorder and answers the text getters from the results set there, so views
 * run without a sign-on server.
 */
#include "ScriptedCasdoorHelper.h"

namespace coffrel::test {

// Recording comes first, so a slot directly connected to recorded can still set the text this call
// returns. Without a result the text is empty.
QString ScriptedCasdoorHelper::scriptedText(const QString& method) const {
    recorder_->record(method, {});
    return recorder_->result(method).toString();
}

QString ScriptedCasdoorHelper::getSigninUrl() {
    return scriptedText(QStringLiteral("getSigninUrl"));
}

QString ScriptedCasdoorHelper::getRedirectUri() const {
    return scriptedText(QStringLiteral("getRedirectUri"));
}

QString ScriptedCasdoorHelper::getStateValue() const {
    return scriptedText(QStringLiteral("getStateValue"));
}

QString ScriptedCasdoorHelper::getEndpoint() const {
    return scriptedText(QStringLiteral("getEndpoint"));
}

void ScriptedCasdoorHelper::handleAuthCode(const QString& code, const QString& state) {
    // An omitted state is logged as an empty string, so args has two entries either way.
    recorder_->record(QStringLiteral("handleAuthCode"), {code, state});
}

void ScriptedCasdoorHelper::searchUser(const QString& username) {
    recorder_->record(QStringLiteral("searchUser"), {username});
}

void ScriptedCasdoorHelper::logout() {
    recorder_->record(QStringLiteral("logout"), {});
}

}  // namespace coffrel::test
