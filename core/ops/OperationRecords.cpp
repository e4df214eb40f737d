/*
 * Reads and saves instance and audit rows, derives the identity a domain key is sealed for, opens
 * such a key, and spaces out volume reclaim retries. The database functions test the handle first
 * and give each kind of failure its own notification code, so a caller can tell a closed database
 * from a failed query or a missing row. ReadNamedInstance only puts an empty-code check in front
 * of ReadInstanceByCode.
 */
#include "core/ops/OperationRecords.h"

#include <algorithm>
#include <vector>

#include "common/Helpers.h"
#include "core/audit/AuditFileList.h"
#include "core/crypto/CryptoHelpers.h"

namespace vesta {

namespace {

// The list is built on the first call and kept for the life of the program, so the returned
// reference stays valid.
const db::Fields& AuditFieldsWithoutId() {
    static const db::Fields fields = db::FieldsWithout(db::Audit::getObjectRelationBinding(), "id");
    return fields;
}

}  // namespace

std::optional<db::Instance> ReadInstanceByCode(db::Database* database, const QString& instance_code,
                                               Notification* error) {
    if (database == nullptr) {
        Fail(error, Notification::kDbNotInitialized);
        return std::nullopt;
    }
    auto rows = database->GetAllObjects<db::Instance>(
        db::kInstanceTable, db::Condition::Equal(db::column::kInstanceCode, Utf8(instance_code)));
    if (!rows) {
        Fail(error, Notification::kLoadInstanceFailed);
        return std::nullopt;
    }
    if (rows->empty()) {
        Fail(error, Notification::kInstanceNotFound);
        return std::nullopt;
    }
    // The row is moved out of the local result; the empty check above is what makes front() valid.
    return std::move(rows->front());
}

std::optional<db::Instance> ReadNamedInstance(db::Database* database, const QString& instance_code,
                                              Notification::NotificationCode empty_code,
                                              Notification* error) {
    if (instance_code.isEmpty()) {
        Fail(error, empty_code);
        return std::nullopt;
    }
    return ReadInstanceByCode(database, instance_code, error);
}

bool SaveInstance(db::Database* database, const db::Instance& record, Notification* error) {
    if (database == nullptr) {
        return Fail(error, Notification::kDbNotInitialized);
    }
    const bool saved = record.id != 0
                           ? database->InsertOrReplaceObject(record, db::kInstanceTable)
                           : database->InsertOrReplaceObject(record, db::kInstanceTable,
                                                             db::InstanceFieldsWithoutId());
    // Fail runs only when the save returned false, so a successful save leaves the notice
    // untouched.
    return saved || Fail(error, Notification::kSaveInstanceFailed);
}

bool SaveAudit(db::Database* database, const db::Audit& record, Notification* error) {
    if (database == nullptr) {
        return Fail(error, Notification::kDbNotInitialized);
    }
    return database->InsertOrReplaceObject(record, db::kAuditTable, AuditFieldsWithoutId()) ||
           Fail(error, Notification::kSaveAuditFailed);
}

QString DomainKeySeedAuthUserId(const QString& user_id, const db::Domain& domain) {
    // The id trimmed of ASCII padding only, as the sync stores it: one that ends in another blank
    // or an invisible character is another user's, and the key goes to the one the approver was
    // shown.
    const QString user = audit::TrimmedAsciiBlanks(user_id);
    const QString code = QString::fromStdString(domain.domain_code).trimmed();
    // Blankness is tested with the wider Unicode trim, but the returned id keeps such characters:
    // an id of only a no-break space yields an empty seed, while "u1 " with code " D7 " yields
    // "u1D7".
    if (user.trimmed().isEmpty() || code.isEmpty()) {
        return {};
    }
    return user + code;
}

bool OpenForwardedDomainKey(const QString& forwarded_key, const QString& seed, QString* key_hex,
                            QString* reason) {
    QByteArray key_bytes;
    // Encoding runs only if decryption succeeded. The result is held in a variable so that the
    // overwrite below happens on both outcomes.
    const bool opened =
        crypto::DecryptBytesForAuthUserId(forwarded_key, seed, &key_bytes, reason) &&
        crypto::EncodeHexBytes(key_bytes, key_hex, reason);
    key_bytes.fill('\0');
    return opened;
}

bool LooksLikeOpenBaoCiphertext(const QString& text) {
    return text.trimmed().startsWith(QStringLiteral("vault:"), Qt::CaseSensitive);
}

std::int64_t NextVolumeReclaimBackoffMs(int attempt) {
    constexpr std::int64_t kBase = 30000;
    constexpr std::int64_t kCap = 1800000;
    // Attempt 1 or less shifts by 0 and waits 30000 ms, attempt 4 waits 240000 ms, and from
    // attempt 7 on the shift stays at 6, giving 1920000 ms, which the cap cuts to 1800000.
    // Widening before the subtraction keeps the lowest int from overflowing.
    const std::int64_t shift = std::clamp<std::int64_t>(std::int64_t{attempt} - 1, 0, 6);
    return std::min(kBase << shift, kCap);
}

}  // namespace vesta
