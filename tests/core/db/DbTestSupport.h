#pragma once
// Fixture pieces shared by the local-store tests: a temporary folder per test and a database
// opened with a fixed test key whose errors are collected.

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/db/Database.h"

namespace vesta::db::testing {

inline std::vector<std::uint8_t> Bytes(const std::string& s) {
    return std::vector<std::uint8_t>(s.begin(), s.end());
}

inline const std::string kTestKey = "dGVzdC1rZXktZm9yLWNvZmZyZWwtc3RvcmU=";

struct ErrorLog {
    std::mutex mutex;
    std::vector<DatabaseError> errors;
    void Add(const DatabaseError& e) {
        std::lock_guard lock(mutex);
        errors.push_back(e);
    }
    std::vector<DatabaseError> Snapshot() {
        std::lock_guard lock(mutex);
        return errors;
    }
};

class DbTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

    std::string PathOf(const std::string& name) const {
        return dir_.filePath(QString::fromStdString(name)).toStdString();
    }

    // A database on `name` with `key` (empty: no encryption) whose errors go to log_.
    std::unique_ptr<Database> OpenDb(const std::string& name, const std::string& key = kTestKey) {
        auto db = std::make_unique<Database>(PathOf(name));
        if (!key.empty()) {
            db->SetCipherKey(Bytes(key));
        }
        db->SetErrorTrace([this](const DatabaseError& e) { log_.Add(e); });
        return db;
    }

    QTemporaryDir dir_;
    ErrorLog log_;
};

}  // namespace vesta::db::testing
