#pragma once

#include <QObject>
#include <QString>
#include <QVariant>
#include <initializer_list>
#include <utility>

#include "common/Notification.h"
#include "vesta_core_export.h"

namespace vesta {

// Base of every core object that reports notices to its owner. A notice becomes one of three
// signals chosen by its type; errors and warnings are written to the core log on the way.
// Owners relay a child's notices with RelayNotices (below).
// Threading: signals are emitted on the thread of the emitting call (in the core: the engine
// thread); receivers on other threads get queued copies. Errors: EmitError/EmitWarning/
// EmitMessage rethrow the Notification constructor's std::runtime_error (a placeholder without a
// value) before anything is logged or emitted.
class VESTA_CORE_EXPORT ActiveNotify : public QObject {
    Q_OBJECT
public:
    explicit ActiveNotify(QObject* parent = nullptr);

signals:
    void MessageReceived(Notification notification);
    void WarningOccurred(Notification notification);
    void ErrorOccurred(Notification notification);

protected:
    // Logs "notify.emit" unless the notice is informational, then emits by type (kError ->
    // ErrorOccurred, kWarning -> WarningOccurred, kInfo -> MessageReceived; other types: none).
    void Emit(const Notification& notification);
    void EmitError(Notification::NotificationCode code,
                   std::initializer_list<std::pair<QString, QVariant>> params = {});
    void EmitWarning(Notification::NotificationCode code,
                     std::initializer_list<std::pair<QString, QVariant>> params = {});
    // Not logged.
    void EmitMessage(Notification::NotificationCode code,
                     std::initializer_list<std::pair<QString, QVariant>> params = {});
};

// The three notice signals, in the order ActiveNotify declares them.
using NoticeSignal = void (ActiveNotify::*)(Notification);
inline constexpr NoticeSignal kNoticeSignals[] = {
    &ActiveNotify::MessageReceived, &ActiveNotify::WarningOccurred, &ActiveNotify::ErrorOccurred};

// The notices of `from` become `to`'s own: each of the three signals relayed to the same signal of
// `to`, signal to signal, as RelayOwnSignals does (core/runtime/SignalRelay.h).
void RelayNotices(const ActiveNotify* from, const ActiveNotify* to);

}  // namespace vesta
