#include "QmlTestEnvironment.h"

#include <QDesktopServices>
#include <QDir>
#include <QMutex>
#include <QMutexLocker>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickStyle>
#include <utility>
#include <vector>

namespace coffrel::test {
namespace {

const char* const kRecordedSchemes[] = {"file", "http", "https"};

struct Registration {
    QString name;
    ContextObjectFactory factory;
};

// Filled by static initialisers of the program's sources, before main runs.
std::vector<Registration>& registrations() {
    static std::vector<Registration> list;
    return list;
}

QMutex& openedMutex() {
    static QMutex mutex;
    return mutex;
}

QList<QUrl>& opened() {
    static QList<QUrl> urls;
    return urls;
}

// The environment whose recorder holds the schemes; the program has one.
QmlTestEnvironment* recordingEnvironment = nullptr;

}  // namespace

ContextObjectRegistration::ContextObjectRegistration(const QString& name,
                                                     ContextObjectFactory factory) {
    // Two sources of one program publishing the same name (a scripted object and the real
    // one) would leave the views with whichever came last.
    for (const Registration& r : registrations()) {
        if (r.name == name) {
            qFatal("context object \"%s\" is registered twice in this program", qPrintable(name));
        }
    }
    registrations().push_back({name, std::move(factory)});
}

QList<QUrl> OpenedUrls::all() {
    QMutexLocker lock(&openedMutex());
    return opened();
}

void OpenedUrls::clear() {
    QMutexLocker lock(&openedMutex());
    opened().clear();
}

void QmlTestEnvironment::prepareProcess() {
    QQuickStyle::setStyle(QStringLiteral("Basic"));
}

QmlTestEnvironment::QmlTestEnvironment() = default;

QmlTestEnvironment::~QmlTestEnvironment() {
    if (recordingEnvironment == this) {
        recordingEnvironment = nullptr;
    }
    if (handlersInstalled_) {
        for (const char* scheme : kRecordedSchemes) {
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
        }
    }
}

QString QmlTestEnvironment::offlineStoragePath() const {
    return storage_.isValid() ? storage_.filePath(QStringLiteral("offline-storage")) : QString();
}

void QmlTestEnvironment::applicationAvailable() {
    if (handlersInstalled_) {
        return;
    }
    // Without these, Qt.openUrlExternally and QDesktopServices hand the address to xdg-open,
    // which starts whatever browser or file manager the machine has.
    recordingEnvironment = this;
    installRecorders();
    handlersInstalled_ = true;
}

void QmlTestEnvironment::installRecorders() {
    if (recordingEnvironment == nullptr) {
        return;
    }
    for (const char* scheme : kRecordedSchemes) {
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), recordingEnvironment,
                                        "recordOpenedUrl");
    }
}

void QmlTestEnvironment::qmlEngineAvailable(QQmlEngine* engine) {
    engine->addImportPath(QStringLiteral("qrc:/"));
    const QString storage = offlineStoragePath();
    if (!storage.isEmpty()) {
        QDir().mkpath(storage);
        engine->setOfflineStoragePath(storage);
    }
    for (const Registration& r : registrations()) {
        engine->rootContext()->setContextProperty(r.name, r.factory(engine));
    }
}

void QmlTestEnvironment::recordOpenedUrl(const QUrl& url) {
    QMutexLocker lock(&openedMutex());
    opened().append(url);
}

}  // namespace coffrel::test
