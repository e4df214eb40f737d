#pragma once
// A scripted stand-in for the console's FileTransferBridge, published under that name to the
// views of the Dialogs Quick Tests and of the page gallery. It keeps the real bridge's rules
// that the dialog depends on (one transfer at a time, the three refusals with their texts, each
// a transferNotStarted before its transferFailed, busy cleared before the result) and lets the
// test decide everything else: the code, progress, the result, and whether a cancelled transfer
// reports its end at once or when the test says so.
//
// Threading: GUI thread. Ownership: one per engine, parented to it.

#include <QObject>
#include <QString>
#include <QStringList>

namespace coffrel::test {

class ScriptedTransferBridge : public QObject {
    Q_OBJECT
    // "sendFile <path>" and "cancel", in the order the views called them.
    Q_PROPERTY(QStringList calls READ calls NOTIFY callsChanged)
    // Transfers accepted since the last reset.
    Q_PROPERTY(int started READ started NOTIFY callsChanged)
    // The path of the last accepted transfer.
    Q_PROPERTY(QString currentPath READ currentPath NOTIFY callsChanged)
    // False: sendFile answers "File transfer is not configured for this server.".
    Q_PROPERTY(bool available MEMBER m_available)
    // True: a cancelled transfer ends only when the test calls fail() or succeed().
    Q_PROPERTY(bool holdCancelled MEMBER m_holdCancelled)
    // False: any path counts as a file (for made-up paths in the gallery).
    Q_PROPERTY(bool checkFiles MEMBER m_checkFiles)
    // The bridge's forward-only clock (clockMs) in milliseconds: it moves only when the test
    // moves it.
    Q_PROPERTY(double clock MEMBER m_clock)
    // How long a send waits for its recipient: the console bridge's 600 s unless the test says.
    Q_PROPERTY(int pickupWaitSeconds MEMBER m_pickupWaitSeconds NOTIFY pickupWaitSecondsChanged)

public:
    using QObject::QObject;

    QStringList calls() const { return m_calls; }
    int started() const { return m_started; }
    QString currentPath() const { return m_path; }

    // The bridge's interface.
    Q_INVOKABLE bool isAvailable() const { return m_available; }
    Q_INVOKABLE void sendFile(const QString& filePath);
    Q_INVOKABLE void cancel();
    Q_INVOKABLE bool isBusy() const { return m_busy; }
    Q_INVOKABLE double clockMs() const { return m_clock; }

    // The script.
    Q_INVOKABLE void emitCode(const QString& code);
    Q_INVOKABLE void emitStage(const QString& text);
    Q_INVOKABLE void emitProgress(double processedBytes, double totalBytes);
    // End the running transfer; busy is false while the signal runs.
    Q_INVOKABLE void succeed(double totalBytes);
    Q_INVOKABLE void fail(const QString& message);
    // End the running transfer as one that was not started: transferNotStarted, then
    // transferFailed.
    Q_INVOKABLE void failNotStarted(const QString& reason, const QString& message);
    // Back to the state of a new bridge.
    Q_INVOKABLE void reset();

signals:
    void roomCodeReady(const QString& roomCode);
    void stageChanged(const QString& stageText);
    void transferProgress(qulonglong processedBytes, qulonglong totalBytes);
    void transferSucceeded(const QString& filePath, qulonglong totalBytes);
    void transferFailed(const QString& message);
    void transferNotStarted(const QString& reason);
    void callsChanged();
    void pickupWaitSecondsChanged();

private:
    static constexpr int kConsolePickupWaitSeconds = 600;

    void note(const QString& call);
    void refuse(const QString& text);

    QStringList m_calls;
    int m_started = 0;
    QString m_path;
    bool m_busy = false;
    bool m_cancelPending = false;
    bool m_available = true;
    bool m_holdCancelled = false;
    bool m_checkFiles = true;
    double m_clock = 0;
    int m_pickupWaitSeconds = kConsolePickupWaitSeconds;
    quint64 m_generation = 0;  // tells a posted cancellation from a later transfer
};

}  // namespace coffrel::test
