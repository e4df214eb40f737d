// The main of every test program that needs a QCoreApplication: network replies, nested and
// per-thread event loops, queued signals, QSignalSpy and deferred deletes all need one on the
// main thread, and gtest_main makes none. Work that must happen after the last test while the
// application object still exists (releasing per-thread objects of a library) belongs in a
// GoogleTest environment of that library's test support.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // Deletes still pending run before the application object goes, so that nothing they own
    // outlives it (or is reported as leaked at exit).
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return result;
}
