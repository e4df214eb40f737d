// The room and signalling clients need a QCoreApplication (their nested event loops and the
// socket thread's loop); gtest_main does not make one, so this main comes first at link time.
#include <gtest/gtest.h>

#include <QCoreApplication>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
