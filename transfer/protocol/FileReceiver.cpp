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
#include <cstring>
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

// Longest file name the file system of dir takes, in bytes.
std::size_t NameMax(const QString& dir) {
    const long limit = ::pathconf(QFile::encodeName(dir).constData(), _PC_NAME_MAX);
    return limit > 0 ? static_cast<std::size_t>(limit) : std::size_t{255};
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
    const QString safeName = SanitizeFileName(ReadWireString(payload, QStringLiteral("name")));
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
    const QString name = FitNameLength(safeName, NameMax(dirPath));
    std::unique_ptr<QFile> file;
    QString target;
    std::string openError;
    if (!CreatePartFile(dir, name, &file, &target, &openError)) {
        Finish(false, "无法写入保存目录: " + openError);
        return;
    }

    FileMeta meta;
    meta.id = id.toStdString();
    meta.name = safeName.toStdString();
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
    {
        std::lock_guard lock(mutex_);
        if (finished_ || index >= static_cast<double>(fileMeta_.totalChunks)) {
            return;
        }
        if (announced_.size() < kMaxAnnouncedChunks) {
            Announced next;
            next.index = static_cast<uint64_t>(index);
            next.length = ChunkLength(fileMeta_.size, next.index);
            next.checksum = ReadWireString(payload, QStringLiteral("checksum")).toStdString();
            announced_.push_back(std::move(next));
            return;
        }
    }
    // A sender that keeps announcing without sending the bytes.
    if (callbacks_.onLog) {
        callbacks_.onLog("file receiver: more than " + std::to_string(kMaxAnnouncedChunks) +
                         " chunks announced without their data");
    }
    Finish(false, kNetworkErrorText + std::string(": too many chunks announced"));
}

