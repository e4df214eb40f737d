#pragma once
// Event-loop helpers for Qt-based test programs (link Qt6::Test): bounded waits, letting queued
// work and deferred deletes run, and waiting for a stand-in's record of a flood reply.
// Everything runs on the calling (main) thread.

#include <QCoreApplication>
#include <QEvent>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QTest>
#include <optional>

#include "tests/support/Standin.h"

namespace coffrel::test {

// Runs the event loop until `done` holds or `timeout_ms` passes; true when it holds.
template <class Pred>
bool WaitFor(Pred done, int timeout_ms = 20000) {
    return QTest::qWaitFor(done, timeout_ms);
}

// Lets queued work and deferred deletes run, so a late extra signal would show.
inline void Settle() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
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
