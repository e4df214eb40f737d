#pragma once
// A scripted stand-in for the single-sign-on client CasdoorHelper, for the QML tests and the
// page gallery that must not reach a sign-on server (the add-visible-user dialog's look-up).
// Its meta-object has the real client's invokables and signals, in its order and with its
// parameter types and names. Every invokable records its call with its arguments; the texts it
// returns are what the script set (empty otherwise); nothing is emitted on its own, not even by
// logout(): the test or scene emits loginSuccess, userSearchCompleted and the others through the
// script (ObjectScript, published as "CasdoorHelperScript").
//
// Threading: GUI thread. Ownership: one per engine, parented to it; its recorder is its child.

#include <QObject>
#include <QString>
#include <QVariantMap>

#include "tests/app/qml/support/ObjectScript.h"

namespace coffrel::test {

class ScriptedCasdoorHelper : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    Q_INVOKABLE QString getSigninUrl();
    Q_INVOKABLE QString getRedirectUri() const;
    Q_INVOKABLE QString getStateValue() const;
    Q_INVOKABLE QString getEndpoint() const;
    Q_INVOKABLE void handleAuthCode(const QString& code, const QString& state = QString());
    Q_INVOKABLE void searchUser(const QString& username);
    Q_INVOKABLE void logout();

signals:
    void loginSuccess(const QVariantMap& user);
    void loginFailed(const QString& errorMessage);
    void logoutCompleted();
    void logoutFailed(const QString& errorMessage);
    void userSearchCompleted(const QVariantMap& userInfo);
    void userSearchFailed(const QString& errorMessage);

private:
    QString scriptedText(const QString& method) const;

    CallRecorder* const recorder_ = new CallRecorder(this);
};

}  // namespace coffrel::test
