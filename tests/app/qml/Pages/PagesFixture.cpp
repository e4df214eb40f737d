#include "tests/app/qml/Pages/PagesFixture.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLineEdit>
#include <QProcess>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QTest>
#include <QUrl>
#include <QWidget>
#include <QWindow>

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

// The one file dialog on screen, or null.
QFileDialog* shownFileDialog() {
    const QList<QFileDialog*> dialogs = shownFileDialogs();
    return dialogs.size() == 1 ? dialogs.front() : nullptr;
}

bool onX() {
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

// Runs xdotool with `arguments` on the program's X display; false when it fails.
bool xdotool(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

// Makes `window` the focus window, the one that takes the keyboard: on an X display through the
// X server, as a person's click would (without a window manager the server refuses a program's
// own request), else through the platform. `popup`, when not null, is a pop-up window of
// `window` that passes the keys on to it: its having the keyboard counts as `window`'s. An
// activation of another window still on its way may take the keyboard back: `window` counts once
// it still has it after the events then waiting. False when it does not within 30 s.
bool makeFocusWindow(QWindow* window, const QWindow* popup = nullptr) {
    const auto hasKeyboard = [window, popup] {
        const QWindow* focus = QGuiApplication::focusWindow();
        return focus == window || (popup && focus == popup);
    };
    if (hasKeyboard()) {
        return true;
    }
    QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired()) {
        if (onX()) {
            xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"),
                     QString::number(window->winId())});
        } else {
            window->requestActivate();
        }
        if (QTest::qWaitFor(hasKeyboard, 1000)) {
            QTest::qWait(50);
            if (hasKeyboard()) {
                return true;
            }
        }
    }
    return false;
}

// The window of the one file dialog on screen made the focus window with the keyboard in its
// name field; null when there is no single dialog or it does not take the keyboard.
QWindow* nameFieldWindow() {
    QFileDialog* dialog = shownFileDialog();
    auto* field = dialog ? dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")) : nullptr;
    if (!field || !dialog->windowHandle()) {
        return nullptr;
    }
    // The completion list of the field, while on show, takes the keys and passes them on.
    const QWidget* list = field->completer() ? field->completer()->popup() : nullptr;
    const QWindow* listWindow = list && list->isVisible() ? list->windowHandle() : nullptr;
    if (!makeFocusWindow(dialog->windowHandle(), listWindow)) {
        return nullptr;
    }
    if (!listWindow && QApplication::focusWidget() != field) {
        field->setFocus(Qt::MouseFocusReason);
    }
    return dialog->windowHandle();
}

// Keys as from the keyboard into the window that has it: on an X display through the X server
// (a pop-up window that holds the keyboard takes them first), else through the window system
// interface (the application passes them to its pop-up window on show).
bool typeKeys(QWindow* window, const QString& text) {
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7e) {
            return false;  // keys of printable ASCII only
        }
    }
    if (onX()) {
        return xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"),
                        QStringLiteral("--"), text});
    }
    for (const QChar c : text) {
        QTest::keyClick(window, c.toLatin1(), Qt::NoModifier, 10);
    }
    return true;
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

bool PagesProbe::removeFolder(const QString& path) const {
    return QDir(path).removeRecursively() && !QFileInfo::exists(path);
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

QString PagesProbe::fileDialogFolder() const {
    const QFileDialog* dialog = shownFileDialog();
    return dialog ? dialog->directory().absolutePath() : QString();
}

QString PagesProbe::fileDialogName() const {
    const QFileDialog* dialog = shownFileDialog();
    const auto* field =
        dialog ? dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")) : nullptr;
    return field ? field->text() : QString();
}

bool PagesProbe::typeInFileDialog(const QString& text) const {
    QWindow* window = nameFieldWindow();
    return window && typeKeys(window, text);
}

bool PagesProbe::pressReturnInFileDialog() const {
    QWindow* window = nameFieldWindow();
    if (!window) {
        return false;
    }
    if (onX()) {
        return xdotool({QStringLiteral("key"), QStringLiteral("Return")});
    }
    QTest::keyClick(window, Qt::Key_Return);
    return true;
}

bool PagesProbe::activateWindowOf(QObject* item) const {
    auto* quickItem = qobject_cast<QQuickItem*>(item);
    QWindow* window = quickItem ? quickItem->window() : nullptr;
    return window && makeFocusWindow(window);
}

int PagesProbe::visiblePopups() const {
    int count = 0;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && widget->windowType() == Qt::Popup) {
            ++count;
        }
    }
    return count;
}

QString PagesProbe::homeFolder() const {
    return QDir::homePath();
}

bool PagesProbe::onXDisplay() const {
    return onX();
}

bool PagesProbe::realClick(int x, int y) const {
    return onX() && xdotool({QStringLiteral("mousemove"), QString::number(x), QString::number(y),
                             QStringLiteral("click"), QStringLiteral("1")});
}

}  // namespace coffrel::test
