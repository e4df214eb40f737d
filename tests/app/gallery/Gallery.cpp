// The page gallery: loads each scene of a list into a window, puts its root in the named state,
// waits for the frame and saves a PNG of the window, then writes an index page of the shots.
//
//   coffrel_gallery --scenes <list> --out <folder> [--language en|<code>] [--shard <k>/<n>]
//
// With --shard, the run takes every n-th shot of the list starting at the k-th, so that n
// processes share one list; they write into the same folder, which they do not empty (whoever
// starts them does). Each records its shots in "shard-<k>.json" and then rewrites the index page
// from every record in the folder, so the last one to finish leaves the whole index.
//
// A scene whose subject is a whole window (a root that is a window does not load into the view)
// is an item that makes the window and names it in its property "shotWindow"; the shot is then
// of that window.
//
// A scene whose root's "opensFileChooser" is true opens Qt's own file chooser (the widgets
// dialog); the shot is then of the chooser's window, whose labels and buttons must show Qt's
// texts in the run's language.
//
// A line of the list that ends in "seeded" shows its scene over real data: the real console
// bridge over the real core, with the demo user signed in to stand-ins seeded with the demo's
// first state (SeededSession.h). Such a scene names in "seedTexts" the seeded texts it shows,
// and the shot fails when one of them is not on screen. In such a shot no table cell of the
// cards (an item named "...Cell" with a "value", its two margins and a text item "label", as
// CenteredTooltipText is) may show its value cut while the value fits the cell less its margins;
// the index lists every cell with its room and its value's width, and a scene whose root's
// "showsCardCells" is true fails when it shows none.
//
// A shot fails when its scene does not load, logs a warning, ends up blank (fewer than a handful
// of distinct colours) or shows a character its font has no glyph for. The run also fails when
// the font resolved for Chinese text lacks a glyph of any status word. A language other than
// "en" needs ":/translations/qml_<code>.qm" in the resources; without it the run is skipped
// (exit status 77). Such a run also installs ":/translations/notification_<code>.qm", so that
// notices come out in that language as in the console.
//
// Scenes may hold a QtWebView: like the web-view Quick Test runner, the program starts the web
// engine before the application object, with throw-away data and cache folders, and the scenes'
// context objects (the sign-in helper, AppConfig) point at loopback stand-ins that the first
// engine starts.

#include <unistd.h>

#include <QtWebEngineQuick/qtwebenginequickglobal.h>
#include <QApplication>
#include <QCommandLineParser>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFont>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QHash>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlListReference>
#include <QQuickItem>
#include <QQuickView>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTextLayout>
#include <QTextStream>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <utility>

#include "app/i18n/LanguageManager.h"
#include "app/qml/CoffrelQmlPlugins.h"
#include "app/startup/Startup.h"
#include "common/Notification.h"
#include "tests/app/gallery/SeededSession.h"
#include "tests/app/qml/support/QmlTestEnvironment.h"

Q_IMPORT_QML_PLUGIN(Coffrel_TestSupportPlugin)

namespace {

constexpr int kSkipped = 77;
constexpr int kMinDistinctColours = 5;
constexpr int kFrameTimeoutMs = 10000;
// Scenes with a web view wait for the web engine and a stand-in, which can take long on a busy
// machine under the sanitizers.
constexpr int kReadyTimeoutMs = 90000;

struct Shot {
    QString name;
    QString scene;        // absolute path
    QString state;        // empty: the scene's default state
    bool seeded = false;  // over the real bridge, signed in to the seeded stand-ins
};

// A table cell of the cards as the shot shows it.
struct CardCell {
    QString name;  // the cell's object name
    QString value;
    qreal room = 0;     // the cell's width less its two margins
    qreal natural = 0;  // the value's width in the label's font
    bool cut = false;   // shown shortened or elided, or offering its bubble
};

struct ShotResult {
    Shot shot;
    QString file;  // PNG file name, empty when none was saved
    QStringList problems;
    QSize size;
    int colours = 0;
    QList<CardCell> cells;  // seeded shots only
};

void say(const QString& line) {
    std::fprintf(stderr, "gallery: %s\n", qUtf8Printable(line));
}

// "<shot name> <scene file> <state> [seeded]" per line, "-" for the default state; blank lines
// and lines starting with "#" are skipped. Scene paths are relative to the list.
bool readSceneList(const QString& path, QList<Shot>* shots, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        *error = QStringLiteral("cannot read the scene list %1").arg(path);
        return false;
    }
    const QDir base = QFileInfo(path).absoluteDir();
    QSet<QString> names;
    int lineNumber = 0;
    QTextStream in(&file);
    while (!in.atEnd()) {
        ++lineNumber;
        const QString line = in.readLine().trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) {
            continue;
        }
        const QStringList fields = line.split(QRegularExpression(QStringLiteral("\\s+")));
        static const QRegularExpression validName(QStringLiteral("^[A-Za-z0-9_.-]+$"));
        const bool seeded = fields.size() == 4 && fields[3] == QLatin1String("seeded");
        if ((fields.size() != 3 && !seeded) || !validName.match(fields[0]).hasMatch()) {
            *error = QStringLiteral("%1:%2: expected \"<shot name> <scene file> <state> [seeded]\"")
                         .arg(path)
                         .arg(lineNumber);
            return false;
        }
        if (names.contains(fields[0])) {
            *error = QStringLiteral("%1:%2: shot name %3 used twice")
                         .arg(path)
                         .arg(lineNumber)
                         .arg(fields[0]);
            return false;
        }
        names.insert(fields[0]);
        shots->append({fields[0], base.absoluteFilePath(fields[1]),
                       fields[2] == QLatin1String("-") ? QString() : fields[2], seeded});
    }
    if (shots->isEmpty()) {
        *error = QStringLiteral("%1 lists no scene").arg(path);
        return false;
    }
    return true;
}

