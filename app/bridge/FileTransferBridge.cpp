#include "app/bridge/FileTransferBridge.h"

#include <QDebug>
#include <QFileInfo>
#include <QMetaObject>
#include <system_error>
#include <utility>

#include "app/bridge/TransferFailureTexts.h"
#include "app/config/ServerProfile.h"
#include "transfer/api/FileTransfer.h"

namespace transfer = vesta::transfer;

namespace {

// Settings of every outgoing transfer. The ICE list stays empty: the library then uses its
// built-in servers.
constexpr std::uint64_t kMaxBufferedAmount = 1048576;
constexpr std::int32_t kPeerTimeoutSec = 600;
constexpr std::int32_t kSignalingTimeoutSec = 60;
constexpr std::int32_t kIdleTimeoutSec = 120;

QString transferSignalUrl() {
    return QString::fromLatin1(currentServerProfile().transferSignalUrl).trimmed();
}

// The log has one line per transfer event. The room code is what lets anyone fetch the file,
// so it never reaches the log (whose lines also become crash-report breadcrumbs): a line gives
// its length, and an error text that quotes it has it masked.
void logRefused(const QString& reason) {
    qInfo().noquote() << QStringLiteral("[FileTransferBridge] transfer refused: %1").arg(reason);
}

QString withoutCode(QString text, const QString& code) {
    if (!code.isEmpty()) {
        text.replace(code, QString(code.size(), QLatin1Char('*')));
    }
    return text;
}

}  // namespace

FileTransferBridge::FileTransferBridge(QObject* parent) : QObject(parent) {
    m_clock.start();
}

FileTransferBridge::~FileTransferBridge() {
    if (m_transfer) {
        m_transfer->Cancel();
    }
    if (m_worker.joinable()) {
        m_worker.join();
    }
    m_transfer.reset();
    // Results and callbacks the worker posted and the event loop has not run yet are removed
    // with this object by ~QObject, so none of them is emitted.
}

bool FileTransferBridge::isAvailable() const {
    return !transferSignalUrl().isEmpty();
}

void FileTransferBridge::sendFile(const QString& filePath) {
    if (m_busy) {
        // The running transfer is left alone; its own result still arrives.
        logRefused(QStringLiteral("another transfer is running"));
        failBeforeCode(tr("A file transfer is already in progress."));
        return;
    }
    const QString serverUrl = transferSignalUrl();
    if (serverUrl.isEmpty()) {
        logRefused(QStringLiteral("no transfer address"));
        failBeforeCode(tr("File transfer is not configured for this server."));
        return;
    }
    // QFileInfo("") names no file; a directory is not a file to send.
    if (!QFileInfo(filePath).isFile()) {
        logRefused(QStringLiteral("no file at the path"));
        failBeforeCode(tr("File not found: %1").arg(filePath));
        return;
    }
    // The previous result has been delivered (busy was false), so this only waits for the
    // worker's own exit.
    if (m_worker.joinable()) {
        m_worker.join();
    }

    transfer::Config config;
    config.serverUrl = serverUrl.toStdString();
    config.maxBufferedAmount = kMaxBufferedAmount;
    config.peerTimeoutSec = kPeerTimeoutSec;
    config.signalingTimeoutSec = kSignalingTimeoutSec;
    config.idleTimeoutSec = kIdleTimeoutSec;
    // TLS certificates of the room and signalling services are always verified.
    config.insecure = false;
    // The previous transfer has ended; its destructor's Cancel changes nothing.
    m_transfer = std::make_unique<transfer::FileTransfer>(std::move(config));
    m_busy = true;
    m_outcomeShown = false;
    m_roomCode.clear();

    try {
        m_worker = std::thread(&FileTransferBridge::transferWorker, this, filePath.toStdString(),
                               makeCallbacks(filePath), filePath);
    } catch (const std::system_error& error) {
        // No thread, no transfer: the caller hears why, and the bridge is idle again.
        finishTransfer(false, QString::fromLocal8Bit(error.what()), 0, filePath,
                       tr("There are not enough free resources on this computer to start the "
                          "transfer."));
    }
}

void FileTransferBridge::cancel() {
    if (m_transfer) {
        m_transfer->Cancel();
    }
}

bool FileTransferBridge::isBusy() const {
    return m_busy;
}

double FileTransferBridge::clockMs() const {
    return static_cast<double>(m_clock.elapsed());
}

