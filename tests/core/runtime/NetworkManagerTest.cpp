/*
 * Checks that the singleton hands out one QNetworkAccessManager per thread and deletes it on
 * release or when the thread ends. QPointer guards turn null once their object is destroyed, which
 * reveals deletion without touching freed memory. The tests share the singleton, so they release
 * the calling thread's manager before they finish.
 */
#include <gtest/gtest.h>

#include <QNetworkAccessManager>
#include <QPointer>
#include <QThread>
#include <future>
#include <thread>

#include "core/runtime/NetworkManager.h"

namespace vesta::net {
namespace {

TEST(NetworkManager, SameThreadSameManagerOtherThreadOwnManager) {
    NetworkManager& nm = NetworkManager::Instance();
    EXPECT_EQ(&nm, &NetworkManager::Instance());
    QNetworkAccessManager* mine = nm.Network();
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(nm.Network(), mine);
    EXPECT_EQ(mine->thread(), QThread::currentThread());

    // The other thread stays alive until both managers have been compared, so an address
    // cannot be reused between them.
    std::promise<QNetworkAccessManager*> theirs_promise;
    std::promise<void> compared;
    QPointer<QNetworkAccessManager> theirs_guard;
    std::thread other([&] {
        QNetworkAccessManager* theirs = NetworkManager::Instance().Network();
        theirs_guard = theirs;
        // Asks again on the same thread, so the second manager is shown to be kept and not created
        // anew per call.
        EXPECT_EQ(NetworkManager::Instance().Network(), theirs);
        theirs_promise.set_value(theirs);
        compared.get_future().wait();
    });
    QNetworkAccessManager* theirs = theirs_promise.get_future().get();
    EXPECT_NE(theirs, mine);
    compared.set_value();
    other.join();

    // Checked after join(), when the clean-up tied to the thread's end has run.
    EXPECT_TRUE(theirs_guard.isNull());  // deleted when its thread ended
    EXPECT_EQ(nm.Network(), mine);
    nm.ReleaseForCurrentThread();
}

TEST(NetworkManager, ReleaseDeletesAndTheNextCallCreatesANewManager) {
    NetworkManager& nm = NetworkManager::Instance();
    QPointer<QNetworkAccessManager> first = nm.Network();
    nm.ReleaseForCurrentThread();
    EXPECT_TRUE(first.isNull());
    QPointer<QNetworkAccessManager> second = nm.Network();
    EXPECT_FALSE(second.isNull());
    nm.ReleaseForCurrentThread();
    EXPECT_TRUE(second.isNull());
}

TEST(NetworkManager, ReleaseOnAThreadThatNeverAskedDoesNothing) {
    NetworkManager& nm = NetworkManager::Instance();
    QPointer<QNetworkAccessManager> mine = nm.Network();
    // Release acts on the calling thread's manager, so the one held by the test's thread must
    // survive.
    std::thread other([&] { NetworkManager::Instance().ReleaseForCurrentThread(); });
    other.join();
    EXPECT_FALSE(mine.isNull());
    nm.ReleaseForCurrentThread();
}

}  // namespace
}  // namespace vesta::net