// Warnings and errors logged while a scene is loaded and shown; everything is passed on to the
// handler that was installed before.
QtMessageHandler previousHandler = nullptr;
QStringList* capturedWarnings = nullptr;

void captureHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (capturedWarnings != nullptr && type != QtDebugMsg && type != QtInfoMsg) {
        capturedWarnings->append(message);
    }
    if (previousHandler != nullptr) {
        previousHandler(type, context, message);
    }
}

class WarningCapture {
public:
    explicit WarningCapture(QStringList* sink) { capturedWarnings = sink; }
    ~WarningCapture() { capturedWarnings = nullptr; }
    WarningCapture(const WarningCapture&) = delete;
    WarningCapture& operator=(const WarningCapture&) = delete;
};

// Characters of `text` that come out as the missing glyph with `font` and the fallback fonts
// Qt resolves for it (glyph index 0 is a font's "not defined" box).
QString missingGlyphs(const QString& text, const QFont& font) {
    QString missing;
    for (const QChar ch : text) {
        if (ch.isSpace() || ch.category() == QChar::Other_Control || ch.isSurrogate()) {
            continue;
        }
        QTextLayout layout(QString(ch), font);
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        bool drawn = false;
        for (const QGlyphRun& run : layout.glyphRuns()) {
            for (const quint32 index : run.glyphIndexes()) {
                drawn = drawn || index != 0;
            }
        }
        if (!drawn && !missing.contains(ch)) {
            missing.append(ch);
        }
    }
    return missing;
}

// The status words as the Theme knows them: every key of Colors.statusColors plus the one word
// that map leaves out on purpose.
QStringList statusWords(QQmlEngine* engine, QString* error) {
    QQmlComponent component(engine);
    component.setData(
        "import QtQml\nimport Coffrel.Theme 1.0 as Theme\n"
        "QtObject { readonly property var words: "
        "Object.keys(Theme.Colors.statusColors).concat([\"停用中\"]) }",
        QUrl(QStringLiteral("qrc:/gallery/StatusWords.qml")));
    std::unique_ptr<QObject> object(component.create());
    if (!object) {
        *error = component.errorString();
        return {};
    }
    return object->property("words").toStringList();
}

QStringList checkStatusWordGlyphs(QQmlEngine* engine) {
    QString error;
    const QStringList words = statusWords(engine, &error);
    if (words.isEmpty()) {
        return {QStringLiteral("no status words from Coffrel.Theme: %1").arg(error)};
    }
    QStringList problems;
    const QFont font = QGuiApplication::font();
    for (const QString& word : words) {
        const QString missing = missingGlyphs(word, font);
        if (!missing.isEmpty()) {
            problems.append(QStringLiteral("the font for \"%1\" (%2) has no glyph for %3")
                                .arg(word, font.family(), missing));
        }
    }
    if (problems.isEmpty()) {
        say(QStringLiteral("every character of %1 status words has a glyph").arg(words.size()));
    }
    return problems;
}

// Every text item of the scene (Text, Label, TextInput, TextEdit and their kin) against its
// own font. A web view's page is not made of such items, and the walk stops at the view: below
// it lie the web engine's own items, whose type information that library does not export, so
// that UBSan's vptr check takes every call on them for a call on a broken object.
void checkTexts(QQuickItem* item, QStringList* problems) {
    if (!item->isVisible() || item->inherits("QQuickWebView")) {
        return;
    }
    const bool textItem = item->inherits("QQuickText") || item->inherits("QQuickTextInput") ||
                          item->inherits("QQuickTextEdit");
    if (textItem) {
        const QString text = item->property("text").toString();
        const QFont font = item->property("font").value<QFont>();
        const QString missing = missingGlyphs(text, font);
        if (!missing.isEmpty()) {
            problems->append(QStringLiteral("no glyph for %1 in \"%2\"").arg(missing, text));
        }
    }
    for (QQuickItem* child : item->childItems()) {
        checkTexts(child, problems);
    }
}

