#pragma once
// Fixture pieces of the audit tests: a fresh domain database in a temporary folder, and reads
// of the audit table and of a row's stored file list.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/audit/AuditFileList.h"
#include "core/db/Database.h"
#include "core/db/DomainRecords.h"

namespace vesta::test {

// A plain (unkeyed) database with the domain schema, removed with the object.
class TempDomainDatabase {
public:
    TempDomainDatabase() {
        db_ = std::make_unique<db::Database>(
            dir_.filePath(QStringLiteral("domain.db")).toStdString());
        ok_ = dir_.isValid() && db::CreateDomainDbSchema(*db_);
    }
    bool ok() const { return ok_; }
    db::Database* get() { return db_.get(); }

private:
    QTemporaryDir dir_;
    std::unique_ptr<db::Database> db_;
    bool ok_ = false;
};

// Writes the row under a new id, as every writer of the table does.
inline bool InsertAudit(db::Database* db, const db::Audit& row) {
    static const db::Fields fields = db::FieldsWithout(db::Audit::getObjectRelationBinding(), "id");
    return db->InsertObject(row, db::kAuditTable, fields);
}

// A stored apply of domain D1 with a master file F1 that carries local keys (path, kernel
// submission mark, argv rule, a key no writer knows) and a second file F2.
inline db::Audit StoredA1() {
    db::Audit a;
    a.apply_code = "A1";
    a.apply_type = 1;
    a.instance_code = "I1";
    a.domain_code = "D1";
    a.applicant = "U1";
    a.file_count = 2;
    a.total_file_size = 15;
    a.status = 0;
    a.sync_status = 1;
    a.read_status = 1;
    a.apply_time = 100;
    a.reason = "why";
    a.file_paths =
        R"([{"file_code":"F1","file_name":"a.bin","file_path":"/tmp/a.bin","file_hash":"h1",)"
        R"("file_size":10,"is_master":1,"is_approved":0,"status":0,"kernel_submitted":1,)"
        R"("argv_spec":{"argv":["/bin/a","-x"],"match_mode":0},"custom":"keep"},)"
        R"({"file_code":"F2","file_size":5,"is_master":0,"is_approved":1,"status":1}])";
    return a;
}

inline QJsonObject Json(const char* text) {
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

inline std::vector<db::Audit> AuditRows(db::Database* db) {
    return db->GetAllObjects<db::Audit>(db::kAuditTable).value_or(std::vector<db::Audit>{});
}

inline std::optional<db::Audit> AuditRow(db::Database* db, const char* apply_code) {
    for (const db::Audit& row : AuditRows(db)) {
        if (row.apply_code == apply_code) {
            return row;
        }
    }
    return std::nullopt;
}

inline QStringList FileCodes(const db::Audit& row) {
    QStringList codes;
    for (const QJsonValue& file : audit::ParseAuditFileList(row.file_paths)) {
        codes << file.toObject().value(QStringLiteral("file_code")).toString();
    }
    return codes;
}

inline QJsonObject StoredFile(const db::Audit& row, const char* code) {
    return audit::FindAuditFileObject(audit::ParseAuditFileList(row.file_paths),
                                      QString::fromLatin1(code))
        .value_or(QJsonObject());
}

}  // namespace vesta::test
