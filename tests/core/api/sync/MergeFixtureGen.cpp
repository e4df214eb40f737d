// Writes the stored merge fixture into a folder: "merge_before.db" (the earlier replies merged
// into a new keyed domain database), and "merge_after.rows" (every domain, visible-user and
// message row after the later replies were merged into a copy of it, one line a row) with
// "merge_after.commits" (whether each later reply committed, one 0 or 1 a line).
// Run by hand: merge_fixture_gen <folder>. The files it wrote are kept in the repository.
// merge_fixture_gen --open <file> opens a database file written with the fixture's key as the
// console does (schema step included), prints its rows and merges the later replies into it:
// built from an earlier revision, it shows that such a build still reads a newer file.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <cstdio>
#include <cstring>

#include "MergeFixture.h"
#include "core/db/DomainDb.h"

namespace {

namespace fixture = vesta::test::merge_fixture;

bool WriteLines(const QString& path, const std::vector<std::string>& lines) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    for (const std::string& line : lines) {
        file.write(line.data(), static_cast<qint64>(line.size()));
        file.write("\n", 1);
    }
    return file.flush();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc == 3 && std::strcmp(argv[1], "--open") == 0) {
        vesta::db::DomainDb db(QString::fromLocal8Bit(argv[2]),
                               QString::fromLatin1(fixture::kCipherKey));
        if (!db.Initialize()) {
            std::fprintf(stderr, "cannot open %s\n", argv[2]);
            return 1;
        }
        for (const std::string& line : fixture::DumpRows(db.Database())) {
            std::printf("%s\n", line.c_str());
        }
        for (const bool ok : fixture::Apply(db.Database(), fixture::LaterReplies())) {
            std::printf("later reply committed: %d\n", ok ? 1 : 0);
        }
        std::printf("%zu rows after the later replies\n", fixture::DumpRows(db.Database()).size());
        return 0;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: merge_fixture_gen <folder> | --open <file>\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    const QString before = out.filePath(QStringLiteral("merge_before.db"));
    const QString after = out.filePath(QStringLiteral("merge_after.db"));
    QFile::remove(before);
    QFile::remove(after);
    {
        vesta::db::DomainDb db(before, QString::fromLatin1(fixture::kCipherKey));
        if (!db.Initialize()) {
            std::fprintf(stderr, "cannot create %s\n", qPrintable(before));
            return 1;
        }
        for (const bool ok : fixture::Apply(db.Database(), fixture::EarlierReplies())) {
            if (!ok) {
                std::fprintf(stderr, "an earlier reply did not commit\n");
                return 1;
            }
        }
    }
    if (!QFile::copy(before, after)) {
        return 1;
    }
    std::vector<std::string> commits;
    std::vector<std::string> rows;
    {
        vesta::db::DomainDb db(after, QString::fromLatin1(fixture::kCipherKey));
        if (!db.Initialize()) {
            return 1;
        }
        for (const bool ok : fixture::Apply(db.Database(), fixture::LaterReplies())) {
            commits.push_back(ok ? "1" : "0");
        }
        rows = fixture::DumpRows(db.Database());
    }
    QFile::remove(after);
    if (rows.empty() || !WriteLines(out.filePath(QStringLiteral("merge_after.rows")), rows) ||
        !WriteLines(out.filePath(QStringLiteral("merge_after.commits")), commits)) {
        return 1;
    }
    std::printf("%zu rows\n", rows.size());
    return 0;
}
