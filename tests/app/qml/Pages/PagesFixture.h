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
    // Removes the folder `path` with everything in it; false when it is still there.
    Q_INVOKABLE bool removeFolder(const QString& path) const;

    // "app/language" of the default settings file, as LanguageManager saved it.
    Q_INVOKABLE QString savedLanguage() const;

    // Publishes, in this probe's engine, a LanguageManager whose language choice is locked (in
    // place of the real one), or the real one again; bindings that read it follow at once.
    Q_INVOKABLE void useLockedLanguageManager(bool locked);

    // The widgets file dialogs on screen (the folder chooser's fallback), and closing them.
    Q_INVOKABLE int visibleFileDialogs() const;
    Q_INVOKABLE QStringList fileDialogTitles() const;
    Q_INVOKABLE void rejectFileDialogs() const;

    // The one widgets file dialog on screen, as a person meets it: the folder it shows and the
    // text of its name field (empty when no single dialog is on screen); keys typed into it
    // (printable ASCII; the field has the focus when it opens) and Return pressed there, through
    // its window made active, so that they go where the keyboard's would (to the completion list
    // while it is on show). False when there is not exactly one dialog on screen.
    Q_INVOKABLE QString fileDialogFolder() const;
    Q_INVOKABLE QString fileDialogName() const;
    Q_INVOKABLE bool typeInFileDialog(const QString& text) const;
    Q_INVOKABLE bool pressReturnInFileDialog() const;
    // Makes the window of `item` the one that takes the keyboard (after a file dialog had it);
    // false when it does not become so within 30 s.
    Q_INVOKABLE bool activateWindowOf(QObject* item) const;
    // Pop-up windows of the program on screen (the name field's completion list is one).
    Q_INVOKABLE int visiblePopups() const;
    // The user's home folder, where a chooser starts before anything was chosen.
    Q_INVOKABLE QString homeFolder() const;
    // A click of the real pointer at the screen point (x, y), through the X server, as a person
    // clicks: a pop-up window that holds the pointer takes it first. False without an X display
    // or when xdotool fails.
    Q_INVOKABLE bool realClick(int x, int y) const;
    Q_INVOKABLE bool onXDisplay() const;

private:
    QQmlEngine* m_engine;
    FixedLanguageManager* m_locked;  // locked: the settings page then offers no choice
    QObject* m_real = nullptr;       // the engine's own LanguageManager while the locked one is out
};

}  // namespace coffrel::test
