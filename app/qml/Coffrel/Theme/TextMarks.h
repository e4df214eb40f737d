#pragma once
// TextMarks: the QML singleton "TextMarks" of Coffrel.Theme, behind Utils.visibleText and
// Utils.hasHiddenCharacters. It draws a value another party supplied (another user, the service)
// so that every character it holds reads in the order it is stored: a character that would
// reorder, hide, join or blank text is replaced by a visible mark "‹U+XXXX›" naming it.
//
// Modes (the numbers Utils.otherParty, decidedLine and decidedText carry):
// - OtherParty: shown anywhere but where a person decides on it. Only the embeddings, overrides
//   and isolates (U+202A to U+202E, U+2066 to U+2069) are marked, so that right-to-left names
//   and emoji sequences draw as written.
// - DecidedLine: a one-line value an approver decides on (a command line, a file name or path, a
//   hash, a name). Marked: every control character (a line break and a tab among them), the
//   line and paragraph separators, every space but U+0020, every default-ignorable code point
//   (Unicode's Default_Ignorable_Code_Point, from ICU: zero-width characters, joiners, direction
//   marks, fillers, variation selectors, tags...), the interlinear annotation characters and the
//   symbols that draw as a blank (U+2800 and the like). The value is then laid out left to right
//   whatever its first letter, each run of right-to-left characters (letters of right-to-left
//   scripts with their combining marks, Arabic digits) set apart between two left-to-right marks
//   (LRM), so that digits, punctuation and the other tokens keep their stored order while each
//   right-to-left word still reads as written. Marks rather than an isolate pair: a line elided
//   in the middle loses what it cuts out, and an isolate that lost its closing or opening half
//   would take in the rest of the line or let the run's end go; a mark is whole on its own. The
//   inserted marks are never shown as marks and are only drawn: the original value is what is
//   copied, compared or sent.
// - DecidedText: a text an approver decides on that may have lines of its own (a reason): marked
//   as DecidedLine, but a line break ("\n" or "\r\n") stays one ("\n"); no isolation, so that
//   a right-to-left reason reads in its own direction.
//
// In every mode, the characters at a value's start and end that are blank or invisible (a space,
// U+0020 too, and whatever DecidedLine marks) are marked as well, whole characters at a time (an
// emoji's selector or joiner stays with it): an id, code or name that ends in one is another
// value than the one it looks like, and the ends are where nothing around shows it. A value of
// blanks only is marked whole.
//
// Threading: GUI thread (called from QML); the functions keep no state.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

class TextMarks : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    enum Mode { OtherParty = 0, DecidedLine = 1, DecidedText = 2 };
    Q_ENUM(Mode)

    explicit TextMarks(QObject* parent = nullptr);

    // `value` as it is drawn in `mode` (an unknown mode is OtherParty).
    Q_INVOKABLE static QString visible(const QString& value, int mode);
    // Whether visible(value, mode) shows a mark; found without building the drawn text.
    Q_INVOKABLE static bool hasHidden(const QString& value, int mode);
};
