#pragma once
// The messages of a Qt translation source (.ts) file, as lupdate writes it and lrelease reads it.

#include <QString>
#include <vector>

namespace coffrel::test {

struct TsMessage {
    QString context;
    QString source;
    QString translation;
    // The translation's "type" attribute: empty for a finished entry, else "unfinished",
    // "vanished" or "obsolete".
    QString type;
};

// Every message of the file in file order; false with *error set when the file cannot be read or
// is not well-formed.
bool readTsFile(const QString& path, std::vector<TsMessage>* messages, QString* error);

// "context "source"" for failure messages.
QString describe(const TsMessage& message);

}  // namespace coffrel::test
