#pragma once
// One transfer service stand-in process on loopback for the length of a test fixture, and
// synchronous calls of its control API. Use from the test's main thread only.

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <string>

namespace vesta::transfer::test {

class TransferStandin {
public:
    TransferStandin() = default;
    ~TransferStandin();

    // Starts the process and waits for its READY line; false with a reason on failure.
    bool Start(QString* error);

    int port() const { return port_; }
    // "http://127.0.0.1:<port>"
    std::string httpBase() const;

    // One control or service call; returns the JSON answer (null when none) and the status.
    QJsonValue Call(const QByteArray& verb, const QString& pathAndQuery,
                    const QJsonValue& body = QJsonValue(), int* status = nullptr) const;

    // Queues one scripted rule.
    void Script(const QJsonObject& rule) const;
    // Drops pending rules and the request log.
    void Reset() const;
    // Request-log entries for a path (service requests only).
    QJsonArray Requests(const QString& path) const;
    // Request targets (path and query) exactly as the stand-in received them.
    QStringList RawTargets() const;
    // Creates a room with exactly this code.
    void AddRoom(const QString& code) const;
    // Text frames the stand-in received from one client, in order.
    QStringList Frames(const QString& code, const QString& role) const;
    // Roles online in a room.
    QStringList Online(const QString& code) const;
    // Sends one frame to an online client; false when it is not online.
    bool SendText(const QString& code, const QString& role, const QString& text) const;
    bool SendBinary(const QString& code, const QString& role, const QByteArray& data) const;
    bool CloseClient(const QString& code, const QString& role) const;

private:
    std::unique_ptr<QTemporaryDir> state_;
    std::unique_ptr<QProcess> process_;
    int port_ = 0;
};

// A loopback port with nothing listening on it.
int UnusedPort();

// Runs the calling thread's event loop until pred() holds or timeoutMs passes; returns pred().
template <typename Pred>
bool WaitFor(Pred pred, int timeoutMs = 5000);

bool WaitForImpl(const std::function<bool()>& pred, int timeoutMs);

template <typename Pred>
bool WaitFor(Pred pred, int timeoutMs) {
    return WaitForImpl(std::function<bool()>(pred), timeoutMs);
}

}  // namespace vesta::transfer::test
