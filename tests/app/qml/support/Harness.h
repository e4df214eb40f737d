#pragma once
// Harness: the QML singleton of the test-only module "Coffrel.TestSupport", what several QML
// tests and gallery scenes share: the addresses views asked the desktop to open, facts about
// the environment the runner set up, and the table of the icon set.
//
// Threading: GUI thread. Ownership: one instance per engine, owned by the engine.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantList>

class QJSEngine;
class QQmlEngine;

namespace coffrel::test {

class Harness : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString offlineStoragePath READ offlineStoragePath CONSTANT)
    Q_PROPERTY(QString controlsStyle READ controlsStyle CONSTANT)
    Q_PROPERTY(bool widgetsApplication READ widgetsApplication CONSTANT)
    Q_PROPERTY(QVariantList iconTable READ iconTable CONSTANT)

public:
    // Not default-constructible on purpose: Qt 6.4 then builds the singleton through create().
    explicit Harness(QQmlEngine* engine);
    static Harness* create(QQmlEngine* engine, QJSEngine* scriptEngine);

    QString offlineStoragePath() const { return offlineStoragePath_; }
    QString controlsStyle() const;
    bool widgetsApplication() const;
    // Rows {file, width, height}: every icon of "qrc:/icons/" with its drawing size.
    QVariantList iconTable() const;

    // Addresses handed to the desktop since the start or the last clear, oldest first.
    Q_INVOKABLE QStringList openedUrls() const;
    Q_INVOKABLE void clearOpenedUrls();

    // For the tests of what the views do when the desktop cannot open an address or a folder:
    // web addresses and the folders PathManager opens go to the console's own opener
    // (DesktopLinks, as start-up installs it) running a script that ends with `exitCode`, until
    // recordOpenedUrls gives them back to the recorder. False when the script cannot be written.
    Q_INVOKABLE bool failDesktopOpener(int exitCode);
    Q_INVOKABLE void recordOpenedUrls();

    // Files under `folder`, as paths relative to it, sorted; empty for a missing folder.
    Q_INVOKABLE QStringList listFiles(const QString& folder) const;

private:
    QString offlineStoragePath_;
    QTemporaryDir openerDir_;
};

}  // namespace coffrel::test
