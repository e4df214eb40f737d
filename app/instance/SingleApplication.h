#pragma once
// SingleApplication: the console's application object, which also keeps the program to one
// running instance per user.
//
// On construction it probes the per-user local socket (InstanceSocket.h) of `serverName`: when
// an instance answers, this one is secondary and may hand it one message with sendMessage();
// otherwise it becomes the primary instance and listens, emitting messageReceived() for every
// message another start sends. A message is the UTF-8 text of one connection, without length
// prefix, terminator or reply: a "marrow://" address or "wakeup".
//
// A socket file that nothing listens on (a crashed primary) is replaced. One whose owner does
// not answer within the probe's time is left alone: that primary is alive but busy, and this
// start becomes secondary instead of taking the name from it.
//
// Ownership: the local server is a child of the application (none in a secondary instance).
// Threading: GUI thread. The constructor blocks for at most 500 ms, sendMessage() for at most
// 1500 ms; messageReceived() is emitted from the event loop.
// Errors: without a private socket folder, or when listening fails for another reason than a
// name in use, the instance runs as primary without single-instance service (a warning says
// why).

#include <QApplication>
#include <QString>

class QLocalServer;

class SingleApplication : public QApplication {
    Q_OBJECT

public:
    static constexpr char kDefaultServerName[] = "coffrel-qt-client-single-instance";

    // `serverName` empty: kDefaultServerName. argc and argv must outlive the application.
    SingleApplication(int& argc, char** argv, const QString& serverName = QString());
    ~SingleApplication() override;

    // Another instance already owns the name; read right after construction.
    bool isSecondary() const { return m_isSecondary; }
    QString serverName() const { return m_serverName; }
    // The socket file; empty when no private folder could be found.
    QString socketPath() const { return m_socketPath; }
    // True while this (primary) instance listens.
    bool isListening() const;

    // Secondary instance only: hands `message` to the running instance. False when this is
    // the primary, no connection is made within 500 ms or the bytes are not all written within
    // 1000 ms.
    bool sendMessage(const QString& message);

    // Stops listening and removes the socket file, so that a process started next becomes
    // primary at once (used before a restart). Does nothing without a server.
    void closeServer();

signals:
    void messageReceived(const QString& message);

private slots:
    void newLocalConnection();

private:
    bool m_isSecondary = false;
    QLocalServer* m_server = nullptr;
    QString m_serverName;
    QString m_socketPath;
};
