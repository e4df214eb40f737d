#include "core/sdk/FileCopyManager.h"

#include <sys/stat.h>

#include <QFile>
#include <QFileInfo>
#include <exception>

#include "core/sdk/FileJobManager.h"

namespace vesta {

namespace {

Notification CopyNotice(Notification::NotificationCode code,
                        std::initializer_list<std::pair<QString, QVariant>> params = {}) {
    return Notification(code, Notification::kError, params);
}

std::pair<QString, QVariant> PathParam(const QString& path) {
    return {QStringLiteral("path"), path};
}

// Whether a directory entry, even a dangling link, is at `path`.
bool EntryExists(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// Whether `target` names the file open as `source`: by canonical path, and by device and inode
// so that another spelling or a hard link is caught too. A target that does not exist is not.
bool IsSameFile(const QFile& source, const QString& target) {
    const QString source_path = QFileInfo(source.fileName()).canonicalFilePath();
    if (!source_path.isEmpty() && source_path == QFileInfo(target).canonicalFilePath()) {
        return true;
    }
    struct stat source_st {};
    struct stat target_st {};
    return ::fstat(source.handle(), &source_st) == 0 &&
           ::stat(QFile::encodeName(target).constData(), &target_st) == 0 &&
           source_st.st_dev == target_st.st_dev && source_st.st_ino == target_st.st_ino;
}

}  // namespace

FileCopyWorker::FileCopyWorker() = default;

void FileCopyWorker::EmitStartSignal() {
    emit Start();
}
void FileCopyWorker::EmitFinishSignal() {
    emit Finish();
}
void FileCopyWorker::EmitCanceledSignal() {
    emit Canceled();
}

void FileCopyWorker::ReportFailure(const Notification& n) {
    emit Message(n);
    emit ErrorOccurred(n);
}

void FileCopyWorker::FailCopy(const Notification& n) {
    ReportFailure(n);
    EmitFinishOnce();
}

void FileCopyWorker::StartCopy(const QString& source, const QString& target) {
    if (!BeginOperation()) {
        return;
    }
    try {
        if (source.isEmpty()) {
            FailCopy(CopyNotice(Notification::kFileCopySourceFileEmpty));
            return;
        }
        const QFileInfo source_info(source);
        if (!source_info.exists() || !source_info.isFile()) {
            FailCopy(CopyNotice(Notification::kFileCopyInvalidSourceFile, {PathParam(source)}));
            return;
        }
        // Unbuffered: every chunk is read straight into the chunk buffer.
        QFile in(source);
        if (!in.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
            FailCopy(CopyNotice(Notification::kFileCopyOpenSourceFailed, {PathParam(source)}));
            return;
        }
        if (target.isEmpty()) {
            FailCopy(CopyNotice(Notification::kFileCopyDestinationFileEmpty));
            return;
        }
        const bool target_existed = EntryExists(target);
        // Opening the target empties it: were it the source, the source would be lost unread.
        if (IsSameFile(in, target)) {
            FailCopy(CopyNotice(Notification::kFileCopyOpenDestinationFailed, {PathParam(target)}));
            return;
        }
        QFile out(target);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            FailCopy(CopyNotice(Notification::kFileCopyOpenDestinationFailed, {PathParam(target)}));
            return;
        }
        // Closes the target and removes it unless it was there before the copy.
        const auto discard_target = [&out, &target, target_existed] {
            out.close();
            if (!target_existed) {
                QFile::remove(target);
            }
        };

        const auto total = static_cast<std::uint64_t>(in.size());
        std::uint64_t processed = 0;
        char chunk[kChunkSize];
        for (;;) {
            if (processed > 0) {
                WaitOnceIfHeldForTesting();
            }
            if (CancelRequested()) {
                discard_target();
                EmitCanceledOnce();
                return;
            }
            const qint64 got = in.read(chunk, kChunkSize);
            if (got < 0) {
                discard_target();
                FailCopy(CopyNotice(Notification::kFileCopyReadFailed, {PathParam(source)}));
                return;
            }
            if (got == 0) {
                break;  // the end of the source
            }
            if (out.write(chunk, got) != got) {
                discard_target();
                FailCopy(CopyNotice(Notification::kFileCopyWriteFailed, {PathParam(target)}));
                return;
            }
            processed += static_cast<std::uint64_t>(got);
            emit Progress(processed, total);
        }
        // The last chunks may still sit in the write buffer, and a full disk may show only now.
        const bool flushed = out.flush();
        out.close();
        if (!flushed || out.error() != QFileDevice::NoError) {
            if (!target_existed) {
                QFile::remove(target);
            }
            FailCopy(CopyNotice(Notification::kFileCopyWriteFailed, {PathParam(target)}));
            return;
        }
        EmitFinishOnce();
    } catch (const std::exception& e) {
        // The target, if it was opened, is closed as its QFile goes, and kept.
        FailCopy(CopyNotice(
            Notification::kFileCopyException,
            {PathParam(source), {QStringLiteral("reason"), QString::fromUtf8(e.what())}}));
    }
}

FileCopyManager::FileCopyManager() : jobs_(new FileJobManager(this)) {
    jobs_->ForwardSignalsTo(this);
}

FileCopyManager::~FileCopyManager() {
    delete jobs_;
}

void FileCopyManager::Cancel(uint32_t handle) {
    jobs_->Cancel(handle);
}

Handle FileCopyManager::CopyFile(const QString& source, const QString& target) {
    auto* worker = new FileCopyWorker;
    const uint32_t number = jobs_->AddRelayedJob(worker);
    // Unlike the encryption worker, the copy worker reports a failure by its own Message; its
    // ErrorOccurred is only relayed.
    FileJobManager* const jobs = jobs_;
    connect(
        worker, &FileCopyWorker::Message, jobs,
        [jobs, number](const Notification& n) {
            jobs->Relay({FileJobManager::Report::kMessage, number, nullptr, 0, 0, n});
        },
        Qt::DirectConnection);
    return jobs_->MakeJobHandle(number, worker,
                                [worker, source, target] { worker->StartCopy(source, target); });
}

}  // namespace vesta