int FileTransferBridge::pickupWaitSeconds() const {
    return kPeerTimeoutSec;
}

transfer::Callbacks FileTransferBridge::makeCallbacks(const QString& filePath) {
    // Each callback may run on any of the library's threads: it only posts a call that the GUI
    // thread's event loop runs, in posting order, so progress comes before the final result.
    transfer::Callbacks callbacks;
    callbacks.onCode = [this](const std::string& code) {
        QMetaObject::invokeMethod(
            this,
            [this, roomCode = QString::fromStdString(code)] {
                m_roomCode = roomCode;
                qInfo().noquote() << QStringLiteral(
                                         "[FileTransferBridge] transfer started, code of %1 "
                                         "characters")
                                         .arg(roomCode.size());
                emit roomCodeReady(roomCode);
            },
            Qt::QueuedConnection);
    };
    callbacks.onStage = [this](transfer::Stage stage) {
        QMetaObject::invokeMethod(
            this,
            [this, text = QString::fromUtf8(transfer::StageText(stage))] {
                emit stageChanged(text);
            },
            Qt::QueuedConnection);
    };
    callbacks.onProgress = [this](std::uint64_t done, std::uint64_t total) {
        QMetaObject::invokeMethod(
            this,
            [this, done, total] {
                emit transferProgress(static_cast<qulonglong>(done),
                                      static_cast<qulonglong>(total));
            },
            Qt::QueuedConnection);
    };
    // The outcome as soon as the library knows it: a transfer whose peer has vanished may take
    // seconds to release its connection, and the user is not to see it move meanwhile.
    callbacks.onOutcome = [this, filePath](const transfer::Result& result) {
        QMetaObject::invokeMethod(
            this,
            [this, ok = result.ok, error = QString::fromStdString(result.error),
             size = static_cast<qulonglong>(result.size),
             filePath] { showOutcome(ok, error, size, filePath, QString()); },
            Qt::QueuedConnection);
    };
    return callbacks;
}

void FileTransferBridge::transferWorker(FileTransferBridge* bridge, std::string path,
                                        transfer::Callbacks callbacks, QString filePath) {
    const transfer::Result result = bridge->m_transfer->SendFile(path, callbacks);
    QMetaObject::invokeMethod(
        bridge,
        [bridge, ok = result.ok, error = QString::fromStdString(result.error), size = result.size,
         filePath = std::move(filePath)] {
            bridge->finishTransfer(ok, error, static_cast<qulonglong>(size), filePath);
        },
        Qt::QueuedConnection);
}

void FileTransferBridge::finishTransfer(bool ok, const QString& error, qulonglong size,
                                        const QString& filePath, const QString& reason) {
    // Idle before the signal, so that its handler may start the next transfer.
    m_busy = false;
    if (!std::exchange(m_outcomeShown, false)) {
        showOutcome(ok, error, size, filePath, reason);
    }
}

void FileTransferBridge::showOutcome(bool ok, const QString& error, qulonglong size,
                                     const QString& filePath, const QString& reason) {
    if (m_outcomeShown) {
        return;
    }
    // Shown early, while the transfer still releases its connection: the final result then
    // only makes the bridge idle.
    m_outcomeShown = m_busy;
    const QString code = std::exchange(m_roomCode, QString());
    if (ok) {
        qInfo().noquote()
            << QStringLiteral("[FileTransferBridge] transfer ended, %1 bytes sent").arg(size);
        emit transferSucceeded(filePath, size);
    } else {
        if (error == QString::fromUtf8(kTransferCancelledText)) {
            qInfo().noquote() << QStringLiteral("[FileTransferBridge] transfer cancelled");
        } else {
            // The log keeps the library's own words; the user reads them in the console's
            // language.
            qWarning().noquote() << QStringLiteral("[FileTransferBridge] transfer failed: %1")
                                        .arg(withoutCode(error, code));
        }
        if (code.isEmpty()) {
            failBeforeCode(reason.isEmpty() ? transferNotStartedReason(error) : reason,
                           transferFailureText(error));
        } else {
            emit transferFailed(transferFailureText(error));
        }
    }
}

void FileTransferBridge::failBeforeCode(const QString& reason, const QString& message) {
    emit transferNotStarted(reason);
    emit transferFailed(message.isNull() ? reason : message);
}

#include "moc_FileTransferBridge.cpp"
