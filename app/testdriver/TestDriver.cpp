/*
 * Answers JSON requests from a local socket, one object per line, by looking into the live Qt
 * Quick scene of the running application. startTestDriverOnceLoaded() polls for a main window,
 * hands it to the driver and then opens the socket. From there acceptConnections() ties each
 * client to readRequests(), which cuts the byte stream into lines and writes back what answer()
 * returns for them. answer() checks the form of a request and passes it to one of the free
 * functions, which share the reply shape built by success() and failure(). The scene is walked
 * afresh for each lookup, so the guarded main window pointer is the one scene object kept between
 * requests.
 */
#include "app/testdriver/TestDriver.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QJSValue>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMetaObject>
#include <QPointF>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRectF>
#include <QSet>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <QVariant>
#include <QWindow>
#include <algorithm>
#include <utility>

#include <unistd.h>

namespace {

constexpr char kSocketName[] = "coffrel-test-driver";
// A request longer than this is answered with an error and dropped up to its line end, so that
// a client that never sends '\n' cannot grow the buffer without end.
constexpr qint64 kMaxRequestBytes = 64 * 1024;
// Dynamic property set on a socket while the rest of an overlong request is being thrown away.
// Keeping it on the socket makes the state separate for each client and lets it go with the
// connection.
constexpr char kDiscardingProperty[] = "_coffrelDriverDiscarding";
constexpr int kWindowPollMs = 50;

QJsonObject failure(const QString& error) {
    return {{QStringLiteral("ok"), false}, {QStringLiteral("error"), error}};
}

// Puts "ok" in last, so a field of the same name passed by a caller cannot replace it.
QJsonObject success(QJsonObject fields = {}) {
    fields.insert(QStringLiteral("ok"), true);
    return fields;
}

// The first top-level Qt Quick window that is not a transient child of another window. Asked at
// start-up only, before the web engine has windows of its own (see walk()).
QQuickWindow* firstMainWindow() {
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        auto* quick = qobject_cast<QQuickWindow*>(window);
        if (quick && !quick->transientParent()) {
            return quick;
        }
    }
    return nullptr;
}

// The popup class has no public header, so it is recognised by name; inherits() also accepts the
// classes derived from it, such as menus and dialogs.
bool isPopup(const QObject* object) {
    return object->inherits("QQuickPopup");
}

// A popup's visual root: the item its content item is placed in while it is open.
QQuickItem* popupItem(const QObject* popup) {
    auto* content = popup->property("contentItem").value<QQuickItem*>();
    if (!content) {
        return nullptr;
    }
    // A content item without a parent stands for itself, so a popup that has not been opened can
    // still be described.
    return content->parentItem() ? content->parentItem() : content;
}

// Every object of the scene once, in scene order: an item's child items before its other child
// objects (popups, timers, models), a popup's visual root with its children, a window's items
// (the windows the QML declares). The walk stops at a web view: below it lie the web engine's own
// objects, whose type information that library does not export, so that UBSan's vptr check
// takes every call on them for a call on a broken object (the page is found by the view's name;
// its fields are typed into through the pointer). For the same reason the walk starts from the
// main window rather than from the application's top-level windows, among which the web engine
// puts windows of its own (a page's drop-down lists).
void walk(QObject* object, QSet<QObject*>& seen, QList<QObject*>& out) {
    // An object can be reached twice, as a child item and as a child object. The first visit fixes
    // its place in the order, and because it is marked before the descent, a cycle ends here as
    // well.
    if (!object || seen.contains(object)) {
        return;
    }
    seen.insert(object);
    out.append(object);
    if (object->inherits("QQuickWebView")) {
        return;
    }
    if (auto* window = qobject_cast<QQuickWindow*>(object)) {
        // The content item goes ahead of the window's other child objects to keep items first in
        // the order.
        walk(window->contentItem(), seen, out);
    }
    if (auto* item = qobject_cast<QQuickItem*>(object)) {
        const QList<QQuickItem*> childItems = item->childItems();
        for (QQuickItem* child : childItems) {
            walk(child, seen, out);
        }
    }
    // A popup is not an item itself, so the child item step finds nothing for it and its visuals
    // have to be entered from here.
    if (isPopup(object)) {
        walk(popupItem(object), seen, out);
    }
    const QObjectList children = object->children();
    for (QObject* child : children) {
        walk(child, seen, out);
    }
}

