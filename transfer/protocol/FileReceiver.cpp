#include "transfer/protocol/FileReceiver.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <utility>

#include "transfer/protocol/FileProtocol.h"

namespace vesta::transfer {

namespace {

constexpr int kMaxNameSuffix = 9999;

// An entry of that name exists, a dangling symbolic link included.
bool EntryExists(const QString& path) {
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// Moves from to to unless to exists; never replaces anything.
bool RenameNoReplace(const QString& from, const QString& to) {
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) ==
        0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return false;
    }
    // The file system cannot rename without replacing: a hard link fails just as safely when
    // the target exists.
    if (::link(source.constData(), target.constData()) == 0) {
        ::unlink(source.constData());
        return true;
    }
    if (errno != EPERM && errno != EOPNOTSUPP) {
        return false;
    }
    // Neither is supported (some network and user-space file systems): look, then move.
    return !EntryExists(to) && ::rename(source.constData(), target.constData()) == 0;
}

}  // namespace

FileReceiver::FileReceiver(const Config& config, PeerTransport* transport, std::string saveDir,
                           const Callbacks& callbacks)
    : config_(config), transport_(transport), saveDir_(std::move(saveDir)), callbacks_(callbacks) {}

FileReceiver::~FileReceiver() = default;

FileMeta FileReceiver::fileMeta() const {
    std::lock_guard lock(mutex_);
    return fileMeta_;
}

std::chrono::milliseconds FileReceiver::Limit(int seconds) const {
    return seconds > 0 ? timeUnit_ * seconds : std::chrono::milliseconds(0);
}

void FileReceiver::HandleMessage(const std::string& text) {
    QString type;
    QJsonValue payload;
    if (!ParseWireMessage(text, &type, &payload)) {
        return;
    }
    if (type == QLatin1String("file-list")) {
        OnFileList(payload);
    } else if (type == QLatin1String("file-metadata")) {
        OnMetadata(payload);
    } else if (type == QLatin1String("file-chunk-info")) {
        OnChunkInfo(payload);
    } else if (type == QLatin1String("file-complete")) {
        OnComplete();
    }
}

void FileReceiver::OnFileList(const QJsonValue& payload) {
    {
        std::lock_guard lock(mutex_);
        if (requested_) {
            return;
        }
    }
    const QJsonArray files = payload.toArray();
    if (files.isEmpty()) {
        return;
    }
    const QJsonObject first = files.at(0).toObject();
    const QString id = first.value(QStringLiteral("id")).toString();
    const QString name = first.value(QStringLiteral("name")).toString();
    if (id.isEmpty()) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        requested_ = true;
    }
    QJsonObject request;
    request.insert(QStringLiteral("fileId"), id);
    request.insert(QStringLiteral("fileName"), name);
    (void)transport_->SendText(MakeWireMessage(QStringLiteral("file-request"), request));
}

void FileReceiver::OnMetadata(const QJsonValue& payload) {
    const QString id = ReadWireString(payload, QStringLiteral("id"));
    const QString mimeType = ReadWireString(payload, QStringLiteral("type"));
    const double declared = ReadWireNumber(payload, QStringLiteral("size"), 0);
    if (declared < 0 || declared > static_cast<double>(kMaxDeclaredSize)) {
        Finish(false, "对方声明的文件大小不合法");
        return;
    }
    const auto size = static_cast<uint64_t>(declared);
    const QString name = SanitizeFileName(ReadWireString(payload, QStringLiteral("name")));
    {
        std::lock_guard lock(mutex_);
        if (started_ || finished_) {
            return;
        }
        started_ = true;
    }

    const QString dirPath = QString::fromStdString(saveDir_);
    const QDir dir(dirPath);
    if (!dir.exists() && !QDir().mkpath(dirPath)) {
        Finish(false, "无法创建保存目录: " + saveDir_);
        return;
    }
    std::unique_ptr<QFile> file;
    QString target;
    std::string openError;
    if (!CreatePartFile(dir, name, &file, &target, &openError)) {
        Finish(false, "无法写入保存目录: " + openError);
        return;
    }

    FileMeta meta;
    meta.id = id.toStdString();
    meta.name = name.toStdString();
    meta.mimeType = mimeType.toStdString();
    meta.size = size;
    meta.totalChunks = ChunkCount(size);
    {
        std::lock_guard lock(mutex_);
        if (finished_) {
            // Aborted while the file was being created: it is ours, so it goes too.
            file->close();
            file->remove();
            return;
        }
        fileMeta_ = meta;
        finalPath_ = target.toStdString();
        partPath_ = file->fileName().toStdString();
        file_ = std::move(file);
        ++progressCount_;
    }
    condition_.notify_all();
    if (callbacks_.onFileMeta) {
        callbacks_.onFileMeta(meta);
    }
    if (callbacks_.onProgress) {
        callbacks_.onProgress(0, size);
    }
}

