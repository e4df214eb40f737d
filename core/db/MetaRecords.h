#pragma once
// Records of the application-wide meta database (trusted servers, known users, settings and
// wrapped database keys; `meta` is the same record as in the domain database) and its schema.
// Ownership: plain values. Threading: bindings are built once under the static's guard.
// Errors: CreateMetaDbSchema reports by its result only.

#include <cstdint>
#include <memory>
#include <string>

#include "core/db/Database.h"
#include "core/db/DomainRecords.h"
#include "core/db/RecordBinding.h"
#include "vesta_core_export.h"

namespace vesta::db {

inline constexpr char kOrganizationTable[] = "organization";
inline constexpr char kUserTable[] = "user";

class VESTA_CORE_EXPORT Organization {
public:
    std::string server_url;
    std::string info;
    VESTA_DB_RECORD_ENGINE_MEMBERS;

    static const Fields& allFields();
    static const TableBinding& getObjectRelationBinding();
};

class VESTA_CORE_EXPORT User {
public:
    std::uint64_t id = 0;
    std::string user_id;
    std::string server_url;
    std::string last_access_token;
    std::uint64_t last_access_time = 0;
    std::string local_db_file;
    std::string ciphertext;
    VESTA_DB_RECORD_ENGINE_MEMBERS;

    static const Fields& allFields();
    static const TableBinding& getObjectRelationBinding();
};

// Creates `meta`, `organization` and `user` in that order (or completes them).
[[nodiscard]] VESTA_CORE_EXPORT bool CreateMetaDbSchema(Database& database);

}  // namespace vesta::db
