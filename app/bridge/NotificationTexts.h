#pragma once
// What the console makes of a core notification on its way to the user and to the logs, and the
// short hash under which user ids appear in logs: free functions of the console bridge, so that
// every object that shows or logs notices (the bridge and its QML test double alike) shares one
// version of each.
//
// Threading: any thread; the logging category "vesta" is created once, safely on first use.
// Errors: none. Every function gives a result: at worst the fallback, "{}", "<empty>" or
// "unknown_notification".

#include <QLoggingCategory>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <QtGlobal>

#include "common/Notification.h"

// The category "vesta" of the notice lines (logNotification). The program's message handler
// writes it to the log file but does not hand it on to crash reporting: logNotification adds
// its own breadcrumb.
Q_DECLARE_LOGGING_CATEGORY(vestaLog)

// The text to show: Localized(), trimmed; else DefaultText(), trimmed; else `fallback`
// unchanged (not trimmed).
QString notificationText(const vesta::Notification& notification, const QString& fallback);

// The text a page shows for a failure signal's value: notificationText when `value` holds a
// Notification; otherwise the value's text, trimmed, or when that is empty `fallback`, trimmed
// (an undefined QML value gives the fallback).
QString notificationMessage(const QVariant& value, const QString& fallback);

// One warning line in the category "vesta" (when warnings of it are enabled):
//   [VestaBridge] <context> code=<code> type=<type> localized="<Localized>"
//   default="<DefaultText>" params=<notificationParamsText>
// and, whether or not the line was written, a breadcrumb of category "vesta" whose level follows
// the type ("error", "warning", else "info"), whose text is "<context>: <message>" (message:
// Localized or DefaultText, trimmed) and whose data are the parameters with "vesta_code" set to
// the code (replacing a parameter of that name).
void logNotification(const QString& context, const vesta::Notification& notification);

// "{name=value, ...}" in the parameter hash's own order; "{}" without parameters.
QString notificationParamsText(const vesta::Notification& notification);

// The parameters as a map, name to value.
QVariantMap notificationParamsMap(const vesta::Notification& notification);

// The enumerator name of codes 1 to 333 ("kDbNotInitialized" for 71), read from the code table
// of vesta_common; "unknown_notification" for 0 and every other value.
QString notificationCodeName(quint32 code);

// How a user id appears in logs: the first 12 lower-case hexadecimal digits of the SHA-256 of
// the trimmed id's UTF-8 bytes; "<empty>" for an id that is empty once trimmed.
QString userHash(const QString& userId);
