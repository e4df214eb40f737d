#pragma once
// The endless-body fault of a stand-in, for tests of early size limits: scripting a flood reply
// (optionally behind a same-origin redirect), waiting for the stand-in's record of it, and
// counting what the client read of it. Test programs using it link Qt6::Test and GoogleTest;
// everything runs on the calling (main) thread.

#include <gtest/gtest.h>
#include <QByteArray>
#include <QFile>
#include <QIODevice>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QtGlobal>
#include <optional>

#include "tests/support/EventLoopWait.h"
#include "tests/support/Standin.h"

namespace coffrel::test {

// Scripts a flood of `size` bytes ("chunked" or "length" framing) on `path`; with
// `redirect_from` set, that path answers 307 to `path` first. False when a rule is refused.
inline bool ScriptFloodReply(Standin& standin, const QString& path, qint64 size,
                             const char* framing, const QString& redirect_from = {}) {
    if (!redirect_from.isEmpty() &&
        !standin.script(QJsonObject{
            {"path", redirect_from},
            {"reply",
             QJsonObject{{"status", 307}, {"headers", QJsonObject{{"Location", path}}}}}})) {
        return false;
    }
    return standin.script(
        QJsonObject{{"path", path}, {"fault", "flood"}, {"size", size}, {"framing", framing}});
}

// The request-log entry of kind "flood" on `path` (written once the stand-in has stopped sending
// the reply: "sent", "complete"); nothing when none shows within the wait.
inline std::optional<QJsonObject> WaitForFloodRecord(Standin& standin, const QString& path) {
    std::optional<QJsonObject> flood;
    WaitFor([&] {
        for (const QJsonValue& entry : standin.requests(path)) {
            if (entry.toObject().value(QLatin1String("kind")).toString() ==
                QLatin1String("flood")) {
                flood = entry.toObject();
                return true;
            }
        }
        return false;
    });
    return flood;
}

// Bytes this process has read so far through read(2) and its kin, from its sockets as from
// anything else ("rchar" of /proc/self/io); -1 when the system keeps no such count.
inline qint64 BytesReadByThisProcess() {
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : io.readAll().split('\n')) {
        if (line.startsWith("rchar:")) {
            bool valid = false;
            const qint64 count = line.mid(6).trimmed().toLongLong(&valid);
            return valid ? count : -1;
        }
    }
    return -1;
}

// The stand-in's record of a flood reply, and what the client took of it.
struct FloodRead {
    std::optional<QJsonObject> record;  // nothing when none showed within the wait
    // Bytes this process read from `read_before` until the record showed: all the client read of
    // the reply (the connection had ended) with a little of the waiting's own, and no more. The
    // record's "sent" also counts what the sockets between the two held, which a busy machine
    // lets grow by tens of MiB.
    qint64 read = -1;
};

// WaitForFloodRecord, and the bytes read since `read_before`, a BytesReadByThisProcess() value
// taken before the request.
inline FloodRead WaitForFloodRead(Standin& standin, const QString& path, qint64 read_before) {
    FloodRead flood;
    flood.record = WaitForFloodRecord(standin, path);
    flood.read = BytesReadByThisProcess() - read_before;
    return flood;
}

// Checks that the client stopped reading the flood of `size` bytes on `path` early, its limit
// being `limit`: the stand-in's record shows the reply unfinished and the client read less than
// half of it (about its capped buffer; what the stand-in got out also holds what the sockets
// buffered, which depends on how busy the machine is). With no size announced (`chunked`), the
// client also read past the limit, as it had to to see the excess, which shows as well that the
// count sees what the client reads. `read_before` as for WaitForFloodRead.
// A flood that came from a followed redirect is held to the same bound.
inline void ExpectFloodCutShort(Standin& standin, const QString& path, qint64 read_before,
                                qint64 size, qint64 limit, bool chunked) {
    const FloodRead flood = WaitForFloodRead(standin, path, read_before);
    ASSERT_TRUE(flood.record.has_value()) << "the stand-in never finished the reply";
    EXPECT_FALSE(flood.record->value("complete").toBool());
    EXPECT_LT(flood.read, size / 2);
    if (chunked) {
        EXPECT_GT(flood.read, limit);
    }
}

}  // namespace coffrel::test
