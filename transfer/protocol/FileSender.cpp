/*
 * Sends one local file over the data channel as numbered, checksummed chunks and settles on a
 * single outcome. Two threads meet here: HandleMessage records the peer's request,
 * acknowledgements and receipt, while Await and RunTransfer sleep on condition_ until that record
 * changes. The shared record is guarded by mutex_, which is released before any send or callback.
 * AnnounceFile is called first, then Await, which starts RunTransfer once the request is in. A
 * started transfer ends through Finish, where the first outcome stays.
 */
#include "transfer/protocol/FileSender.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QMimeDatabase>
#include <algorithm>
#include <utility>
#include <vector>

#include "transfer/protocol/FileProtocol.h"

namespace vesta::transfer {

namespace {

// Counts the passes after the first one, so a chunk can be sent at most four times.
constexpr int kMaxRetransmissionPasses = 3;
constexpr int kReceiptTimeoutSec = 15;

std::string MimeTypeOf(const QString& path) {
    const QString name = QMimeDatabase().mimeTypeForFile(path).name();
    return name.isEmpty() ? std::string("application/octet-stream") : name.toStdString();
}

}  // namespace

FileSender::FileSender(const Config& config, PeerTransport* transport, std::string path,
                       const Callbacks& callbacks)
    : config_(config), transport_(transport), path_(std::move(path)), callbacks_(callbacks) {
    const QString qpath = QString::fromStdString(path_);
    const QFileInfo info(qpath);
    fileMeta_.name = info.fileName().toStdString();
    const qint64 size = info.size();
    // A missing file has size 0 here and raises no error; the failure shows up when RunTransfer
    // opens the file.
    fileMeta_.size = size > 0 ? static_cast<uint64_t>(size) : 0;
    fileMeta_.mimeType = MimeTypeOf(qpath);
    fileMeta_.id = "file_" + std::to_string(QDateTime::currentMSecsSinceEpoch()) + "_" +
                   Crc32Hex(fileMeta_.name.data(), fileMeta_.name.size());
    fileMeta_.totalChunks = ChunkCount(fileMeta_.size);
}

FileSender::~FileSender() = default;

QJsonObject FileSender::FileObjectJson(const FileMeta& meta) {
    QJsonObject object;
    object.insert(QStringLiteral("id"), QString::fromStdString(meta.id));
    object.insert(QStringLiteral("name"), QString::fromStdString(meta.name));
    // JSON numbers are doubles, which hold sizes exactly up to 2^53 bytes.
    object.insert(QStringLiteral("size"), static_cast<double>(meta.size));
    object.insert(QStringLiteral("type"), QString::fromStdString(meta.mimeType));
    return object;
}

// Scales seconds by timeUnit_: 15 gives 15000 ms by default, or 150 ms with a 10 ms unit. Zero or
// a negative value gives a zero limit, so the wait checks its condition and returns without
// sleeping.
std::chrono::milliseconds FileSender::Limit(int seconds) const {
    return seconds > 0 ? timeUnit_ * seconds : std::chrono::milliseconds(0);
}

void FileSender::AnnounceFile() {
    QJsonObject file = FileObjectJson(fileMeta_);
    file.insert(QStringLiteral("status"), QStringLiteral("ready"));
    file.insert(QStringLiteral("progress"), 0);
    (void)transport_->SendText(MakeWireMessage(QStringLiteral("file-list"), QJsonArray{file}));
}

void FileSender::HandleMessage(const std::string& text) {
    QString type;
    QJsonValue payload;
    if (!ParseWireMessage(text, &type, &payload)) {
        return;
    }
    if (type == QLatin1String("file-request")) {
        {
            std::lock_guard lock(mutex_);
            // The flag stays set, so a request that arrives before Await starts waiting is not
            // lost.
            requested_ = true;
        }
        condition_.notify_all();
    } else if (type == QLatin1String("file-received")) {
        {
            std::lock_guard lock(mutex_);
            received_ = true;
        }
        condition_.notify_all();
    } else if (type == QLatin1String("file-chunk-ack")) {
        // A missing index reads as -1 and the acknowledgement is dropped without touching the
        // counters.
        const double index = ReadWireNumber(payload, QStringLiteral("chunkIndex"), -1);
        if (index < 0) {
            return;
        }
        // An acknowledgement without a boolean "success" counts as a rejection, so the chunk is
        // sent again.
        const bool success = payload.toObject().value(QStringLiteral("success")).toBool(false);
        uint64_t acked = 0;
        {
            std::lock_guard lock(mutex_);
            // Compared as a double before the cast, because converting a value too large for
            // uint64_t is undefined. It also keeps unknown chunks out of the sets, whose sizes
            // decide when a pass is complete.
            if (index >= static_cast<double>(fileMeta_.totalChunks)) {
                return;
            }
            const auto chunk = static_cast<uint64_t>(index);
            if (success) {
                ackedChunks_.insert(chunk);
                failedChunks_.erase(chunk);
            } else {
                failedChunks_.insert(chunk);
            }
            // Counts repeats too, which leave the set sizes unchanged; RunTransfer uses it to tell
            // that the peer is still answering.
            ++ackCount_;
            acked = ackedChunks_.size();
        }
        condition_.notify_all();
        if (success && callbacks_.onProgress) {
            // The last chunk may be short, so the product is capped. With a file of 2.5 chunks,
            // three acknowledged chunks would otherwise report 3 * kChunkSize.
            callbacks_.onProgress(std::min(fileMeta_.size, acked * kChunkSize), fileMeta_.size);
        }
    }
}

bool FileSender::Await(int timeoutSec, std::string* error) {
    {
        std::unique_lock lock(mutex_);
        // Waiting on finished_ as well lets an Abort end the wait early.
        condition_.wait_for(lock, Limit(timeoutSec), [this] { return requested_ || finished_; });
        if (!requested_ && !finished_) {
            *error = "对方未发起下载请求";
            return false;
        }
        if (finished_ && !succeeded_) {
            *error = error_.empty() ? std::string("传输失败") : error_;
            return false;
        }
    }
    // The lock must be released by now: RunTransfer and Finish take the same non-recursive mutex_.
    RunTransfer();
    std::lock_guard lock(mutex_);
    if (!succeeded_) {
        *error = error_.empty() ? std::string("传输失败") : error_;
    }
    return succeeded_;
}

void FileSender::RunTransfer() {
    QFile file(QString::fromStdString(path_));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        Finish(false, "无法读取待发送文件: " + file.errorString().toStdString());
        return;
    }
    if (!transport_->SendText(
            MakeWireMessage(QStringLiteral("file-metadata"), FileObjectJson(fileMeta_)))) {
        Finish(false, "数据通道已关闭");
        return;
    }
    if (callbacks_.onFileMeta) {
        callbacks_.onFileMeta(fileMeta_);
    }

