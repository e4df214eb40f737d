/*
 * Listens on loopback and notes the path of each request before refusing it. The constructor opens
 * the port, accept() wires up every new connection, and the handler there appends to the list that
 * the tests read and clear. All of it runs from the event loop, so a request shows up only after
 * the test has let that loop spin.
 */
#include "tests/app/qml/TaggedText/TagTrap.h"

#include <QByteArray>
#include <QHostAddress>
#include <QQmlEngine>
#include <QTcpSocket>

#include "tests/app/qml/support/QmlTestEnvironment.h"

namespace coffrel::test {

namespace {

const ContextObjectRegistration registration(QStringLiteral("TagTrap"),
                                             [](QQmlEngine* engine) -> QObject* {
                                                 return new TagTrap(engine);
                                             });

}  // namespace

TagTrap::TagTrap(QObject* parent) : QObject(parent) {
    // Port 0 lets the system pick a free one, so test programs running side by side do not
    // collide. Listening before the constructor returns is what allows port to be a CONSTANT
    // property.
    if (!server_.listen(QHostAddress::LocalHost, 0))
        qFatal("TagTrap: cannot listen on loopback: %s", qPrintable(server_.errorString()));
    connect(&server_, &QTcpServer::newConnection, this, &TagTrap::accept);
}

int TagTrap::port() const {
    return server_.serverPort();
}

void TagTrap::accept() {
    // One newConnection signal may stand for several waiting connections, so the queue is emptied
    // until it returns null.
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // The request line alone names what was asked for: "GET /<field> HTTP/1.1".
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
            // A request may arrive in pieces: nothing happens until a whole line is there, and the
            // mark keeps later header lines from being recorded as further requests.
            if (!socket->canReadLine() || socket->property("answered").toBool())
                return;
            const QList<QByteArray> parts = socket->readLine().trimmed().split(' ');
            // For "GET /title HTTP/1.1" part 1 is "/title"; a line without a second part records
            // an empty string.
            requests_.append(QString::fromUtf8(parts.value(1)));
            socket->setProperty("answered", true);
            socket->write(
                "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            // Closes only after the pending reply has been written; the disconnected signal then
            // deletes the socket.
            socket->disconnectFromHost();
        });
    }
}

}  // namespace coffrel::test
