/*
 * Runs a file transfer under a test's control: calls from the view are logged and checked, while
 * the test supplies code, stages, progress and the end. sendFile either refuses, leaving the
 * running state alone, or sets busy and opens a new generation. The ending methods clear busy
 * before they signal, and a cancel reaches fail() through the event loop unless it is held back.
 */
#include "ScriptedTransferBridge.h"

#include <QFileInfo>
#include <QQmlEngine>
#include <QTimer>

#include "tests/app/qml/support/QmlTestEnvironment.h"

namespace coffrel::test {

namespace {

// The library's cancellation text.
const QString kCancelledText = QStringLiteral("传输已取消");

const ContextObjectRegistration registration(QStringLiteral("FileTransferBridge"),
                                             [](QQmlEngine* engine) {
                                                 return new ScriptedTransferBridge(engine);
                                             });

}  // namespace

void ScriptedTransferBridge::note(const QString& call) {
    m_calls << call;
    emit callsChanged();
}

void ScriptedTransferBridge::sendFile(const QString& filePath) {
    // Logged before the checks, so a refused send appears in calls without raising started.
    note(QStringLiteral("sendFile ") + filePath);
    if (m_busy) {
        refuse(QStringLiteral("A file transfer is already in progress."));
        return;
    }
    if (!m_available) {
        refuse(QStringLiteral("File transfer is not configured for this server."));
        return;
    }
    if (m_checkFiles && !QFileInfo(filePath).isFile()) {
        refuse(QStringLiteral("File not found: %1").arg(filePath));
        return;
    }
    m_busy = true;
    m_cancelPending = false;
    ++m_generation;
    ++m_started;
    m_path = filePath;
    // note() signalled while started and currentPath still had their old values; they share its
    // signal, so bindings need this second one.
    emit callsChanged();
}

void ScriptedTransferBridge::cancel() {
    note(QStringLiteral("cancel"));
    if (!m_busy || m_cancelPending) {
        return;
    }
    m_cancelPending = true;
    if (m_holdCancelled) {
        return;
    }
    // Like the library, the end comes later, from the event loop.
    const quint64 generation = m_generation;
    // Before this runs, the test may have ended the transfer, or a new one may have begun under a
    // higher generation; either way nothing is reported.
    QTimer::singleShot(0, this, [this, generation] {
        if (m_busy && m_generation == generation) {
            fail(kCancelledText);
        }
    });
}

void ScriptedTransferBridge::emitCode(const QString& code) {
    emit roomCodeReady(code);
}

void ScriptedTransferBridge::emitStage(const QString& text) {
    emit stageChanged(text);
}

void ScriptedTransferBridge::emitProgress(double processedBytes, double totalBytes) {
    emit transferProgress(static_cast<qulonglong>(processedBytes),
                          static_cast<qulonglong>(totalBytes));
}

void ScriptedTransferBridge::succeed(double totalBytes) {
    m_busy = false;
    emit transferSucceeded(m_path, static_cast<qulonglong>(totalBytes));
}

void ScriptedTransferBridge::fail(const QString& message) {
    m_busy = false;
    emit transferFailed(message);
}

void ScriptedTransferBridge::failNotStarted(const QString& reason, const QString& message) {
    m_busy = false;
    emit transferNotStarted(reason);
    emit transferFailed(message);
}

void ScriptedTransferBridge::refuse(const QString& text) {
    emit transferNotStarted(text);
    emit transferFailed(text);
}

void ScriptedTransferBridge::reset() {
    m_calls.clear();
    m_started = 0;
    m_path.clear();
    m_busy = false;
    m_cancelPending = false;
    m_available = true;
    m_holdCancelled = false;
    m_checkFiles = true;
    m_clock = 0;
    if (m_pickupWaitSeconds != kConsolePickupWaitSeconds) {
        m_pickupWaitSeconds = kConsolePickupWaitSeconds;
        emit pickupWaitSecondsChanged();
    }
    // Counts on instead of returning to zero: if generation 1 were cancelled and the counter
    // zeroed, the next send would be 1 again and the posted cancellation would end it.
    ++m_generation;
    emit callsChanged();
}

}  // namespace coffrel::test