    std::vector<uint64_t> pending(fileMeta_.totalChunks);
    for (uint64_t i = 0; i < pending.size(); ++i) {
        pending[i] = i;
    }
    for (int pass = 0;; ++pass) {
        for (const uint64_t index : pending) {
            // Flow control: each chunk waits until the send buffer has drained to the configured
            // limit, so a large file does not pile up in memory.
            if (!transport_->WaitBufferedBelow(config_.maxBufferedAmount, config_.idleTimeoutSec)) {
                Finish(false, "对方长时间未接收数据，传输中止");
                return;
            }
            std::string chunkError;
            if (!SendChunk(file, index, &chunkError)) {
                Finish(false, chunkError);
                return;
            }
        }

        // Held from the check of the sets until the rejected chunks are taken out below, so no
        // acknowledgement can slip in between.
        std::unique_lock lock(mutex_);
        uint64_t seen = ackCount_;
        // Each chunk must be answered, accepted or rejected, before the pass is judged.
        while (ackedChunks_.size() + failedChunks_.size() < fileMeta_.totalChunks && !finished_) {
            // Every new acknowledgement, repeats included, starts a fresh idle limit.
            if (!condition_.wait_for(lock, Limit(config_.idleTimeoutSec),
                                     [&] { return ackCount_ != seen || finished_; })) {
                lock.unlock();
                Finish(false, "等待对方确认超时，传输中止");
                return;
            }
            seen = ackCount_;
        }
        // An Abort has already stored the outcome, so there is nothing left to report.
        if (finished_) {
            return;
        }
        if (failedChunks_.empty()) {
            break;
        }
        // Passes run from 0 to 3; rejections left after pass 3 end the transfer.
        if (pass == kMaxRetransmissionPasses) {
            lock.unlock();
            Finish(false, "多个数据块校验失败，传输中止");
            return;
        }
        // Rejected chunks become the next pass, and clearing the set reopens the wait. With 10
        // chunks, 8 accepted and 2 rejected, the sum falls from 10 to 8 and the next wait needs
        // both resent chunks answered.
        pending.assign(failedChunks_.begin(), failedChunks_.end());
        failedChunks_.clear();
        lock.unlock();
        if (callbacks_.onLog) {
            callbacks_.onLog("file sender: resending " + std::to_string(pending.size()) +
                             " rejected chunk(s), pass " + std::to_string(pass + 1));
        }
    }
    file.close();

