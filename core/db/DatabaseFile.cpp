/*
 * Keeps a process-wide map from canonical path to a weak reference on the file's shared entry, and
 * does that entry's bookkeeping. An acquire returns the live entry or makes one; a move closes the
 * registered connections through the entry, then takes it out of the map. Changed rows, stamps and
 * connections each have their own mutex, apart from the registry's.
 */
#include "core/db/DatabaseFile.h"

#include <atomic>
#include <filesystem>
#include <unordered_map>

namespace vesta::db::detail {

namespace {

std::mutex& RegistryMutex() {
    static std::mutex mutex;
    return mutex;
}

std::unordered_map<std::string, std::weak_ptr<DatabaseFile>>& Registry() {
    static std::unordered_map<std::string, std::weak_ptr<DatabaseFile>> files;
    return files;
}

// weakly_canonical accepts a path whose last parts do not exist yet, so a database still to be
// created gets a key too.
std::string CanonicalPath(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(path, ec);
    return ec ? path : canonical.string();
}

}  // namespace

void DatabaseFile::RecordChange(const char* table, std::int64_t rowid) {
    const std::lock_guard lock(changes_mutex);
    changes[table].insert(rowid);
}

namespace {

// The sequence of change stamps, shared by every file of the process.
std::atomic<std::uint64_t> g_last_stamp{0};

}  // namespace

void DatabaseFile::StampTables(const std::set<std::string, std::less<>>& tables) {
    const std::lock_guard lock(stamps_mutex);
    for (const std::string& table : tables) {
        // fetch_add returns the value before the addition: with the counter at 4, two tables get 5
        // and 6. The first stamp is 1, which leaves 0 for a table without one.
        stamps[table] = g_last_stamp.fetch_add(1, std::memory_order_relaxed) + 1;
    }
}

std::uint64_t DatabaseFile::TableStamp(std::string_view table) {
    const std::lock_guard lock(stamps_mutex);
    const auto found = stamps.find(table);
    return found != stamps.end() ? found->second : 0;
}

void DatabaseFile::AddConnection(void* connection, CloseConnection close) {
    const std::lock_guard lock(connections_mutex);
    connections[connection] = close;
}

void DatabaseFile::RemoveConnection(void* connection) {
    const std::lock_guard lock(connections_mutex);
    connections.erase(connection);
}

void DatabaseFile::CloseConnections() {
    const std::lock_guard lock(connections_mutex);
    for (const auto& [connection, close] : connections) {
        // The callback runs under connections_mutex, which is not recursive, so it must not call
        // RemoveConnection on this entry.
        close(connection);
    }
    connections.clear();
}

std::shared_ptr<DatabaseFile> AcquireDatabaseFile(const std::string& path) {
    const std::string key = CanonicalPath(path);
    const std::lock_guard lock(RegistryMutex());
    auto& files = Registry();
    auto it = files.find(key);
    if (it != files.end()) {
        if (auto live = it->second.lock()) {
            return live;
        }
    }
    auto file = std::make_shared<DatabaseFile>(key);
    files[key] = file;
    // Entries of files no longer in use go as new ones come: the map stays as small as the set of
    // files open at once.
    for (auto e = files.begin(); e != files.end();) {
        e = e->second.expired() ? files.erase(e) : std::next(e);
    }
    return file;
}

void ForgetDatabaseFile(const DatabaseFile& file) {
    const std::lock_guard lock(RegistryMutex());
    auto& files = Registry();
    auto it = files.find(file.key);
    // After an earlier forget the path may have a newer entry; comparing addresses keeps that one
    // in place.
    if (it != files.end() && it->second.lock().get() == &file) {
        files.erase(it);
    }
}

}  // namespace vesta::db::detail
