#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <QJsonValue>
#include <QString>

#include "transfer/api/TransferTypes.h"
#include "transfer/protocol/PeerTransport.h"

class QDir;
class QFile;

namespace vesta::transfer {

// Receiving end of the data-channel file protocol: requests the listed file, checks the declared
// size, writes each chunk whose length and CRC-32 match into a freshly created part file in the
// save directory, acknowledges every chunk, and on "file-complete" moves the complete file to a
// free, safe name without replacing anything.
// Ownership: borrows the transport, which must outlive it; an unfinished part file is closed,
// not deleted, by the destructor. Threading: HandleMessage/HandleBinary come from the channel's
// thread, one at a time and in order; Await from the transfer's thread; Abort from any thread.
// Errors: Await returns false with a user text; on failure the part file is deleted.
class FileReceiver {
public:
    FileReceiver(const Config& config, PeerTransport* transport, std::string saveDir,
                 const Callbacks& callbacks);
    ~FileReceiver();

    FileReceiver(const FileReceiver&) = delete;
    FileReceiver& operator=(const FileReceiver&) = delete;

    // One text message from the channel.
    void HandleMessage(const std::string& text);
    // One binary message, or one piece of it, from the channel; valid during the call only.
    void HandleBinary(const std::byte* data, size_t length);
    // Waits for the transfer to start (startTimeoutSec) and to end, failing after idleTimeoutSec
    // without progress. true with savedPath set to the final file, else false with error set.
    [[nodiscard]] bool Await(int startTimeoutSec, int idleTimeoutSec, std::string* savedPath,
                             std::string* error);
    // Ends the transfer with text, unless it has already ended.
    void Abort(const std::string& text);

    // The accepted file description (empty before the metadata).
    FileMeta fileMeta() const;

    // Length of one second of this object's waits (1 s unless set); call before Await.
    void SetTimeUnit(std::chrono::milliseconds unit) { timeUnit_ = unit; }

private:
    void OnFileList(const QJsonValue& payload);
    void OnMetadata(const QJsonValue& payload);
    void OnChunkInfo(const QJsonValue& payload);
    void OnComplete();
    void OnChunk(uint64_t index, const std::string& expected, const std::byte* data, size_t length);
    void SendAck(uint64_t index, bool success, const std::string& checksum);
    void Finish(bool ok, const std::string& text);
    bool CreatePartFile(const QDir& dir, const QString& name, std::unique_ptr<QFile>* file,
                        QString* target, std::string* error);
    std::chrono::milliseconds Limit(int seconds) const;

    static QString SanitizeFileName(const QString& name);
    static QString UniqueSavePath(const QDir& dir, const QString& name);

    Config config_;
    PeerTransport* transport_;
    std::string saveDir_;
    Callbacks callbacks_;
    std::chrono::milliseconds timeUnit_{std::chrono::seconds(1)};

    mutable std::mutex mutex_;
    std::condition_variable condition_;
    FileMeta fileMeta_;
    bool requested_ = false;
    bool started_ = false;
    bool finished_ = false;
    bool succeeded_ = false;
    std::string error_;
    std::string partPath_;
    std::string finalPath_;
    std::unique_ptr<QFile> file_;
    std::set<uint64_t> receivedChunks_;
    uint64_t progressCount_ = 0;
    bool chunkInfoPending_ = false;
    uint64_t pendingIndex_ = 0;
    std::string pendingChecksum_;
    // Pieces of the pending chunk gathered so far, when the channel splits a chunk's message.
    std::vector<std::byte> pendingBytes_;
};

}  // namespace vesta::transfer
