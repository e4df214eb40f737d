// The pieces of the file import that OpTask keeps apart (FileImport.h): the free name of the
// imported file and the list of running import jobs.

#include "core/ops/FileImport.h"

#include <QFileInfo>
#include <QObject>
#include <utility>

namespace vesta {

namespace {

// Whether any entry, a dangling symbolic link included, has this name.
bool EntryExists(const QString& path) {
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

}  // namespace

namespace ops {

QString UniqueTargetPath(const QString& path) {
    if (path.isEmpty() || !EntryExists(path)) {
        return path;
    }
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString folder = slash < 0 ? QString() : path.left(slash);
    const QString last = slash < 0 ? path : path.mid(slash + 1);
    const qsizetype dot = last.lastIndexOf(QLatin1Char('.'));
    const QString base = dot < 0 ? last : last.left(dot);
    const QString suffix = dot < 0 ? QString() : last.mid(dot + 1);
    for (quint64 n = 1;; ++n) {
        // One multi-argument arg() fills every placeholder in a single pass, so a "%1" inside
        // base or suffix is not filled again.
        const QString name =
            suffix.isEmpty() ? QStringLiteral("%1 (%2)").arg(base, QString::number(n))
                             : QStringLiteral("%1 (%2).%3").arg(base, QString::number(n), suffix);
        const QString candidate = folder + QLatin1Char('/') + name;
        if (!EntryExists(candidate)) {
            return candidate;
        }
    }
}

FileImportJobs::~FileImportJobs() {
    CancelAll();
}

void FileImportJobs::Release(QObject* manager) {
    if (jobs_.remove(manager) > 0) {
        manager->deleteLater();
    }
}

void FileImportJobs::CancelAll() {
    accepting_ = false;
    const QHash<QObject*, std::function<void()>> jobs = std::exchange(jobs_, {});
    for (auto it = jobs.cbegin(); it != jobs.cend(); ++it) {
        QObject* const manager = it.key();
        // Disconnected first: a job that had not begun ends inside Cancel with Canceled, and a
        // running one may still queue reports; none of them reaches the import's handlers.
        QObject::disconnect(manager, nullptr, nullptr, nullptr);
        it.value()();
        delete manager;
    }
}

}  // namespace ops

}  // namespace vesta
