/*
 * Reads a .ts file in one forward pass over its XML, turning each closed message element into a
 * TsMessage that carries the last context name seen before it, and formats a message for test
 * output.
 */
#include "TsFile.h"

#include <QFile>
#include <QXmlStreamReader>

namespace coffrel::test {

bool readTsFile(const QString& path, std::vector<TsMessage>* messages, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = path + QStringLiteral(": ") + file.errorString();
        return false;
    }
    QXmlStreamReader xml(&file);
    QString context;
    TsMessage message;
    bool inMessage = false;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            const auto name = xml.name();
            // Only a name outside a message counts as a context's, and it holds until the next
            // one.
            if (name == QLatin1String("name") && !inMessage) {
                context = xml.readElementText();
            } else if (name == QLatin1String("message")) {
                message = TsMessage{context, {}, {}, {}};
                inMessage = true;
            } else if (name == QLatin1String("source") && inMessage) {
                message.source = xml.readElementText();
            } else if (name == QLatin1String("translation") && inMessage) {
                message.type = xml.attributes().value(QLatin1String("type")).toString();
                // Plural entries keep their text in child elements, on which the default mode
                // would raise an error.
                message.translation = xml.readElementText(QXmlStreamReader::IncludeChildElements);
            }
        } else if (xml.isEndElement() && xml.name() == QLatin1String("message")) {
            messages->push_back(message);
            inMessage = false;
        }
    }
    // atEnd() is also true after an error, so this tells a broken file from a finished one.
    // Messages closed before the error stay in the vector.
    if (xml.hasError()) {
        *error = path + QStringLiteral(": ") + xml.errorString();
        return false;
    }
    return true;
}

QString describe(const TsMessage& message) {
    return message.context + QStringLiteral(" \"") + message.source + u'"';
}

}  // namespace coffrel::test
