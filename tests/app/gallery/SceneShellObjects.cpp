// The shell's context objects as the settings and about scenes need them: fixed values, so that
// the shots do not depend on the machine (PathManager, LanguageManager); the
// UpdateManager is the update dialog's scripted one; the main window's ArrearsManager answers
// nothing.

#include <QCoreApplication>
#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <QVariantMap>

#include "tests/app/qml/support/QmlTestEnvironment.h"

namespace {

class ScenePathManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString cacheDir READ cacheDir NOTIFY cacheDirChanged)
    Q_PROPERTY(qint64 cacheSizeBytes READ cacheSizeBytes NOTIFY cacheSizeChanged)

public:
    using QObject::QObject;

    QString cacheDir() const { return m_cacheDir; }
    qint64 cacheSizeBytes() const { return m_size; }

    Q_INVOKABLE qint64 refreshCacheSize() { return m_size; }
    Q_INVOKABLE qint64 clearCache() {
        const qint64 freed = m_size;
        m_size = 0;
        emit cacheSizeChanged();
        return freed;
    }
    Q_INVOKABLE bool openTempDir() { return true; }
    Q_INVOKABLE bool setTempDir(const QString& dirPath) {
        m_cacheDir = dirPath;
        emit cacheDirChanged();
        return true;
    }

signals:
    void cacheDirChanged();
    void cacheSizeChanged();

private:
    QString m_cacheDir = QStringLiteral(
        "/home/user/.local/share/quorvel/coffrel-client/"
        "5b0e6a3f2c8d41e79a1b3c5d7e9f0a2b4c6d8e0f1a3b5c7d9e1f2a4b6c8d0e2f/cache");
    qint64 m_size = 52428800 + 5 * 1048576 / 2;
};

// The language of the gallery's run: Chinese when the run installed the Chinese catalogue.
class SceneLanguageManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString currentLanguage READ currentLanguage NOTIFY languageChanged)
    Q_PROPERTY(bool languageLocked READ languageLocked CONSTANT)

public:
    using QObject::QObject;

    QString currentLanguage() const { return m_language; }
    bool languageLocked() const { return false; }
    Q_INVOKABLE void switchLanguage(const QString& languageCode) {
        m_language = languageCode;
        emit languageChanged(languageCode);
    }

signals:
    void languageChanged(const QString& languageCode);

private:
    QString m_language = QCoreApplication::translate("SettingsPage", "Interface Language:") ==
                                 QLatin1String("Interface Language:")
                             ? QStringLiteral("en")
                             : QStringLiteral("zh_cn");
};

const coffrel::test::ContextObjectRegistration pathManager(QStringLiteral("PathManager"),
                                                           [](QQmlEngine* engine) -> QObject* {
                                                               return new ScenePathManager(engine);
                                                           });
const coffrel::test::ContextObjectRegistration languageManager(QStringLiteral("LanguageManager"),
                                                               [](QQmlEngine* engine) -> QObject* {
                                                                   return new SceneLanguageManager(
                                                                       engine);
                                                               });
// The billing overview as the main window's scenes need it: asked for after a sign-in, never
// answered (the scenes show an account in good standing).
class SceneArrearsManager : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    Q_INVOKABLE void getArrearsOverview(const QString& /*token*/) {}

signals:
    void arrearsOverviewFetched(const QVariantMap& result);
    void arrearsOverviewFetchFailed(const QString& error);
};

const coffrel::test::ContextObjectRegistration arrearsManager(QStringLiteral("ArrearsManager"),
                                                              [](QQmlEngine* engine) -> QObject* {
                                                                  return new SceneArrearsManager(
                                                                      engine);
                                                              });
}  // namespace

#include "SceneShellObjects.moc"
