#pragma once
// Event-loop helpers for Qt-based test programs (link Qt6::Test): bounded waits and letting
// queued work and deferred deletes run. Everything runs on the calling (main) thread.

#include <QCoreApplication>
#include <QEvent>
#include <QString>
#include <QTest>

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

}  // namespace coffrel::test