// The text item below `item` that shows `text`, if any.
QQuickItem* labelShowing(QQuickItem* item, const QString& text) {
    for (QQuickItem* child : item->childItems()) {
        if (child->inherits("QQuickText") && child->property("text").toString() == text) {
            return child;
        }
        if (QQuickItem* found = labelShowing(child, text)) {
            return found;
        }
    }
    return nullptr;
}

// Every button of the scene (an item with a clicked() signal and a text, such as BaseButton and
// the controls' buttons) against its label: a label that is elided, or wider on one line than the
// button itself, does not fit. Walks like checkTexts.
void checkButtons(QQuickItem* item, QStringList* problems) {
    if (!item->isVisible() || item->inherits("QQuickWebView")) {
        return;
    }
    const QMetaObject* meta = item->metaObject();
    if (meta->indexOfSignal("clicked()") >= 0 && meta->indexOfProperty("text") >= 0) {
        const QString text = item->property("text").toString();
        QQuickItem* label = text.isEmpty() ? nullptr : labelShowing(item, text);
        if (label != nullptr && label->isVisible()) {
            const bool oneLine = label->property("wrapMode").toInt() == 0;
            const qreal natural = label->implicitWidth();
            if (label->property("truncated").toBool() ||
                (oneLine && natural > item->width() + 0.5)) {
                problems->append(QStringLiteral("button \"%1\" is %2 wide, its text %3")
                                     .arg(text)
                                     .arg(item->width())
                                     .arg(std::ceil(natural)));
            }
        }
    }
    for (QQuickItem* child : item->childItems()) {
        checkButtons(child, problems);
    }
}

// The table cells of the cards below `item` with a value, found as the cards' Quick Test finds
// them: an item named "...Cell" with "value", "leftMargin" and "rightMargin" and a text child
// "label". Walks like checkTexts.
void findCardCells(QQuickItem* item, QList<CardCell>* cells) {
    if (!item->isVisible() || item->inherits("QQuickWebView")) {
        return;
    }
    const QMetaObject* meta = item->metaObject();
    if (item->objectName().endsWith(QLatin1String("Cell")) && meta->indexOfProperty("value") >= 0 &&
        meta->indexOfProperty("leftMargin") >= 0 && meta->indexOfProperty("rightMargin") >= 0) {
        const QList<QQuickItem*> children = item->childItems();
        const auto label = std::find_if(children.cbegin(), children.cend(), [](QQuickItem* c) {
            return c->inherits("QQuickText") && c->objectName() == QLatin1String("label");
        });
        if (label != children.cend()) {
            CardCell cell;
            cell.name = item->objectName();
            cell.value = item->property("value").toString();
            if (!cell.value.isEmpty()) {
                cell.room = item->width() - item->property("leftMargin").toReal() -
                            item->property("rightMargin").toReal();
                // As Qt Quick's TextMetrics measures it (advanceWidth).
                cell.natural = QFontMetricsF((*label)->property("font").value<QFont>())
                                   .horizontalAdvance(cell.value);
                cell.cut = (*label)->property("text").toString() != cell.value ||
                           (*label)->property("truncated").toBool() ||
                           item->property("truncated").toBool();
                cells->append(cell);
            }
            return;
        }
    }
    for (QQuickItem* child : item->childItems()) {
        findCardCells(child, cells);
    }
}

// A cell whose value fits its room is shown whole; only a value wider than its room is cut.
void checkCardCells(QQuickItem* root, const QList<CardCell>& cells, QStringList* problems) {
    for (const CardCell& cell : cells) {
        if (cell.cut && cell.natural <= cell.room) {
            problems->append(
                QStringLiteral(
                    "card cell %1 cuts \"%2\" although its %3 pixels of room hold its %4")
                    .arg(cell.name, cell.value)
                    .arg(cell.room)
                    .arg(std::ceil(cell.natural)));
        }
    }
    if (cells.isEmpty() && root->property("showsCardCells").toBool()) {
        problems->append(QStringLiteral("the scene shows no card cell"));
    }
}

int distinctColours(const QImage& image) {
    const QImage rgb = image.convertToFormat(QImage::Format_ARGB32);
    QSet<QRgb> seen;
    for (int y = 0; y < rgb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x) {
            seen.insert(line[x]);
        }
    }
    return static_cast<int>(seen.size());
}

