// The message operations of OpTask: mark one message read, mark all read, delete one. Each tells
// the service first and changes the local "message" table only after the service accepted, in
// one transaction, so a failed local change leaves the table as it was.

#include <vector>

#include "common/Helpers.h"
#include "core/db/DomainRecords.h"
#include "core/ops/OpTask.h"

namespace vesta {

namespace {

// Serves both ReadMessage and DeleteMessage; the isRead or isDeleted field of the body tells the
// service which change is meant.
constexpr char kUpdateEndpoint[] = "/api/message/update";
constexpr char kReadAllEndpoint[] = "/api/message/readAll";
constexpr std::uint32_t kRead = 1;

// Writes the selected rows back whole with read_status 1, all or none.
bool MarkRowsRead(db::Database* database, const db::Condition& where) {
    // An empty optional is a failed read; an empty list is a successful read that matched nothing
    // and is handled apart below.
    auto rows = database->GetAllObjects<db::Message>(db::kMessageTable, where);
    if (!rows) {
        return false;
    }
    // Nothing to write counts as success, so a code the local table does not hold still ends in
    // MessageRead once the service accepted.
    if (rows->empty()) {
        return true;
    }
    // The rows were read in full because the write below replaces whole rows; a partly filled one
    // would lose its other columns.
    for (db::Message& row : *rows) {
        row.read_status = kRead;
    }
    return database->RunTransaction(
        [&] { return database->InsertOrReplaceObjects(*rows, db::kMessageTable); });
}

db::Condition ByCode(const QString& message_code) {
    return db::Condition::Equal(db::column::kMessageCode, Utf8(message_code));
}

// The local changes after the service accepted. Each returns true on success; on failure it
// writes its notice when `notice` is not null.
bool MarkMessageRead(db::Database* database, const QString& message_code, Notification* notice) {
    // The null test must come first, since MarkRowsRead uses the pointer unchecked.
    if (database == nullptr || !MarkRowsRead(database, ByCode(message_code))) {
        return Fail(notice, Notification::kReadMessageUpdateLocalFailed);
    }
    return true;
}

bool MarkAllMessagesRead(db::Database* database, Notification* notice) {
    // A default Condition carries no filter, so rows already read are selected too and rewritten
    // with the same value.
    if (database == nullptr || !MarkRowsRead(database, db::Condition())) {
        return Fail(notice, Notification::kReadAllMessagesUpdateLocalFailed);
    }
    return true;
}

bool DeleteMessageRecord(db::Database* database, const QString& message_code,
                         Notification* notice) {
    if (database == nullptr || !database->DeleteObjects(db::kMessageTable, ByCode(message_code))) {
        return Fail(notice, Notification::kDeleteMessageLocalFailed);
    }
    return true;
}

LogFields CodeField(const QString& message_code) {
    return {{QStringLiteral("message_code"), message_code}};
}

}  // namespace

void OpTask::ReadMessage(const QString& message_code_in, uint32_t operation_id) {
    const QString code = message_code_in.trimmed();
    LogOperationSubmitted("ReadMessage", operation_id, CodeField(code));
    // Captures by copy, since it runs inside this call for a blank code and otherwise later, when
    // the reference parameter may be gone.
    const auto fail = [this, operation_id, code](const Notification& notice) {
        emit MessageReadFailed(operation_id, code, notice);
    };
    // Input of two spaces is empty after trimming: it is logged as submitted, then fails before
    // this function returns, with nothing sent.
    if (code.isEmpty()) {
        fail(ErrorNotice(Notification::kReadMessageEmptyMessageCode));
        return;
    }
    PostOperation(
        {"ReadMessage", operation_id, QString::fromLatin1(kUpdateEndpoint), CodeField(code)},
        QJsonObject{{QStringLiteral("messageCode"), code}, {QStringLiteral("isRead"), 1}},
        [this, operation_id, code, fail](const QJsonObject&) {
            Notification notice;
            // The database is asked for when the reply comes, not captured earlier: Shutdown may
            // have closed it meanwhile, which gives null and the local failure notice.
            if (!MarkMessageRead(SessionDatabase(), code, &notice)) {
                fail(notice);
                return;
            }
            emit MessageRead(operation_id, code);
        },
        fail);
}

void OpTask::ReadAllMessages(uint32_t operation_id) {
    LogOperationSubmitted("ReadAllMessages", operation_id, {});
    const auto fail = [this, operation_id](const Notification& notice) {
        emit AllMessagesReadFailed(operation_id, notice);
    };
    // With no input to check, the request is made at once, with an empty object as its body.
    PostOperation(
        {"ReadAllMessages", operation_id, QString::fromLatin1(kReadAllEndpoint), {}}, QJsonObject{},
        [this, operation_id, fail](const QJsonObject&) {
            Notification notice;
            if (!MarkAllMessagesRead(SessionDatabase(), &notice)) {
                fail(notice);
                return;
            }
            emit AllMessagesRead(operation_id);
        },
        fail);
}

void OpTask::DeleteMessage(const QString& message_code_in, uint32_t operation_id) {
    const QString code = message_code_in.trimmed();
    LogOperationSubmitted("DeleteMessage", operation_id, CodeField(code));
    const auto fail = [this, operation_id, code](const Notification& notice) {
        emit MessageDeleteFailed(operation_id, code, notice);
    };
    if (code.isEmpty()) {
        fail(ErrorNotice(Notification::kDeleteMessageEmptyMessageCode));
        return;
    }
    PostOperation(
        {"DeleteMessage", operation_id, QString::fromLatin1(kUpdateEndpoint), CodeField(code)},
        QJsonObject{{QStringLiteral("messageCode"), code}, {QStringLiteral("isDeleted"), 1}},
        [this, operation_id, code, fail](const QJsonObject&) {
            Notification notice;
            // A failure here leaves the message deleted at the service but still in the local
            // table. It gets no failure log record, as PostOperation writes one only for a failed
            // request.
            if (!DeleteMessageRecord(SessionDatabase(), code, &notice)) {
                fail(notice);
                return;
            }
            emit MessageDeleted(operation_id, code);
        },
        fail);
}

}  // namespace vesta
