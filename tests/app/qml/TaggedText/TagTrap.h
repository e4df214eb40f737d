#pragma once
// TagTrap: an HTTP listener on a free loopback port that only records what asks it for
// something, published to the views as the context object "TagTrap". The scene test puts
// `<img src="http://127.0.0.1:<port>/<field>">` into every value the server or another user
// provides; a text drawn as rich text fetches that address, and the request's path then names
// the field. Every request is answered 404 and the connection closed.
//
// Threading: GUI thread (the listener's sockets run on the GUI thread's event loop, which the
// test spins while it waits). Ownership: one per engine, parented to it.

#include <QObject>
#include <QStringList>
#include <QTcpServer>

namespace coffrel::test {

class TagTrap : public QObject {
    Q_OBJECT
    Q_PROPERTY(int port READ port CONSTANT)

public:
    explicit TagTrap(QObject* parent = nullptr);

    int port() const;
    // The paths asked for since the start or the last clear, in order of arrival.
    Q_INVOKABLE QStringList requests() const { return requests_; }
    Q_INVOKABLE void clear() { requests_.clear(); }

private:
    void accept();

    QTcpServer server_;
    QStringList requests_;
};

}  // namespace coffrel::test
