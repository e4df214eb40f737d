#pragma once
// The context objects of the Pages Quick Tests: the real PathManager and LanguageManager in a
// private home (TestHome) that lasts for the whole program, a scripted UpdateManager that only
// carries currentVersion, and PagesProbe, through which the tests reach the files of that home,
// the fake desktop that opens folders, the saved language and the chooser's widgets dialog.
//
// Threading: GUI thread. Ownership: the home lives until the program ends; every context
// object is created per engine and parented to it.

#include <QObject>
#include <QString>
#include <QStringList>

#include "tests/app/qml/Pages/FixedLanguageManager.h"

class QQmlEngine;

namespace coffrel::test {

// Stands in for UpdateManager: the about page reads only currentVersion.
class ScriptedUpdateManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString currentVersion MEMBER m_currentVersion NOTIFY currentVersionChanged)

public:
    using QObject::QObject;

signals:
    void currentVersionChanged();

private:
    QString m_currentVersion = QStringLiteral("1.4.2");
};

class PagesProbe : public QObject {
    Q_OBJECT
    // The private home's root folder (no characters that a file URL would escape).
    Q_PROPERTY(QString home READ home CONSTANT)
    // What the fake desktop answers when PathManager asks it to open a folder.
    Q_PROPERTY(bool desktopOpensFolders READ desktopOpensFolders WRITE setDesktopOpensFolders)

public:
    explicit PagesProbe(QQmlEngine* engine);

    QString home() const;
    bool desktopOpensFolders() const;
    void setDesktopOpensFolders(bool opens);

    // Local paths of the folders PathManager asked the desktop to open, oldest first.
    Q_INVOKABLE QStringList openedFolders() const;
    Q_INVOKABLE void clearOpenedFolders();

    // Writes `content` to `path`, creating the parent folders; false on failure.
    Q_INVOKABLE bool writeFile(const QString& path, const QString& content) const;
    Q_INVOKABLE bool fileExists(const QString& path) const;
    Q_INVOKABLE bool folderExists(const QString& path) const;

    // "app/language" of the default settings file, as LanguageManager saved it.
    Q_INVOKABLE QString savedLanguage() const;

    // Publishes, in this probe's engine, a LanguageManager whose language choice is locked (in
    // place of the real one), or the real one again; bindings that read it follow at once.
    Q_INVOKABLE void useLockedLanguageManager(bool locked);

    // The widgets file dialogs on screen (the folder chooser's fallback), and closing them.
    Q_INVOKABLE int visibleFileDialogs() const;
    Q_INVOKABLE QStringList fileDialogTitles() const;
    Q_INVOKABLE void rejectFileDialogs() const;

private:
    QQmlEngine* m_engine;
    FixedLanguageManager* m_locked;  // locked: the settings page then offers no choice
    QObject* m_real = nullptr;       // the engine's own LanguageManager while the locked one is out
};

}  // namespace coffrel::test
