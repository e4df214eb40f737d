#pragma once
// The test driver: a local socket through which a test program asks the running console where
// its controls are, what they show, and for a grab of the window. It exists only in builds made
// with the CMake option COFFREL_TEST_DRIVER; the console a user builds carries none of it.
//
// Wire: one JSON object per line each way (UTF-8, '\n'-terminated). Every answer has "ok"; a
// failure carries "error". Requests ("cmd"):
//   "ping"                      -> "pid"
//   "window"                    -> "x", "y", "width", "height" (screen coordinates), "visible",
//                                  "active", "title" of the main window
//   "find" "name"               -> "items": every item (popups included) with that objectName in
//                                  the main window and the windows its QML declares (not the web
//                                  engine's own), in scene order, each with "visible"
//                                  (effective), "enabled", "x", "y" (top-left on the screen),
//                                  "width", "height" and "text" (null when the item has none)
//   "property" "name" "property" ["index"]
//                               -> "value": the property (dotted group names such as
//                                  "font.pixelSize" too) of the index-th object with that
//                                  objectName, in the order of "find"
//   "grab" "path"               -> "width", "height": a PNG of the main window written to the
//                                  absolute path (its folder is created)
// A malformed or unknown request gets "ok": false; the connection stays open.
//
// Threading: GUI thread only. The socket is user-only (QLocalServer::UserAccessOption).

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>

class QLocalServer;
class QLocalSocket;
class QQuickWindow;

class TestDriver : public QObject {
    Q_OBJECT

public:
    explicit TestDriver(QObject* parent = nullptr);
    ~TestDriver() override;

    // "<runtime folder>/coffrel-test-driver" (QStandardPaths::RuntimeLocation).
    static QString defaultSocketPath();

    // Listens at `socketPath`, replacing a stale socket file there. False, with the reason in
    // errorString(), when it cannot.
    bool listen(const QString& socketPath);
    QString errorString() const { return error_; }
    void close();

    // The window that "window" and "grab" answer for, and where "find" and "property" look;
    // without one they fail.
    void setMainWindow(QQuickWindow* window);

    // The answer to one request line (without its '\n').
    QJsonObject answer(const QByteArray& line);

private:
    void acceptConnections();
    void readRequests(QLocalSocket* socket);

    QLocalServer* server_ = nullptr;
    QString error_;
    QPointer<QQuickWindow> mainWindow_;
};

// Starts the driver at defaultSocketPath() once the event loop runs and the QML engine has made
// its first Qt Quick window; for Q_COREAPP_STARTUP_FUNCTION in the program's main.cpp. Does
// nothing in a start that only hands its arguments to a running console (that start never
// enters the event loop). The driver stops, removing its socket, when the event loop ends.
void startTestDriverOnceLoaded();