// Loads a seeded scene into `view`: the scene's root is made in `context`, where "VestaBridge"
// is the real bridge of the seeded session and "SeededDemo" describes the seed, and becomes the
// view's only item (a view's own root would take the engine's root context). Null with the
// reasons in `problems` when the session or the scene cannot be made.
QQuickItem* loadSeeded(QQmlEngine* engine, const Shot& shot, QQmlContext* context, QQuickView* view,
                       std::unique_ptr<QObject>* holder, QStringList* problems) {
    QString error;
    const coffrel::test::gallery::SeededSession session =
        coffrel::test::gallery::seededSession(&error);
    if (session.bridge == nullptr) {
        problems->append(QStringLiteral("no seeded session: %1").arg(error));
        return nullptr;
    }
    QQmlEngine::setObjectOwnership(session.bridge, QQmlEngine::CppOwnership);
    QQmlEngine::setObjectOwnership(session.demo, QQmlEngine::CppOwnership);
    context->setContextProperty(QStringLiteral("VestaBridge"), session.bridge);
    context->setContextProperty(QStringLiteral("SeededDemo"), session.demo);
    QQmlComponent component(engine, QUrl::fromLocalFile(shot.scene));
    holder->reset(component.create(context));
    auto* item = qobject_cast<QQuickItem*>(holder->get());
    if (item == nullptr) {
        for (const QQmlError& e : component.errors()) {
            problems->append(e.toString());
        }
        if (holder->get() != nullptr) {
            problems->append(QStringLiteral("the scene's root is not an item"));
        }
        return nullptr;
    }
    item->setParentItem(view->contentItem());
    view->resize(static_cast<int>(std::ceil(item->width())),
                 static_cast<int>(std::ceil(item->height())));
    return item;
}

// Whether a text item below `item` shows `text` (within its own text: a label may add a prefix
// or a count) where it can be seen: visible, not transparent, and not wholly cut off by the
// window or by a clipping item above it (a collapsed or still opening section). `clip` is the
// part of the window, in scene coordinates, that `item` may draw in. The walk stops at a web
// view, as checkTexts does.
bool showsText(QQuickItem* item, const QString& text, QRectF clip) {
    if (!item->isVisible() || item->inherits("QQuickWebView") || item->opacity() <= 0.0) {
        return false;
    }
    const QRectF area = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    const bool textItem = item->inherits("QQuickText") || item->inherits("QQuickTextInput") ||
                          item->inherits("QQuickTextEdit");
    if (textItem && area.intersects(clip) && item->property("text").toString().contains(text)) {
        return true;
    }
    if (item->clip()) {
        clip = clip.intersected(area);
        if (clip.isEmpty()) {
            return false;
        }
    }
    const QList<QQuickItem*> children = item->childItems();
    return std::any_of(children.cbegin(), children.cend(),
                       [&text, &clip](QQuickItem* child) { return showsText(child, text, clip); });
}

// A seeded scene names in "seedTexts" the texts of the seed it shows (domain names, a domain's
// code, a message); each must be on screen, in the scene or in a popup of its window, or the
// view did not get the seeded records through the bridge.
void checkSeededTexts(QQuickItem* root, QQuickItem* windowContent, QStringList* problems) {
    const QStringList texts = root->property("seedTexts").toStringList();
    if (texts.isEmpty()) {
        problems->append(
            QStringLiteral("a seeded scene names the seeded texts it shows in "
                           "\"seedTexts\""));
        return;
    }
    for (const QString& text : texts) {
        const QRectF window(0, 0, windowContent->window()->width(),
                            windowContent->window()->height());
        if (!showsText(windowContent, text, window)) {
            problems->append(QStringLiteral("the seeded text \"%1\" is not shown").arg(text));
        }
    }
}

// Qt's own file chooser that a scene opened (the widgets dialog Qt Labs Platform's FileDialog
// falls back to in an application with widgets), once it is shown; null when none shows.
QFileDialog* shownFileChooser() {
    QFileDialog* chooser = nullptr;
    const bool shown = QTest::qWaitFor(
        [&chooser] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* candidate = qobject_cast<QFileDialog*>(widget);
                if (candidate != nullptr && candidate->isVisible()) {
                    chooser = candidate;
                    return true;
                }
            }
            return false;
        },
        kReadyTimeoutMs);
    return shown ? chooser : nullptr;
}

// The chooser's labels and buttons carry Qt's own texts in the run's language: Qt's catalogue
// for a language other than English, the source texts in English.
void checkChooserTexts(QFileDialog* chooser, const QString& language, QStringList* problems) {
    struct Expected {
        QString shown;
        const char* context;
        const char* source;
    };
    const auto labelText = [chooser](const char* name) {
        const auto* label = chooser->findChild<QLabel*>(QLatin1String(name));
        return label != nullptr ? label->text() : QStringLiteral("<no label %1>").arg(name);
    };
    const auto* buttons = chooser->findChild<QDialogButtonBox*>();
    const auto buttonText = [buttons](QDialogButtonBox::StandardButton which) {
        const QPushButton* button = buttons != nullptr ? buttons->button(which) : nullptr;
        return button != nullptr ? button->text() : QStringLiteral("<no button>");
    };
    const Expected texts[] = {
        {labelText("lookInLabel"), "QFileDialog", "Look in:"},
        {labelText("fileNameLabel"), "QFileDialog", "File &name:"},
        {labelText("fileTypeLabel"), "QFileDialog", "Files of type:"},
        {buttonText(QDialogButtonBox::Open), "QFileDialog", "&Open"},
        {buttonText(QDialogButtonBox::Cancel), "QPlatformTheme", "Cancel"},
    };
    for (const Expected& text : texts) {
        const QString source = QString::fromLatin1(text.source);
        const QString wanted = language == QLatin1String("en")
                                   ? source
                                   : QCoreApplication::translate(text.context, text.source);
        if (text.shown != wanted) {
            problems->append(QStringLiteral("the file chooser shows \"%1\" for \"%2\", not \"%3\"")
                                 .arg(text.shown, source, wanted));
        } else if (language != QLatin1String("en") && text.shown == source) {
            problems->append(
                QStringLiteral("the file chooser's \"%1\" is not translated").arg(source));
        }
    }
}

