#pragma once
// The transfer service stand-in (tests/standins/transfer_standin.py) with the control calls of its
// rooms and signalling connections. Launching, scripting and the request log are the shared
// stand-in's (tests/support/Standin.h). Use from the test's main thread only.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "tests/support/Standin.h"

namespace coffrel::test {

class TransferStandin : public coffrel::test::Standin {
public:
    TransferStandin() : Standin(QStringLiteral("transfer")) {}

    // Request targets (path and query) exactly as the stand-in received them.
    QStringList rawTargets();
    // Creates a room with exactly this code.
    void addRoom(const QString& code);
    // Text frames the stand-in received from one client, in order.
    QStringList frames(const QString& code, const QString& role);
    // Roles online in a room.
    QStringList online(const QString& code);
    // Codes of the rooms that exist.
    QStringList rooms();
    // Room requests whose client had closed its connection by the time the service got to them
    // (and for which it made no room).
    int abandonedRoomRequests();
    // Sends one frame to an online client; false when it is not online.
    bool sendText(const QString& code, const QString& role, const QString& text);
    bool sendBinary(const QString& code, const QString& role, const QByteArray& data);
    // Closes an online client's socket from the service; unless announce is set, the other role
    // is not told that it left. false when it is not online.
    bool closeClient(const QString& code, const QString& role, bool announce = true);
    // Drops an online client's connection (every client's of the room when role is empty) as a
    // service that dies does: no WebSocket close, and no word to the other role. false when
    // none was online.
    bool dropClient(const QString& code, const QString& role = {});
};

}  // namespace coffrel::test
