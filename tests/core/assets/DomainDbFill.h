#pragma once
// Fills every table of a user database with generated rows, whatever its columns: integers for
// integer columns (the row number, so that primary keys and unique codes differ), texts and bytes
// derived from it for the others. Shared by the relocation tests and benchmark.

#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/db/Database.h"

namespace vesta::test {

// The user tables of `database` in creation order.
inline std::vector<std::string> UserTables(db::Database& database) {
    std::vector<std::string> out;
    const auto rows = database.Query(
        "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
        "ORDER BY rowid");
    if (rows) {
        for (const auto& row : *rows) {
            out.push_back(row.at(0).Text());
        }
    }
    return out;
}

// Inserts rows_for(table index) rows into each table; false when any insert fails.
inline bool FillEveryTable(db::Database& database,
                           const std::function<int(std::size_t table_index)>& rows_for) {
    const std::vector<std::string> tables = UserTables(database);
    return database.RunTransaction([&] {
        for (std::size_t t = 0; t < tables.size(); ++t) {
            // cid, name, type, ... (SQLCipher 3 has no table-valued pragma functions)
            const auto columns = database.Query("PRAGMA table_info(\"" + tables[t] + "\")");
            if (!columns || columns->empty()) {
                return false;
            }
            std::string names;
            std::string marks;
            for (std::size_t c = 0; c < columns->size(); ++c) {
                names += (c ? ", \"" : "\"") + columns->at(c).at(1).Text() + "\"";
                marks += c ? ", ?" : "?";
            }
            const std::string sql =
                "INSERT INTO \"" + tables[t] + "\" (" + names + ") VALUES (" + marks + ")";
            const int count = rows_for(t);
            for (int i = 1; i <= count; ++i) {
                std::vector<db::Value> values;
                for (const auto& column : *columns) {
                    const std::string type = column.at(2).Text();
                    if (type.find("INT") != std::string::npos) {
                        values.emplace_back(std::int64_t{i});
                    } else if (type.find("BLOB") != std::string::npos) {
                        const std::string text = column.at(1).Text() + std::to_string(i);
                        values.emplace_back(db::Value::Blob(text.begin(), text.end()));
                    } else {
                        values.emplace_back(column.at(1).Text() + "-" + std::to_string(i));
                    }
                }
                if (!database.Execute(sql, values)) {
                    return false;
                }
            }
        }
        return true;
    });
}

// Row count of each user table, by name; -1 for a table that cannot be read.
inline std::map<std::string, std::int64_t> RowCounts(db::Database& database) {
    std::map<std::string, std::int64_t> out;
    for (const std::string& table : UserTables(database)) {
        const auto rows = database.Query("SELECT count(*) FROM \"" + table + "\"");
        out[table] = rows && !rows->empty() ? rows->front().at(0).Integer() : -1;
    }
    return out;
}

}  // namespace vesta::test
