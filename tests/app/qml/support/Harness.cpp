/*
 * Gives QML tests facts about the process they run in and lets them switch where opened addresses
 * go. The storage path is copied once at construction, so the engine must have its path set before
 * the singleton is created; the other getters look their answer up on each call. failDesktopOpener
 * and recordOpenedUrls form a pair: a test that calls the first has to call the second before it
 * can expect openedUrls to grow again.
 */
#include "Harness.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QUrl>

#include "QmlTestEnvironment.h"
#include "app/config/DesktopLinks.h"

namespace coffrel::test {

Harness::Harness(QQmlEngine* engine) : offlineStoragePath_(engine->offlineStoragePath()) {}

Harness* Harness::create(QQmlEngine* engine, QJSEngine* /*scriptEngine*/) {
    return new Harness(engine);
}

QString Harness::controlsStyle() const {
    return QQuickStyle::name();
}

bool Harness::widgetsApplication() const {
    return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
}

QVariantList Harness::iconTable() const {
    QFile file(QStringLiteral(":/Coffrel/TestSupport/icon-table.json"));
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning("Harness: the icon table is missing from the resources");
        return {};
    }
    // Text that is not a JSON array ends up as an empty list, without a warning.
    return QJsonDocument::fromJson(file.readAll()).array().toVariantList();
}

QStringList Harness::openedUrls() const {
    QStringList texts;
    for (const QUrl& url : OpenedUrls::all()) {
        texts.append(url.toString());
    }
    return texts;
}

void Harness::clearOpenedUrls() {
    OpenedUrls::clear();
}

bool Harness::failDesktopOpener(int exitCode) {
    if (!openerDir_.isValid()) {
        return false;
    }
    // The name is the same on every call and the file is truncated, so a later call replaces the
    // exit code: 4 and then 3 leaves a script ending in "exit 3".
    const QString path = openerDir_.filePath(QStringLiteral("failing-opener"));
    QFile script(path);
    if (!script.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    script.write("#!/bin/sh\necho \"no method available for opening '$1'\" >&2\nexit " +
                 QByteArray::number(exitCode) + "\n");
    script.close();
    if (!script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                               QFileDevice::ExeOwner)) {
        return false;
    }
    DesktopLinks::instance().installOpener(path);
    return true;
}

void Harness::recordOpenedUrls() {
    // Folders would otherwise still go to the failing opener.
    DesktopLinks::instance().removeOpener();
    QmlTestEnvironment::installRecorders();
}

QStringList Harness::listFiles(const QString& folder) const {
    const QDir root(folder);
    QStringList files;
    // Hidden is needed to see dot files and to enter dot folders. For the folder "/a", the file
    // "/a/b/c.txt" is listed as "b/c.txt".
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        files.append(root.relativeFilePath(it.next()));
    }
    // The iterator promises no order, so sorting makes results comparable.
    files.sort();
    return files;
}

}  // namespace coffrel::test
