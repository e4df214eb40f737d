#include "app/i18n/LanguageManager.h"

#include <QCoreApplication>
#include <QDebug>
#include <QLibraryInfo>
#include <QLocale>
#include <QSettings>

#include "app/i18n/LanguageManagerTesting.h"
#include "common/Notification.h"

namespace {

const QString kLanguageKey = QStringLiteral("app/language");
const QString kEnglish = QStringLiteral("en");
const QString kChinese = QStringLiteral("zh_cn");

QString& catalogueDirOverride() {
    static QString dir;
    return dir;
}

QString& qtCatalogueDirOverride() {
    static QString dir;
    return dir;
}

QString cataloguePath(const QString& name, const QString& code) {
    const QString& dir = catalogueDirOverride();
    return (dir.isEmpty() ? QStringLiteral(":/translations") : dir) + QLatin1Char('/') + name +
           QLatin1Char('_') + code + QStringLiteral(".qm");
}

// Qt's catalogue of its own texts (file chooser, standard buttons, text field menus) for our
// code: "qt_<language>_<TERRITORY>" in Qt's translations folder, which pulls in the catalogues
// of the Qt modules it lists (qtbase, qtdeclarative, ...).
QString qtCataloguePath(const QString& code) {
    const QString& dir = qtCatalogueDirOverride();
    const QString folder = dir.isEmpty() ? QLibraryInfo::path(QLibraryInfo::TranslationsPath) : dir;
    // Our codes write the territory in small letters ("zh_cn"), Qt's file names in capitals.
    const QString language = code.section(QLatin1Char('_'), 0, 0);
    const QString territory = code.section(QLatin1Char('_'), 1).toUpper();
    const QString name = territory.isEmpty() ? language : language + QLatin1Char('_') + territory;
    return folder + QStringLiteral("/qt_") + name + QStringLiteral(".qm");
}

bool isSupported(const QString& code) {
    return code == kEnglish || code == kChinese;
}

}  // namespace

namespace coffrel::i18n::testing {

void setCatalogueDir(const QString& dir) {
    catalogueDirOverride() = dir;
}

void setQtCatalogueDir(const QString& dir) {
    qtCatalogueDirOverride() = dir;
}

}  // namespace coffrel::i18n::testing

LanguageManager::LanguageManager(QObject* parent) : QObject(parent) {}

// The translators remove themselves from the application when they are destroyed.
LanguageManager::~LanguageManager() = default;

void LanguageManager::initialize() {
    // The notices library hands over the template's percent form; the catalogue is keyed by
    // exactly that text. With no entry (or no catalogue) Qt returns the text itself.
    vesta::Notification::SetTranslator([](const QString& text) {
        return QCoreApplication::translate("Notification", text.toUtf8().constData());
    });

    const QString saved = QSettings().value(kLanguageKey).toString();
    if (isSupported(saved)) {
        applyLanguage(saved);
        return;
    }
    // A value we do not know (a hand edit, another case) stays in the file untouched; the
    // system's choice is not saved, so a later change of the system locale still counts.
    applyLanguage(QLocale::system().language() == QLocale::Chinese ? kChinese : kEnglish);
}

void LanguageManager::switchLanguage(const QString& languageCode) {
    if (!isSupported(languageCode) || languageCode == m_currentLanguage) {
        return;
    }
    applyLanguage(languageCode);
    QSettings settings;
    settings.setValue(kLanguageKey, languageCode);
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        qWarning() << "[LanguageManager] Cannot save the language to" << settings.fileName();
    }
}

void LanguageManager::applyLanguage(const QString& code) {
    if (!m_currentLanguage.isEmpty()) {
        QCoreApplication::removeTranslator(&notificationTranslator);
        QCoreApplication::removeTranslator(&qmlTranslator);
        QCoreApplication::removeTranslator(&qtTranslator);
    }
    if (code != kEnglish) {
        // Without it the dialogs Qt draws itself (the file chooser) stay English. Installed
        // first: the application asks the translator installed last first, so ours win.
        const QString qtTexts = qtCataloguePath(code);
        if (qtTranslator.load(qtTexts)) {
            QCoreApplication::installTranslator(&qtTranslator);
            qInfo() << "[LanguageManager] Loaded Qt translation:" << qtTexts;
        } else {
            qWarning() << "[LanguageManager] Qt translation file not found:" << qtTexts;
        }
        const QString notices = cataloguePath(QStringLiteral("notification"), code);
        if (notificationTranslator.load(notices)) {
            QCoreApplication::installTranslator(&notificationTranslator);
            qInfo() << "[LanguageManager] Loaded translation:" << notices;
        } else {
            qWarning() << "[LanguageManager] Translation file not found:" << notices
                       << "- falling back to default text";
        }
        const QString interface = cataloguePath(QStringLiteral("qml"), code);
        if (qmlTranslator.load(interface)) {
            QCoreApplication::installTranslator(&qmlTranslator);
            qInfo() << "[LanguageManager] Loaded QML translation:" << interface;
        } else {
            qWarning() << "[LanguageManager] QML translation file not found:" << interface;
        }
    }
    m_currentLanguage = code;
    emit languageChanged(code);
}
