// The main of the VestaBridge test programs: a console application with the names start-up
// sets, so that the standard locations are the console's (each test points them into a home of
// its own). With COFFREL_REAL_CORE the core library's per-thread network objects are released
// while the application still exists.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>

#include "app/config/AppPaths.h"

#ifdef COFFREL_REAL_CORE
#include "core/runtime/NetworkManager.h"
#endif

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QString::fromLatin1(kOrganizationName));
    QCoreApplication::setApplicationName(QString::fromLatin1(kApplicationName));
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
#ifdef COFFREL_REAL_CORE
    vesta::net::NetworkManager::Instance().ReleaseForCurrentThread();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
#endif
    return result;
}
