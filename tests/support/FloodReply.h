#pragma once
// The endless-body fault of a stand-in, for tests of early size limits: scripting a flood reply
// (optionally behind a same-origin redirect) and waiting for the stand-in's record of what it
// sent. Test programs using it link Qt6::Test; everything runs on the calling (main) thread.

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

}  // namespace coffrel::test
