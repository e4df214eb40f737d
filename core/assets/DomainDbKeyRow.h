#pragma once
// The meta database's row key under which a user database's wrapped data key is kept: one row
// per (server URL, user id, database path). Shared by the session's key resolution and the
// relocation of a user database, which moves the row along with the file.
// Threading: pure function.

#include <QString>

namespace vesta {

inline QString DomainDbKeyRowKey(const QString& server_url, const QString& user_id,
                                 const QString& db_path) {
    return QStringLiteral("domain_db_key_ciphertext:%1:%2:%3").arg(server_url, user_id, db_path);
}

}  // namespace vesta
