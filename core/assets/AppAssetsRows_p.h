#pragma once
// What the two halves of AppAssetsImpl (the tables in AppAssetsImpl.cpp, the relocation in
// AppAssetsRelocation.cpp) share about the meta database's rows: the user row's columns and
// condition, texts as the record columns hold them, and database errors as log records.
// Private to core/assets. Threading: pure functions.

#include <QString>
#include <string>

#include "common/Helpers.h"
#include "core/db/Database.h"
#include "core/runtime/Logger.h"

namespace vesta::app_assets {

inline constexpr char kUserIdColumn[] = "user_id";
inline constexpr char kServerUrlColumn[] = "server_url";
inline constexpr char kLocalDbFileColumn[] = "local_db_file";

inline db::Condition UserCondition(const QString& server_url, const QString& user_id) {
    return db::Condition::Equal(kServerUrlColumn, Utf8(server_url)) &&
           db::Condition::Equal(kUserIdColumn, Utf8(user_id));
}

inline void LogDatabaseError(const QString& what, const db::DatabaseError& e) {
    LogError(what, {{QStringLiteral("code"), QString::fromStdString(e.code_name)},
                    {QStringLiteral("msg"), QString::fromStdString(e.message)},
                    {QStringLiteral("path"), QString::fromStdString(e.path)}});
}

}  // namespace vesta::app_assets
