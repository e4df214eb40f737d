#include "tests/support/TransferStandin.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QUrl>
#include <QUrlQuery>

namespace coffrel::test {

QStringList TransferStandin::rawTargets() {
    QStringList out;
    for (const QJsonValue& entry : requests()) {
        if (entry.toObject().value(QStringLiteral("kind")) == QStringLiteral("raw-target")) {
            out << entry.toObject().value(QStringLiteral("raw")).toString();
        }
    }
    return out;
}

// The reply's status is not looked at here; rooms() shows whether the code exists afterwards.
void TransferStandin::addRoom(const QString& code) {
    control("POST", QStringLiteral("/__control/transfer/rooms"), QJsonObject{{"code", code}});
}

QStringList TransferStandin::frames(const QString& code, const QString& role) {
    QUrlQuery query;
    // Encoded before it goes into the query, so a code holding & or + arrives whole: "a+b" travels
    // as "a%2Bb", where a bare + could be read as a space.
    query.addQueryItem(QStringLiteral("code"), QString::fromLatin1(QUrl::toPercentEncoding(code)));
    query.addQueryItem(QStringLiteral("role"), role);
    // A reply without a "frames" array reads as an empty list, the same as a client that sent
    // nothing.
    const QJsonArray frames = control("GET", QStringLiteral("/__control/transfer/frames?") +
                                                 query.toString(QUrl::FullyEncoded))
                                  .json()
                                  .toObject()
                                  .value(QStringLiteral("frames"))
                                  .toArray();
    QStringList out;
    for (const QJsonValue& frame : frames) {
        // A binary frame keeps its place as a marker, so counts and positions still match the
        // order of arrival.
        out << (frame.isString() ? frame.toString() : QStringLiteral("<binary>"));
    }
    return out;
}

namespace {

// The stand-in's rooms: {code: {"online": [roles], "queued": ...}}.
QJsonObject roomsOf(TransferStandin& standin) {
    return standin.control("GET", QStringLiteral("/__control/transfer/rooms"))
        .json()
        .toObject()
        .value(QStringLiteral("rooms"))
        .toObject();
}

}  // namespace

QStringList TransferStandin::rooms() {
    // QJsonObject keeps its keys sorted, so the codes come in key order, not in order of creation.
    return roomsOf(*this).keys();
}

int TransferStandin::abandonedRoomRequests() {
    int count = 0;
    for (const QJsonValue& entry : requests()) {
        if (entry.toObject().value(QStringLiteral("kind")) ==
            QStringLiteral("create-room-abandoned")) {
            ++count;
        }
    }
    return count;
}

QStringList TransferStandin::online(const QString& code) {
    QStringList out;
    // An unknown code gives an undefined value and so an empty list: a room that does not exist
    // and one with nobody online look alike.
    for (const QJsonValue& role :
         roomsOf(*this).value(code).toObject().value(QStringLiteral("online")).toArray()) {
        out << role.toString();
    }
    return out;
}

bool TransferStandin::sendText(const QString& code, const QString& role, const QString& text) {
    return control("POST", QStringLiteral("/__control/transfer/send"),
                   QJsonObject{{"code", code}, {"role", role}, {"text", text}})
               .status == 200;
}

// JSON strings cannot carry arbitrary bytes, so the data goes as base64: the bytes 00 FF are sent
// as "AP8=".
bool TransferStandin::sendBinary(const QString& code, const QString& role, const QByteArray& data) {
    return control("POST", QStringLiteral("/__control/transfer/send"),
                   QJsonObject{{"code", code},
                               {"role", role},
                               {"binary_base64", QString::fromLatin1(data.toBase64())}})
               .status == 200;
}

bool TransferStandin::closeClient(const QString& code, const QString& role, bool announce) {
    return control("POST", QStringLiteral("/__control/transfer/close"),
                   QJsonObject{{"code", code}, {"role", role}, {"announce", announce}})
               .status == 200;
}

bool TransferStandin::dropClient(const QString& code, const QString& role) {
    QJsonObject body{{"code", code}};
    // With no role given the key is left out altogether, which asks for every client of the room.
    if (!role.isEmpty()) {
        body.insert("role", role);
    }
    return control("POST", QStringLiteral("/__control/transfer/drop"), body).status == 200;
}

}  // namespace coffrel::test