bool hasState(QQuickItem* root, const QString& name) {
    const QQmlListReference states(root, "states");
    for (qsizetype i = 0; i < states.count(); ++i) {
        if (states.at(i)->property("name").toString() == name) {
            return true;
        }
    }
    return false;
}

bool waitForFrame(QQuickWindow* view) {
    bool swapped = false;
    const QMetaObject::Connection connection =
        QObject::connect(view, &QQuickWindow::frameSwapped, [&swapped] { swapped = true; });
    view->update();
    const bool ok = QTest::qWaitFor([&swapped] { return swapped; }, kFrameTimeoutMs);
    QObject::disconnect(connection);
    return ok;
}

ShotResult takeShot(QQmlEngine* engine, const Shot& shot, const QDir& out,
                    const QString& language) {
    ShotResult result{shot, {}, {}, {}, 0, {}};
    if (shot.seeded) {
        // The session starts with the first seeded shot, before the shot's own warnings count;
        // a failure to start is the shot's problem (loadSeeded).
        QString ignored;
        coffrel::test::gallery::seededSession(&ignored);
    }
    QStringList warnings;
    WarningCapture capture(&warnings);

    // A seeded scene lives in a context of its own, declared before the view and its root so
    // that it outlives both.
    QQmlContext seededContext(engine->rootContext());
    QQuickView view(engine, nullptr);
    view.setColor(Qt::white);
    std::unique_ptr<QObject> seededRoot;
    QQuickItem* root = nullptr;
    if (shot.seeded) {
        root = loadSeeded(engine, shot, &seededContext, &view, &seededRoot, &result.problems);
        if (root == nullptr) {
            result.problems.append(QStringLiteral("the scene did not load"));
            return result;
        }
    } else {
        view.setResizeMode(QQuickView::SizeViewToRootObject);
        view.setSource(QUrl::fromLocalFile(shot.scene));
        if (view.status() != QQuickView::Ready || view.rootObject() == nullptr) {
            for (const QQmlError& error : view.errors()) {
                result.problems.append(error.toString());
            }
            result.problems.append(QStringLiteral("the scene did not load"));
            return result;
        }
        root = view.rootObject();
    }
    if (!shot.state.isEmpty()) {
        // Setting an unknown state is silently kept as the name, so look it up first.
        if (hasState(root, shot.state)) {
            root->setState(shot.state);
        } else {
            result.problems.append(QStringLiteral("the scene has no state \"%1\"").arg(shot.state));
        }
    }
    // A seeded scene's window took the scene's size before its state, which may change it.
    if (shot.seeded) {
        view.resize(static_cast<int>(std::ceil(root->width())),
                    static_cast<int>(std::ceil(root->height())));
    }
    // The window is shown first: a web view draws its page only into an exposed window.
    view.show();
    if (!QTest::qWaitForWindowExposed(&view, kFrameTimeoutMs)) {
        result.problems.append(QStringLiteral("no frame was drawn"));
        return result;
    }
    // A scene with asynchronous parts says when it is complete through a "ready" property.
    if (root->metaObject()->indexOfProperty("ready") >= 0 &&
        !QTest::qWaitFor([root] { return root->property("ready").toBool(); }, kReadyTimeoutMs)) {
        result.problems.append(QStringLiteral("the scene never became ready"));
    }
    // A scene of a whole window (whose root cannot be an item of this view) holds that window
    // in "shotWindow"; the shot is then of that window.
    QQuickWindow* shotWindow = &view;
    QQuickItem* shotRoot = root;
    if (root->metaObject()->indexOfProperty("shotWindow") >= 0) {
        shotWindow = qobject_cast<QQuickWindow*>(root->property("shotWindow").value<QObject*>());
        if (shotWindow == nullptr) {
            result.problems.append(QStringLiteral("the scene's shotWindow is not a window"));
            return result;
        }
        shotRoot = shotWindow->contentItem();
        if (!QTest::qWaitForWindowExposed(shotWindow, kFrameTimeoutMs)) {
            result.problems.append(QStringLiteral("no frame was drawn"));
            return result;
        }
    }
    if (!waitForFrame(shotWindow) || !waitForFrame(shotWindow)) {
        result.problems.append(QStringLiteral("no frame was drawn"));
        return result;
    }
    QImage image = shotWindow->grabWindow();
    // A scene that opens Qt's own file chooser (its "opensFileChooser" is true) is shot as that
    // chooser's window, which is then closed.
    if (root->property("opensFileChooser").toBool()) {
        QFileDialog* chooser = shownFileChooser();
        if (chooser == nullptr) {
            result.problems.append(QStringLiteral("no file chooser was shown"));
            return result;
        }
        image = chooser->grab().toImage();
        checkChooserTexts(chooser, language, &result.problems);
        chooser->reject();
    }
    result.size = image.size();
    result.colours = distinctColours(image);
    checkTexts(shotRoot, &result.problems);
    checkButtons(shotRoot, &result.problems);
    if (shot.seeded) {
        checkSeededTexts(root, shotWindow->contentItem(), &result.problems);
        findCardCells(shotWindow->contentItem(), &result.cells);
        checkCardCells(root, result.cells, &result.problems);
    }

    result.file = shot.name + QStringLiteral(".png");
    if (!image.save(out.filePath(result.file), "PNG")) {
        result.problems.append(QStringLiteral("cannot write %1").arg(out.filePath(result.file)));
        result.file.clear();
    }
    if (result.colours < kMinDistinctColours) {
        result.problems.append(
            QStringLiteral("blank shot: %1 distinct colours").arg(result.colours));
    }
    for (const QString& warning : std::as_const(warnings)) {
        result.problems.append(QStringLiteral("warning: %1").arg(warning));
    }
    return result;
}

