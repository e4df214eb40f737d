/*
 * Carries out each request on a domain or its visible users as calls on the caller's Database; a
 * failure is written to the notice as a code and returned as false or an empty optional.
 * Single-column changes read the whole row by its code, alter one member and write the row back
 * through SaveDomain, where the id that was read selects the row. Changes that span both tables
 * run through RunSteps, so either both tables change or neither does. The field list used to
 * insert visible users is the one thing kept between calls.
 */
#include "core/db/DomainRecordFunctions.h"

#include <algorithm>

#include "common/Helpers.h"

namespace vesta::db {

namespace {

// Without `id` in the list the insert names no id and SQLite assigns it; whatever ids the records
// given to SaveVisibleUsers hold are ignored.
const Fields& VisibleUserFieldsWithoutId() {
    static const Fields fields = FieldsWithout(VisibleUser::getObjectRelationBinding(), "id");
    return fields;
}

template <class Set>
bool UpdateOneColumn(Database* database, const QString& domain_code, Notification* notice,
                     Set set) {
    // A null database is caught in this read, which has already filled the notice when it comes
    // back empty.
    auto record = ReadDomainByCode(database, domain_code, notice);
    if (!record) {
        return false;
    }
    set(*record);
    // The record still holds the id it was read with, which is not 0, so SaveDomain rewrites that
    // row instead of adding one.
    return SaveDomain(database, *record, notice);
}

// Runs `steps` in one transaction with a notice of its own, so that a failure that no step
// reported (a failed commit) is told apart from a step's failure by its code, not by what the
// caller's notice held before.
template <class Steps>
bool RunSteps(Database* database, Notification* notice, Notification::NotificationCode fallback,
              Steps steps) {
    // Starts empty on each call. Steps must report to this notice and not to the caller's, or the
    // test below takes their failure for a failed commit.
    Notification step_notice;
    if (database->RunTransaction([&] { return steps(&step_notice); })) {
        return true;
    }
    // If both steps return true and the commit then fails, step_notice is still empty and the
    // caller gets the fallback, such as kReplaceDomainCodeFailed. If SaveDomain failed inside the
    // steps, its kSaveDomainFailed is passed on instead.
    return step_notice.Code() == Notification::kEmptyNotification ? Fail(notice, fallback)
                                                                  : Fail(notice, step_notice);
}

}  // namespace

std::optional<Domain> ReadDomainByCode(Database* database, const QString& domain_code,
                                       Notification* notice) {
    if (database == nullptr) {
        Fail(notice, Notification::kDbNotInitialized);
        return std::nullopt;
    }
    // An empty optional means the read itself failed, an empty list that no row matched. The
    // optional has to be tested first, since the list can be looked at only when it is there.
    auto rows = database->GetAllObjects<Domain>(
        kDomainTable, Condition::Equal(column::kDomainCode, Utf8(domain_code)));
    if (!rows) {
        Fail(notice, Notification::kLoadDomainFailed);
        return std::nullopt;
    }
    if (rows->empty()) {
        Fail(notice, Notification::kDomainNotFound);
        return std::nullopt;
    }
    // domain_code is unique in the table, so the list holds one row at this point.
    return std::move(rows->front());
}

bool SaveDomain(Database* database, const Domain& record, Notification* notice) {
    if (database == nullptr) {
        Fail(notice, Notification::kDbNotInitialized);
        return false;
    }
    // id 0 marks a record that was never stored, so the field list without `id` is used and the
    // database picks the key. A record read with id 7 is written with all its columns and lands on
    // row 7 again. SQLite's insert-or-replace also removes a row that collides on a unique column,
    // so domain_code and public_key matter here as well as id.
    const bool ok = record.id == 0 ? database->InsertOrReplaceObject(record, kDomainTable,
                                                                     DomainFieldsWithoutId())
                                   : database->InsertOrReplaceObject(record, kDomainTable);
    if (!ok) {
        Fail(notice, Notification::kSaveDomainFailed);
    }
    return ok;
}

bool UpdateDomainStatus(Database* database, const QString& domain_code, unsigned int status,
                        Notification* notice) {
    return UpdateOneColumn(database, domain_code, notice, [&](Domain& d) { d.status = status; });
}

// The value is stored as given; it is not checked against the SyncStatus enumerators.
bool UpdateDomainSyncStatus(Database* database, const QString& domain_code,
                            unsigned int sync_status, Notification* notice) {
    return UpdateOneColumn(database, domain_code, notice,
                           [&](Domain& d) { d.sync_status = sync_status; });
}

bool UpdateDomainArchived(Database* database, const QString& domain_code, unsigned int archived,
                          Notification* notice) {
    return UpdateOneColumn(database, domain_code, notice,
                           [&](Domain& d) { d.is_archived = archived; });
}

bool UpdateDomainDescription(Database* database, const QString& domain_code,
                             const QString& description, Notification* notice) {
    // The lambda captures by reference, which holds because UpdateOneColumn runs it before
    // returning and does not keep it.
    return UpdateOneColumn(database, domain_code, notice,
                           [&](Domain& d) { d.description = Utf8(description); });
}

bool ReplaceDomainCodeAndMarkSuccess(Database* database, const QString& old_code,
                                     const QString& new_code, Notification* notice) {
    if (database == nullptr) {
        Fail(notice, Notification::kDbNotInitialized);
        return false;
    }
    // Read before the transaction opens: an unknown old_code reports kDomainNotFound straight to
    // the caller's notice and nothing has been started that needs undoing.
    auto record = ReadDomainByCode(database, old_code, notice);
    if (!record) {
        return false;
    }
    // The id stays as read, so the save below changes the code of the existing row and does not
    // create a second domain.
    record->domain_code = Utf8(new_code);
    record->sync_status = kSyncConfirmed;
    return RunSteps(
        database, notice, Notification::kReplaceDomainCodeFailed, [&](Notification* step_notice) {
            // If the save fails, && skips the visible users and the save's code remains in
            // step_notice.
            return SaveDomain(database, *record, step_notice) &&
                   UpdateVisibleUsersDomainCode(database, old_code, new_code, step_notice);
        });
}

bool DeleteDomainRecords(Database* database, const QString& domain_code, Notification* notice) {
    if (database == nullptr) {
        Fail(notice, Notification::kDbNotInitialized);
        return false;
    }
    // In SQLite a delete that matches no row is not an error, so without this read an unknown code
    // would be reported as a successful deletion.
    if (!ReadDomainByCode(database, domain_code, notice)) {
        return false;
    }
    const std::string code = Utf8(domain_code);
    return RunSteps(database, notice, Notification::kDeleteDomainRecordFailed,
                    [&](Notification* step_notice) {
                        // A failure of either delete returns false from the steps, so visible
                        // users already removed come back when the domain row can't be deleted.
                        if (!database->DeleteObjects(kVisibleUserTable,
                                                     Condition::Equal(column::kDomainCode, code))) {
                            Fail(step_notice, Notification::kDeleteVisibleUserFailed);
                            return false;
                        }
                        if (!database->DeleteObjects(kDomainTable,
                                                     Condition::Equal(column::kDomainCode, code))) {
                            // The same code is the fallback given to RunSteps, so a failed commit
                            // and a failed delete of the domain row look alike to the caller.
                            Fail(step_notice, Notification::kDeleteDomainRecordFailed);
                            return false;
                        }
                        return true;
                    });
}

std::optional<std::vector<VisibleUser>> ReadVisibleUsersByDomain(Database* database,
                                                                 const QString& domain_code,
                                                                 Notification* notice) {
    if (database == nullptr) {
        Fail(notice, Notification::kDbNotInitialized);
        return std::nullopt;
    }
    // The id is assigned by AUTOINCREMENT, so it is positive and SQLite's order is the id order.
    auto rows = database->GetAllObjects<VisibleUser>(
        kVisibleUserTable, Condition::Equal(column::kDomainCode, Utf8(domain_code)),
        OrderBy{{column::kId}});
    if (!rows) {
        Fail(notice, Notification::kLoadVisibleUsersFailed);
        return std::nullopt;
    }
    return rows;
}

std::optional<VisibleUser> ReadVisibleUserByAuthUserId(Database* database,
                                                       const QString& auth_user_id,
                                                       Notification* notice) {
    if (database == nullptr) {
        Fail(notice, Notification::kDbNotInitialized);
        return std::nullopt;
    }
    auto rows = database->GetAllObjects<VisibleUser>(
        kVisibleUserTable, Condition::Equal(column::kAuthUserId, Utf8(auth_user_id)));
    if (!rows) {
        Fail(notice, Notification::kLoadVisibleUsersFailed);
        return std::nullopt;
    }
    // The notice is left untouched here, so a caller tells "no such user" from a failed read only
    // by a notice that was empty before the call.
    if (rows->empty()) {
        return std::nullopt;
    }
    // The query asks for no order, so the smallest id is searched for: rows with ids 9, 4 and 12
    // give row 4. The list must not be empty, as min_element would then return end().
    return *std::min_element(
        rows->begin(), rows->end(),
        [](const VisibleUser& a, const VisibleUser& b) { return a.id < b.id; });
}

bool SaveVisibleUsers(Database* database, const std::vector<VisibleUser>& rows,
                      Notification* notice) {
    if (database == nullptr) {
        Fail(notice, Notification::kDbNotInitialized);
        return false;
    }
    // Nothing to insert counts as success and the engine is not called.
    if (rows.empty()) {
        return true;
    }
    if (!database->InsertObjects(rows, kVisibleUserTable, VisibleUserFieldsWithoutId())) {
        Fail(notice, Notification::kSaveVisibleUsersFailed);
        return false;
    }
    return true;
}

bool UpdateVisibleUsersDomainCode(Database* database, const QString& old_code,
                                  const QString& new_code, Notification* notice) {
    if (database == nullptr) {
        Fail(notice, Notification::kDbNotInitialized);
        return false;
    }
    // Old code " T1 " and new code "D1 " turn rows stored as "T1" into "D1". Stored values are not
    // trimmed for the comparison, so a row holding " T1" is not matched.
    if (!database->UpdateRows(kVisibleUserTable, {{"domain_code", Utf8(new_code.trimmed())}},
                              Condition::Equal(column::kDomainCode, Utf8(old_code.trimmed())))) {
        Fail(notice, Notification::kUpdateVisibleUsersDomainCodeFailed);
        return false;
    }
    return true;
}

}  // namespace vesta::db
