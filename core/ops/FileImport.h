#pragma once
// Pieces of the file import into an instance that OpTask keeps apart from its other operations:
// the unique name of the imported file in the instance's disk root, and the list of running
// import jobs, each with a file-copy or crypto manager of its own.
// Threading: UniqueTargetPath on any thread. FileImportJobs belongs to OpTask and is used on the
// engine thread only, where the managers it lists were created.

#include <QHash>
#include <QObject>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "vesta_core_export.h"

namespace vesta {
namespace ops {

// `path` itself when it is empty or no entry exists under it (a dangling symbolic link counts as
// an entry). Otherwise the first free "<folder>/<base> (<n>)[.<suffix>]" for n = 1, 2, ...,
// where suffix is what follows the last "." of the last component and base what precedes it;
// "%" in base or suffix is kept as it is. There is no upper limit on n.
VESTA_CORE_EXPORT QString UniqueTargetPath(const QString& path);

// The running imports of one session. Each job's manager has no parent and a worker thread of
// its own; it is listed from the moment its job starts until the job's end has been handled
// (Release), or until CancelAll.
class VESTA_CORE_EXPORT FileImportJobs {
public:
    FileImportJobs() = default;
    // CancelAll.
    ~FileImportJobs();
    FileImportJobs(const FileImportJobs&) = delete;
    FileImportJobs& operator=(const FileImportJobs&) = delete;

    // False after CancelAll: a job whose key arrives later is not to be started.
    bool Accepting() const { return accepting_; }
    // Lists `manager` (a CryptoManager or a FileCopyManager), which runs the job numbered `job`.
    template <typename Manager>
    void Add(Manager* manager, std::uint32_t job) {
        jobs_.insert(manager, [manager, job] { manager->Cancel(job); });
    }
    // The job's end has been handled: the manager leaves the list and is deleted later, on this
    // thread, after the signal that ended it has returned.
    void Release(QObject* manager);
    // Disconnects every listed manager's signals, cancels its job, and deletes it, which waits
    // for its worker thread: a running copy or unsealing stops at its next check and removes
    // what it wrote as the managers do on a cancel. Nothing of these jobs is reported afterwards.
    // From then on no job is accepted.
    void CancelAll();
    std::size_t Running() const { return static_cast<std::size_t>(jobs_.size()); }

private:
    // Each listed manager with the cancellation of its job.
    QHash<QObject*, std::function<void()>> jobs_;
    bool accepting_ = true;
};

}  // namespace ops
}  // namespace vesta