// The shot's card cells: each value with its room and width, whole or cut.
void writeCellTable(QTextStream& html, const QList<CardCell>& cells) {
    if (cells.isEmpty()) {
        return;
    }
    html << "<table><tr><th>Cell</th><th>Value</th><th>Room</th><th>Width</th><th>Shown</th>"
         << "</tr>\n";
    for (const CardCell& cell : cells) {
        const bool wrong = cell.cut && cell.natural <= cell.room;
        html << "<tr" << (wrong ? " class=\"bad\"" : "") << "><td>" << cell.name.toHtmlEscaped()
             << "</td><td>" << cell.value.toHtmlEscaped() << "</td><td>" << cell.room << "</td><td>"
             << std::ceil(cell.natural) << "</td><td>" << (cell.cut ? "cut" : "whole")
             << "</td></tr>\n";
    }
    html << "</table>\n";
}

bool writeIndex(const QDir& out, const QString& language, const QList<ShotResult>& results,
                const QStringList& runProblems) {
    // Shards of one run rewrite the page side by side: each replaces it whole.
    QSaveFile file(out.filePath(QStringLiteral("index.html")));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        return false;
    }
    QTextStream html(&file);
    html << "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Coffrel gallery ("
         << language.toHtmlEscaped() << ")</title>\n"
         << "<style>body{font-family:sans-serif} img{border:1px solid #ccc;max-width:100%}"
         << " .bad{color:#c10007} td,th{padding:0 8px;text-align:left}</style></head><body>\n"
         << "<h1>Coffrel gallery (" << language.toHtmlEscaped() << ")</h1>\n";
    for (const QString& problem : runProblems) {
        html << "<p class=\"bad\">" << problem.toHtmlEscaped() << "</p>\n";
    }
    for (const ShotResult& r : results) {
        html
            << "<h2 id=\"" << r.shot.name.toHtmlEscaped() << "\">" << r.shot.name.toHtmlEscaped()
            << "</h2>\n<p>" << QFileInfo(r.shot.scene).fileName().toHtmlEscaped() << ", state "
            << (r.shot.state.isEmpty() ? QStringLiteral("(default)") : r.shot.state).toHtmlEscaped()
            << ", " << r.size.width() << " &times; " << r.size.height() << ", " << r.colours
            << " colours</p>\n";
        for (const QString& problem : r.problems) {
            html << "<p class=\"bad\">" << problem.toHtmlEscaped() << "</p>\n";
        }
        writeCellTable(html, r.cells);
        if (!r.file.isEmpty()) {
            html << "<p><img src=\"" << r.file.toHtmlEscaped() << "\" alt=\""
                 << r.shot.name.toHtmlEscaped() << "\"></p>\n";
        }
    }
    html << "</body></html>\n";
    html.flush();
    return html.status() == QTextStream::Ok && file.commit();
}

// "<k>/<n>" with 1 <= k <= n.
bool parseShard(const QString& text, int* k, int* n) {
    const QStringList parts = text.split(QLatin1Char('/'));
    bool okK = false;
    bool okN = false;
    if (parts.size() == 2) {
        *k = parts[0].toInt(&okK);
        *n = parts[1].toInt(&okN);
    }
    return okK && okN && *n >= 1 && *k >= 1 && *k <= *n;
}

