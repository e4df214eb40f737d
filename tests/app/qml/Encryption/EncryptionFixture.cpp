// The context objects of the encryption dialogs' Quick Tests, beside the scripted console bridge
// and the Pages tests' fixture (the real PathManager and LanguageManager in a private home):
// "AppConfig", the real one over a server profile whose transfer address is the build's
// COFFREL_TEST_TRANSFER_SIGNAL_URL (the tests of an empty address build this file with it
// empty), and "EncryptionProbe": Python's reading of file addresses and a catalogue that marks
// the texts of one translation context.
//
// Threading: GUI thread. Ownership: the objects belong to their engines.

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QObject>
#include <QProcess>
#include <QQmlEngine>
#include <QStringList>
#include <QTranslator>

#include "app/config/AppConfig.h"
#include "app/config/ServerProfileTestSeam.h"
#include "tests/app/qml/support/QmlTestEnvironment.h"

#ifndef COFFREL_TEST_TRANSFER_SIGNAL_URL
#define COFFREL_TEST_TRANSFER_SIGNAL_URL "http://127.0.0.1:18083"
#endif

namespace {

// Installed before main, so before anything asks for the active profile.
const bool profileInstalled = [] {
    ServerProfile profile = builtInServerProfile(/*test=*/true);
    profile.transferSignalUrl = COFFREL_TEST_TRANSFER_SIGNAL_URL;
    return installServerProfileForTesting(profile);
}();

// Reads each address of a JSON list with urllib.parse, independently of Qt: a "file:" address
// of this machine (no host or "localhost") naming an absolute path gives its path with the
// escapes undone; any other "file:" address gives ""; any other text stays as it is.
constexpr char kUrlReader[] = R"PY(
import json, sys, urllib.parse

def local_path(text):
    if not text.lower().startswith("file:"):
        return text
    parts = urllib.parse.urlsplit(text)
    if parts.netloc.lower() not in ("", "localhost") or not parts.path.startswith("/"):
        return ""
    return urllib.parse.unquote(parts.path, encoding="utf-8", errors="strict")

print(json.dumps([local_path(t) for t in json.load(sys.stdin)]))
)PY";

// Answers only for one context, with the source text behind a mark: what a view shows through
// it is exactly what its catalogue can change.
class MarkingTranslator : public QTranslator {
public:
    QByteArray context;
    QString mark;

    QString translate(const char* ctx, const char* source, const char* = nullptr,
                      int = -1) const override {
        return context == ctx ? mark + QString::fromUtf8(source) : QString();
    }
    bool isEmpty() const override { return false; }
};

class EncryptionProbe : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~EncryptionProbe() override { removeMarkingCatalogue(); }

    // Installs, application-wide, a catalogue that translates every text of `context` into
    // `mark` + the text (InterfaceTexts.retranslate makes views follow); false on failure.
    Q_INVOKABLE bool installMarkingCatalogue(const QString& context, const QString& mark) {
        removeMarkingCatalogue();
        m_marking.context = context.toUtf8();
        m_marking.mark = mark;
        m_installed = QCoreApplication::installTranslator(&m_marking);
        return m_installed;
    }
    Q_INVOKABLE void removeMarkingCatalogue() {
        if (m_installed) {
            QCoreApplication::removeTranslator(&m_marking);
            m_installed = false;
        }
    }

    // Python's local path for each address of `urls`, in order; empty on failure.
    Q_INVOKABLE QStringList pythonLocalPaths(const QStringList& urls) const {
        QProcess python;
        python.start(qEnvironmentVariable("COFFREL_PYTHON", QStringLiteral("/usr/bin/python3")),
                     {QStringLiteral("-c"), QString::fromLatin1(kUrlReader)});
        if (!python.waitForStarted(30000)) {
            return {};
        }
        python.write(QJsonDocument(QJsonArray::fromStringList(urls)).toJson());
        python.closeWriteChannel();
        if (!python.waitForFinished(30000) || python.exitCode() != 0) {
            qWarning("url reader failed: %s", python.readAllStandardError().constData());
            return {};
        }
        QStringList paths;
        for (const QJsonValue& value :
             QJsonDocument::fromJson(python.readAllStandardOutput()).array()) {
            paths << value.toString();
        }
        return paths;
    }

private:
    MarkingTranslator m_marking;
    bool m_installed = false;
};

const coffrel::test::ContextObjectRegistration config(QStringLiteral("AppConfig"),
                                                      [](QQmlEngine* engine) -> QObject* {
                                                          if (!profileInstalled) {
                                                              qFatal(
                                                                  "the test profile could not "
                                                                  "be installed");
                                                          }
                                                          return new AppConfig(engine);
                                                      });

const coffrel::test::ContextObjectRegistration probe(QStringLiteral("EncryptionProbe"),
                                                     [](QQmlEngine* engine) -> QObject* {
                                                         return new EncryptionProbe(engine);
                                                     });

}  // namespace

#include "EncryptionFixture.moc"
