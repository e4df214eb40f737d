#include "TextMarks.h"

#include <unicode/uchar.h>
#include <QChar>
#include <QTextBoundaryFinder>

namespace {

constexpr char16_t kLeftToRightMark = 0x200E;

// The code point at `at` and how many UTF-16 units it takes; a lone surrogate is itself.
char32_t codePointAt(const QString& s, qsizetype at, qsizetype* units) {
    const QChar c = s.at(at);
    if (c.isHighSurrogate() && at + 1 < s.size() && s.at(at + 1).isLowSurrogate()) {
        *units = 2;
        return QChar::surrogateToUcs4(c, s.at(at + 1));
    }
    *units = 1;
    return c.unicode();
}

// Symbols that draw as a blank, though neither spaces nor default-ignorable: the braille blank,
// the Khitan filler and the null notehead.
bool drawsBlank(char32_t c) {
    return c == 0x2800 || c == 0x16FE4 || c == 0x1D159;
}

// What a value an approver decides on never draws as it is. The classes come from ICU, which
// has the Default_Ignorable_Code_Point property that Qt does not expose, so that one Unicode
// version answers all of them.
bool hiddenWhereDecided(char32_t c) {
    switch (u_charType(UChar32(c))) {
        case U_CONTROL_CHAR:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
            return true;
        case U_SPACE_SEPARATOR:
            return c != U' ';
        default:
            break;
    }
    // The interlinear annotation characters: format characters outside the ignorable set that
    // set a part of the text apart unseen.
    if (c >= 0xFFF9 && c <= 0xFFFB)
        return true;
    return drawsBlank(c) || u_hasBinaryProperty(UChar32(c), UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
}

// Blank or invisible at a value's ends, in every mode: a space (U+0020 too, since at an end it
// draws as nothing and an id or code that ends in one is another id or code), a control, a
// separator, a default-ignorable character or a symbol that draws as a blank.
bool blankAtAnEnd(char32_t c) {
    return c == U' ' || hiddenWhereDecided(c);
}

// Whether the units [from, to) of `s` hold only characters blank at an end.
bool allBlank(const QString& s, qsizetype from, qsizetype to) {
    for (qsizetype at = from; at < to;) {
        qsizetype units = 1;
        if (!blankAtAnEnd(codePointAt(s, at, &units)))
            return false;
        at += units;
    }
    return true;
}

// The value's blank ends: [0, *lead) and [*trail, size) are the runs of whole characters (grapheme
// clusters, so that a selector or joiner that belongs to the emoji before it stays with it) that
// are only blank or invisible, and at the end also the blank or invisible characters that follow
// a last visible character that is no emoji. A value that is all blank is all lead: *lead == *trail
// == size.
void blankEnds(const QString& s, qsizetype* lead, qsizetype* trail) {
    *lead = 0;
    *trail = s.size();
    if (s.isEmpty())
        return;
    // Most values start and end with something visible: no clusters to find then.
    qsizetype units = 1;
    const qsizetype lastAt =
        s.size() >= 2 && s.back().isLowSurrogate() && s.at(s.size() - 2).isHighSurrogate()
            ? s.size() - 2
            : s.size() - 1;
    if (!blankAtAnEnd(codePointAt(s, 0, &units)) && !blankAtAnEnd(codePointAt(s, lastAt, &units)))
        return;
    QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, s);
    for (qsizetype next = clusters.toNextBoundary(); next > 0 && allBlank(s, *lead, next);
         next = clusters.toNextBoundary()) {
        *lead = next;
    }
    clusters.toEnd();
    qsizetype before = clusters.toPreviousBoundary();
    for (; before >= *lead && allBlank(s, before, *trail); before = clusters.toPreviousBoundary()) {
        *trail = before;
        if (before == *lead)
            return;
    }
    // The last visible character keeps what belongs to it only when it is an emoji (a selector,
    // a joiner, the tags of a flag); after a letter or a digit such a character is only hidden.
    if (before < *lead ||
        u_hasBinaryProperty(UChar32(codePointAt(s, before, &units)), UCHAR_EXTENDED_PICTOGRAPHIC)) {
        return;
    }
    const qsizetype base_end = before + units;
    while (*trail > base_end) {
        const qsizetype at = s.at(*trail - 1).isLowSurrogate() && *trail - 2 >= base_end &&
                                     s.at(*trail - 2).isHighSurrogate()
                                 ? *trail - 2
                                 : *trail - 1;
        if (!blankAtAnEnd(codePointAt(s, at, &units)))
            return;
        *trail = at;
    }
}

bool reorders(char32_t c) {
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool hidden(char32_t c, int mode) {
    if (mode == TextMarks::DecidedLine || mode == TextMarks::DecidedText)
        return hiddenWhereDecided(c);
    return reorders(c);
}

// Characters that the text layout places right to left in a left-to-right line, and so moves
// what stands between two of them: right-to-left letters and Arabic digits. The classes are
// Qt's, those of the layout that draws the text.
bool runsRightToLeft(char32_t c) {
    const QChar::Direction direction = QChar::direction(c);
    return direction == QChar::DirR || direction == QChar::DirAL || direction == QChar::DirAN;
}

void appendMark(QString& out, char32_t c) {
    out += QChar(0x2039);
    out += QStringLiteral("U+");
    out += QString::number(uint(c), 16).toUpper().rightJustified(4, u'0');
    out += QChar(0x203A);
}

// A line break that a text with lines of its own keeps: "\n", or "\r\n" (`units` says which).
bool isLineBreak(const QString& s, qsizetype at, qsizetype* units) {
    if (s.at(at) == u'\n') {
        *units = 1;
        return true;
    }
    if (s.at(at) == u'\r' && at + 1 < s.size() && s.at(at + 1) == u'\n') {
        *units = 2;
        return true;
    }
    return false;
}

}  // namespace

TextMarks::TextMarks(QObject* parent) : QObject(parent) {}

QString TextMarks::visible(const QString& value, int mode) {
    const bool keepLeftToRight = mode == DecidedLine;
    QString out;
    out.reserve(value.size() + 16);
    bool inRun = false;
    qsizetype lead = 0;
    qsizetype trail = 0;
    blankEnds(value, &lead, &trail);
    for (qsizetype at = 0; at < value.size();) {
        qsizetype units = 1;
        const bool atAnEnd = at < lead || at >= trail;
        if (mode == DecidedText && !atAnEnd && isLineBreak(value, at, &units)) {
            out += u'\n';
            at += units;
            continue;
        }
        const char32_t c = codePointAt(value, at, &units);
        const bool mark = atAnEnd || hidden(c, mode);
        if (keepLeftToRight) {
            // A combining mark stays with the letter before it, inside or outside a run.
            const bool rightToLeft = !mark && runsRightToLeft(c);
            const bool joins = !mark && QChar::direction(c) == QChar::DirNSM;
            if (rightToLeft != inRun && !(inRun && joins)) {
                out += QChar(kLeftToRightMark);
                inRun = rightToLeft;
            }
        }
        if (mark)
            appendMark(out, c);
        else
            out += QStringView(value).mid(at, units);
        at += units;
    }
    if (inRun)
        out += QChar(kLeftToRightMark);
    return out;
}

bool TextMarks::hasHidden(const QString& value, int mode) {
    qsizetype lead = 0;
    qsizetype trail = 0;
    blankEnds(value, &lead, &trail);
    if (lead > 0 || trail < value.size())
        return true;
    for (qsizetype at = 0; at < value.size();) {
        qsizetype units = 1;
        if (mode == DecidedText && isLineBreak(value, at, &units)) {
            at += units;
            continue;
        }
        if (hidden(codePointAt(value, at, &units), mode))
            return true;
        at += units;
    }
    return false;
}
