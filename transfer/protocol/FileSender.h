#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <QJsonObject>

class QFile;

#include "transfer/api/TransferTypes.h"
#include "transfer/protocol/PeerTransport.h"

namespace vesta::transfer {

// Sending end of the data-channel file protocol for one local file: announces it, waits for the
// receiver's request, sends metadata and checksummed chunks with flow control, resends chunks
// the receiver rejected (up to three more passes) and closes the exchange.
// Ownership: borrows the transport, which must outlive it. Threading: Await runs the transfer on
// the calling thread; HandleMessage comes from the channel's thread; Abort from any thread.
// Errors: Await returns false with a user text; once "file-complete" is sent it succeeds.
class FileSender {
public:
    FileSender(const Config& config, PeerTransport* transport, std::string path,
               const Callbacks& callbacks);
    ~FileSender();

    FileSender(const FileSender&) = delete;
    FileSender& operator=(const FileSender&) = delete;

    // Sends "file-list" with the file's description.
    void AnnounceFile();
    // Waits up to timeoutSec for the request, then runs the whole transfer on this thread.
    [[nodiscard]] bool Await(int timeoutSec, std::string* error);
    // One text message from the channel.
    void HandleMessage(const std::string& text);
    // Ends the transfer with text, or with success once "file-complete" has been sent.
    void Abort(const std::string& text);

    // The file's description, fixed by the constructor.
    const FileMeta& fileMeta() const { return fileMeta_; }

    // Length of one second of this object's own waits (1 s unless set); call before Await.
    // Tests shorten it. The transport's buffer waits keep the transport's own clock.
    void SetTimeUnit(std::chrono::milliseconds unit) { timeUnit_ = unit; }

private:
    void Finish(bool ok, const std::string& text);
    void RunTransfer();
    bool SendChunk(QFile& file, uint64_t index, std::string* error);
    static QJsonObject FileObjectJson(const FileMeta& meta);
    std::chrono::milliseconds Limit(int seconds) const;

    Config config_;
    PeerTransport* transport_;
    std::string path_;
    Callbacks callbacks_;
    FileMeta fileMeta_;
    std::chrono::milliseconds timeUnit_{std::chrono::seconds(1)};
    std::vector<char> chunkBuffer_;  // the transfer thread's read buffer

    std::mutex mutex_;
    std::condition_variable condition_;
    bool requested_ = false;
    bool received_ = false;
    bool completeSent_ = false;
    bool finished_ = false;
    bool succeeded_ = false;
    std::string error_;
    std::set<uint64_t> ackedChunks_;
    std::set<uint64_t> failedChunks_;
    uint64_t ackCount_ = 0;
};

}  // namespace vesta::transfer