    QJsonObject complete;
    complete.insert(QStringLiteral("fileId"), QString::fromStdString(fileMeta_.id));
    // Success hangs on this message: one the channel did not take was never sent, and the
    // receiver cannot finish without it.
    if (!transport_->SendText(MakeWireMessage(QStringLiteral("file-complete"), complete))) {
        Finish(false, "数据通道已关闭");
        return;
    }
    {
        std::lock_guard lock(mutex_);
        // Once this is set, Abort reports success instead of its error text.
        completeSent_ = true;
    }
    // From here on the transfer has succeeded; the two waits only give the peer time to confirm.
    (void)transport_->WaitBufferedBelow(0, config_.idleTimeoutSec);
    {
        std::unique_lock lock(mutex_);
        condition_.wait_for(lock, Limit(kReceiptTimeoutSec),
                            [this] { return received_ || finished_; });
    }
    if (callbacks_.onProgress) {
        // Reports the full size even if no acknowledgement ever raised the progress.
        callbacks_.onProgress(fileMeta_.size, fileMeta_.size);
    }
    Finish(true, std::string());
}

// Sends one chunk as a text message describing it, followed by its bytes. Seeking to index *
// kChunkSize lets a resend pick any chunk in any order.
bool FileSender::SendChunk(QFile& file, uint64_t index, std::string* error) {
    if (!file.seek(static_cast<qint64>(index * kChunkSize))) {
        *error = "读取文件分块失败";
        return false;
    }
    chunkBuffer_.resize(kChunkSize);
    const qint64 got = file.read(chunkBuffer_.data(), static_cast<qint64>(kChunkSize));
    // Zero means the file now ends before this chunk, for instance because it shrank after the
    // constructor measured it; that fails just like a read error.
    if (got <= 0) {
        *error = "读取文件分块失败";
        return false;
    }
    const auto length = static_cast<size_t>(got);
    QJsonObject info;
    info.insert(QStringLiteral("fileId"), QString::fromStdString(fileMeta_.id));
    info.insert(QStringLiteral("chunkIndex"), static_cast<double>(index));
    info.insert(QStringLiteral("totalChunks"), static_cast<double>(fileMeta_.totalChunks));
    // Covers only the bytes actually read, so a short last chunk is not checksummed with leftovers
    // in the buffer.
    info.insert(QStringLiteral("checksum"),
                QString::fromStdString(Crc32Hex(chunkBuffer_.data(), length)));
    // The description goes first, and if the channel refuses it the bytes are not sent.
    if (transport_->SendText(MakeWireMessage(QStringLiteral("file-chunk-info"), info)) &&
        transport_->SendBinary(reinterpret_cast<const std::byte*>(chunkBuffer_.data()), length)) {
        return true;
    }
    *error = "数据通道已关闭";
    return false;
}

void FileSender::Finish(bool ok, const std::string& text) {
    {
        std::lock_guard lock(mutex_);
        // The first outcome wins: a send that fails because of an Abort cannot replace the Abort's
        // text.
        if (finished_) {
            return;
        }
        finished_ = true;
        succeeded_ = ok;
        error_ = text;
    }
    condition_.notify_all();
}

void FileSender::Abort(const std::string& text) {
    bool completeSent = false;
    {
        std::lock_guard lock(mutex_);
        // Copied out so that the lock is free when Finish takes it.
        completeSent = completeSent_;
    }
    if (completeSent) {
        Finish(true, std::string());
    } else {
        Finish(false, text);
    }
}

}  // namespace vesta::transfer
