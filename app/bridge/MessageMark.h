#pragma once
// Threading: the GUI thread, as the bridge. Errors: none.

#include <QStringView>
#include <QtGlobal>

// A message as it stands in a message list handed, beside its map: its time and what else its
// map shows (code, texts, type, read status), so that a list read again knows an unchanged
// message without looking into the maps before, which lie all over the heap. The texts are views
// of the map's own texts, not copies nor references counted: a mark is valid only while the list
// it was made for, which holds the map, is held beside it (Handed keeps and drops the two
// together). Two records with the same mark are the same message; marks are compared only among
// the few messages of one time.
struct MessageMark {
    quint64 time = 0;
    QStringView code;
    QStringView content;
    QStringView recipient;
    int type = 0;
    int readStatus = 0;

    // Whether the record `otherCode` ... `otherReadStatus` of time `at` is this message as it
    // stands.
    bool shows(quint64 at, QStringView otherCode, QStringView otherContent,
               QStringView otherRecipient, int otherType, int otherReadStatus) const {
        return time == at && type == otherType && readStatus == otherReadStatus &&
               code == otherCode && recipient == otherRecipient && content == otherContent;
    }
};
