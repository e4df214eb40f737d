// The context objects of the customer-service chat's tests and gallery scenes: the real
// "AppConfig", whose chat address the test seam points at the page stand-in, and
// "PagesStandin", the tests' handle on that stand-in (its request log, the widget's reports,
// and Python's reading of a page).
//
// Threading: GUI thread. Ownership: the stand-in lives from the first engine to the end of the
// application object (a post routine stops it); the objects belong to their engines.

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <QProcess>
#include <QQmlEngine>
#include <QVariantList>
#include <QVariantMap>
#include <memory>

#include "app/config/AppConfig.h"
#include "app/config/ServerProfileTestSeam.h"
#include "tests/app/qml/support/QmlTestEnvironment.h"
#include "tests/support/Standin.h"

namespace {

struct PagesStandin {
    coffrel::test::Standin pages{QStringLiteral("pages")};
    QByteArray base;
};

std::unique_ptr<PagesStandin>& holder() {
    static std::unique_ptr<PagesStandin> standin;
    return standin;
}

// Starts the stand-in and points the chat address at it, once per process; stops the process
// on failure, since no chat test or scene can run without it.
PagesStandin& standin() {
    std::unique_ptr<PagesStandin>& held = holder();
    if (held) {
        return *held;
    }
    held = std::make_unique<PagesStandin>();
    if (!held->pages.start()) {
        qFatal("pages stand-in: %s", qPrintable(held->pages.errorString()));
    }
    held->base = QByteArray::fromStdString(held->pages.httpBase());
    installCustomerServiceUrlForTesting(held->base.constData());
    qAddPostRoutine([] { holder().reset(); });
    return *held;
}

// Reads a page with Python's html.parser and prints what the tests check, as JSON.
constexpr char kHtmlReader[] = R"PY(
import json, sys
from html.parser import HTMLParser

class Reader(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.found = {"doctype": "", "charsets": [], "viewports": [], "styles": [], "scripts": [],
                      "errors": []}
        self.open = None
    def handle_decl(self, decl):
        self.found["doctype"] = decl
    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "meta" and "charset" in a:
            self.found["charsets"].append(a["charset"])
        if tag == "meta" and a.get("name") == "viewport":
            self.found["viewports"].append(a.get("content", ""))
        if tag in ("style", "script"):
            self.found[tag + "s"].append({"attrs": a, "text": ""})
            self.open = tag
    def handle_endtag(self, tag):
        if tag == self.open:
            self.open = None
    def handle_data(self, data):
        if self.open:
            self.found[self.open + "s"][-1]["text"] += data

reader = Reader()
reader.feed(sys.stdin.read())
reader.close()
print(json.dumps(reader.found))
)PY";

class PagesStandinControl : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString url READ url CONSTANT)

public:
    using QObject::QObject;

    QString url() const { return QString::fromLatin1(standin().base); }

    // No scripted rules and an empty request log.
    Q_INVOKABLE bool reset() { return standin().pages.reset(); }
    // The request log, only the entries of `path` when it is given.
    Q_INVOKABLE QVariantList requests(const QString& path = {}) {
        return standin().pages.requests(path).toVariantList();
    }
    // How often the widget's script was fetched.
    Q_INVOKABLE int scriptLoads() {
        return static_cast<int>(
            standin().pages.requests(QStringLiteral("/packs/js/sdk.js")).size());
    }
    // The widget's reports in order: {"event": "run", "websiteToken", "baseUrl"} or
    // {"event": "toggle", "argument"}.
    Q_INVOKABLE QVariantList chatEvents() {
        QVariantList events;
        for (const QJsonValue& entry : standin().pages.requests()) {
            const QJsonObject e = entry.toObject();
            if (e.value(QStringLiteral("kind")).toString() == QLatin1String("chat")) {
                QVariantMap m = e.toVariantMap();
                m.remove(QStringLiteral("kind"));
                m.remove(QStringLiteral("seq"));
                m.remove(QStringLiteral("time"));
                events.append(m);
            }
        }
        return events;
    }
    // Queues one scripted rule (see standin.py).
    Q_INVOKABLE bool script(const QVariantMap& rule) {
        return standin().pages.script(QJsonObject::fromVariantMap(rule));
    }
    // What Python's html.parser finds in `html`: {"doctype", "charsets", "viewports",
    // "styles": [{attrs, text}], "scripts": [{attrs, text}]}; empty on failure.
    Q_INVOKABLE QVariantMap parseHtml(const QString& html) {
        QProcess python;
        python.start(qEnvironmentVariable("COFFREL_PYTHON", QStringLiteral("/usr/bin/python3")),
                     {QStringLiteral("-c"), QString::fromLatin1(kHtmlReader)});
        if (!python.waitForStarted(30000)) {
            return {};
        }
        python.write(html.toUtf8());
        python.closeWriteChannel();
        if (!python.waitForFinished(30000) || python.exitCode() != 0) {
            qWarning("html reader failed: %s", python.readAllStandardError().constData());
            return {};
        }
        return QJsonDocument::fromJson(python.readAllStandardOutput()).object().toVariantMap();
    }
};

const coffrel::test::ContextObjectRegistration config(QStringLiteral("AppConfig"),
                                                      [](QQmlEngine* engine) -> QObject* {
                                                          standin();
                                                          return new AppConfig(engine);
                                                      });

const coffrel::test::ContextObjectRegistration control(QStringLiteral("PagesStandin"),
                                                       [](QQmlEngine* engine) -> QObject* {
                                                           return new PagesStandinControl(engine);
                                                       });

}  // namespace

#include "PagesStandinControl.moc"
