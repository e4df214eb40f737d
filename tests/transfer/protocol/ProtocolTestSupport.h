#pragma once
// Helpers shared by the file protocol tests: a recorder of the messages one end receives, file
// helpers, and short names for building protocol messages.
#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "transfer/protocol/FileProtocol.h"

namespace vesta::transfer::testing {

struct Received {
    std::string type;
    QJsonObject payload;
    QJsonArray list;  // payload of "file-list"
    std::string text;
};

// Records the text messages an end receives and lets the test wait for one of a type.
class Inbox {
public:
    void Add(const std::string& text) {
        Received item;
        QString type;
        QJsonValue payload;
        if (!ParseWireMessage(text, &type, &payload)) {
            return;
        }
        item.type = type.toStdString();
        item.payload = payload.toObject();
        item.list = payload.toArray();
        item.text = text;
        {
            std::lock_guard lock(mutex_);
            items_.push_back(std::move(item));
        }
        condition_.notify_all();
    }
    // Waits (bounded) until count messages of the type have arrived; false if they did not.
    bool WaitFor(const std::string& type, size_t count = 1,
                 std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        std::unique_lock lock(mutex_);
        return condition_.wait_for(lock, limit, [&] { return CountLocked(type) >= count; });
    }
    size_t Count(const std::string& type) const {
        std::lock_guard lock(mutex_);
        return CountLocked(type);
    }
    std::vector<Received> OfType(const std::string& type) const {
        std::lock_guard lock(mutex_);
        std::vector<Received> out;
        for (const auto& item : items_) {
            if (item.type == type) {
                out.push_back(item);
            }
        }
        return out;
    }
    std::vector<std::string> Types() const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& item : items_) {
            out.push_back(item.type);
        }
        return out;
    }

private:
    size_t CountLocked(const std::string& type) const {
        size_t n = 0;
        for (const auto& item : items_) {
            n += item.type == type ? 1 : 0;
        }
        return n;
    }
    mutable std::mutex mutex_;
    std::condition_variable condition_;
    std::vector<Received> items_;
};

inline std::vector<std::byte> RandomBytes(size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::byte> bytes(size);
    for (auto& b : bytes) {
        b = static_cast<std::byte>(rng());
    }
    return bytes;
}

inline std::vector<std::byte> ReadFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray all = file.readAll();
    const auto* begin = reinterpret_cast<const std::byte*>(all.constData());
    return std::vector<std::byte>(begin, begin + all.size());
}

inline std::string Hex(const std::vector<std::byte>& bytes) {
    return Crc32Hex(bytes.data(), bytes.size());
}

}  // namespace vesta::transfer::testing