// The objects named `name` in the main window and the windows declared in it.
QList<QObject*> namedObjects(QQuickWindow* mainWindow, const QString& name) {
    QSet<QObject*> seen;
    QList<QObject*> all;
    // Names are compared after the whole walk, so the matches keep scene order, and the index of a
    // "property" request builds on that order.
    walk(mainWindow, seen, all);
    QList<QObject*> named;
    for (QObject* object : std::as_const(all)) {
        if (object->objectName() == name) {
            named.append(object);
        }
    }
    return named;
}

// Used both as the filter of findAnswer() and as the dividing line in propertyAnswer(). Sharing it
// keeps the two aligned: entry n of "find" is the object at index n of "property".
bool isShownItem(const QObject* object) {
    return qobject_cast<const QQuickItem*>(object) || isPopup(object);
}

// Reports a popup through its visual root, since the popup object has no place in the window of
// its own. An object without a visual gets false flags and a zero rectangle.
QJsonObject describe(QObject* object) {
    QQuickItem* visual = isPopup(object) ? popupItem(object) : qobject_cast<QQuickItem*>(object);
    // An item's own visibility takes in its parents but not the window, so a control in a hidden
    // window needs the extra window checks to come out as not visible.
    bool visible =
        visual && visual->isVisible() && visual->window() && visual->window()->isVisible();
    bool enabled = visual && visual->isEnabled();
    // The visual root may still count as visible or enabled when the popup is not, so the popup's
    // own flags must agree.
    if (isPopup(object)) {
        visible = visible && object->property("visible").toBool();
        enabled = enabled && object->property("enabled").toBool();
    }
    QJsonObject described{{QStringLiteral("visible"), visible},
                          {QStringLiteral("enabled"), enabled}};
    QPointF topLeft;
    qreal width = 0;
    qreal height = 0;
    if (visual) {
        // Global mapping needs a window; without one the position is relative to the parent item.
        topLeft = visual->window() ? visual->mapToGlobal(QPointF(0, 0)) : visual->position();
        // This is the item's own size, without any scale or rotation applied to it.
        width = visual->width();
        height = visual->height();
    }
    described.insert(QStringLiteral("x"), topLeft.x());
    described.insert(QStringLiteral("y"), topLeft.y());
    described.insert(QStringLiteral("width"), width);
    described.insert(QStringLiteral("height"), height);
    // Looks for a declared property, so that null tells a client the object has no text at all,
    // while an empty string means that its text is empty.
    if (object->metaObject()->indexOfProperty("text") >= 0) {
        described.insert(QStringLiteral("text"), object->property("text").toString());
    } else {
        described.insert(QStringLiteral("text"), QJsonValue::Null);
    }
    return described;
}

QJsonValue toJson(const QVariant& value);

// Reduces an object to its name and class. Following its properties instead could lead through
// parent and child references without end.
QJsonValue objectToJson(const QObject* object) {
    if (!object) {
        return QJsonValue::Null;
    }
    return QJsonObject{
        {QStringLiteral("objectName"), object->objectName()},
        {QStringLiteral("className"), QString::fromLatin1(object->metaObject()->className())}};
}

