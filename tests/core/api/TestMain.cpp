#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>

#include "core/runtime/NetworkManager.h"

// Network replies, nested event loops and deferred deletes need an application object and an
// event loop on the main thread. Before the application object goes, run the deletes that are
// still pending and release this thread's network access manager, so that nothing of Qt Network
// outlives the application (or is reported as leaked at exit).
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    vesta::net::NetworkManager::Instance().ReleaseForCurrentThread();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return result;
}
