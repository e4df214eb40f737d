#pragma once
// FileTransferBridge: the QML facade over the sending half of the peer-to-peer transfer library,
// published to QML as the context object "FileTransferBridge".
//
// It runs at most one outgoing transfer at a time: sendFile() checks its arguments, creates one
// transfer::FileTransfer and runs its SendFile on a worker thread of its own, and every callback
// of the library and the final result come back as signals emitted on the GUI thread. Each
// accepted sendFile ends with exactly one transferSucceeded or transferFailed; a refused one
// emits transferFailed at once and changes nothing. A transfer that ends, or is refused, before
// it has a pickup code emits transferNotStarted just before its transferFailed. Once a transfer
// has its code, its outcome is emitted as soon as the library knows it, while the transfer may
// still be releasing its connection (seconds, when the peer has vanished); the bridge stays busy
// until that is done.
//
// Ownership: parented to the application object; owns the current transfer object and the
// worker thread. The destructor cancels a running transfer and waits for the worker; nothing is
// emitted afterwards. Threading: every method on the GUI thread (the object's thread); the
// library's callbacks only post queued calls to it, so nothing here is locked. Errors: user texts
// in transferFailed: the bridge's own in the context "FileTransferBridge", and the library's in
// the console's language (transferFailureText; a text it does not know as the library words
// it). The log gets one line per refusal, start (with the room code's length, never the code),
// end and failure, the last in the library's own words.

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <memory>
#include <string>
#include <thread>

namespace vesta::transfer {
class FileTransfer;
struct Callbacks;
}  // namespace vesta::transfer

class FileTransferBridge : public QObject {
    Q_OBJECT
    // How long a send waits for its recipient, in seconds: the pickup code works that long, since
    // its room ends when the send stops waiting.
    Q_PROPERTY(int pickupWaitSeconds READ pickupWaitSeconds CONSTANT)

public:
    explicit FileTransferBridge(QObject* parent = nullptr);
    ~FileTransferBridge() override;

    FileTransferBridge(const FileTransferBridge&) = delete;
    FileTransferBridge& operator=(const FileTransferBridge&) = delete;

signals:
    void roomCodeReady(const QString& roomCode);
    // The stage's user text; empty for a stage the library has no text for.
    void stageChanged(const QString& stageText);
    void transferProgress(qulonglong processedBytes, qulonglong totalBytes);
    // filePath: the text sendFile received, unchanged.
    void transferSucceeded(const QString& filePath, qulonglong totalBytes);
    void transferFailed(const QString& message);
    // Emitted just before transferFailed when the transfer ended, or was refused, before it had
    // a pickup code (roomCodeReady): reason says why in plain words, in the console's language;
    // transferFailed's message then is the detail (the same text for a refusal).
    void transferNotStarted(const QString& reason);

public:
    // True when the active server profile has a transfer address (non-blank).
    Q_INVOKABLE bool isAvailable() const;
    // Starts sending the file at filePath (not trimmed), or emits transferFailed with the reason
    // it does not: a transfer already running, no transfer address, no regular file at the path.
    // Never waits for the network.
    Q_INVOKABLE void sendFile(const QString& filePath);
    // Asks the current transfer to stop; its result then arrives as transferFailed with the
    // library's cancellation text, in the console's language. Does nothing without a transfer
    // or after its end.
    Q_INVOKABLE void cancel();
    // From the start of an accepted sendFile until its transfer has ended and released its
    // connection. False while the result's signal runs when the result came with the end; true
    // when the outcome was emitted before the connection was released.
    Q_INVOKABLE bool isBusy() const;
    // Milliseconds since the bridge was made, from a clock that only moves forward (a change of
    // the wall clock does not move it): the time of progress reports for the speed shown.
    Q_INVOKABLE double clockMs() const;

    int pickupWaitSeconds() const;

private:
    // The worker thread's routine: runs SendFile on bridge's current transfer and posts the
    // result to the bridge.
    static void transferWorker(FileTransferBridge* bridge, std::string path,
                               vesta::transfer::Callbacks callbacks, QString filePath);
    // filePath: the text sendFile received, for the outcome reported before the end.
    vesta::transfer::Callbacks makeCallbacks(const QString& filePath);
    // reason: why a transfer without a code did not start, when the library's text does not
    // say (the worker could not be started); empty: taken from the text.
    void finishTransfer(bool ok, const QString& error, qulonglong size, const QString& filePath,
                        const QString& reason = QString());
    // Emits the outcome and logs it, once per transfer: the early one, when the library reports
    // it before its end, or else the end's.
    void showOutcome(bool ok, const QString& error, qulonglong size, const QString& filePath,
                     const QString& reason);
    // transferNotStarted, then transferFailed with message (null: the reason itself).
    void failBeforeCode(const QString& reason, const QString& message = QString());

    // Replaced only while idle and after the previous worker was joined, so the worker reads it
    // without a lock.
    std::unique_ptr<vesta::transfer::FileTransfer> m_transfer;
    std::thread m_worker;
    bool m_busy = false;
    // The running transfer's outcome has been emitted before its end.
    bool m_outcomeShown = false;
    QElapsedTimer m_clock;
    // The current transfer's room code once it has one, kept out of the log's lines.
    QString m_roomCode;
};
