#pragma once
// LanguageManager: the QML context object "LanguageManager". Chooses the interface language
// at start ("app/language" of the default settings file, else the system locale), switches it
// on request and remembers the choice, and gives the notices library its translator.
//
// Languages: "en" (the source texts, no catalogue) and "zh_cn" (the catalogues
// ":/translations/notification_zh_cn.qm" and ":/translations/qml_zh_cn.qm"), and beside them
// Qt's own catalogue for its texts ("qt_zh_CN.qm" of Qt's translations folder, from Debian's
// qt6-translations-l10n), so that the dialogs Qt draws itself follow too. All are installed
// application-wide, so qsTr texts and the native classes' tr texts follow.
//
// Ownership: created once by start-up (parent: the application); owns its three translators,
// which leave the application with it. The notices translator stays installed for the whole
// process and only reads the application's catalogues, so it outlives the object safely.
// Threading: GUI thread. The notices translator may be called from any thread.
// Errors: a catalogue that cannot be loaded is logged and leaves that catalogue's English
// texts in place; the language is applied and reported all the same.

#include <QObject>
#include <QString>
#include <QTranslator>

class LanguageManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString currentLanguage READ currentLanguage NOTIFY languageChanged)
    Q_PROPERTY(bool languageLocked READ languageLocked CONSTANT)

public:
    explicit LanguageManager(QObject* parent = nullptr);
    ~LanguageManager() override;

    // Installs the notices translator (context "Notification") and applies the saved language,
    // or, when none of the supported codes is saved, the system's ("zh_cn" for a Chinese
    // locale, else "en") without saving it. Call once, right after construction.
    void initialize();

    // Applies and saves "en" or "zh_cn"; any other code, or the language already shown, does
    // nothing.
    Q_INVOKABLE void switchLanguage(const QString& languageCode);

    // The applied language's code; empty until initialize().
    QString currentLanguage() const { return m_currentLanguage; }
    // Always false: the settings page offers the choice.
    bool languageLocked() const { return false; }

signals:
    void languageChanged(const QString& languageCode);

private:
    void applyLanguage(const QString& code);

    QTranslator notificationTranslator;
    QTranslator qmlTranslator;
    QTranslator qtTranslator;
    QString m_currentLanguage;
};
