#pragma once
// Session settings over the table "meta" of the user's domain database, and the access token
// of the session it was made for.
// Ownership: copies the Context; keeps the database pointer (not owned; must outlive this).
// Threading: used on its owner's thread; no lock of its own (the database gives each thread
//   its own connection). Errors: none reported: a failed read looks like an absent key, a failed
//   write leaves the old value.

#include <QString>

#include "core/db/Database.h"
#include "core/runtime/Context.h"
#include "core/runtime/UserConfigInterface.h"
#include "vesta_core_export.h"

namespace vesta {

// Final: the destructor is not virtual; owners delete it as a UserConfig.
class VESTA_CORE_EXPORT UserConfig final : public UserConfigInterface {
public:
    UserConfig(const Context& context, db::Database* database);
    UserConfig(const UserConfig&) = default;
    UserConfig& operator=(const UserConfig&) = default;
    ~UserConfig() = default;

    // The context's access token as it was at construction.
    QString GetUserAccessToken() override;
    // Insert-or-replace of (key UTF-8, value UTF-8 bytes).
    void SetUserConfig(const QString& key, const QString& value) override;
    // The stored value decoded from UTF-8; empty when absent or unreadable.
    QString GetUserConfig(const QString& key) override;

private:
    Context context_;
    db::Database* database_;
};

}  // namespace vesta