// Converts a property value by its type and calls itself for the elements of lists and maps, so
// nested values get the same treatment as top-level ones.
QJsonValue toJson(const QVariant& value) {
    if (!value.isValid() || value.isNull()) {
        return QJsonValue::Null;
    }
    const QMetaType type = value.metaType();
    // Values held by the QML engine can arrive wrapped; they are unwrapped and sent through the
    // whole function again.
    if (type == QMetaType::fromType<QJSValue>()) {
        return toJson(value.value<QJSValue>().toVariant());
    }
    // Each QObject subclass pointer has a type id of its own, so the pointer flag is tested here,
    // ahead of the switch on ids.
    if (type.flags().testFlag(QMetaType::PointerToQObject)) {
        return objectToJson(value.value<QObject*>());
    }
    switch (type.id()) {
        case QMetaType::QVariantList:
        case QMetaType::QStringList: {
            QJsonArray array;
            const QVariantList list = value.toList();
            for (const QVariant& element : list) {
                array.append(toJson(element));
            }
            return array;
        }
        case QMetaType::QVariantMap: {
            QJsonObject map;
            const QVariantMap fields = value.toMap();
            for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
                map.insert(it.key(), toJson(it.value()));
            }
            return map;
        }
        case QMetaType::QUrl:
            return value.toUrl().toString();
        case QMetaType::QPointF:
        case QMetaType::QPoint: {
            // Integer points are widened first, so both kinds give a client the same shape; sizes
            // and rectangles below work alike.
            const QPointF point = value.toPointF();
            return QJsonObject{{QStringLiteral("x"), point.x()}, {QStringLiteral("y"), point.y()}};
        }
        case QMetaType::QSizeF:
        case QMetaType::QSize: {
            const QSizeF size = value.toSizeF();
            return QJsonObject{{QStringLiteral("width"), size.width()},
                               {QStringLiteral("height"), size.height()}};
        }
        case QMetaType::QRectF:
        case QMetaType::QRect: {
            const QRectF rect = value.toRectF();
            return QJsonObject{{QStringLiteral("x"), rect.x()},
                               {QStringLiteral("y"), rect.y()},
                               {QStringLiteral("width"), rect.width()},
                               {QStringLiteral("height"), rect.height()}};
        }
        default:
            break;
    }
    // Booleans, numbers and strings have a direct JSON form. A value that comes out null although
    // it can be read as text is sent as that text, so it is not mistaken for an unset property.
    const QJsonValue converted = QJsonValue::fromVariant(value);
    if (converted.isNull() && value.canConvert<QString>()) {
        return value.toString();  // colours, dates, enumerations
    }
    return converted;
}

// Returns an empty string exactly when it has set `error`. Because an empty value in the request
// is refused too, callers can test the result alone.
QString requiredString(const QJsonObject& request, const QString& key, QString& error) {
    const QJsonValue value = request.value(key);
    if (!value.isString() || value.toString().isEmpty()) {
        error = QStringLiteral("\"%1\" must be a non-empty string").arg(key);
        return {};
    }
    return value.toString();
}

QJsonObject windowAnswer(QQuickWindow* window) {
    // The geometry leaves out the frame and title bar that the window system adds.
    const QRect geometry = window->geometry();
    return success({{QStringLiteral("x"), geometry.x()},
                    {QStringLiteral("y"), geometry.y()},
                    {QStringLiteral("width"), geometry.width()},
                    {QStringLiteral("height"), geometry.height()},
                    {QStringLiteral("visible"), window->isVisible()},
                    {QStringLiteral("active"), window->isActive()},
                    {QStringLiteral("title"), window->title()}});
}

QJsonObject findAnswer(QQuickWindow* mainWindow, const QJsonObject& request) {
    QString error;
    const QString name = requiredString(request, QStringLiteral("name"), error);
    if (name.isEmpty()) {
        return failure(error);
    }
    QJsonArray items;
    // No match is a success with an empty list, so a client can check that a control is absent;
    // propertyAnswer() fails in that case.
    const QList<QObject*> named = namedObjects(mainWindow, name);
    for (QObject* object : named) {
        if (isShownItem(object)) {
            items.append(describe(object));
        }
    }
    return success({{QStringLiteral("items"), items}});
}

QJsonObject propertyAnswer(QQuickWindow* mainWindow, const QJsonObject& request) {
    QString error;
    const QString name = requiredString(request, QStringLiteral("name"), error);
    // The property is asked for only once the name is good, so `error` keeps the message about the
    // first bad field.
    const QString property =
        name.isEmpty() ? QString() : requiredString(request, QStringLiteral("property"), error);
    if (property.isEmpty()) {
        return failure(error);
    }
    const QJsonValue indexValue = request.value(QStringLiteral("index"));
    // toInt() falls back to 0 for a number that is no int, which the comparison catches: 2 equals
    // 2 and passes, 1.5 is compared with 0 and refused, and so is 3000000000.
    if (!indexValue.isUndefined() && !(indexValue.isDouble() && indexValue.toDouble() >= 0 &&
                                       indexValue.toDouble() == indexValue.toInt())) {
        return failure(QStringLiteral("\"index\" must be a whole number from 0"));
    }
    // A missing index means the first match.
    const int index = indexValue.toInt(0);
    // The order of "find" (items and popups first), then any other object with the name.
    QList<QObject*> named = namedObjects(mainWindow, name);
    // Stable, so scene order survives within each group. With a timer, an item and a popup of one
    // name in that order, index 0 is the item, 1 the popup and 2 the timer.
    std::stable_partition(named.begin(), named.end(), isShownItem);
    if (index >= named.size()) {
        return failure(QStringLiteral("no object \"%1\" at index %2 (%3 found)")
                           .arg(name)
                           .arg(index)
                           .arg(named.size()));
    }
    // QQmlProperty resolves dotted group names, which a plain property() call would not.
    // isProperty() also turns away signal handlers such as "onClicked", which have no value to
    // read.
    const QQmlProperty target(named.at(index), property);
    if (!target.isValid() || !target.isProperty()) {
        return failure(QStringLiteral("\"%1\" has no property \"%2\"").arg(name, property));
    }
    return success({{QStringLiteral("value"), toJson(target.read())}});
}

