/*
 * Turns a code and its named values into readable text by way of a fixed table of names and
 * templates indexed by code. Construction checks that each placeholder in the code's template was
 * given a value, so rendering needs no failure path. Rendering rewrites the "{name}" placeholders
 * as "%1", "%2" and so on, may pass that text through the shared translator, and then puts the
 * values in at the markers. Names and numbers come from the same left-to-right scan, and that
 * order ties a value to its marker.
 */
#include "common/Notification.h"

#include <QSet>
#include <climits>
#include <stdexcept>
#include <vector>

#include "common/NotificationTable_p.h"

namespace vesta {

Notification::Translator Notification::translate_;

namespace {

// A code is a row number in the table, so the enum and the table must keep the same order. The
// range check comes first because a code can hold any 32-bit value; null means there is no row,
// and each caller chooses its own fallback.
const detail::NotificationEntry* FindEntry(Notification::NotificationCode code) {
    const int index = static_cast<int>(code);
    if (index < 0 || index >= detail::kNotificationCount)
        return nullptr;
    return &detail::kNotificationTable[index];
}

bool IsWordChar(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') ||
           u == u'_';
}

// A "{name}" placeholder starting at `pos`: returns the length of the whole match, or 0.
qsizetype PlaceholderAt(const QString& text, qsizetype pos) {
    if (text.at(pos) != u'{')
        return 0;
    qsizetype end = pos + 1;
    while (end < text.size() && IsWordChar(text.at(end)))
        ++end;
    // For "{file}" at 0, `end` stops on the closing brace at 5 and the result is 6. "{}", "{a b}"
    // and an unclosed "{ab" give 0 and stay plain text.
    if (end == pos + 1 || end >= text.size() || text.at(end) != u'}')
        return 0;
    return end + 1 - pos;
}

// One "%n" / "%Ln" marker as QString::arg reads it: one or two digits after the percent sign.
struct ArgMarker {
    qsizetype pos;
    qsizetype len;
    int number;
};

std::vector<ArgMarker> FindArgMarkers(const QString& text) {
    std::vector<ArgMarker> markers;
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        while (i < n && text.at(i) != u'%')
            ++i;
        if (i == n)
            break;
        const qsizetype start = i;
        if (++i == n)
            break;
        if (text.at(i) == u'L') {
            if (++i == n)
                break;
        }
        int number = text.at(i).digitValue();
        if (number < 0)
            continue;  // re-examine this character: it may open the next marker
        ++i;
        // Two digits at most: "%123" becomes marker 12 with length 3, and the "3" after it stays
        // as text.
        if (i < n) {
            const int next = text.at(i).digitValue();
            if (next >= 0) {
                number = number * 10 + next;
                ++i;
            }
        }
        markers.push_back({start, i - start, number});
    }
    return markers;
}

}  // namespace

Notification::Notification() = default;

Notification::Notification(NotificationCode code, NotificationType type,
                           std::initializer_list<std::pair<QString, QVariant>> params)
    : code_(code), type_(type) {
    // Only the presence of a name is checked: a pair holding an invalid QVariant passes and
    // renders as empty text. A code without a table row has no placeholders, so it cannot throw
    // here.
    QSet<QString> supplied;
    for (const auto& [name, value] : params) {
        params_.insert(name, value);
        supplied.insert(name);
    }
    QStringList missed;
    for (const QString& name : GetRequiredParams(code_)) {
        if (!supplied.contains(name))
            missed.append(name);
    }
    if (!missed.isEmpty()) {
        QString message = CodeToString(code_) + QStringLiteral(" missed:");
        for (const QString& name : missed)
            message += u' ' + name;
        throw std::runtime_error(message.toUtf8().toStdString());
    }
}

Notification::Notification(const Notification& other) = default;
Notification::Notification(Notification&& other) noexcept = default;
Notification& Notification::operator=(const Notification& other) = default;
Notification& Notification::operator=(Notification&& other) noexcept = default;
Notification::~Notification() = default;

QString Notification::DefaultText() const {
    const QString text = TemplateString();
    return FillParams(ToPercentFormat(text), ExtractParamOrder(text));
}

