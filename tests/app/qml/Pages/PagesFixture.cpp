#include "tests/app/qml/Pages/PagesFixture.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QQmlContext>
#include <QQmlEngine>
#include <QSettings>
#include <QUrl>
#include <QWidget>

#include "app/config/AppPaths.h"
#include "app/config/PathManager.h"
#include "app/config/PathManagerTestSeam.h"
#include "app/i18n/LanguageManager.h"
#include "tests/app/qml/support/QmlTestEnvironment.h"
#include "tests/app/support/TestHome.h"

namespace coffrel::test {
namespace {

// The private home and the fake desktop, shared by every engine of the program. Made on first
// use, from the first engine's context objects, once the application object exists and before
// PathManager or LanguageManager reads a folder or a setting.
struct Fixture {
    TestHome home;
    bool desktopOpens = true;
    QStringList opened;

    Fixture() {
        QCoreApplication::setOrganizationName(QString::fromLatin1(kOrganizationName));
        QCoreApplication::setApplicationName(QString::fromLatin1(kApplicationName));
        if (!home.isValid()) {
            qFatal("cannot make the private home of the Pages tests");
        }
        setFolderOpenerForTesting([this](const QUrl& url) {
            opened << url.toLocalFile();
            return desktopOpens;
        });
    }
};

Fixture& fixture() {
    static Fixture instance;
    return instance;
}

// Published in this order, as start-up does: PathManager before LanguageManager.
const ContextObjectRegistration pathManager(QStringLiteral("PathManager"),
                                            [](QQmlEngine* engine) -> QObject* {
                                                fixture();
                                                return new PathManager(engine);
                                            });
const ContextObjectRegistration updateManager(QStringLiteral("UpdateManager"),
                                              [](QQmlEngine* engine) -> QObject* {
                                                  return new ScriptedUpdateManager(engine);
                                              });
const ContextObjectRegistration languageManager(QStringLiteral("LanguageManager"),
                                                [](QQmlEngine* engine) -> QObject* {
                                                    fixture();
                                                    auto* manager = new LanguageManager(engine);
                                                    manager->initialize();
                                                    return manager;
                                                });
const ContextObjectRegistration probe(QStringLiteral("PagesProbe"),
                                      [](QQmlEngine* engine) -> QObject* {
                                          fixture();
                                          return new PagesProbe(engine);
                                      });

QList<QFileDialog*> shownFileDialogs() {
    QList<QFileDialog*> dialogs;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QFileDialog*>(widget);
        if (dialog && dialog->isVisible()) {
            dialogs << dialog;
        }
    }
    return dialogs;
}

}  // namespace

PagesProbe::PagesProbe(QQmlEngine* engine)
    : QObject(engine), m_engine(engine), m_locked(new FixedLanguageManager(true, this)) {}

void PagesProbe::useLockedLanguageManager(bool locked) {
    QQmlContext* context = m_engine->rootContext();
    if (locked) {
        if (!m_real) {
            m_real = context->contextProperty(QStringLiteral("LanguageManager")).value<QObject*>();
        }
        context->setContextProperty(QStringLiteral("LanguageManager"), m_locked);
    } else if (m_real) {
        context->setContextProperty(QStringLiteral("LanguageManager"), m_real);
    }
}

QString PagesProbe::home() const {
    return fixture().home.root();
}

bool PagesProbe::desktopOpensFolders() const {
    return fixture().desktopOpens;
}

void PagesProbe::setDesktopOpensFolders(bool opens) {
    fixture().desktopOpens = opens;
}

QStringList PagesProbe::openedFolders() const {
    return fixture().opened;
}

void PagesProbe::clearOpenedFolders() {
    fixture().opened.clear();
}

bool PagesProbe::writeFile(const QString& path, const QString& content) const {
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        return false;
    }
    QFile file(path);
    const QByteArray bytes = content.toUtf8();
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

bool PagesProbe::fileExists(const QString& path) const {
    return QFileInfo(path).isFile();
}

bool PagesProbe::folderExists(const QString& path) const {
    return QFileInfo(path).isDir();
}

QString PagesProbe::savedLanguage() const {
    return QSettings().value(QStringLiteral("app/language")).toString();
}

int PagesProbe::visibleFileDialogs() const {
    return static_cast<int>(shownFileDialogs().size());
}

QStringList PagesProbe::fileDialogTitles() const {
    QStringList titles;
    for (QFileDialog* dialog : shownFileDialogs()) {
        titles << dialog->windowTitle();
    }
    return titles;
}

void PagesProbe::rejectFileDialogs() const {
    for (QFileDialog* dialog : shownFileDialogs()) {
        dialog->reject();
    }
}

}  // namespace coffrel::test
