/*
 * Turns a notice into one of three Qt signals. Emit routes a finished notice by its type, while
 * the three helpers build one of a fixed type from a code and parameters. Errors and warnings are
 * logged before the signal goes out, so their log line precedes whatever directly connected
 * receivers do.
 */
#include "core/runtime/ActiveNotify.h"

#include "core/runtime/Logger.h"
#include "core/runtime/SignalRelay.h"

namespace vesta {

ActiveNotify::ActiveNotify(QObject* parent) : QObject(parent) {}

void ActiveNotify::Emit(const Notification& notification) {
    // A type outside the three known ones is still logged here, at INFO severity, although the
    // switch below then emits nothing for it.
    if (notification.Type() != Notification::kInfo) {
        LogNotification(QStringLiteral("notify.emit"), notification);
    }
    switch (notification.Type()) {
        case Notification::kError:
            emit ErrorOccurred(notification);
            break;
        case Notification::kWarning:
            emit WarningOccurred(notification);
            break;
        case Notification::kInfo:
            emit MessageReceived(notification);
            break;
        default:
            break;
    }
}

void ActiveNotify::EmitError(Notification::NotificationCode code,
                             std::initializer_list<std::pair<QString, QVariant>> params) {
    const Notification notification(code, Notification::kError, params);
    LogNotification(QStringLiteral("notify.error"), notification);
    emit ErrorOccurred(notification);
}

void ActiveNotify::EmitWarning(Notification::NotificationCode code,
                               std::initializer_list<std::pair<QString, QVariant>> params) {
    const Notification notification(code, Notification::kWarning, params);
    LogNotification(QStringLiteral("notify.warning"), notification);
    emit WarningOccurred(notification);
}

void ActiveNotify::EmitMessage(Notification::NotificationCode code,
                               std::initializer_list<std::pair<QString, QVariant>> params) {
    emit MessageReceived(Notification(code, Notification::kInfo, params));
}

void RelayNotices(const ActiveNotify* from, const ActiveNotify* to) {
    // The meta-object is that of ActiveNotify itself, not from->metaObject(), because the relay
    // concerns the signals declared at this level.
    RelayOwnSignals(from, ActiveNotify::staticMetaObject, to);
}

}  // namespace vesta
