#pragma once
// The move of a database file that Database objects of this process may be using meanwhile (a
// user's database moved while the user's session reads and writes it). The mover copies the file
// on a connection of its own while the others go on; Watch() has every row they change recorded
// from then on, Hold() makes their calls wait for a short moment in which the mover brings its
// copy up to date (TakeChangedRows) and puts it in place, and MoveTo() sends every one of them to
// the new file from its next call on and lets them go.
//
// Ownership: the move shares the file's entry with the Database objects; destroying it stops the
//   recording and lets held calls go (on the old file) when MoveTo was not reached.
// Threading: one thread drives the move (Hold and MoveTo on the same thread). Hold() waits for
// calls under way (a transaction's
//   whole body) to end, so it must not run on a thread that is inside a call of such an object.
//   A write made through a raw "BEGIN" and a later "COMMIT" in separate calls is not covered:
//   transactions go through RunTransaction.
// Errors: Watch/Hold return false when `stop` asks to give up while waiting, or (Watch) when
//   another move watches the file already.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace vesta::db {

namespace detail {
struct DatabaseFile;
}

// Row ids by table name.
using ChangedRows = std::map<std::string, std::set<std::int64_t>>;

class DatabaseMove {
public:
    explicit DatabaseMove(const std::string& path);
    ~DatabaseMove();
    DatabaseMove(const DatabaseMove&) = delete;
    DatabaseMove& operator=(const DatabaseMove&) = delete;

    // Starts recording the changed rows, then waits until the calls under way have ended: every
    // write committed after this returns is recorded, every one committed before is in a read
    // that starts after it.
    [[nodiscard]] bool Watch(const std::function<bool()>& stop);
    // Waits until no call is under way and holds new ones until MoveTo or the destructor.
    [[nodiscard]] bool Hold(const std::function<bool()>& stop);
    // Held: the rows changed since Watch, and forgets them.
    ChangedRows TakeChangedRows();
    // Held: closes every connection open on the old file (SQLite removes its "-wal" and "-shm"
    // then, while they still belong to it), makes every Database object on the file open
    // `new_path` at its next call, and lets the calls go.
    void MoveTo(const std::string& new_path);

private:
    std::shared_ptr<detail::DatabaseFile> file_;
    bool watching_ = false;
    bool held_ = false;
};

}  // namespace vesta::db
