#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>

// The managers deliver their signals through the main thread's event loop, and their workers
// go by deferred deletes: an application object runs both.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return result;
}
