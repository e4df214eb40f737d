#pragma once
// Small helpers of the tessel tests: hex text, published vector files and child processes.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <spawn.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tessel/bytes.h"

extern char** environ;

namespace tessel_test {

using raw = tessel::internal::bytes<unsigned char, 0>;
using byte_vector = std::vector<std::uint8_t>;

inline byte_vector from_hex(const std::string& hex) {
    const QByteArray decoded = QByteArray::fromHex(QByteArray::fromStdString(hex));
    return byte_vector(decoded.begin(), decoded.end());
}

inline std::string to_hex(const std::uint8_t* data, std::size_t size) {
    return QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size))
        .toHex()
        .toStdString();
}
inline std::string to_hex(const byte_vector& v) {
    return to_hex(v.data(), v.size());
}
inline std::string to_hex(const raw& b) {
    return to_hex(b.data(), b.size());
}

inline raw to_raw(const byte_vector& v) {
    return raw(v.data(), v.size());
}
inline raw raw_from_hex(const std::string& hex) {
    return to_raw(from_hex(hex));
}
inline byte_vector to_vector(const raw& b) {
    return byte_vector(b.data(), b.data() + b.size());
}

// Pseudo-random but reproducible test data.
inline byte_vector pattern(std::size_t size, std::uint32_t seed = 1) {
    byte_vector out(size);
    std::uint32_t x = seed * 2654435761u + 12345u;
    for (auto& b : out) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    return out;
}

// The test environment that CTest sets; when a variable is missing, the value the build
// compiled in (COFFREL_TEST_<name without COFFREL_>), else empty.
inline std::string env_or_empty(const char* name) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v != '\0') {
        return v;
    }
    const std::string key(name);
#ifdef COFFREL_TEST_VECTORS_DIR
    if (key == "COFFREL_VECTORS_DIR") {
        return COFFREL_TEST_VECTORS_DIR;
    }
#endif
#ifdef COFFREL_TEST_SOURCE_DIR
    if (key == "COFFREL_SOURCE_DIR") {
        return COFFREL_TEST_SOURCE_DIR;
    }
#endif
#ifdef COFFREL_TEST_PYTHON
    if (key == "COFFREL_PYTHON") {
        return COFFREL_TEST_PYTHON;
    }
#endif
    return {};
}

// The test groups of a published vector file; an empty array (with a test failure) when the
// file cannot be read or holds no groups, so that missing vectors never pass as zero cases.
inline QJsonArray vector_groups(const char* file_name) {
    const std::string dir = env_or_empty("COFFREL_VECTORS_DIR");
    QFile file(QString::fromStdString(dir + "/wycheproof/" + file_name));
    if (dir.empty() || !file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "vector file not readable: " << file_name
                      << " (COFFREL_VECTORS_DIR=" << dir
                      << "; configure with -DCOFFREL_VECTORS_DIR=<folder holding wycheproof/>)";
        return {};
    }
    const QJsonArray groups =
        QJsonDocument::fromJson(file.readAll()).object().value("testGroups").toArray();
    if (groups.isEmpty()) {
        ADD_FAILURE() << "vector file holds no test groups: " << file.fileName().toStdString();
    }
    return groups;
}

inline std::string text(const QJsonObject& o, const char* key) {
    return o.value(QLatin1String(key)).toString().toStdString();
}

// Runs a program with the given arguments (no shell) and returns its exit status, or -1.
inline int run_program(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        return -1;
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

}  // namespace tessel_test
