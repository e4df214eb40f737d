#include "StandinTest.h"

#include <QString>

namespace vesta::transfer::test {

TransferStandin* StandinTest::standin_ = nullptr;

void StandinTest::SetUpTestSuite() {
    standin_ = new TransferStandin();
    QString error;
    if (!standin_->Start(&error)) {
        FAIL() << error.toStdString();
    }
}

void StandinTest::TearDownTestSuite() {
    delete standin_;
    standin_ = nullptr;
}

void StandinTest::SetUp() {
    ASSERT_NE(standin_, nullptr);
    ASSERT_GT(standin_->port(), 0);
    standin_->Reset();
}

}  // namespace vesta::transfer::test
