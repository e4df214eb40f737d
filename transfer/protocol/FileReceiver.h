#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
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
// The channel may hand over a short message, which arrives whole (a "file-chunk-info", or a
// file's short last chunk), before the last piece of a larger one sent ahead of it; pieces of
// split messages keep their order. So announced chunks wait in arrival order and the binary
// stream is cut by their lengths, and a short piece that is exactly a later announced chunk
// (length and checksum) is taken as that chunk.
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
    // Belongs to the oldest announced chunk that is not complete yet, unless it is exactly a
    // later short one; dropped when no chunk is announced.
    void HandleBinary(const std::byte* data, size_t length);
    // Waits for the transfer to start (startTimeoutSec) and to end, failing after idleTimeoutSec
    // without progress. true with savedPath set to the final file, else false with error set.
    [[nodiscard]] bool Await(int startTimeoutSec, int idleTimeoutSec, std::string* savedPath,
                             std::string* error);
    // Ends the transfer with text, unless it has already ended; once the file has its final
    // name, the transfer has succeeded and stays so.
    void Abort(const std::string& text);

    // The accepted file description (empty before the metadata).
    FileMeta fileMeta() const;

    // Length of one second of this object's waits (1 s unless set); call before Await.
    void SetTimeUnit(std::chrono::milliseconds unit) { timeUnit_ = unit; }

    // Most chunk announcements that may wait for their bytes; more end the transfer.
    static constexpr std::size_t kMaxAnnouncedChunks = 1024;

    // The peer's name made safe: its last path component, without control characters, other
    // separators replaced by "_", trimmed; "received.bin" when nothing usable is left.
    static QString SanitizeFileName(const QString& name);
    // name shortened, when needed, so that its longest numbered part-file form
    // ("<stem>(9999).<ext>.part") has at most nameMax bytes in UTF-8: the stem is cut at a
    // character boundary and the extension kept (unless the extension alone is too long).
    static QString FitNameLength(const QString& name, std::size_t nameMax);
    // dir joined with name, or with the first free "<base>(n).<suffix>"; a name counts as taken
    // when the file or its part file exists.
    static QString UniqueSavePath(const QDir& dir, const QString& name);

private:
    // A "file-chunk-info" waiting for its bytes.
    struct Announced {
        uint64_t index = 0;
        uint64_t length = 0;  // the chunk's length by the declared file size
        std::string checksum;
    };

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
    // The file is in its final place: from then on the transfer can only succeed.
    bool renamed_ = false;
    std::deque<Announced> announced_;
    // Pieces of the oldest announced chunk gathered so far, when the channel splits a chunk's
    // message.
    std::vector<std::byte> pendingBytes_;
};

}  // namespace vesta::transfer
