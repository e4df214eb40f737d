#pragma once
// The environment every QML test program (the Quick Test runners and the page gallery) gives
// the views under test: the import path "qrc:/", the "Basic" controls style, a throw-away
// offline-storage folder, context objects registered by the program's own sources, and URL
// handlers that record instead of starting a browser or a file manager.
//
// Threading: GUI thread only. Ownership: the environment owns its temporary folder; context
// objects are created per engine and parented to it.

#include <QList>
#include <QObject>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>
#include <functional>

class QQmlEngine;

namespace coffrel::test {

// Creates one context object for `engine` (its parent should be the engine).
using ContextObjectFactory = std::function<QObject*(QQmlEngine* engine)>;

// Registers a context object that every engine of the program publishes under `name`, in the
// order of registration. Meant for a namespace-scope object in a test program's own source:
//   static coffrel::test::ContextObjectRegistration fake("VestaBridge", makeFakeBridge);
// A name registered twice in one program stops it (qFatal) before main runs.
class ContextObjectRegistration {
public:
    ContextObjectRegistration(const QString& name, ContextObjectFactory factory);
};

// Addresses that views asked the desktop to open ("file", "http", "https"), in order.
class OpenedUrls {
public:
    static QList<QUrl> all();
    static void clear();
};

// Also the setup object of quick_test_main_with_setup, which calls the slots by name.
class QmlTestEnvironment : public QObject {
    Q_OBJECT
public:
    // Must run before the application object exists: it selects the controls style.
    static void prepareProcess();

    QmlTestEnvironment();
    ~QmlTestEnvironment() override;

    // The folder given to every engine as its offline-storage path (empty if none could be
    // made, in which case prepareEngine leaves the engine's own default alone).
    QString offlineStoragePath() const;

    // Gives the recorded schemes back to the environment's recorder, after a test handed them
    // to another handler. Does nothing before applicationAvailable.
    static void installRecorders();

public slots:
    // Installs the recording URL handlers; call once the application object exists.
    void applicationAvailable();
    // Import path, offline storage and the registered context objects, for one engine.
    void qmlEngineAvailable(QQmlEngine* engine);

private slots:
    void recordOpenedUrl(const QUrl& url);

private:
    QTemporaryDir storage_;
    bool handlersInstalled_ = false;
};

}  // namespace coffrel::test
