/*
 * Picks sign-in addresses out of received messages and command-line arguments and passes their
 * code and state to a handler supplied by the caller. The same prefix test guards both routes
 * before any parsing, and both end in handOffParsed(). Taking the handler as a parameter keeps
 * that path independent of CasdoorHelper, which only casdoorAuthCodeHandler() touches.
 */
#include "app/auth/AuthUrlHandoff.h"

#include <QCoreApplication>
#include <QUrl>
#include <QUrlQuery>

#include "app/auth/CasdoorHelper.h"

namespace {

const QString kSchemePrefix = QStringLiteral("marrow://");

bool isSchemeAddress(const QString& text) {
    return text.startsWith(kSchemePrefix, Qt::CaseSensitive);
}

// Steps after the prefix check: parse, read "code" and "state", hand over a non-empty code.
void handOffParsed(const QString& address, const AuthCodeHandler& handler) {
    const QUrl url(address, QUrl::TolerantMode);
    if (!url.isValid()) {
        return;
    }
    const QUrlQuery query(url);
    const QString code = query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
    if (code.isEmpty()) {
        return;
    }
    handler(code, query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded));
}

}  // namespace

AuthCodeHandler casdoorAuthCodeHandler() {
    return [](const QString& code, const QString& state) {
        CasdoorHelper::instance()->handleAuthCode(code, state);
    };
}

QString startupHandoffMessage(const QStringList& arguments) {
    for (const QString& argument : arguments) {
        if (isSchemeAddress(argument)) {
            return argument;
        }
    }
    return QStringLiteral("wakeup");
}

void handOffAuthUrl(const QString& message, const AuthCodeHandler& handler) {
    if (isSchemeAddress(message)) {
        handOffParsed(message, handler);
    }
}

void handleStartupAuthUrls(const QStringList& arguments, const AuthCodeHandler& handler) {
    for (const QString& argument : arguments) {
        if (isSchemeAddress(argument)) {
            handOffParsed(argument, handler);
            // Stops even when nothing was handed over, so one start yields at most one handler
            // call.
            return;
        }
    }
}

void handleStartupAuthUrls() {
    handleStartupAuthUrls(QCoreApplication::arguments(), casdoorAuthCodeHandler());
}