void FileReceiver::HandleBinary(const std::byte* data, size_t length) {
    // The bytes of the oldest announced chunk, unless they are a later chunk that overtook it
    // (below): one message or, when the channel splits it, consecutive pieces gathered up to the
    // chunk's length. A single message longer than its chunk is rejected (written at the
    // chunk's offset it would overwrite the next chunk or grow the file). A chunk that stops
    // short is rejected when a piece comes that would overfill it, and that piece starts the
    // next announced chunk.
    struct Outcome {
        Announced chunk;
        std::vector<std::byte> bytes;  // empty: the chunk is the caller's data, whole
        bool rejected = false;
    };
    std::vector<Outcome> outcomes;
    {
        std::lock_guard lock(mutex_);
        if (finished_ || !file_) {
            return;
        }
        // A short message, which arrives whole, may overtake the last piece of a larger one
        // sent before it: a file's short last chunk that is exactly a later announced chunk, by
        // length and checksum, is that chunk. Full-size chunks never overtake, so one of them
        // always goes to the oldest chunk (and overfills it when that one stopped short).
        if (!announced_.empty() && length < kChunkSize &&
            !(pendingBytes_.empty() && length == announced_.front().length)) {
            std::string crc;
            for (auto later = announced_.begin() + 1; later != announced_.end(); ++later) {
                if (later->length != length || later->checksum.empty()) {
                    continue;
                }
                if (crc.empty()) {
                    crc = Crc32Hex(data, length);
                }
                if (crc != later->checksum) {
                    continue;
                }
                outcomes.push_back({std::move(*later), {}, false});
                announced_.erase(later);
                break;
            }
        }
        // Otherwise the bytes go to the oldest announced chunk; a piece that overfills a chunk
        // that has some bytes already is the start of the next one.
        const bool overtaken = !outcomes.empty();
        while (!overtaken && !announced_.empty()) {
            Announced& head = announced_.front();
            const uint64_t have = pendingBytes_.size();
            if (have == 0 && length == head.length) {
                outcomes.push_back({std::move(head), {}, false});
                announced_.pop_front();
                break;
            }
            if (have + length < head.length) {
                pendingBytes_.insert(pendingBytes_.end(), data, data + length);
                break;
            }
            if (have + length == head.length) {
                pendingBytes_.insert(pendingBytes_.end(), data, data + length);
                outcomes.push_back({std::move(head), std::move(pendingBytes_), false});
                pendingBytes_.clear();
                announced_.pop_front();
                break;
            }
            if (have == 0) {
                outcomes.push_back(
                    {std::move(head), std::vector<std::byte>(data, data + length), true});
                announced_.pop_front();
                break;
            }
            outcomes.push_back({std::move(head), std::move(pendingBytes_), true});
            pendingBytes_.clear();
            announced_.pop_front();
        }
    }
    for (Outcome& outcome : outcomes) {
        if (outcome.rejected) {
            SendAck(outcome.chunk.index, false,
                    Crc32Hex(outcome.bytes.data(), outcome.bytes.size()));
        } else if (outcome.bytes.empty()) {
            OnChunk(outcome.chunk.index, outcome.chunk.checksum, data, length);
        } else {
            OnChunk(outcome.chunk.index, outcome.chunk.checksum, outcome.bytes.data(),
                    outcome.bytes.size());
        }
    }
    if (!outcomes.empty() && outcomes.back().bytes.capacity() > 0) {
        // Keep the allocation for the next split chunk.
        std::lock_guard lock(mutex_);
        if (pendingBytes_.empty() && pendingBytes_.capacity() == 0) {
            outcomes.back().bytes.clear();
            pendingBytes_.swap(outcomes.back().bytes);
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
        // Closed and renamed under the lock: an Abort either comes before, while the part file
        // can still be deleted, or after, when the file is in place and the transfer has
        // succeeded. Never a failure with the file left in place.
        const QString partPath = QString::fromStdString(partPath_);
        const QString finalPath = QString::fromStdString(finalPath_);
        if (!RenameNoReplace(partPath, finalPath)) {
            lock.unlock();
            Finish(false, "无法生成最终文件: " + finalPath_);
            return;
        }
        renamed_ = true;
        size = fileMeta_.size;
        id = fileMeta_.id;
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
        // Once the file has its final name, the transfer has succeeded whatever comes after.
        succeeded_ = ok || renamed_;
        error_ = succeeded_ ? std::string() : text;
        if (!succeeded_ && file_) {
            file_->close();
            file_->remove();
            file_.reset();
        }
        announced_.clear();
        pendingBytes_ = {};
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
    // Control characters go first: a NUL would end the name where the file system reads it,
    // and line ends or escapes have no place in a file name.
    QString clean;
    clean.reserve(name.size());
    for (const QChar ch : name) {
        if (ch.category() != QChar::Other_Control) {
            clean.append(ch);
        }
    }
    const qsizetype cut =
        std::max(clean.lastIndexOf(QLatin1Char('/')), clean.lastIndexOf(QLatin1Char('\\')));
    QString safe = clean.mid(cut + 1);
    safe.replace(QLatin1Char('/'), QLatin1Char('_')).replace(QLatin1Char('\\'), QLatin1Char('_'));
    safe = safe.trimmed();
    if (safe.isEmpty() || safe == QLatin1String(".") || safe == QLatin1String("..")) {
        return QStringLiteral("received.bin");
    }
    return safe;
}

QString FileReceiver::FitNameLength(const QString& name, std::size_t nameMax) {
    // Room for the longest decoration a name can get here: the counter and the part suffix.
    const std::size_t decoration = std::strlen("(9999)") + std::strlen(".part");
    const std::size_t budget = nameMax > decoration + 1 ? nameMax - decoration : 1;
    if (static_cast<std::size_t>(name.toUtf8().size()) <= budget) {
        return name;
    }
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    QString extension = dot > 0 ? name.mid(dot) : QString();
    QString stem = dot > 0 ? name.left(dot) : name;
    auto extensionBytes = static_cast<std::size_t>(extension.toUtf8().size());
    if (extensionBytes >= budget) {
        // An extension that leaves no room for a stem is cut like any other text.
        stem = name;
        extension.clear();
        extensionBytes = 0;
    }
    // Whole characters only: a surrogate pair is one character of four bytes.
    const std::size_t room = budget - extensionBytes;
    std::size_t used = 0;
    qsizetype keep = 0;
    while (keep < stem.size()) {
        const bool pair = stem.at(keep).isHighSurrogate() && keep + 1 < stem.size() &&
                          stem.at(keep + 1).isLowSurrogate();
        const qsizetype units = pair ? 2 : 1;
        const auto bytes = static_cast<std::size_t>(stem.mid(keep, units).toUtf8().size());
        if (used + bytes > room) {
            break;
        }
        used += bytes;
        keep += units;
    }
    return stem.left(keep) + extension;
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
