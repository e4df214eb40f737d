// "TransferStandin": the send dialog tests' handle on the transfer service stand-in, which the
// active server profile names as the transfer address. The real "FileTransferBridge"
// (FileTransferBridgeContext.cpp) sends to it.
//
// Threading: GUI thread. Ownership: the stand-in lives from the first engine to the end of the
// application object (a post routine stops it); the control objects belong to their engines.

#include <QCoreApplication>
#include <QJsonObject>
#include <QObject>
#include <QQmlEngine>
#include <QVariantMap>
#include <memory>

#include "app/config/ServerProfileTestSeam.h"
#include "tests/app/qml/support/QmlTestEnvironment.h"
#include "tests/support/TransferStandin.h"

namespace {

std::unique_ptr<coffrel::test::TransferStandin>& holder() {
    static std::unique_ptr<coffrel::test::TransferStandin> standin;
    return standin;
}

// Starts the stand-in and makes it the active profile's transfer address, once per process,
// before any transfer reads the profile; stops the process on failure, since no test can run
// without it.
coffrel::test::TransferStandin& standin() {
    std::unique_ptr<coffrel::test::TransferStandin>& held = holder();
    if (held) {
        return *held;
    }
    held = std::make_unique<coffrel::test::TransferStandin>();
    if (!held->start()) {
        qFatal("transfer stand-in: %s", qPrintable(held->errorString()));
    }
    ServerProfile profile = builtInServerProfile(/*test=*/true);
    const QByteArray url = QByteArray::fromStdString(held->httpBase());
    profile.transferSignalUrl = url.constData();
    if (!installServerProfileForTesting(profile)) {
        qFatal("transfer stand-in: the server profile was chosen before its address was set");
    }
    qAddPostRoutine([] { holder().reset(); });
    return *held;
}

class TransferStandinControl : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // No scripted rules and an empty request log.
    Q_INVOKABLE bool reset() { return standin().reset(); }
    // Queues one scripted rule (see standin.py): {"path", "times", "delay", action}.
    Q_INVOKABLE bool script(const QVariantMap& rule) {
        return standin().script(QJsonObject::fromVariantMap(rule));
    }
    // Room requests the service has received.
    Q_INVOKABLE int roomRequests() {
        return static_cast<int>(standin().requests(QStringLiteral("/api/create-room")).size());
    }
    // Room requests whose client had gone by the time the service got to them (no room made).
    Q_INVOKABLE int abandonedRoomRequests() { return standin().abandonedRoomRequests(); }
    // Codes of the rooms that exist.
    Q_INVOKABLE QStringList rooms() { return standin().rooms(); }
    // Roles online in a room.
    Q_INVOKABLE QStringList online(const QString& code) { return standin().online(code); }
    // Sends one text frame to a client of a room ("sender" or "receiver"); false when it is not
    // online.
    Q_INVOKABLE bool sendText(const QString& code, const QString& role, const QString& text) {
        return standin().sendText(code, role, text);
    }
    // Closes a client's signalling connection from the service; false when it is not online.
    Q_INVOKABLE bool closeClient(const QString& code, const QString& role) {
        return standin().closeClient(code, role);
    }
};

const coffrel::test::ContextObjectRegistration control(QStringLiteral("TransferStandin"),
                                                       [](QQmlEngine* engine) -> QObject* {
                                                           standin();
                                                           return new TransferStandinControl(
                                                               engine);
                                                       });

}  // namespace

#include "TransferStandinControl.moc"