// One shard's record of its shots, read back by every shard to write the whole index.
bool writeShardRecord(const QDir& out, int shard, const QList<ShotResult>& results,
                      const QStringList& runProblems) {
    QJsonArray shots;
    for (const ShotResult& r : results) {
        QJsonArray cells;
        for (const CardCell& cell : r.cells) {
            cells.append(QJsonObject{{QStringLiteral("name"), cell.name},
                                     {QStringLiteral("value"), cell.value},
                                     {QStringLiteral("room"), cell.room},
                                     {QStringLiteral("natural"), cell.natural},
                                     {QStringLiteral("cut"), cell.cut}});
        }
        shots.append(
            QJsonObject{{QStringLiteral("name"), r.shot.name},
                        {QStringLiteral("file"), r.file},
                        {QStringLiteral("width"), r.size.width()},
                        {QStringLiteral("height"), r.size.height()},
                        {QStringLiteral("colours"), r.colours},
                        {QStringLiteral("problems"), QJsonArray::fromStringList(r.problems)},
                        {QStringLiteral("cells"), cells}});
    }
    const QJsonObject record{
        {QStringLiteral("shots"), shots},
        {QStringLiteral("runProblems"), QJsonArray::fromStringList(runProblems)}};
    QSaveFile file(out.filePath(QStringLiteral("shard-%1.json").arg(shard)));
    return file.open(QIODevice::WriteOnly) &&
           file.write(QJsonDocument(record).toJson(QJsonDocument::Compact)) >= 0 && file.commit();
}

// The results of every shard recorded in `out`, in the order of the scene list; run problems
// of all shards are joined.
QList<ShotResult> readShardRecords(const QDir& out, const QList<Shot>& shots,
                                   QStringList* runProblems) {
    QHash<QString, ShotResult> byName;
    const QStringList records =
        out.entryList({QStringLiteral("shard-*.json")}, QDir::Files, QDir::Name);
    for (const QString& name : records) {
        QFile file(out.filePath(name));
        if (!file.open(QIODevice::ReadOnly)) {
            runProblems->append(QStringLiteral("cannot read %1").arg(name));
            continue;
        }
        const QJsonObject record = QJsonDocument::fromJson(file.readAll()).object();
        for (const QJsonValue& problem : record.value(QStringLiteral("runProblems")).toArray()) {
            runProblems->append(problem.toString());
        }
        for (const QJsonValue& value : record.value(QStringLiteral("shots")).toArray()) {
            const QJsonObject o = value.toObject();
            ShotResult r;
            r.file = o.value(QStringLiteral("file")).toString();
            r.size = QSize(o.value(QStringLiteral("width")).toInt(),
                           o.value(QStringLiteral("height")).toInt());
            r.colours = o.value(QStringLiteral("colours")).toInt();
            for (const QJsonValue& problem : o.value(QStringLiteral("problems")).toArray()) {
                r.problems.append(problem.toString());
            }
            for (const QJsonValue& cellValue : o.value(QStringLiteral("cells")).toArray()) {
                const QJsonObject c = cellValue.toObject();
                r.cells.append({c.value(QStringLiteral("name")).toString(),
                                c.value(QStringLiteral("value")).toString(),
                                c.value(QStringLiteral("room")).toDouble(),
                                c.value(QStringLiteral("natural")).toDouble(),
                                c.value(QStringLiteral("cut")).toBool()});
            }
            byName.insert(o.value(QStringLiteral("name")).toString(), r);
        }
    }
    QList<ShotResult> results;
    for (const Shot& shot : shots) {
        const auto it = byName.constFind(shot.name);
        if (it != byName.cend()) {
            results.append(*it);
            results.last().shot = shot;
        }
    }
    return results;
}

