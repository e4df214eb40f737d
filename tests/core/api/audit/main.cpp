#include <gtest/gtest.h>

#include <QCoreApplication>

// Network replies, signal waits and deferred deletes need an application object and an event
// loop on the main thread.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
