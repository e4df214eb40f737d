#pragma once
// The "marrow://" sign-in hand-off: the browser passes the single-sign-on result (an address
// with the query items "code" and "state") to the program, either on the command line of a new
// start or, through SingleApplication, to the running instance.
//
// Start-up connects these: a secondary start sends startupHandoffMessage(); the primary
// connects SingleApplication::messageReceived to handOffAuthUrl() and posts
// handleStartupAuthUrls() to the start of its event loop; both pass the code to
// CasdoorHelper::handleAuthCode (casdoorAuthCodeHandler()).
// Threading: GUI thread. Nothing here fails loudly: a message that is not a usable address is
// ignored.

#include <QString>
#include <QStringList>
#include <functional>

// Receives a sign-in code (never empty) and its state (empty when the address has none).
using AuthCodeHandler = std::function<void(const QString& code, const QString& state)>;

// Passes the code to CasdoorHelper::instance()->handleAuthCode.
AuthCodeHandler casdoorAuthCodeHandler();

// What a secondary start hands to the running instance: the first argument (the program path
// included) that starts with "marrow://", compared case-sensitively, else "wakeup".
QString startupHandoffMessage(const QStringList& arguments);

// The primary instance's handler of a received message: ignores anything that does not start
// with "marrow://" ("wakeup" included) or is not a valid address (tolerant parsing); otherwise
// calls `handler` with the decoded "code" and "state" when "code" is not empty.
void handOffAuthUrl(const QString& message, const AuthCodeHandler& handler);

// Applies the hand-off to the first argument that starts with "marrow://" and to no later one,
// even when the first is not a valid address.
void handleStartupAuthUrls(const QStringList& arguments, const AuthCodeHandler& handler);
// The same for the program's own command line and CasdoorHelper.
void handleStartupAuthUrls();
