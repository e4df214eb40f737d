/*
 * Keeps the list of files that an audit row stores as JSON text, and brings it up to date with
 * what the server sends. The text is parsed into an array, MergeAuditFileList changes that array
 * in place one file at a time, and SerializeAuditFileList turns it back into text. Files are
 * matched by their trimmed file code. A failed merge returns false and may leave earlier changes
 * in the array, so the result is fit to store only after true. The functions share no state; what
 * they work on comes in through their arguments.
 */
#include "core/audit/AuditFileList.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QLatin1StringView>
#include <cstdint>

#include "common/JsonFields.h"
#include "core/db/DomainRecords.h"

namespace vesta {
namespace {

QLatin1StringView Key(const char* key) {
    return QLatin1StringView(key);
}

// The notice names the server's key, not the stored one.
Notification InvalidField(const char* field) {
    return Notification(Notification::kUpdaterInvalidFieldValue, Notification::kError,
                        {{QStringLiteral("field"), QString::fromLatin1(field)}});
}

// "fileCode": a required string, trimmed of ASCII blanks only (a decision names the file to the
// service by its stored code; look-ups compare codes trimmed): kUpdaterMissingFileCode when absent
// or blank, kUpdaterInvalidFieldValue for another type.
bool ReadFileCode(const QJsonObject& object, QString* code, Notification* out) {
    const QJsonValue value = object.value(QLatin1StringView("fileCode"));
    if (!value.isUndefined() && !value.isString() && !value.isNull()) {
        Fail(out, InvalidField("fileCode"));
        return false;
    }
    const QString text = audit::TrimmedAsciiBlanks(value.toString());
    // The full trim is used only for this test: a code made of no-break spaces survives the ASCII
    // trim but still counts as missing.
    if (text.trimmed().isEmpty()) {
        Fail(out, ErrorNotice(Notification::kUpdaterMissingFileCode));
        return false;
    }
    *code = text;
    return true;
}

// Selects the parser for a server value and the JSON type it is stored as.
enum class Reader { kText, kUInt64, kInt, kExpireMs };

// One server key, the stored key it feeds and how it is read. A server key may appear twice:
// "isApproved" fills both the approval and the status key, so the two agree after a merge.
struct FileKey {
    const char* server;
    const char* stored;
    Reader reader;
};

// Order matters only for which unusable key is reported first.
constexpr FileKey kFileKeys[] = {
    {"fileName", audit::kFileNameKey, Reader::kText},
    {"fileHash", audit::kFileHashKey, Reader::kText},
    {"fileSize", audit::kFileSizeKey, Reader::kUInt64},
    {"isMaster", audit::kIsMasterKey, Reader::kInt},
    {"isApproved", audit::kIsApprovedKey, Reader::kInt},
    {"isApproved", audit::kStatusKey, Reader::kInt},
    {"approveSign", audit::kApproveSignKey, Reader::kText},
    {"approveTime", audit::kApproveTimeKey, Reader::kText},
    {"expireTime", audit::kExpireTimeKey, Reader::kExpireMs},
    {"rejectReason", audit::kRejectReasonKey, Reader::kText},
};

// An empty result means the value is present but unusable, which MergeAuditFileObject reports as
// an invalid field.
std::optional<QJsonValue> ReadFileValue(const QJsonValue& value, Reader reader) {
    switch (reader) {
        case Reader::kText:
            if (auto text = ParseStringValue(value)) {
                return QJsonValue(*text);
            }
            return std::nullopt;
        case Reader::kUInt64:
            if (auto number = ParseUInt64Value(value)) {
                // Stored through a double, which is exact for whole numbers up to 2^53.
                return QJsonValue(static_cast<double>(*number));
            }
            return std::nullopt;
        case Reader::kInt:
            if (auto number = ParseIntValue(value)) {
                return QJsonValue(*number);
            }
            return std::nullopt;
        case Reader::kExpireMs: {
            std::uint64_t ms = 0;
            if (ParseOptionalExpireTimeMs(value, &ms)) {
                return QJsonValue(static_cast<double>(ms));
            }
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// An absent key and an unreadable value both give an empty result, so callers cannot tell them
// apart.
std::optional<int> ReadInt(const QJsonObject& object, const char* key) {
    const QJsonValue value = object.value(Key(key));
    if (value.isUndefined()) {
        return std::nullopt;
    }
    return ParseIntValue(value);
}

}  // namespace

// The first file flagged as master decides, or the first element when none is flagged. With
// decisions 2 and 1 and only the second file flagged, the result is 1; with no flag it is 2. If
// the deciding file has no readable decision, `fallback` is returned without asking the other
// files.
int MasterFileApprovalStatus(const QJsonArray& files, int fallback) {
    if (files.isEmpty()) {
        return fallback;
    }
    QJsonObject decider = files.first().toObject();
    for (const QJsonValue& element : files) {
        const QJsonObject file = element.toObject();
        if (ReadInt(file, audit::kIsMasterKey) == 1) {
            decider = file;
            break;
        }
    }
    return audit::AuditFileDecision(decider).value_or(fallback);
}

namespace audit {

QJsonArray ParseAuditFileList(const std::string& file_paths) {
    bool is_array = false;
    return ParseAuditFileList(file_paths, &is_array);
}

// `is_array` must not be null. It separates a stored empty list from text that is no list: "[]"
// gives true, while an empty text, broken JSON or "{}" gives false, all with an empty array.
QJsonArray ParseAuditFileList(const std::string& file_paths, bool* is_array) {
    *is_array = false;
    if (file_paths.empty()) {
        return {};
    }
    QJsonParseError error{};
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromStdString(file_paths), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray()) {
        return {};
    }
    *is_array = true;
    return document.array();
}

std::string SerializeAuditFileList(const QJsonArray& list) {
    return QJsonDocument(list).toJson(QJsonDocument::Compact).toStdString();
}

namespace {

// `text` without the characters at its ends for which `blank` holds.
template <typename Blank>
QString TrimmedWhere(const QString& text, Blank blank) {
    // The kept part is [begin, end): " a b " ends with begin 1 and end 4, giving "a b". For
    // all-blank text begin reaches end, the second loop does not run and the result is empty.
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && blank(text.at(begin))) {
        ++begin;
    }
    while (end > begin && blank(text.at(end - 1))) {
        --end;
    }
    return text.mid(begin, end - begin);
}

}  // namespace

// Also strips invisible format characters such as the zero-width space, which trimmed() leaves;
// those inside the text stay.
QString BareText(const QString& text) {
    return TrimmedWhere(text,
                        [](QChar c) { return c.isSpace() || c.category() == QChar::Other_Format; });
}

QString TrimmedAsciiBlanks(const QString& text) {
    return TrimmedWhere(text, [](QChar c) { return c.unicode() < 0x80 && c.isSpace(); });
}

// An element that is not an object, or whose code is not a string, gives an empty code.
QString AuditFileCode(const QJsonValue& element) {
    return element.toObject().value(Key(kFileCodeKey)).toString().trimmed();
}

// Returns the first match. An empty `code` matches the first element without one, so
// UpsertAuditFileObject rejects empty codes before calling.
qsizetype FindAuditFileIndex(const QJsonArray& list, const QString& code) {
    const QString wanted = code.trimmed();
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (AuditFileCode(list.at(i)) == wanted) {
            return i;
        }
    }
    return -1;
}

// Returns a copy: changes reach the list only through UpsertAuditFileObject.
std::optional<QJsonObject> FindAuditFileObject(const QJsonArray& list, const QString& code) {
    const QString wanted = code.trimmed();
    for (const QJsonValue& element : list) {
        if (element.isObject() && AuditFileCode(element) == wanted) {
            return element.toObject();
        }
    }
    return std::nullopt;
}

// Tests whether a status is present, not its value, so a status of 0 is a decision and hides the
// approval key.
std::optional<int> AuditFileDecision(const QJsonObject& file) {
    if (auto status = ReadInt(file, kStatusKey)) {
        return status;
    }
    return ReadInt(file, kIsApprovedKey);
}

bool IsKernelSubmitted(const QJsonObject& file) {
    return ReadInt(file, kKernelSubmittedKey) == 1;
}

// Replaces the whole object at its old position, so the caller must pass a fully merged one; keys
// missing from `object` are lost.
bool UpsertAuditFileObject(QJsonArray* list, const QJsonObject& object) {
    const QString code = AuditFileCode(object);
    if (list == nullptr || code.isEmpty()) {
        return false;
    }
    const qsizetype index = FindAuditFileIndex(*list, code);
    if (index >= 0) {
        list->replace(index, object);
    } else {
        list->append(object);
    }
    return true;
}

void RemoveAuditFileObjects(QJsonArray* list, const QString& code) {
    if (list == nullptr) {
        return;
    }
    const QString wanted = code.trimmed();
    // Runs backwards so that a removal does not shift elements still to be visited. Removing A
    // from [A, A, B] drops index 1, then index 0, and leaves [B].
    for (qsizetype i = list->size() - 1; i >= 0; --i) {
        if (AuditFileCode(list->at(i)) == wanted) {
            list->removeAt(i);
        }
    }
}

// An absent flag means not deleted. Only 1 means deleted; another readable number succeeds with
// false, and an unreadable value fails.
bool ReadIsDeletedFlag(const QJsonObject& object, bool* deleted, Notification* out) {
    if (deleted != nullptr) {
        *deleted = false;
    }
    const QJsonValue value = object.value(QLatin1StringView("isDeleted"));
    if (value.isUndefined()) {
        return true;
    }
    const std::optional<int> flag = ParseIntValue(value);
    if (!flag) {
        Fail(out, ErrorNotice(Notification::kUpdaterInvalidIsDeleted));
        return false;
    }
    if (deleted != nullptr) {
        *deleted = (*flag == 1);
    }
    return true;
}

bool MergeAuditFileObject(const QJsonObject& server_file, const QJsonArray& list,
                          QJsonObject* result, Notification* out) {
    QString code;
    if (!ReadFileCode(server_file, &code, out)) {
        return false;
    }
    // Starts from the stored file, so keys the server does not send survive, among them the mark
    // IsKernelSubmitted reads.
    QJsonObject merged = FindAuditFileObject(list, code).value_or(QJsonObject());
    merged.insert(Key(kFileCodeKey), code);
    for (const FileKey& key : kFileKeys) {
        const QJsonValue value = server_file.value(Key(key.server));
        // Only an absent key keeps the stored value; an explicit null goes on to the reader.
        if (value.isUndefined()) {
            continue;
        }
        const std::optional<QJsonValue> read = ReadFileValue(value, key.reader);
        if (!read) {
            Fail(out, InvalidField(key.server));
            // Leaves before `result` is written, so the caller never receives a half-merged file.
            return false;
        }
        merged.insert(Key(key.stored), *read);
    }
    if (result != nullptr) {
        *result = merged;
    }
    return true;
}

// With `single_file` the object itself is the file; otherwise its "fileList" is applied. A null
// list fails without a notice.
bool MergeAuditFileList(QJsonArray* list, const QJsonObject& object, bool single_file,
                        Notification* out) {
    if (list == nullptr) {
        return false;
    }
    // One file row, or one element of "fileList": removal or upsert of that file.
    const auto merge_one = [list, out](const QJsonObject& file) {
        QString code;
        if (!ReadFileCode(file, &code, out)) {
            return false;
        }
        bool deleted = false;
        // Checked before the other fields, so a deletion needs only a code and the flag. Removing
        // a file that is not listed also succeeds.
        if (!ReadIsDeletedFlag(file, &deleted, out)) {
            return false;
        }
        if (deleted) {
            RemoveAuditFileObjects(list, code);
            return true;
        }
        QJsonObject merged;
        if (!MergeAuditFileObject(file, *list, &merged, out)) {
            return false;
        }
        if (!UpsertAuditFileObject(list, merged)) {
            Fail(out, ErrorNotice(Notification::kUpdaterMissingFileCode));
            return false;
        }
        return true;
    };

    if (single_file) {
        return merge_one(object);
    }
    const QJsonValue files = object.value(QLatin1StringView("fileList"));
    // The server's list is a set of changes, not a replacement: stored files it does not mention
    // stay, and a missing list changes nothing.
    if (files.isUndefined()) {
        return true;
    }
    if (!files.isArray()) {
        Fail(out, ErrorNotice(Notification::kUpdaterInvalidFileList));
        return false;
    }
    // Applied in order up to the first failure. For a valid A, the number 5 and then B, A is
    // already merged, B is not reached and the result is false.
    for (const QJsonValue& element : files.toArray()) {
        if (!element.isObject()) {
            Fail(out, ErrorNotice(Notification::kUpdaterInvalidFileObject));
            return false;
        }
        if (!merge_one(element.toObject())) {
            return false;
        }
    }
    return true;
}

// Uses the code as given, without trimming, unlike the file look-ups above.
bool DeleteAuditByApplyCode(db::Database* db, const QString& code, Notification* out) {
    if (db == nullptr) {
        Fail(out, ErrorNotice(Notification::kDbNotInitialized));
        return false;
    }
    if (!db->DeleteObjects(db::kAuditTable,
                           db::Condition::Equal(db::column::kApplyCode, code.toStdString()))) {
        Fail(out, ErrorNotice(Notification::kUpdaterDeleteAuditFailed));
        return false;
    }
    return true;
}

}  // namespace audit
}  // namespace vesta
