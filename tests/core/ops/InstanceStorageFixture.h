#pragma once
// Test helper of the instance start and recovery tests: OperationFixture with the storage fakes
// (disk provisioner, storage platform, kernel client) in place of the process-wide ones from
// before the engine starts until after it stopped, table tests' next case on a fresh setup, and
// a fresh domain key forwarded to the signed-in user as an approval hands it over.
// Threading: main thread, as OperationFixture.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <memory>

#include "core/crypto/CryptoHelpers.h"
#include "tests/core/ops/OperationFixture.h"
#include "tests/core/storage/fakes/StorageFakes.h"

namespace vesta::test {

class InstanceStorageFixture : public OperationFixture {
protected:
    void SetUp() override {
        fakes_.reset();
        fakes_ = std::make_unique<fakes::StorageFakes>();
        OperationFixture::SetUp();
    }
    void TearDown() override {
        OperationFixture::TearDown();
        fakes_.reset();
    }
    // A table test's next case on a fresh database, stand-in state and fakes.
    void NextCase(bool first) {
        if (!first) {
            TearDown();
            SetUp();
        }
    }

    fakes::FakeDiskProvisioner& Disk() { return fakes_->disk; }
    fakes::FakeKeelsonClient& Kernel() { return fakes_->kernel; }
    fakes::FakeStoragePlatform& Platform() { return fakes_->platform; }

    // A new domain key as lowercase hexadecimal in key_hex_, and in forwarded_ that key encrypted
    // for the signed-in user's id followed by `domain_code`. Both, and the key in upper case,
    // join the texts the core log must not hold.
    void ForwardNewDomainKey(const QString& domain_code) {
        const crypto::KeyPair pair = crypto::GenerateKeyPair();
        key_hex_ = pair.private_key.toLower();
        QString error;
        ASSERT_TRUE(crypto::EncryptBytesForAuthUserId(QByteArray::fromHex(key_hex_.toLatin1()),
                                                      user_->id + domain_code, &forwarded_, &error))
            << error.toStdString();
        secrets_ << key_hex_ << key_hex_.toUpper() << forwarded_;
    }

    std::unique_ptr<fakes::StorageFakes> fakes_;
    QString key_hex_;
    QString forwarded_;
};

}  // namespace vesta::test
