#pragma once
// Independent looks at what a user database relocation left: the rows of every table of a user
// database (with their row ids), the meta database as Python's sqlite3 module reads it, and the
// files of a folder with a hash of their bytes. Shared by the relocation tests.

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/db/Database.h"
#include "tests/core/assets/DomainDbFill.h"

namespace vesta::test {

// Every row of every user table, with its row id first, in row id order; an empty map when the
// file does not open with `key` (empty: no key).
inline std::map<std::string, db::ValueRows> TableContents(const QString& path, const QString& key) {
    std::map<std::string, db::ValueRows> out;
    db::Database database(path.toUtf8().toStdString());
    if (!key.isEmpty()) {
        const QByteArray bytes = key.toUtf8();
        database.SetCipherKey(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), 4096);
    }
    for (const std::string& table : UserTables(database)) {
        const auto rows = database.Query("SELECT rowid, * FROM \"" + table + "\" ORDER BY rowid");
        if (rows) {
            out[table] = *rows;
        }
    }
    return out;
}

// The rows of the meta database's three tables as Python's sqlite3 module reads them, one line a
// row ("table|repr of the row"); empty when Python fails.
inline QStringList MetaDump(const QString& meta_path) {
    QProcess python;
    python.start(
        qEnvironmentVariable("COFFREL_PYTHON", QStringLiteral("/usr/bin/python3")),
        {QStringLiteral("-c"),
         QStringLiteral("import sqlite3, sys\n"
                        "db = sqlite3.connect(sys.argv[1])\n"
                        "for t in ('meta', 'organization', 'user'):\n"
                        "    for row in db.execute(f'SELECT * FROM \"{t}\" ORDER BY rowid'):\n"
                        "        print(t + '|' + repr(row))\n"),
         meta_path});
    if (!python.waitForFinished(60000) || python.exitCode() != 0) {
        return {};
    }
    return QString::fromUtf8(python.readAllStandardOutput()).split(QLatin1Char('\n'));
}

// The entries under `dir` (relative paths), each with the SHA-256 of its bytes (folders: "dir").
inline std::map<QString, QByteArray> DiskSnapshot(const QString& dir) {
    std::map<QString, QByteArray> out;
    QDirIterator it(dir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString name = QDir(dir).relativeFilePath(path);
        if (it.fileInfo().isDir()) {
            out[name] = "dir";
            continue;
        }
        QFile file(path);
        out[name] = file.open(QIODevice::ReadOnly)
                        ? QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256)
                        : QByteArray("unreadable");
    }
    return out;
}

// The file names in `dir` (not below it).
inline QStringList FileNames(const QString& dir) {
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

}  // namespace vesta::test
