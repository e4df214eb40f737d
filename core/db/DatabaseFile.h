#pragma once
// One database file as the Database objects of this process that use it share it: a gate that a
// move of the file closes for the moment it switches them over, the rows they change while a move
// watches the file, and where the file went. Found by the file's canonical path, so that every
// spelling of one file (dot segments, symbolic links) finds the same entry.
// Ownership: shared by the Database objects on the file, their connections and a running move;
//   the registry keeps no strong reference, so an entry lives as long as one of them.
// Threading: any thread. Database calls take the gate shared for their whole length (a
//   transaction's body included); a move takes it exclusively. `moved`/`moved_to` are written
//   only under the exclusive gate and read under the shared one.
// Errors: none; a path that cannot be made canonical is used as given.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>

namespace vesta::db::detail {

struct DatabaseFile {
    explicit DatabaseFile(std::string canonical_path) : key(std::move(canonical_path)) {}

    const std::string key;
    std::shared_timed_mutex gate;

    // Rows changed while a move watches the file: table name -> row ids. Fed by the connections'
    // update hook; a row id may name a row that is gone since (deleted, or rolled back).
    std::atomic<bool> watched{false};
    std::mutex changes_mutex;
    std::map<std::string, std::set<std::int64_t>> changes;

    bool moved = false;
    std::string moved_to;

    // The change stamp of each table written since the entry was made (Database::TableChangeStamp):
    // the process-wide sequence number of the last commit that changed it.
    std::mutex stamps_mutex;
    std::map<std::string, std::uint64_t, std::less<>> stamps;

    // The connections open on the file, which a move closes once it has switched: one left open
    // on the old file would, when it closed later, remove the "-wal" and "-shm" files by name,
    // and by then they may belong to another database at that path.
    using CloseConnection = void (*)(void* connection);
    std::mutex connections_mutex;
    std::map<void*, CloseConnection> connections;

    void RecordChange(const char* table, std::int64_t rowid);
    // One commit changed these tables: each gets the next number of the sequence.
    void StampTables(const std::set<std::string, std::less<>>& tables);
    std::uint64_t TableStamp(std::string_view table);
    void AddConnection(void* connection, CloseConnection close);
    // Called by the connection as it goes, before it closes itself.
    void RemoveConnection(void* connection);
    // With the gate held exclusively: no call is using any of them.
    void CloseConnections();
};

// The live entry of `path`, or a new one.
std::shared_ptr<DatabaseFile> AcquireDatabaseFile(const std::string& path);
// Takes `file` out of the registry: the next Acquire of its path makes a new entry.
void ForgetDatabaseFile(const DatabaseFile& file);

}  // namespace vesta::db::detail
