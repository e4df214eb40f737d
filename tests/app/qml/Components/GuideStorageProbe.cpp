// "GuideStorage": the onboarding guide tests' view of the local-storage database "coffrel" in
// the engine's offline-storage folder. It reads the table with Python's sqlite3 (another SQLite
// reader than the one the guide writes with) and can put a folder in place of the database file
// so that the guide's storage calls fail.
//
// Threading: GUI thread. Ownership: one object per engine, owned by the engine.

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <QProcess>
#include <QQmlEngine>
#include <QVariantMap>

#include "tests/app/qml/support/QmlTestEnvironment.h"

namespace {

constexpr char kTableReader[] = R"PY(
import json, sqlite3, sys
try:
    con = sqlite3.connect("file:" + sys.argv[1] + "?mode=ro", uri=True)
    rows = con.execute("SELECT key, value FROM onboarding ORDER BY key").fetchall()
    print(json.dumps({"rows": [list(r) for r in rows]}))
except Exception as e:
    print(json.dumps({"error": str(e)}))
)PY";

class GuideStorageProbe : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString databaseFile READ databaseFile CONSTANT)

public:
    explicit GuideStorageProbe(QQmlEngine* engine) : QObject(engine), engine_(engine) {}

    // <offline storage>/Databases/<MD5 of the database name>.sqlite
    QString databaseFile() const {
        const QByteArray hash =
            QCryptographicHash::hash("coffrel", QCryptographicHash::Md5).toHex();
        return engine_->offlineStoragePath() + QStringLiteral("/Databases/") +
               QString::fromLatin1(hash) + QStringLiteral(".sqlite");
    }

    // {"rows": [[key, value], ...]} or {"error": text}, as Python's sqlite3 reads the table.
    Q_INVOKABLE QVariantMap onboardingRows() const {
        QProcess python;
        python.start(qEnvironmentVariable("COFFREL_PYTHON", QStringLiteral("/usr/bin/python3")),
                     {QStringLiteral("-c"), QString::fromLatin1(kTableReader), databaseFile()});
        if (!python.waitForFinished(30000) || python.exitCode() != 0) {
            return {{QStringLiteral("error"), QString::fromUtf8(python.readAllStandardError())}};
        }
        return QJsonDocument::fromJson(python.readAllStandardOutput()).object().toVariantMap();
    }

    // Replaces the database file by a folder (true) or removes that folder again (false).
    Q_INVOKABLE bool blockDatabase(bool block) {
        const QString file = databaseFile();
        if (block) {
            QFile::remove(file);
            return QDir().mkpath(file);
        }
        return QDir(file).removeRecursively();
    }

private:
    QQmlEngine* engine_;
};

const coffrel::test::ContextObjectRegistration probe(QStringLiteral("GuideStorage"),
                                                     [](QQmlEngine* engine) -> QObject* {
                                                         return new GuideStorageProbe(engine);
                                                     });

}  // namespace

#include "GuideStorageProbe.moc"