QJsonObject grabAnswer(QQuickWindow* window, const QJsonObject& request) {
    QString error;
    const QString path = requiredString(request, QStringLiteral("path"), error);
    if (path.isEmpty()) {
        return failure(error);
    }
    // A relative path would land in the console's working directory, which need not be the
    // client's.
    if (!QDir::isAbsolutePath(path)) {
        return failure(QStringLiteral("\"path\" must be absolute: %1").arg(path));
    }
    // The image is measured in device pixels: on a screen with a scale of 2, a window of 800 by
    // 600 gives 1600 by 1200, and the reply carries the image's numbers.
    const QImage image = window->grabWindow();
    if (image.isNull()) {
        return failure(QStringLiteral("the window could not be grabbed"));
    }
    // The folder is made before the save, and mkpath() also succeeds when it exists already.
    if (!QDir().mkpath(QFileInfo(path).absolutePath()) || !image.save(path, "PNG")) {
        return failure(QStringLiteral("could not write %1").arg(path));
    }
    return success(
        {{QStringLiteral("width"), image.width()}, {QStringLiteral("height"), image.height()}});
}

}  // namespace

TestDriver::TestDriver(QObject* parent) : QObject(parent) {}

TestDriver::~TestDriver() {
    close();
}

QString TestDriver::defaultSocketPath() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation))
        .filePath(QString::fromLatin1(kSocketName));
}

void TestDriver::setMainWindow(QQuickWindow* window) {
    mainWindow_ = window;
}

// Starts with close(), so a second call moves the driver to the new path. After a failure no
// server is left and a later call can try again.
bool TestDriver::listen(const QString& socketPath) {
    close();
    server_ = new QLocalServer(this);
    // Has to be set before listening, because the access rights are given when the socket is
    // created.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    // Only one console runs per user and runtime folder: a socket file left there is stale.
    QLocalServer::removeServer(socketPath);
    if (!server_->listen(socketPath)) {
        // The text is copied out before the server that holds it is deleted.
        error_ = server_->errorString();
        delete server_;
        server_ = nullptr;
        return false;
    }
    connect(server_, &QLocalServer::newConnection, this, &TestDriver::acceptConnections);
    error_.clear();
    return true;
}

// May be called repeatedly; listen(), the destructor and the end of the event loop all use it.
// Accepted sockets are children of the server, so deleting it ends their connections too.
void TestDriver::close() {
    if (server_) {
        server_->close();  // removes the socket file
        delete server_;
        server_ = nullptr;
    }
}

void TestDriver::acceptConnections() {
    // One newConnection signal can stand for several waiting clients, so the queue is emptied.
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // The lambda holds a bare socket pointer. That is sound because the socket is the sender:
        // the connection disappears with it.
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readRequests(socket); });
    }
}

