/*
 * Reads and writes the application's records (trusted servers, users, configuration) in the meta
 * database, and passes log settings to the core logger. Each table method converts its Qt strings
 * to UTF-8, runs its statement through the one meta database object and converts the results back.
 * Write results are dropped on purpose: the error trace set in the constructor is where a failure
 * shows. Construction also ends interrupted relocations, and destruction must wait for the
 * relocation worker, which uses this object's members.
 */
#include "core/assets/AppAssetsImpl.h"

#include <string>

#include "common/Helpers.h"
#include "common/Version.h"
#include "core/assets/AppAssetsRows_p.h"
#include "core/db/Database.h"
#include "core/db/DomainRecords.h"
#include "core/db/MetaRecords.h"
#include "core/runtime/Logger.h"

namespace vesta {

using app_assets::kServerUrlColumn;
using app_assets::LogDatabaseError;
using app_assets::UserCondition;

namespace {

constexpr char kCiphertextColumn[] = "ciphertext";

// A found value is never null, even when empty: null means "no such row".
QString NonNull(QString text) {
    return text.isNull() ? QStringLiteral("") : text;
}

}  // namespace

AppAssetsImpl::AppAssetsImpl(const QString& meta_db_path, QObject* parent)
    : QObject(parent),
      meta_db_path_(meta_db_path),
      meta_db_(std::make_unique<db::Database>(Utf8(meta_db_path))) {
    // Relocation signals are emitted on the worker thread, and Qt can queue their arguments to
    // another thread only when their types are registered.
    RegisterAppAssetsMetaTypes();
    // Set before the schema is created, so that errors from that step are logged too.
    meta_db_->SetErrorTrace(
        [](const db::DatabaseError& e) { LogDatabaseError(QStringLiteral("meta db error"), e); });
    if (!db::CreateMetaDbSchema(*meta_db_)) {
        LogError(QStringLiteral("CreateMetaDbSchema failed"),
                 {{QStringLiteral("path"), meta_db_path_}});
        // The object still exists after this, but pending relocation rows are left for a later
        // start.
        return;
    }
    FinishInterruptedRelocations();
}

AppAssetsImpl::~AppAssetsImpl() {
    // Set before the join: the worker polls this flag to stop early and checks it before emitting.
    // The databases are released after the join because the worker may still be filling
    // migration_db_.
    stop_requested_ = true;
    if (worker_.joinable()) {
        worker_.join();
    }
    migration_db_.reset();
    meta_db_.reset();
}

void AppAssetsImpl::AddTrustedServer(const QString& server_url, const QString& info) {
    db::Organization row;
    row.server_url = Utf8(server_url);
    row.info = Utf8(info);
    (void)meta_db_->InsertOrReplaceObject(row, db::kOrganizationTable);
}

QList<TrustedServerInfo> AppAssetsImpl::ListTrustedServers() {
    QList<TrustedServerInfo> out;
    const auto rows = meta_db_->GetAllObjects<db::Organization>(db::kOrganizationTable);
    // A failed read and an empty table both give an empty list.
    if (rows) {
        for (const auto& row : *rows) {
            out.append(TrustedServerInfo{FromUtf8(row.server_url), FromUtf8(row.info)});
        }
    }
    return out;
}

void AppAssetsImpl::RemoveTrustedServer(const QString& server_url) {
    (void)meta_db_->DeleteObjects(db::kOrganizationTable,
                                  db::Condition::Equal(kServerUrlColumn, Utf8(server_url)));
}

void AppAssetsImpl::AddUser(const QString& server_url, const QString& user_id,
                            const QString& /*access_token: not stored*/,
                            const QString& local_db_file, const QString& ciphertext) {
    // The id is left out of the insert, so the unset id of the new row is not written over the one
    // the database assigns.
    static const db::Fields kFieldsWithoutId =
        db::FieldsWithout(db::User::getObjectRelationBinding(), "id");
    // Read before the old row is deleted below. With "abc" stored, a null argument keeps "abc",
    // while an empty non-null one replaces it with empty text.
    const QString kept = ciphertext.isNull() ? GetUserCiphertext(server_url, user_id) : ciphertext;
    db::User row;
    row.user_id = Utf8(user_id);
    row.server_url = Utf8(server_url);
    row.last_access_time = CurrentTimestamp();
    row.local_db_file = Utf8(local_db_file);
    row.ciphertext = Utf8(kept);
    // One transaction: a failed insert must not lose the old row and its ciphertext.
    (void)meta_db_->RunTransaction([&] {
        // The insert runs only if the delete succeeded; a false result from either fails the
        // transaction.
        return meta_db_->DeleteObjects(db::kUserTable, UserCondition(server_url, user_id)) &&
               meta_db_->InsertObject(row, db::kUserTable, kFieldsWithoutId);
    });
}

QList<UserInfo> AppAssetsImpl::ListUsers(const QString& server_url) {
    QList<UserInfo> out;
    const auto rows = meta_db_->GetAllObjects<db::User>(
        db::kUserTable, db::Condition::Equal(kServerUrlColumn, Utf8(server_url)));
    if (rows) {
        for (const auto& row : *rows) {
            UserInfo info;
            info.user_id = FromUtf8(row.user_id);
            // AddUser does not fill this field, so a row it wrote yields the record's default
            // here.
            info.access_token = FromUtf8(row.last_access_token);
            out.append(info);
        }
    }
    return out;
}

void AppAssetsImpl::RemoveUser(const QString& server_url, const QString& user_id) {
    (void)meta_db_->DeleteObjects(db::kUserTable, UserCondition(server_url, user_id));
}

QString AppAssetsImpl::GetUserCiphertext(const QString& server_url, const QString& user_id) {
    const auto rows = meta_db_->GetAllObjects<db::User>(db::kUserTable,
                                                        UserCondition(server_url, user_id), {}, 1);
    // A failed read also returns null, so callers cannot tell it from a missing user.
    if (!rows || rows->empty()) {
        return {};
    }
    // A stored empty text is an empty, non-null result.
    return NonNull(FromUtf8(rows->front().ciphertext));
}

// Changes the one column of an existing row and creates no row for an unknown user. Unlike in
// AddUser, a null ciphertext does not mean "keep the old one".
void AppAssetsImpl::UpdateUserCiphertext(const QString& server_url, const QString& user_id,
                                         const QString& ciphertext) {
    (void)meta_db_->UpdateRows(db::kUserTable, {{kCiphertextColumn, Utf8(ciphertext)}},
                               UserCondition(server_url, user_id));
}

QString AppAssetsImpl::GetAppConfig(const QString& key) {
    const auto rows = meta_db_->GetAllObjects<db::Meta>(
        db::kMetaTable, db::Condition::Equal(db::column::kVestaKey, Utf8(key)), {}, 1);
    if (!rows || rows->empty()) {
        return {};
    }
    return NonNull(FromUtf8(ToString(rows->front().vesta_value)));
}

// The meta table also holds relocation and wrapped key rows, so configuration keys must not
// collide with theirs. A key starting with "domain_db_relocation:" would be handled as a pending
// relocation at the next construction, and its row deleted.
void AppAssetsImpl::SetAppConfig(const QString& key, const QString& value) {
    db::Meta row;
    row.vesta_key = Utf8(key);
    row.vesta_value = ToBlob(Utf8(value));
    (void)meta_db_->InsertOrReplaceObject(row, db::kMetaTable);
}

QString GetCoreVersion() {
    return QString::fromStdString(GetVestaVersion());
}

QString GetLogFilePath() {
    return detail::GetLoggerFilePath();
}

void SetLogFilePath(const QString& path) {
    detail::SetLoggerFilePath(path);
}

LogLevel GetLogLevel() {
    switch (detail::GetLoggerMinSeverity()) {
        case detail::LogSeverity::kDebug:
            return LogLevel::Debug;
        case detail::LogSeverity::kWarning:
            return LogLevel::Warning;
        case detail::LogSeverity::kError:
            return LogLevel::Error;
        // kInfo has no case of its own and lands here with any unknown severity.
        default:
            return LogLevel::Info;
    }
}

void SetLogLevel(LogLevel level) {
    switch (level) {
        case LogLevel::Debug:
            detail::SetLoggerMinSeverity(detail::LogSeverity::kDebug);
            return;
        case LogLevel::Warning:
            detail::SetLoggerMinSeverity(detail::LogSeverity::kWarning);
            return;
        case LogLevel::Error:
            detail::SetLoggerMinSeverity(detail::LogSeverity::kError);
            return;
        // A value outside the enum, such as 99 cast to LogLevel, sets kInfo, and GetLogLevel then
        // returns Info.
        default:
            detail::SetLoggerMinSeverity(detail::LogSeverity::kInfo);
            return;
    }
}

}  // namespace vesta
