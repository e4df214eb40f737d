/*
 * Turns core notifications into display text, log lines, breadcrumbs and parameter collections. A
 * notification packed in a QVariant is unpacked and takes the same path as a direct one, so both
 * choose between localized and default text alike. Logging draws on the two parameter helpers: the
 * flat text goes into the warning line, the map into the breadcrumb. The category's filter governs
 * only the line.
 */
#include "app/bridge/NotificationTexts.h"

#include <QCryptographicHash>
#include <QStringList>
#include <limits>

#include "app/crash/SentryReporting.h"

Q_LOGGING_CATEGORY(vestaLog, "vesta")

namespace {

QString breadcrumbLevel(vesta::Notification::NotificationType type) {
    switch (type) {
        case vesta::Notification::kError:
            return QStringLiteral("error");
        case vesta::Notification::kWarning:
            return QStringLiteral("warning");
        // Any type besides error and warning ends here, so a new enumerator gets a level without a
        // change.
        default:
            return QStringLiteral("info");
    }
}

}  // namespace

QString notificationText(const vesta::Notification& notification, const QString& fallback) {
    QString text = notification.Localized().trimmed();
    // Tested after trimming, so a localized text of blanks alone also gives way to the default
    // text.
    if (text.isEmpty()) {
        text = notification.DefaultText().trimmed();
    }
    return text.isEmpty() ? fallback : text;
}

QString notificationMessage(const QVariant& value, const QString& fallback) {
    // Asked before toString(), which would bypass the choice between localized and default text.
    if (value.canConvert<vesta::Notification>()) {
        return notificationText(value.value<vesta::Notification>(), fallback);
    }
    const QString text = value.toString().trimmed();
    return text.isEmpty() ? fallback.trimmed() : text;
}

void logNotification(const QString& context, const vesta::Notification& notification) {
    const QString localized = notification.Localized();
    const QString english = notification.DefaultText();
    // Spares building the line when the category is filtered out; the breadcrumb below has to stay
    // outside this block.
    if (vestaLog().isWarningEnabled()) {
        // All arguments at once, so that a "%1" inside a text is not filled in again.
        qCWarning(vestaLog).noquote()
            << QStringLiteral(
                   "[VestaBridge] %1 code=%2 type=%3 localized=\"%4\" default=\"%5\" params=%6")
                   .arg(context, QString::number(notification.Code()),
                        QString::number(notification.Type()), localized, english,
                        notificationParamsText(notification));
    }
    QString message = localized.trimmed();
    // There is no fallback here: if both texts are blank, the breadcrumb ends after "context: ".
    if (message.isEmpty()) {
        message = english.trimmed();
    }
    QVariantMap data = notificationParamsMap(notification);
    data.insert(QStringLiteral("vesta_code"), static_cast<int>(notification.Code()));
    addSentryBreadcrumb(QStringLiteral("vesta"), breadcrumbLevel(notification.Type()),
                        QStringLiteral("%1: %2").arg(context, message), data);
}

QString notificationParamsText(const vesta::Notification& notification) {
    QStringList parts;
    const QHash<QString, QVariant>& params = notification.Params();
    // QHash order can differ between runs, so two lines with equal parameters need not match as
    // strings.
    for (auto it = params.cbegin(); it != params.cend(); ++it) {
        parts << it.key() + QLatin1Char('=') + it.value().toString();
    }
    return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
}

QVariantMap notificationParamsMap(const vesta::Notification& notification) {
    QVariantMap map;
    const QHash<QString, QVariant>& params = notification.Params();
    for (auto it = params.cbegin(); it != params.cend(); ++it) {
        map.insert(it.key(), it.value());
    }
    return map;
}

QString notificationCodeName(quint32 code) {
    // 0 is a code of the table ("kEmptyNotification") but names no failure.
    if (code != 0 && code <= static_cast<quint32>(std::numeric_limits<std::int32_t>::max())) {
        // The range test keeps this cast from turning a value such as 4294967295 into -1.
        const QString name = vesta::NotificationCodeName(static_cast<std::int32_t>(code));
        if (!name.isEmpty()) {
            return name;
        }
    }
    return QStringLiteral("unknown_notification");
}

QString userHash(const QString& userId) {
    const QString id = userId.trimmed();
    if (id.isEmpty()) {
        return QStringLiteral("<empty>");
    }
    // Twelve digits are 48 bits of the digest: enough to follow an id through a log, but not a
    // guarantee of uniqueness.
    return QString::fromLatin1(
        QCryptographicHash::hash(id.toUtf8(), QCryptographicHash::Sha256).toHex().left(12));
}