// The first web view of a process loads the web-view plug-in, which logs Qt's own warnings
// about the web engine's types; they are said here once, before any scene's warnings count.
bool startWebViews(QQmlEngine* engine) {
    QQmlComponent component(engine);
    component.setData("import QtQuick\nimport QtWebView\nWebView { width: 10; height: 10 }\n",
                      QUrl(QStringLiteral("qrc:/gallery/FirstWebView.qml")));
    std::unique_ptr<QObject> view(component.create());
    if (!view) {
        say(QStringLiteral("no web view: %1").arg(component.errorString()));
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    keepGlDriverLoadedUnderSanitizer();
    QTemporaryDir engineHome;
    if (!engineHome.isValid()) {
        say(QStringLiteral("no temporary folder for the web engine: %1")
                .arg(engineHome.errorString()));
        return 1;
    }
    qputenv("QT_WEBVIEW_PLUGIN", "webengine");
    qputenv("XDG_DATA_HOME", QFile::encodeName(engineHome.filePath(QStringLiteral("data"))));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(engineHome.filePath(QStringLiteral("cache"))));
    // The language is applied as the console applies it, which saves the choice: into a
    // throw-away settings folder.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(engineHome.filePath(QStringLiteral("config"))));
    if (::geteuid() == 0) {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    }
    coffrel::test::QmlTestEnvironment::prepareProcess();
    QtWebEngineQuick::initialize();
    QApplication app(argc, argv);
    coffrel::test::QmlTestEnvironment environment;
    environment.applicationAvailable();
    previousHandler = qInstallMessageHandler(captureHandler);

    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption scenesOption(QStringLiteral("scenes"), QStringLiteral("Scene list."),
                                          QStringLiteral("file"));
    const QCommandLineOption outOption(QStringLiteral("out"), QStringLiteral("Shot folder."),
                                       QStringLiteral("folder"));
    const QCommandLineOption languageOption(QStringLiteral("language"),
                                            QStringLiteral("Language code."),
                                            QStringLiteral("code"), QStringLiteral("en"));
    const QCommandLineOption shardOption(QStringLiteral("shard"),
                                         QStringLiteral("Take every n-th shot from the k-th."),
                                         QStringLiteral("k/n"), QStringLiteral("1/1"));
    parser.addOptions({scenesOption, outOption, languageOption, shardOption});
    parser.process(app);
    if (!parser.isSet(scenesOption) || !parser.isSet(outOption)) {
        say(QStringLiteral("--scenes and --out are required"));
        return 2;
    }

    int shard = 1;
    int shards = 1;
    if (!parseShard(parser.value(shardOption), &shard, &shards)) {
        say(QStringLiteral("--shard takes <k>/<n> with 1 <= k <= n"));
        return 2;
    }

    QList<Shot> shots;
    QString error;
    if (!readSceneList(parser.value(scenesOption), &shots, &error)) {
        say(error);
        return 2;
    }

    // The language as the console applies it, through the console's LanguageManager: notices
    // are translated through the application's translators (context "Notification"), and for a
    // language other than English the interface's, the notices' and Qt's own catalogues are
    // installed (Qt's for the dialogs Qt draws itself, such as the file chooser).
    const QString language = parser.value(languageOption);
    LanguageManager languageManager;
    languageManager.initialize();
    if (language != QLatin1String("en")) {
        const QString catalogue = QStringLiteral(":/translations/qml_%1.qm").arg(language);
        if (!QFile::exists(catalogue)) {
            say(QStringLiteral("%1 is not in the resources; skipping the %2 run")
                    .arg(catalogue, language));
            return kSkipped;
        }
    }
    languageManager.switchLanguage(language);
    if (languageManager.currentLanguage() != language) {
        say(QStringLiteral("the language %1 cannot be applied").arg(language));
        return 1;
    }
    if (language != QLatin1String("en")) {
        // A notice must come out in the run's language, as the console shows it.
        const vesta::Notification notice(vesta::Notification::kNetworkError,
                                         vesta::Notification::kError,
                                         {{QStringLiteral("error_string"), QStringLiteral("x")}});
        if (notice.Localized() == notice.DefaultText()) {
            say(QStringLiteral("notices are not translated: \"%1\"").arg(notice.Localized()));
            return 1;
        }
    }

    // A run of one shard owns its folder; the shards of a run share theirs.
    QDir out(parser.value(outOption));
    if ((shards == 1 && !out.removeRecursively()) || !out.mkpath(QStringLiteral("."))) {
        say(QStringLiteral("cannot prepare %1").arg(out.absolutePath()));
        return 1;
    }

    QQmlEngine engine;
    environment.qmlEngineAvailable(&engine);
    if (!startWebViews(&engine)) {
        return 1;
    }

    // The run's own check is made once, by the first shard.
    const QStringList runProblems = shard == 1 ? checkStatusWordGlyphs(&engine) : QStringList();
    bool ok = runProblems.isEmpty();
    for (const QString& problem : runProblems) {
        say(problem);
    }

    QList<ShotResult> results;
    for (qsizetype i = shard - 1; i < shots.size(); i += shards) {
        const Shot& shot = shots[i];
        results.append(takeShot(&engine, shot, out, language));
        const ShotResult& r = results.last();
        if (r.problems.isEmpty()) {
            say(QStringLiteral("%1: %2 x %3, %4 colours")
                    .arg(shot.name)
                    .arg(r.size.width())
                    .arg(r.size.height())
                    .arg(r.colours));
        }
        if (!r.cells.isEmpty()) {
            const auto cut = std::count_if(r.cells.cbegin(), r.cells.cend(),
                                           [](const CardCell& cell) { return cell.cut; });
            say(QStringLiteral("%1: %2 card cells, %3 of them cut")
                    .arg(shot.name)
                    .arg(r.cells.size())
                    .arg(cut));
        }
        for (const QString& problem : r.problems) {
            say(QStringLiteral("%1: %2").arg(shot.name, problem));
            ok = false;
        }
    }
    QStringList indexProblems = runProblems;
    QList<ShotResult> indexed = results;
    if (shards > 1) {
        if (!writeShardRecord(out, shard, results, runProblems)) {
            say(QStringLiteral("cannot write the shard record in %1").arg(out.absolutePath()));
            ok = false;
        }
        indexProblems.clear();
        indexed = readShardRecords(out, shots, &indexProblems);
    }
    if (!writeIndex(out, language, indexed, indexProblems)) {
        say(QStringLiteral("cannot write the index page in %1").arg(out.absolutePath()));
        ok = false;
    }
    say(QStringLiteral("%1 shots in %2").arg(results.size()).arg(out.absolutePath()));
    return ok ? 0 : 1;
}
