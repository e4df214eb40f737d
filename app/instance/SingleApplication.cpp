#include "app/instance/SingleApplication.h"

#include <sys/stat.h>

#include <QDebug>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>

#include "app/instance/InstanceSocket.h"

namespace {

constexpr int kProbeTimeoutMs = 500;
constexpr int kWriteTimeoutMs = 1000;

// Only these errors say that nothing listens on the socket file (or that there is none). A
// time-out means a live primary whose event loop is busy: its file must stay.
bool nothingListens(QLocalSocket::LocalSocketError error) {
    return error == QLocalSocket::ConnectionRefusedError ||
           error == QLocalSocket::ServerNotFoundError;
}

}  // namespace

SingleApplication::SingleApplication(int& argc, char** argv, const QString& serverName)
    : QApplication(argc, argv),
      m_serverName(serverName.isEmpty() ? QString::fromLatin1(kDefaultServerName) : serverName) {
    const InstanceSocketLocation location = instanceSocketLocation(m_serverName);
    if (location.path.isEmpty()) {
        qWarning() << "[Startup] no private folder for the single-instance socket:"
                   << location.error << "- running without single-instance service";
        return;
    }
    m_socketPath = location.path;

    {
        QLocalSocket probe;
        probe.connectToServer(m_socketPath, QIODevice::ReadWrite);
        if (probe.waitForConnected(kProbeTimeoutMs)) {
            m_isSecondary = true;
            return;
        }
        if (nothingListens(probe.error())) {
            QLocalServer::removeServer(m_socketPath);
        }
    }

    m_server = new QLocalServer(this);
    connect(m_server, &QLocalServer::newConnection, this, &SingleApplication::newLocalConnection);
    if (m_server->listen(m_socketPath)) {
        // The folder already keeps others out; the file says the same on its own.
        ::chmod(QFile::encodeName(m_socketPath).constData(), S_IRUSR | S_IWUSR);
        return;
    }
    const QAbstractSocket::SocketError error = m_server->serverError();
    if (error == QAbstractSocket::AddressInUseError) {
        m_isSecondary = true;
    } else {
        qWarning() << "[Startup] cannot listen on the single-instance socket:"
                   << m_server->errorString();
    }
    delete m_server;
    m_server = nullptr;
}

SingleApplication::~SingleApplication() = default;

bool SingleApplication::isListening() const {
    return m_server && m_server->isListening();
}

bool SingleApplication::sendMessage(const QString& message) {
    if (!m_isSecondary) {
        return false;
    }
    QLocalSocket socket;
    socket.connectToServer(m_socketPath, QIODevice::ReadWrite);
    if (!socket.waitForConnected(kProbeTimeoutMs)) {
        return false;
    }
    socket.write(message.toUtf8());
    socket.waitForBytesWritten(kWriteTimeoutMs);
    const bool written = socket.bytesToWrite() == 0;
    socket.disconnectFromServer();
    return written;
}

void SingleApplication::closeServer() {
    if (!m_server) {
        return;
    }
    m_server->close();
    QLocalServer::removeServer(m_socketPath);
}

void SingleApplication::newLocalConnection() {
    QLocalSocket* connection = m_server ? m_server->nextPendingConnection() : nullptr;
    if (!connection) {
        return;
    }
    // One connection carries one message: what arrived by the first readyRead.
    connect(connection, &QLocalSocket::readyRead, this, [this, connection] {
        disconnect(connection, &QLocalSocket::readyRead, this, nullptr);
        const QString message = QString::fromUtf8(connection->readAll());
        connection->deleteLater();
        emit messageReceived(message);
    });
    // A connection that carries nothing (another start's probe) goes when its peer does.
    connect(connection, &QLocalSocket::disconnected, connection, &QObject::deleteLater);
}
