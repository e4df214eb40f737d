/*
 * Reads and writes text settings as database rows, and hands out the token from the copied
 * context, which needs no database: with a null one, reads give an empty string and writes do
 * nothing.
 */
#include "core/db/UserConfig.h"

#include "common/Helpers.h"
#include "core/db/DomainRecords.h"

namespace vesta {

UserConfig::UserConfig(const Context& context, db::Database* database)
    : context_(context), database_(database) {}

QString UserConfig::GetUserAccessToken() {
    return context_.access_token;
}

QString UserConfig::GetUserConfig(const QString& key) {
    if (database_ == nullptr) {
        return {};
    }
    auto rows = database_->GetAllObjects<db::Meta>(
        db::kMetaTable, db::Condition::Equal(db::column::kVestaKey, key.toUtf8().toStdString()));
    // A stored empty value also reads back as empty, so the result cannot show whether a key
    // exists.
    if (!rows || rows->empty()) {
        return {};
    }
    return QString::fromStdString(ToString(rows->front().vesta_value));
}

void UserConfig::SetUserConfig(const QString& key, const QString& value) {
    if (database_ == nullptr) {
        return;
    }
    db::Meta row;
    // Must stay the same encoding as the lookup in GetUserConfig, or non-ASCII keys would be saved
    // but not found.
    row.vesta_key = key.toUtf8().toStdString();
    row.vesta_value = ToBlob(value.toUtf8().toStdString());
    (void)database_->InsertOrReplaceObject(row, db::kMetaTable);
}

}  // namespace vesta
