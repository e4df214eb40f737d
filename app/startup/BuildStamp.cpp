// Kept apart so that only this small file is compiled anew for a new stamp.
#include "app/startup/BuildStamp_p.h"

#include <QStringList>

QString buildDateIso() {
    // __DATE__ is "Mmm dd yyyy" with the day padded by a blank, always in English.
    static const QStringList kMonths{
        QStringLiteral("Jan"), QStringLiteral("Feb"), QStringLiteral("Mar"), QStringLiteral("Apr"),
        QStringLiteral("May"), QStringLiteral("Jun"), QStringLiteral("Jul"), QStringLiteral("Aug"),
        QStringLiteral("Sep"), QStringLiteral("Oct"), QStringLiteral("Nov"), QStringLiteral("Dec")};
    const QStringList parts =
        QString::fromLatin1(__DATE__).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.size() != 3) {
        return QString::fromLatin1(__DATE__);
    }
    return QStringLiteral("%1-%2-%3")
        .arg(parts.at(2))
        .arg(kMonths.indexOf(parts.at(0)) + 1, 2, 10, QLatin1Char('0'))
        .arg(parts.at(1).toInt(), 2, 10, QLatin1Char('0'));
}

QString buildTimeIso() {
    return QString::fromLatin1(__TIME__);
}