bool FileReceiver::CreatePartFile(const QDir& dir, const QString& name,
                                  std::unique_ptr<QFile>* file, QString* target,
                                  std::string* error) {
    // The part file is created, never reused: an existing file of that name belongs to someone
    // else. Losing a race for a name just moves on to the next free one.
    QString previous;
    for (;;) {
        *target = UniqueSavePath(dir, name);
        auto part = std::make_unique<QFile>(*target + QStringLiteral(".part"));
        if (part->open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
            *file = std::move(part);
            return true;
        }
        if (*target == previous || !EntryExists(part->fileName())) {
            *error = part->errorString().toStdString();
            return false;
        }
        previous = *target;
    }
}

void FileReceiver::OnChunkInfo(const QJsonValue& payload) {
    const double index = ReadWireNumber(payload, QStringLiteral("chunkIndex"), -1);
    if (index < 0) {
        return;
    }
    std::vector<std::byte> abandoned;
    uint64_t abandonedIndex = 0;
    {
        std::lock_guard lock(mutex_);
        if (index >= static_cast<double>(fileMeta_.totalChunks)) {
            return;
        }
        if (chunkInfoPending_ && !pendingBytes_.empty()) {
            // The previous chunk stopped short of its length: reject it so it is sent again.
            abandoned.swap(pendingBytes_);
            abandonedIndex = pendingIndex_;
        }
        chunkInfoPending_ = true;
        pendingIndex_ = static_cast<uint64_t>(index);
        pendingChecksum_ = ReadWireString(payload, QStringLiteral("checksum")).toStdString();
    }
    if (!abandoned.empty()) {
        SendAck(abandonedIndex, false, Crc32Hex(abandoned.data(), abandoned.size()));
    }
}

void FileReceiver::HandleBinary(const std::byte* data, size_t length) {
    // A chunk arrives as one message or, when the channel splits it, as consecutive pieces that
    // are gathered up to the chunk's length. Anything longer than the chunk is rejected: written
    // at the chunk's offset it would overwrite the next chunk or grow the file.
    std::vector<std::byte> gathered;
    uint64_t index = 0;
    std::string expected;
    {
        std::lock_guard lock(mutex_);
        if (finished_ || !chunkInfoPending_ || !file_) {
            return;
        }
        const uint64_t want = ChunkLength(fileMeta_.size, pendingIndex_);
        const uint64_t have = pendingBytes_.size();
        if (have == 0 && length == want) {
            index = pendingIndex_;
            expected = std::move(pendingChecksum_);
            chunkInfoPending_ = false;
        } else {
            pendingBytes_.insert(pendingBytes_.end(), data, data + length);
            if (have + length < want) {
                return;
            }
            index = pendingIndex_;
            expected = std::move(pendingChecksum_);
            chunkInfoPending_ = false;
            gathered.swap(pendingBytes_);
            if (have + length > want) {
                expected.clear();
                data = nullptr;
            } else {
                data = gathered.data();
            }
            length = gathered.size();
        }
    }
    if (data == nullptr) {
        SendAck(index, false, Crc32Hex(gathered.data(), gathered.size()));
    } else {
        OnChunk(index, expected, data, length);
    }
    if (!gathered.empty()) {
        // Keep the allocation for the next split chunk.
        std::lock_guard lock(mutex_);
        if (pendingBytes_.empty()) {
            gathered.clear();
            pendingBytes_.swap(gathered);
        }
    }
}

void FileReceiver::OnChunk(uint64_t index, const std::string& expected, const std::byte* data,
                           size_t length) {
    const std::string actual = Crc32Hex(data, length);
    if (!expected.empty() && expected != actual) {
        SendAck(index, false, actual);
        return;
    }
    std::string writeError;
    uint64_t received = 0;
    uint64_t size = 0;
    {
        std::lock_guard lock(mutex_);
        if (!file_) {
            return;
        }
        if (!file_->seek(static_cast<qint64>(index * kChunkSize)) ||
            file_->write(reinterpret_cast<const char*>(data), static_cast<qint64>(length)) !=
                static_cast<qint64>(length)) {
            writeError = "写入文件失败: " + file_->errorString().toStdString();
        } else {
            receivedChunks_.insert(index);
            ++progressCount_;
            received = receivedChunks_.size();
            size = fileMeta_.size;
        }
    }
    if (!writeError.empty()) {
        Finish(false, writeError);
        return;
    }
    condition_.notify_all();
    SendAck(index, true, actual);
    if (callbacks_.onProgress) {
        callbacks_.onProgress(std::min(size, received * kChunkSize), size);
    }
}

