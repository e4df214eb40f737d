/*
 * Maps the organization and user records to their tables and creates the meta database's schema
 * from such mappings. Each binding is built on first use and kept in a static, and the field lists
 * are derived from it, so a column is declared in one place.
 */
#include "core/db/MetaRecords.h"

namespace vesta::db {

// PrimaryKey applies to the column declared just before it, so it must directly follow server_url;
// placed after info, it would make info the key.
const TableBinding& Organization::getObjectRelationBinding() {
    static const TableBinding binding = BindingBuilder<Organization>()
                                            .Column<&Organization::server_url>("server_url")
                                            .PrimaryKey()
                                            .Column<&Organization::info>("info")
                                            .Build();
    return binding;
}

const Fields& Organization::allFields() {
    // Fields point to column definitions inside the binding, so they must come from the static one
    // and not from a temporary copy.
    static const Fields fields = AllFieldsOf(getObjectRelationBinding());
    return fields;
}

const TableBinding& User::getObjectRelationBinding() {
    static const TableBinding binding = BindingBuilder<User>()
                                            .Column<&User::id>("id")
                                            .PrimaryKey(true, true)
                                            .Column<&User::user_id>("user_id")
                                            .Column<&User::server_url>("server_url")
                                            .Column<&User::last_access_token>("last_access_token")
                                            .Column<&User::last_access_time>("last_access_time")
                                            .Column<&User::local_db_file>("local_db_file")
                                            .Column<&User::ciphertext>("ciphertext")
                                            .Build();
    return binding;
}

const Fields& User::allFields() {
    static const Fields fields = AllFieldsOf(getObjectRelationBinding());
    return fields;
}

bool CreateMetaDbSchema(Database& database) {
    // The chain stops at the first failure, so false can leave earlier tables created and later
    // ones not attempted.
    return database.CreateTable<Meta>(kMetaTable) &&
           database.CreateTable<Organization>(kOrganizationTable) &&
           database.CreateTable<User>(kUserTable);
}

}  // namespace vesta::db
