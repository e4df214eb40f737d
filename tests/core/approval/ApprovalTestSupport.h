/*
 * Supplies the approval tests with signatures and database rows. The Store functions fill a record
 * with fixed defaults and return whether the write succeeded; the readers go from the audit row to
 * its parsed file list and then to the kernel marks. Tests store an apply, let the submitter work
 * on the same database, and compare what they read back.
 */
#pragma once
// Fixture pieces of the approval submitter's tests: approval signatures made by the independent
// ECC peer (tests/tessel/ecc_message_peer.py sign-approve), stored domain, instance and apply
// rows, and the stored file objects of an apply.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <optional>
#include <string>

#include "core/audit/AuditFileList.h"
#include "core/db/Database.h"
#include "core/db/DomainRecordFunctions.h"
#include "core/db/DomainRecords.h"

namespace vesta::test {

// The peer's signature (130 hex digits) of the hash with the private key; empty when the peer
// could not be run.
inline QString PeerSignApprove(const QString& private_key, const QString& hash) {
    const QString python =
        qEnvironmentVariable("COFFREL_PYTHON", QStringLiteral("/usr/bin/python3"));
    // An unset variable leaves a path starting at /tests, which is why the fixtures skip their
    // tests when it is empty.
    const QString script = qEnvironmentVariable("COFFREL_SOURCE_DIR") +
                           QStringLiteral("/tests/tessel/ecc_message_peer.py");
    QProcess process;
    process.start(python, {script, QStringLiteral("sign-approve"), private_key, hash});
    // waitForFinished is also false when the process never started, and the exit code means
    // something only after a normal exit.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        return QString();
    }
    // Trimming removes the line end, so callers can check for exactly 130 characters.
    return QString::fromLatin1(process.readAllStandardOutput()).trimmed();
}

inline bool StoreDomain(db::Database* db, const char* code, const QString& public_key) {
    db::Domain domain;
    domain.domain_code = code;
    domain.name = code;
    domain.status = 1;
    domain.public_key = public_key.toStdString();
    return db::SaveDomain(db, domain, nullptr);
}

// extra is stored as raw JSON text; the submitter takes the kernel domain id from its
// keelson_domain_id, and tests leave that out to describe an instance without one.
inline bool StoreInstance(db::Database* db, const char* code, const char* domain_code,
                          const QString& extra) {
    db::Instance instance;
    instance.instance_code = code;
    instance.domain_code = domain_code;
    instance.status = 3;
    instance.extra = extra.toStdString();
    return db->InsertOrReplaceObject(instance, db::kInstanceTable, db::InstanceFieldsWithoutId());
}

// Tests call this again with the same code to put an apply back to a known state, including its
// marks.
inline bool StoreApply(db::Database* db, const char* code, int type, const char* instance_code,
                       const QJsonArray& files, const char* domain_code = "D1") {
    db::Audit row;
    row.apply_code = code;
    row.apply_type = static_cast<std::uint32_t>(type);
    row.instance_code = instance_code;
    row.domain_code = domain_code;
    row.applicant = "u1";
    row.file_paths = audit::SerializeAuditFileList(files);
    static const db::Fields fields =
        db::FieldsWithout(db::Audit::getObjectRelationBinding(), db::column::kId);
    return db->InsertOrReplaceObject(row, db::kAuditTable, fields);
}

inline std::optional<db::Audit> ReadApply(db::Database* db, const char* code) {
    auto rows = db->GetAllObjects<db::Audit>(db::kAuditTable,
                                             db::Condition::Equal(db::column::kApplyCode, code));
    // A failed query and an absent row give the same result.
    if (!rows || rows->empty()) {
        return std::nullopt;
    }
    return rows->front();
}

inline QJsonArray StoredFiles(db::Database* db, const char* code) {
    const std::optional<db::Audit> row = ReadApply(db, code);
    return row ? audit::ParseAuditFileList(row->file_paths) : QJsonArray();
}

// "kernel_submitted" of each stored file, in order (0 when unmarked).
inline QList<int> Marks(db::Database* db, const char* code) {
    // An absent apply gives an empty list, so comparing with a list of zeros also proves that the
    // row exists.
    QList<int> marks;
    for (const QJsonValue& file : StoredFiles(db, code)) {
        marks << (audit::IsKernelSubmitted(file.toObject()) ? 1 : 0);
    }
    return marks;
}

}  // namespace vesta::test