// One readyRead may bring several requests or just a piece of one. Complete lines are answered in
// order, and an unfinished one stays in the socket's buffer until more data comes.
void TestDriver::readRequests(QLocalSocket* socket) {
    for (;;) {
        if (!socket->canReadLine()) {
            // With 70000 bytes and no line end, the buffer is emptied and the error sent. Further
            // pieces of that request are dropped in silence until its line end arrives, and the
            // line after it is handled as a fresh request.
            if (socket->bytesAvailable() > kMaxRequestBytes) {
                socket->skip(socket->bytesAvailable());
                if (!socket->property(kDiscardingProperty).toBool()) {
                    socket->setProperty(kDiscardingProperty, true);
                    socket->write(
                        QJsonDocument(failure(QStringLiteral("request longer than %1 bytes")
                                                  .arg(kMaxRequestBytes)))
                            .toJson(QJsonDocument::Compact) +
                        '\n');
                }
            }
            return;
        }
        QByteArray line = socket->readLine();
        if (socket->property(kDiscardingProperty).toBool()) {
            // The end of a request already answered as too long.
            socket->setProperty(kDiscardingProperty, false);
            continue;
        }
        // Takes off "\r\n" as well as "\n", so clients with either line ending work.
        while (line.endsWith('\n') || line.endsWith('\r')) {
            line.chop(1);
        }
        const QJsonObject reply = answer(line);
        // Compact JSON has no raw line breaks, as those inside strings are escaped, so one reply
        // stays one line.
        socket->write(QJsonDocument(reply).toJson(QJsonDocument::Compact) + '\n');
    }
}

// Checks from the outside in: valid JSON, an object, a string command, a known command, then a
// window. It touches no socket, so it can be called directly with a line.
QJsonObject TestDriver::answer(const QByteArray& line) {
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(line, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        return failure(QStringLiteral("malformed request: %1").arg(parseError.errorString()));
    }
    if (!document.isObject()) {
        return failure(QStringLiteral("malformed request: not a JSON object"));
    }
    const QJsonObject request = document.object();
    const QJsonValue command = request.value(QStringLiteral("cmd"));
    if (!command.isString()) {
        return failure(QStringLiteral("malformed request: \"cmd\" must be a string"));
    }
    const QString cmd = command.toString();
    // Handled apart from the table because it needs no window.
    if (cmd == QLatin1String("ping")) {
        return success({{QStringLiteral("pid"), static_cast<qint64>(::getpid())}});
    }
    using Answer = QJsonObject (*)(QQuickWindow*, const QJsonObject&);
    // The handlers share one signature, so a new command is one more entry. windowAnswer() takes
    // no request and is therefore wrapped.
    static const QHash<QString, Answer> answers{
        {QStringLiteral("window"),
         [](QQuickWindow* window, const QJsonObject&) { return windowAnswer(window); }},
        {QStringLiteral("find"), findAnswer},
        {QStringLiteral("property"), propertyAnswer},
        {QStringLiteral("grab"), grabAnswer},
    };
    // An unknown key yields a null function pointer.
    const Answer answerFor = answers.value(cmd);
    if (!answerFor) {
        return failure(QStringLiteral("unknown command: %1").arg(cmd));
    }
    // The guarded pointer turns null when the window is destroyed, so a late request gets an error
    // instead of reaching a dead object.
    if (!mainWindow_) {
        return failure(QStringLiteral("no window"));
    }
    return answerFor(mainWindow_.data(), request);
}

void startTestDriverOnceLoaded() {
    QCoreApplication* app = QCoreApplication::instance();
    auto* driver = new TestDriver(app);
    QObject::connect(app, &QCoreApplication::aboutToQuit, driver, &TestDriver::close);
    // The QML engine loads the window before the event loop starts; the poll covers an entry
    // that makes its window later.
    auto* poll = new QTimer(driver);
    poll->setInterval(kWindowPollMs);
    QObject::connect(poll, &QTimer::timeout, driver, [driver, poll] {
        QQuickWindow* window = firstMainWindow();
        if (!window) {
            return;
        }
        poll->stop();
        // The timer is the sender of the signal being handled, so its deletion waits until this
        // handler has returned.
        poll->deleteLater();
        driver->setMainWindow(window);
        const QString path = TestDriver::defaultSocketPath();
        // Tried once: the poll has already stopped, and a failure leaves the application running
        // without the driver.
        if (driver->listen(path)) {
            qInfo().noquote() << "test driver listening at" << path;
        } else {
            qWarning().noquote() << "test driver cannot listen at" << path << ":"
                                 << driver->errorString();
        }
    });
    // Queued: this runs while the application is being made, before its event loop.
    QMetaObject::invokeMethod(
        poll, [poll] { poll->start(); }, Qt::QueuedConnection);
}