QString Notification::Localized() const {
    if (!translate_)
        return DefaultText();
    const QString text = TemplateString();
    // The names come from the English template, so a translation may reorder its markers. It has
    // to keep them all, because values go out by rank: a translation holding only "%2" would get
    // the first value there.
    return FillParams(translate_(ToPercentFormat(text)), ExtractParamOrder(text));
}

void Notification::SetTranslator(Translator translator) {
    translate_ = std::move(translator);
}

QString Notification::CodeToString(NotificationCode code) {
    if (const auto* entry = FindEntry(code))
        return QString::fromLatin1(entry->name);
    return QStringLiteral("unknown notification code ");
}

QString NotificationCodeName(std::int32_t code) {
    if (const auto* entry = FindEntry(static_cast<Notification::NotificationCode>(code)))
        return QString::fromLatin1(entry->name);
    return QString();
}

QString Notification::TemplateString() const {
    // Table text is read as Latin-1, so a UTF-8 character beyond ASCII would show up as several
    // wrong ones.
    if (const auto* entry = FindEntry(code_))
        return QString::fromLatin1(entry->text);
    return QStringLiteral("unknown message");
}

QList<QString> Notification::GetRequiredParams(NotificationCode code) {
    if (const auto* entry = FindEntry(code))
        return ExtractParamOrder(QString::fromLatin1(entry->text));
    return {};
}

QList<QString> Notification::ExtractParamOrder(const QString& text) {
    QList<QString> names;
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype len = PlaceholderAt(text, i);
        if (len == 0) {
            ++i;
            continue;
        }
        // Drops both braces: "{file}" has length 6 and yields the 4 characters after the first.
        names.append(text.mid(i + 1, len - 2));
        i += len;
    }
    return names;
}

QString Notification::ToPercentFormat(const QString& text) {
    QString out;
    out.reserve(text.size());
    int next = 1;
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype len = PlaceholderAt(text, i);
        if (len == 0) {
            out += text.at(i++);
            continue;
        }
        // Numbers count occurrences, not distinct names: "{a} {a}" becomes "%1 %2", matching the
        // name list a, a.
        out += u'%' + QString::number(next++);
        i += len;
    }
    return out;
}

// Values go to markers as successive single-argument QString::arg calls would send them: the
// k-th value to every occurrence of the lowest-numbered marker left after the first k-1 values.
// All markers are found in the text once, before any value is inserted, so a value that itself
// contains "%1" or ends in a digit next to a stray "%" is copied verbatim and never re-read as a
// marker.
QString Notification::FillParams(QString text, const QList<QString>& names) const {
    const std::vector<ArgMarker> markers = FindArgMarkers(text);
    // Holds for each marker the index of its value, or -1 while it is free. With "%2: %1" and
    // names a, b, a claims marker 1 and b claims marker 2, so the output reads b's value, a colon,
    // then a's.
    std::vector<int> slot(markers.size(), -1);
    QList<QString> values;
    for (const QString& name : names) {
        int lowest = INT_MAX;
        for (std::size_t m = 0; m < markers.size(); ++m) {
            if (slot[m] < 0 && markers[m].number < lowest)
                lowest = markers[m].number;
        }
        if (lowest == INT_MAX)
            break;
        const int index = static_cast<int>(values.size());
        values.append(params_.value(name).toString());
        for (std::size_t m = 0; m < markers.size(); ++m) {
            if (slot[m] < 0 && markers[m].number == lowest)
                slot[m] = index;
        }
    }

    QString out;
    qsizetype copied = 0;
    for (std::size_t m = 0; m < markers.size(); ++m) {
        // A marker that no value reached is left in the output as it stands, since `copied` does
        // not move past it.
        if (slot[m] < 0)
            continue;
        out += QStringView(text).mid(copied, markers[m].pos - copied);
        out += values.at(slot[m]);
        copied = markers[m].pos + markers[m].len;
    }
    out += QStringView(text).mid(copied);
    return out;
}

}  // namespace vesta