void FileReceiver::SendAck(uint64_t index, bool success, const std::string& checksum) {
    QJsonObject ack;
    {
        std::lock_guard lock(mutex_);
        ack.insert(QStringLiteral("fileId"), QString::fromStdString(fileMeta_.id));
    }
    ack.insert(QStringLiteral("chunkIndex"), static_cast<double>(index));
    ack.insert(QStringLiteral("success"), success);
    ack.insert(QStringLiteral("checksum"), QString::fromStdString(checksum));
    (void)transport_->SendText(MakeWireMessage(QStringLiteral("file-chunk-ack"), ack));
}

void FileReceiver::OnComplete() {
    QString partPath;
    QString finalPath;
    uint64_t size = 0;
    std::string id;
    {
        std::unique_lock lock(mutex_);
        if (finished_ || !file_) {
            return;
        }
        // Every chunk was checked against its own length, so the size is right unless something
        // else wrote to the file; it is checked all the same before the file gets its name.
        if (receivedChunks_.size() < fileMeta_.totalChunks ||
            static_cast<uint64_t>(file_->size()) != fileMeta_.size) {
            lock.unlock();
            Finish(false, "对方已结束传输，但数据不完整");
            return;
        }
        file_->flush();
        file_->close();
        file_.reset();
        partPath = QString::fromStdString(partPath_);
        finalPath = QString::fromStdString(finalPath_);
        size = fileMeta_.size;
        id = fileMeta_.id;
    }
    if (!RenameNoReplace(partPath, finalPath)) {
        Finish(false, "无法生成最终文件: " + finalPath.toStdString());
        return;
    }
    QJsonObject received;
    received.insert(QStringLiteral("fileId"), QString::fromStdString(id));
    (void)transport_->SendText(MakeWireMessage(QStringLiteral("file-received"), received));
    if (callbacks_.onProgress) {
        callbacks_.onProgress(size, size);
    }
    Finish(true, std::string());
}

void FileReceiver::Finish(bool ok, const std::string& text) {
    {
        std::lock_guard lock(mutex_);
        if (finished_) {
            return;
        }
        finished_ = true;
        succeeded_ = ok;
        error_ = text;
        if (!ok && file_) {
            file_->close();
            file_->remove();
            file_.reset();
        }
    }
    condition_.notify_all();
}

void FileReceiver::Abort(const std::string& text) {
    Finish(false, text);
}

bool FileReceiver::Await(int startTimeoutSec, int idleTimeoutSec, std::string* savedPath,
                         std::string* error) {
    std::unique_lock lock(mutex_);
    condition_.wait_for(lock, Limit(startTimeoutSec), [this] { return started_ || finished_; });
    if (!started_ && !finished_) {
        lock.unlock();
        Finish(false, "对方长时间未开始发送文件");
        *error = "对方长时间未开始发送文件";
        return false;
    }
    uint64_t seen = progressCount_;
    while (!finished_) {
        if (!condition_.wait_for(lock, Limit(idleTimeoutSec),
                                 [&] { return progressCount_ != seen || finished_; })) {
            lock.unlock();
            Finish(false, "传输长时间无进展，已中止");
            lock.lock();
            break;
        }
        seen = progressCount_;
    }
    if (succeeded_) {
        *savedPath = finalPath_;
        return true;
    }
    *error = error_.empty() ? std::string("传输失败") : error_;
    return false;
}

QString FileReceiver::SanitizeFileName(const QString& name) {
    const qsizetype cut =
        std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    QString safe = name.mid(cut + 1);
    safe.replace(QLatin1Char('/'), QLatin1Char('_')).replace(QLatin1Char('\\'), QLatin1Char('_'));
    safe = safe.trimmed();
    if (safe.isEmpty() || safe == QLatin1String(".") || safe == QLatin1String("..")) {
        return QStringLiteral("received.bin");
    }
    return safe;
}

QString FileReceiver::UniqueSavePath(const QDir& dir, const QString& name) {
    // A name counts as taken when the final file or its part file exists, so the part file of
    // the chosen name can always be created fresh.
    const auto taken = [&dir](const QString& candidate) {
        const QString path = dir.filePath(candidate);
        return EntryExists(path) || EntryExists(path + QStringLiteral(".part"));
    };
    if (!taken(name)) {
        return dir.filePath(name);
    }
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString base = dot < 0 ? name : name.left(dot);
    const QString suffix = dot < 0 ? QString() : name.mid(dot + 1);
    for (int n = 1; n <= kMaxNameSuffix; ++n) {
        QString candidate = base + QLatin1Char('(') + QString::number(n) + QLatin1Char(')');
        if (!suffix.isEmpty()) {
            candidate += QLatin1Char('.') + suffix;
        }
        if (!taken(candidate)) {
            return dir.filePath(candidate);
        }
    }
    return dir.filePath(name);
}

}  // namespace vesta::transfer
