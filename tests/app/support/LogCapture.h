#pragma once
// Captures every Qt log message of the process while it lives, in memory and in order, and
// passes each on to the handler it replaced: for checking what the console's code logs.
//
// Threading: create and destroy on the main thread; messages may come from any thread. One
// capture at a time: a new one starts empty. A handler installed after this one that passes
// messages on to it stays safe after the capture is gone (the lines are kept in the process
// and the message still reaches the handler this one replaced).

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>
#include <vector>

namespace coffrel::test {

class LogCapture {
public:
    struct Line {
        QtMsgType type;
        QString text;
    };
    // Called for every message as well, outside the capture's lock and before the message
    // is passed on.
    using Forward = std::function<void(QtMsgType type, const QString& text)>;

    explicit LogCapture(Forward forward = {});
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<Line> lines() const;
    QStringList texts() const;
    int count(const QString& fragment) const;  // lines that contain fragment
    // Every text so far, one a line, as UTF-8.
    QByteArray contents() const;

private:
    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& text);
};

}  // namespace coffrel::test
