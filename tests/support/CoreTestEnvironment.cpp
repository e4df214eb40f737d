// Linked into every test program of the core library (as part of coffrel_coretestsupport, an
// object library, so that this registration is never dropped by the linker).
//
// Before the first test: the user's data folder ($XDG_DATA_HOME, where the core log goes when no
// test has pointed it elsewhere) becomes a temporary folder of the program's own, so that no
// test leaves files in the real one. After the last test, while the application object still
// exists: deferred deletes run and this thread's network access manager is released, so that
// nothing of Qt Network outlives the application (or is reported as leaked at exit).
//
// The shared library registers meta type names when it is loaded (static initialisers of
// core/runtime/MetaTypes.cpp and core/sdk/SdkRecords.cpp). A test program links the internal
// static library instead, whose linker keeps only the objects something refers to; the
// references below keep those two, so that their registrations run at start here too. Nothing
// reads the references, so they are marked used: an optimised build would otherwise drop them,
// and with them the two objects.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QTemporaryDir>
#include <memory>

#include "core/runtime/MetaTypes.h"
#include "core/runtime/NetworkManager.h"
#include "core/sdk/SdkRecords.h"

namespace coffrel::test {
namespace {

class CoreTestEnvironment final : public ::testing::Environment {
public:
    void SetUp() override {
        data_home_ = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(data_home_->isValid()) << data_home_->errorString().toStdString();
        qputenv("XDG_DATA_HOME", QFile::encodeName(data_home_->path()));
    }

    void TearDown() override {
        if (QCoreApplication::instance() == nullptr) {
            return;  // a gtest_main program: no Qt Network objects were made on this thread
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        vesta::net::NetworkManager::Instance().ReleaseForCurrentThread();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

private:
    // Kept to the end of the program: a record logged by a late destructor still lands here.
    std::unique_ptr<QTemporaryDir> data_home_;
};

// Referred to, never called: calling RegisterAppAssetsMetaTypes would add names the library
// registers only when the console asks for them.
[[gnu::used]] int (*const kKeepLoadTimeMetaTypes)() = &vesta::RegisterSdkMetaTypes;
[[gnu::used]] void (*const kKeepLoadTimeRecordTypes)() = &vesta::RegisterAppAssetsMetaTypes;

[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new CoreTestEnvironment);

}  // namespace
}  // namespace coffrel::test
