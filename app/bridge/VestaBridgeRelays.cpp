// The relays: every result signal of the session reaches the pages as a log line and a bridge
// signal. The rows of kRelays say, for each session signal and in the order they are connected,
// how it is logged, which bridge signal it becomes and what more it does; one loop connects them.

#include <QFileInfo>
#include <QLoggingCategory>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <optional>
#include <type_traits>

#include "app/bridge/NotificationTexts.h"
#include "app/bridge/VestaBridge.h"
#include "app/bridge/VestaBridgeInternal.h"
#include "core/assets/UserAssets.h"

namespace {

using vesta::Notification;

// The lines of what happens every few seconds whether anything changed or not (the end of a
// synchronisation): at debug level in a category of their own, which writes nothing unless asked
// for with QT_LOGGING_RULES="coffrel.bridge.sync.debug=true", as the core's log leaves its routine
// lines out. What a synchronisation brought is logged by the core, once per kind of record.
Q_LOGGING_CATEGORY(lcSync, "coffrel.bridge.sync", QtInfoMsg)

// How a row logs its signal.
enum class RelayLog {
    kInfo,     // the text, unquoted, at info level
    kRoutine,  // the text, unquoted, at debug level in lcSync
    kNotice,   // logNotification with the text as context and the signal's notification
    kEffect,   // the row's effect logs, if at all
};

// When a row's effect runs: before its bridge signal, or after it.
enum class EffectAt { kBefore, kAfter };

struct RelayRow;
using RelayConnect = void (*)(VestaBridge* bridge, const vesta::UserAssets* session,
                              const RelayRow* row);

struct RelayRow {
    RelayLog log;
    // %1 is the operation id, %2 ... the signal's further arguments in their order (the
    // notification left out), each inserted as received.
    const char* text;
    // The %n that is a user id, written as its userHash; 0: none.
    int userIdArgument;
    RelayConnect connect;
};

// The text of an argument for the log line; the notification has none.
template <class Arg>
void appendLogArgument(QStringList* values, int userIdArgument, const Arg& arg) {
    if constexpr (std::is_same_v<Arg, QString>) {
        values->append(values->size() + 1 == userIdArgument ? userHash(arg) : arg);
    } else if constexpr (std::is_integral_v<Arg>) {
        values->append(QString::number(arg));
    } else {
        static_assert(std::is_same_v<Arg, Notification>, "no log text for this argument");
    }
}

// `text` with each %1 ... %9 replaced by its value in one pass, so that a value holding a %n is
// inserted as it is.
QString fillText(const char* text, const QStringList& values) {
    const QString pattern = QString::fromLatin1(text);
    QString out;
    out.reserve(pattern.size() + 16 * values.size());
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        if (c == QLatin1Char('%') && i + 1 < pattern.size()) {
            const int n = pattern.at(i + 1).digitValue();
            if (n >= 1 && n <= values.size()) {
                out += values.at(n - 1);
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

// The notification among a signal's arguments (the last one, when it has one).
template <class... Args>
const Notification* notificationOf(const Args&... args) {
    const Notification* found = nullptr;
    (
        [&found](const auto& arg) {
            if constexpr (std::is_same_v<std::decay_t<decltype(arg)>, Notification>) {
                found = &arg;
            }
        }(args),
        ...);
    return found;
}

template <class... Args>
void logRelay(const RelayRow& row, const Args&... args) {
    if (row.log == RelayLog::kEffect) {
        return;
    }
    if (row.log == RelayLog::kRoutine && !lcSync().isDebugEnabled()) {
        return;
    }
    QStringList values;
    (appendLogArgument(&values, row.userIdArgument, args), ...);
    const QString text = fillText(row.text, values);
    if (row.log == RelayLog::kInfo) {
        logInfo(text);
        return;
    }
    if (row.log == RelayLog::kRoutine) {
        qCDebug(lcSync).noquote() << text;
        return;
    }
    const Notification* notification = notificationOf(args...);
    logNotification(text, notification != nullptr ? *notification : Notification());
}

// Calls a member of the bridge with the signal's arguments, or with none when it takes none.
template <auto Member, class... Args>
void callMember(VestaBridge* bridge, const Args&... args) {
    if constexpr (std::is_same_v<decltype(Member), std::nullptr_t>) {
        return;
    } else if constexpr (std::is_invocable_v<decltype(Member), VestaBridge*, const Args&...>) {
        std::invoke(Member, bridge, args...);
    } else {
        std::invoke(Member, bridge);
    }
}

template <auto SessionSignal, auto BridgeSignal, auto Effect, EffectAt When, class Sender,
          class... Args>
void connectRelay(VestaBridge* bridge, const vesta::UserAssets* session, const RelayRow* row,
                  void (Sender::*)(Args...)) {
    // The bridge is the context: the connection ends with either object, and, both living on the
    // GUI thread, the relay runs inside the session's emission.
    QObject::connect(session, SessionSignal, bridge, [bridge, row](const Args&... args) {
        logRelay(*row, args...);
        if constexpr (When == EffectAt::kBefore) {
            callMember<Effect>(bridge, args...);
        }
        callMember<BridgeSignal>(bridge, args...);
        if constexpr (When == EffectAt::kAfter) {
            callMember<Effect>(bridge, args...);
        }
    });
}

template <auto SessionSignal, auto BridgeSignal, auto Effect, EffectAt When>
void connectRow(VestaBridge* bridge, const vesta::UserAssets* session, const RelayRow* row) {
    connectRelay<SessionSignal, BridgeSignal, Effect, When>(bridge, session, row, SessionSignal);
}

// A row: the session signal, how it is logged and with which text, the bridge signal it becomes
// (nullptr: none) with the same arguments, and the bridge's member that does more (nullptr:
// nothing), after the bridge signal unless `When` says before.
template <auto SessionSignal, auto BridgeSignal, auto Effect = nullptr,
          EffectAt When = EffectAt::kAfter>
constexpr RelayRow relay(RelayLog log, const char* text, int userIdArgument = 0) {
    return RelayRow{log, text, userIdArgument,
                    &connectRow<SessionSignal, BridgeSignal, Effect, When>};
}

}  // namespace

void VestaBridge::connectCoreSignals() {
    if (!m_session) {
        return;
    }
    using UA = vesta::UserAssets;
    using VB = VestaBridge;
    using enum RelayLog;
    // The command results, the file encryptions, the three notices, the end of a
    // synchronisation.
    static const RelayRow kRelays[] = {
        relay<&UA::DomainCreated, &VB::domainCreated>(
            kInfo, "[VestaBridge] corelib DomainCreated operationId=%1 domainCode=\"%2\""),
        relay<&UA::DomainCreateFailed, &VB::domainCreateFailed, &VB::storeCreationFailureText,
              EffectAt::kBefore>(kNotice, "corelib DomainCreateFailed operationId=%1"),
        relay<&UA::DomainUpdated, &VB::domainDescUpdated>(
            kInfo, "[VestaBridge] corelib DomainUpdated operationId=%1 domainCode=\"%2\""),
        relay<&UA::DomainUpdateFailed, &VB::domainDescUpdateFailed>(
            kNotice, "corelib DomainUpdateFailed operationId=%1 domainCode=\"%2\""),
        relay<&UA::CloseDomainSuccess, &VB::domainClosed>(
            kInfo, "[VestaBridge] corelib CloseDomainSuccess operationId=%1 domainCode=\"%2\""),
        relay<&UA::CloseDomainFailed, &VB::domainCloseFailed>(
            kNotice, "corelib CloseDomainFailed operationId=%1 domainCode=\"%2\""),
        relay<&UA::DeleteDomainSuccess, &VB::domainDeleted>(
            kInfo, "[VestaBridge] corelib DeleteDomainSuccess operationId=%1 domainCode=\"%2\""),
        relay<&UA::DeleteDomainFailed, &VB::domainDeleteFailed>(
            kNotice, "corelib DeleteDomainFailed operationId=%1 domainCode=\"%2\""),
        relay<&UA::ArchiveDomainSuccess, &VB::domainArchived>(
            kInfo, "[VestaBridge] corelib ArchiveDomainSuccess operationId=%1 domainCode=\"%2\""),
        relay<&UA::ArchiveDomainFailed, &VB::domainArchiveFailed>(
            kNotice, "corelib ArchiveDomainFailed operationId=%1 domainCode=\"%2\""),
        relay<&UA::UnarchiveDomainSuccess, &VB::domainUnarchived>(
            kInfo, "[VestaBridge] corelib UnarchiveDomainSuccess operationId=%1 domainCode=\"%2\""),
        relay<&UA::UnarchiveDomainFailed, &VB::domainUnarchiveFailed>(
            kNotice, "corelib UnarchiveDomainFailed operationId=%1 domainCode=\"%2\""),
        relay<&UA::AddUserToDomainSuccess, &VB::addUserToDomainSuccess>(
            kInfo,
            "[VestaBridge] corelib AddUserToDomainSuccess operationId=%1 domainCode=\"%2\" "
            "userIdHash=%3",
            3),
        relay<&UA::AddUserToDomainFailed, &VB::addUserToDomainFailed>(
            kNotice, "corelib AddUserToDomainFailed operationId=%1 domainCode=\"%2\" userIdHash=%3",
            3),
        relay<&UA::RemoveUserFromDomainSuccess, &VB::removeUserFromDomainSuccess>(
            kInfo,
            "[VestaBridge] corelib RemoveUserFromDomainSuccess operationId=%1 domainCode=\"%2\" "
            "userIdHash=%3",
            3),
        relay<&UA::RemoveUserFromDomainFailed, &VB::removeUserFromDomainFailed>(
            kNotice,
            "corelib RemoveUserFromDomainFailed operationId=%1 domainCode=\"%2\" userIdHash=%3", 3),
        relay<&UA::AuditRequestSuccess, &VB::auditRequestSuccess>(
            kInfo,
            "[VestaBridge] corelib AuditRequestSuccess operationId=%1 auditCode=\"%2\" "
            "fileCode=\"%3\""),
        relay<&UA::AuditRequestFailed, &VB::auditRequestFailed>(
            kNotice, "corelib AuditRequestFailed operationId=%1 auditCode=\"%2\" fileCode=\"%3\""),
        relay<&UA::AuditInstanceRequestSuccess, &VB::auditInstanceRequestSuccess>(
            kInfo,
            "[VestaBridge] corelib AuditInstanceRequestSuccess operationId=%1 "
            "instanceCode=\"%2\""),
        relay<&UA::AuditInstanceRequestFailed, &VB::auditInstanceRequestFailed>(
            kNotice, "corelib AuditInstanceRequestFailed operationId=%1 instanceCode=\"%2\""),
        relay<&UA::MessageRead, &VB::messageRead, &VB::loadMessageList>(
            kInfo, "[VestaBridge] corelib MessageRead operationId=%1 messageCode=\"%2\""),
        relay<&UA::MessageReadFailed, &VB::messageReadFailed>(
            kNotice, "corelib MessageReadFailed operationId=%1 messageCode=\"%2\""),
        relay<&UA::AllMessagesRead, &VB::allMessagesRead, &VB::loadMessageList>(
            kInfo, "[VestaBridge] corelib AllMessagesRead operationId=%1"),
        relay<&UA::AllMessagesReadFailed, &VB::allMessagesReadFailed>(
            kNotice, "corelib AllMessagesReadFailed operationId=%1"),
        relay<&UA::MessageDeleted, &VB::messageDeleted, &VB::loadMessageList>(
            kInfo, "[VestaBridge] corelib MessageDeleted operationId=%1 messageCode=\"%2\""),
        relay<&UA::MessageDeleteFailed, &VB::messageDeleteFailed>(
            kNotice, "corelib MessageDeleteFailed operationId=%1 messageCode=\"%2\""),
        // Only for a pending encryption, whose files the effects add to the bridge signals.
        relay<&UA::CryptoOperationStart, nullptr, &VB::relayCryptoStart>(kEffect, nullptr),
        relay<&UA::CryptoOperationProgress, nullptr, &VB::relayCryptoProgress>(kEffect, nullptr),
        relay<&UA::CryptoOperationFinish, nullptr, &VB::relayCryptoFinish>(kEffect, nullptr),
        relay<&UA::CryptoOperationCanceled, nullptr, &VB::relayCryptoCanceled>(kEffect, nullptr),
        // A notice from the service may come with a new message: no operation of the user
        // announces it.
        relay<&vesta::ActiveNotify::MessageReceived, nullptr, &VB::loadMessageList>(
            kNotice, "corelib MessageReceived"),
        relay<&vesta::ActiveNotify::WarningOccurred, nullptr>(kNotice, "corelib WarningOccurred"),
        relay<&vesta::ActiveNotify::ErrorOccurred, nullptr, &VB::keepOpeningError>(
            kNotice, "corelib ErrorOccurred"),
        relay<&UA::DataSyncFinished, nullptr, &VB::reloadListsThenAnnounceSync>(
            kRoutine, "[VestaBridge] corelib DataSyncFinished operationId=%1"),
    };
    static_assert(std::size(kRelays) == 34);
    const vesta::UserAssets* session = m_session.get();
    for (const RelayRow& row : kRelays) {
        row.connect(this, session, &row);
    }
    // After the table's rows: the crypto worker's failure of a job, ahead of its finish.
    connect(session, &vesta::UserAssets::CryptoOperationFailed, this,
            &VestaBridge::relayCryptoFailed);
    // Carries no operation: the stored requests changed.
    connect(session, &vesta::UserAssets::StoredRequestsChanged, this, [this] {
        qCDebug(lcSync).noquote() << QStringLiteral("[VestaBridge] corelib StoredRequestsChanged");
        emit requestsChanged();
    });
}

void VestaBridge::storeCreationFailureText(uint32_t operation_id,
                                           const vesta::Notification& notification) {
    m_creationFailureTexts.insert(
        operation_id, notificationText(notification, tr("Security domain creation failed")));
}

void VestaBridge::relayCryptoStart(uint32_t operation_id) {
    if (!m_pendingEncryptions.contains(operation_id)) {
        return;  // a job the bridge did not start
    }
    // A copy: a receiver may start another encryption, which changes the table.
    const PendingEncryption pending = m_pendingEncryptions.value(operation_id);
    logInfo(QStringLiteral("[VestaBridge] corelib CryptoOperationStart operationId=%1 "
                           "source=\"%2\" target=\"%3\"")
                .arg(QString::number(operation_id), pending.sourceFile, pending.targetFile));
    emit encryptFileStarted(operation_id, pending.sourceFile, pending.targetFile);
}

void VestaBridge::relayCryptoProgress(uint32_t operation_id, uint64_t processed_bytes,
                                      uint64_t total_bytes) {
    if (!m_pendingEncryptions.contains(operation_id)) {
        return;
    }
    const PendingEncryption pending = m_pendingEncryptions.value(operation_id);
    emit encryptFileProgress(operation_id, pending.sourceFile, pending.targetFile, processed_bytes,
                             total_bytes);
}

void VestaBridge::relayCryptoFinish(uint32_t operation_id) {
    const std::optional<PendingEncryption> pending = [&]() -> std::optional<PendingEncryption> {
        const auto found = m_pendingEncryptions.constFind(operation_id);
        if (found == m_pendingEncryptions.constEnd()) {
            return std::nullopt;
        }
        PendingEncryption entry = *found;
        m_pendingEncryptions.erase(found);
        return entry;
    }();
    if (!pending) {
        return;
    }
    const QString& source = pending->sourceFile;
    const QString& target = pending->targetFile;
    if (pending->failure) {
        // The worker said why: a file already at the target is not this job's output.
        logNotification(QStringLiteral("corelib CryptoOperationFailed operationId=%1 "
                                       "source=\"%2\" target=\"%3\"")
                            .arg(QString::number(operation_id), source, target),
                        *pending->failure);
        emit encryptFileFailed(operation_id, source, target, *pending->failure);
        return;
    }
    if (QFileInfo(target).isFile()) {
        logInfo(QStringLiteral("[VestaBridge] corelib CryptoOperationFinish success "
                               "operationId=%1 source=\"%2\" target=\"%3\"")
                    .arg(QString::number(operation_id), source, target));
        emit encryptFileSucceeded(operation_id, source, target);
        return;
    }
    logWarning(QStringLiteral("[VestaBridge] corelib CryptoOperationFinish without target file "
                              "operationId=%1 source=\"%2\" target=\"%3\"")
                   .arg(QString::number(operation_id), source, target));
    emit encryptFileFailed(operation_id, source, target, vesta::Notification());
}

void VestaBridge::relayCryptoCanceled(uint32_t operation_id) {
    const auto found = m_pendingEncryptions.constFind(operation_id);
    if (found == m_pendingEncryptions.constEnd()) {
        return;
    }
    const PendingEncryption pending = *found;
    m_pendingEncryptions.erase(found);
    logInfo(QStringLiteral("[VestaBridge] corelib CryptoOperationCanceled operationId=%1 "
                           "source=\"%2\" target=\"%3\"")
                .arg(QString::number(operation_id), pending.sourceFile, pending.targetFile));
    emit encryptFileCanceled(operation_id, pending.sourceFile, pending.targetFile);
}

void VestaBridge::relayCryptoFailed(uint32_t operation_id,
                                    const vesta::Notification& notification) {
    const auto found = m_pendingEncryptions.find(operation_id);
    if (found != m_pendingEncryptions.end()) {
        found->failure = notification;
    }
}

void VestaBridge::keepOpeningError(const vesta::Notification& notification) {
    // The first error of an opening is the one coreErrorOccurred reports.
    if (m_initializing && m_lastCoreError.Code() == vesta::Notification::kEmptyNotification) {
        m_lastCoreError = notification;
    }
}

void VestaBridge::reloadListsThenAnnounceSync() {
    // One synchronisation's reload at a time, so that its three signals come together; one that
    // ends meanwhile has its reload after it.
    if (m_syncReload.running) {
        ++m_syncReload.owed;
        return;
    }
    m_syncReload.running = true;
    syncReloadStep(m_sessionSerial, 0);
}

void VestaBridge::syncReloadStep(quint64 sessionSerial, int step) {
    // The pages hold both lists by the time they hear of the synchronisation. Each step is a
    // queued call (with no delay, QTimer::singleShot starts no timer in Qt 6.4: it posts the
    // call), so it runs after the events posted before it, in a turn of the event loop of its
    // own: no step shares a turn with the one before, nor with whatever else ran in the turn the
    // synchronisation ended in (a sign-in's own loads, say). It does not see to a frame drawn
    // between two steps: that takes a timer (where it matters, the sign-in's steps in
    // SessionLife.qml, which says why).
    QTimer::singleShot(0, this, [this, sessionSerial, step] {
        // The steps of a session that ended are dropped (closeSession forgets its reloads), and so
        // are those of one that a sign-in or sign-out waiting to be carried out is about to end.
        if (sessionSerial != m_sessionSerial) {
            return;
        }
        if (usableSession() == nullptr) {
            m_syncReload = {};
            return;
        }
        switch (step) {
            case 0:
                loadDomainList();
                break;
            case 1:
                loadMessageList();
                break;
            default:
                m_syncReload.running = false;
                emit dataSynced();
                // A receiver may have started the next reload, or ended the session.
                if (sessionSerial == m_sessionSerial && !m_syncReload.running &&
                    m_syncReload.owed > 0) {
                    --m_syncReload.owed;
                    m_syncReload.running = true;
                    syncReloadStep(sessionSerial, 0);
                }
                return;
        }
        if (sessionSerial == m_sessionSerial) {
            syncReloadStep(sessionSerial, step + 1);
        }
    });
}
