#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>

#include "app/auth/UrlScheme.h"

namespace {

const QString kMimeType = QStringLiteral("x-scheme-handler/marrow");

QString desktopEntryPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/applications/") + QLatin1String(kUrlSchemeDesktopEntry);
}

// The program path as one quoted argument of an Exec key: inside the quotes '"', '`', '$' and
// '\' take a backslash, and '%' is doubled so that it is not read as a field code.
QString quotedProgram(const QString& programPath) {
    QString quoted(QLatin1Char('"'));
    for (const QChar c : programPath) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') ||
            c == QLatin1Char('\\')) {
            quoted += QLatin1Char('\\');
        } else if (c == QLatin1Char('%')) {
            quoted += QLatin1Char('%');
        }
        quoted += c;
    }
    return quoted + QLatin1Char('"');
}

// The escapes of a string value, applied after the quoting: a backslash is written twice.
QString escapedStringValue(const QString& value) {
    QString escaped;
    for (const QChar c : value) {
        switch (c.unicode()) {
            case '\\':
                escaped += QLatin1String("\\\\");
                break;
            case '\n':
                escaped += QLatin1String("\\n");
                break;
            case '\t':
                escaped += QLatin1String("\\t");
                break;
            case '\r':
                escaped += QLatin1String("\\r");
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

// The command of an Exec value as plain text: string escapes undone, quotes and their
// backslashes removed, "%%" read as "%".
QString commandText(const QString& execValue) {
    QString unescaped;
    for (qsizetype i = 0; i < execValue.size(); ++i) {
        const QChar c = execValue.at(i);
        if (c != QLatin1Char('\\') || i + 1 == execValue.size()) {
            unescaped += c;
            continue;
        }
        const QChar next = execValue.at(++i);
        switch (next.unicode()) {
            case 's':
                unescaped += QLatin1Char(' ');
                break;
            case 'n':
                unescaped += QLatin1Char('\n');
                break;
            case 't':
                unescaped += QLatin1Char('\t');
                break;
            case 'r':
                unescaped += QLatin1Char('\r');
                break;
            default:
                unescaped += next;  // "\\" and anything unknown
        }
    }
    QString command;
    bool quoted = false;
    for (qsizetype i = 0; i < unescaped.size(); ++i) {
        const QChar c = unescaped.at(i);
        if (c == QLatin1Char('"')) {
            quoted = !quoted;
        } else if (quoted && c == QLatin1Char('\\') && i + 1 < unescaped.size()) {
            command += unescaped.at(++i);
        } else if (c == QLatin1Char('%') && i + 1 < unescaped.size() &&
                   unescaped.at(i + 1) == QLatin1Char('%')) {
            command += c;
            ++i;
        } else {
            command += c;
        }
    }
    return command;
}

// The Exec value of the "[Desktop Entry]" group of the file at `path`; empty when missing.
QString currentExecValue(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return {};
    }
    bool inMainGroup = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            inMainGroup = line == QLatin1String("[Desktop Entry]");
        } else if (inMainGroup && line.startsWith(QLatin1String("Exec"))) {
            const qsizetype equals = line.indexOf(QLatin1Char('='));
            if (equals > 0 && line.left(equals).trimmed() == QLatin1String("Exec")) {
                return line.mid(equals + 1).trimmed();
            }
        }
    }
    return {};
}

QByteArray desktopEntry(const QString& programPath) {
    const QString exec = escapedStringValue(quotedProgram(programPath)) + QLatin1String(" %u");
    return QByteArrayLiteral(
               "[Desktop Entry]\n"
               "Type=Application\n"
               "Name=Coffrel\n"
               "Comment=URL:Marrow Protocol\n"
               "Exec=") +
           exec.toUtf8() +
           QByteArrayLiteral(
               "\n"
               "Terminal=false\n"
               "NoDisplay=true\n"
               "MimeType=x-scheme-handler/marrow;\n");
}

// Makes the entry the scheme's default handler. In the background: start-up goes on, and a
// slow or missing desktop database tool never holds up the window.
void startSetDefaultHandler() {
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    if (tool.isEmpty()) {
        qInfo() << "[Startup] xdg-mime not found; the marrow entry is not made the default";
        return;
    }
    auto* process = new QProcess(QCoreApplication::instance());
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->setStandardOutputFile(QProcess::nullDevice());
    QObject::connect(process, &QProcess::finished, process,
                     [process](int exitCode, QProcess::ExitStatus status) {
                         if (status != QProcess::NormalExit || exitCode != 0) {
                             qWarning()
                                 << "[Startup] xdg-mime default failed, exit code" << exitCode;
                         }
                         process->deleteLater();
                     });
    QObject::connect(process, &QProcess::errorOccurred, process,
                     [process](QProcess::ProcessError error) {
                         if (error == QProcess::FailedToStart) {
                             qWarning() << "[Startup] xdg-mime could not be started";
                             process->deleteLater();
                         }
                     });
    process->start(tool,
                   {QStringLiteral("default"), QLatin1String(kUrlSchemeDesktopEntry), kMimeType});
}

}  // namespace

UrlSchemeRegistration registerUrlScheme() {
    return registerUrlScheme(QCoreApplication::applicationFilePath());
}

UrlSchemeRegistration registerUrlScheme(const QString& programPath) {
    const QString path = desktopEntryPath();
    const QString current = commandText(currentExecValue(path));
    if (!current.isEmpty() && current.contains(programPath, Qt::CaseSensitive)) {
        return UrlSchemeRegistration::Unchanged;
    }
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    const QByteArray entry = desktopEntry(programPath);
    if (!file.open(QIODevice::WriteOnly) || file.write(entry) != entry.size() || !file.commit()) {
        qWarning() << "[Startup] cannot write the marrow URL scheme entry" << path << ":"
                   << file.errorString();
        return UrlSchemeRegistration::Failed;
    }
    // The console makes its files for the user alone; the entry holds nothing private and is
    // read by the desktop's own tools, so it gets the mode desktop entries usually have.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                    QFileDevice::ReadGroup | QFileDevice::ReadOther);
    qInfo() << "[Startup] marrow URL scheme entry written:" << path;
    startSetDefaultHandler();
    return UrlSchemeRegistration::Written;
}
