#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/api/http/DbCachedApi.h"
#include "core/db/DomainRecords.h"
#include "vesta_core_export.h"

class UserConfigInterface;

namespace vesta {

// Reads of what the background sync stored, one class per server endpoint. ReadFromDb answers
// synchronously from the user's domain database; the three detail classes with a typed
// ReadFromRemote only send the endpoint's request (its reply comes through HttpApi's signals,
// and nothing of it is stored).
// Ownership: every constructor takes (database, configuration, server URL, parent); all are
// borrowed and must outlive the object, which owns nothing.
// Threading: ReadFromDb runs on the caller's thread (the GUI thread in the facade), one statement
// per read on that thread's connection; ReadFromRemote as HttpApi.
// Errors: none reported. A null database, a failed query or an unsupported argument give an empty
// result; nothing is logged.

// Whether a stored audit file list (JSON array text) holds an entry whose "file_code", trimmed,
// equals the trimmed file code. Unreadable JSON or a non-array holds nothing.
VESTA_CORE_EXPORT bool AuditFileListContainsFileCode(const std::string& file_paths,
                                                     const QString& file_code);

class VESTA_CORE_EXPORT AuditDetailApi : public DbCachedApi {
    Q_OBJECT
public:
    AuditDetailApi(db::Database* database, UserConfigInterface* config, const QString& server_url,
                   QObject* parent = nullptr);
    // The audit of the trimmed apply code, only when its file list holds the file code.
    std::optional<db::Audit> ReadFromDb(const QString& apply_code, const QString& file_code);
    // {"applyCode", "fileCode"}, both trimmed.
    void ReadFromRemote(const QString& apply_code, const QString& file_code);

protected:
    using DbCachedApi::ReadFromRemote;
};

class VESTA_CORE_EXPORT AuditListApi : public DbCachedApi {
    Q_OBJECT
public:
    AuditListApi(db::Database* database, UserConfigInterface* config, const QString& server_url,
                 QObject* parent = nullptr);
    // Audits of the trimmed domain code with apply type 1 or 2 (any other type: empty), by id.
    std::vector<db::Audit> ReadFromDb(const QString& domain_code, unsigned apply_type);
};

class VESTA_CORE_EXPORT InstanceDetailApi : public DbCachedApi {
    Q_OBJECT
public:
    InstanceDetailApi(db::Database* database, UserConfigInterface* config,
                      const QString& server_url, QObject* parent = nullptr);
    // The instance of the code exactly as given (not trimmed).
    std::optional<db::Instance> ReadFromDb(const QString& instance_code);
    // {"instanceCode": trimmed code}.
    void ReadFromRemote(const QString& instance_code);

protected:
    using DbCachedApi::ReadFromRemote;
};

class VESTA_CORE_EXPORT InstanceListApi : public DbCachedApi {
    Q_OBJECT
public:
    InstanceListApi(db::Database* database, UserConfigInterface* config, const QString& server_url,
                    QObject* parent = nullptr);
    // Instances of the trimmed domain code, by id.
    std::vector<db::Instance> ReadFromDb(const QString& domain_code);
};

class VESTA_CORE_EXPORT DomainDetailApi : public DbCachedApi {
    Q_OBJECT
public:
    DomainDetailApi(db::Database* database, UserConfigInterface* config, const QString& server_url,
                    QObject* parent = nullptr);
    // The domain of the trimmed code.
    std::optional<db::Domain> ReadFromDb(const QString& domain_code);
    // {"domainCode": trimmed code}.
    void ReadFromRemote(const QString& domain_code);

protected:
    using DbCachedApi::ReadFromRemote;
};

class VESTA_CORE_EXPORT DomainListApi : public DbCachedApi {
    Q_OBJECT
public:
    DomainListApi(db::Database* database, UserConfigInterface* config, const QString& server_url,
                  QObject* parent = nullptr);
    // Every domain, by id.
    std::vector<db::Domain> ReadFromDb();
};

class VESTA_CORE_EXPORT MessageListApi : public DbCachedApi {
    Q_OBJECT
public:
    MessageListApi(db::Database* database, UserConfigInterface* config, const QString& server_url,
                   QObject* parent = nullptr);
    // Every message, by id.
    std::vector<db::Message> ReadFromDb();
    // The same rows in the same order, handed to `row` one at a time in a record that the next
    // row reuses (copy what is kept). False, after whatever rows were visited, when the read
    // fails; true without a database, having visited none.
    bool ReadFromDb(const std::function<void(const db::Message&)>& row);
};

class VESTA_CORE_EXPORT UserDetailApi : public DbCachedApi {
    Q_OBJECT
public:
    UserDetailApi(db::Database* database, UserConfigInterface* config, const QString& server_url,
                  QObject* parent = nullptr);
    // The visible user of the trimmed auth user id with the smallest id, over all domains.
    std::optional<db::VisibleUser> ReadFromDb(const QString& auth_user_id);
};

}  // namespace vesta
