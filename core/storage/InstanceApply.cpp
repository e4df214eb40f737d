/*
 * Builds, checks, hashes and stores the files and command lines of an instance apply. A command
 * line is validated, its referenced files are hashed by argv index, and those hashes go with the
 * program path into one canonical byte string whose SHA-256 identifies it. File records travel to
 * and from JSON text, where reading is lenient: malformed parts become defaults or are skipped.
 * Small helpers read and replace single keys in an "extra" JSON object, and the whitelist builders
 * delegate to the shared resolver. Functions keep no state between calls here, so the order of
 * steps is up to the caller.
 */
#include "core/storage/InstanceApply.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <algorithm>
#include <cmath>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/storage/FileHash.h"
#include "core/storage/InstanceStorage.h"
#include "core/storage/StoragePlatform.h"
#include "core/storage/WhitelistFileResolver.h"

namespace vesta {

namespace {

// Only these ASCII characters may stay unquoted. A space, a quote, `$`, `~` or a letter outside
// ASCII makes ShellQuoteArgument quote the whole argument.
bool IsShellSafe(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '%' ||
           u == '+' || u == ',' || u == '-' || u == '.' || u == '/' || u == ':' || u == '=' ||
           u == '_' || u == '@';
}

// Text that is not a JSON object reads as an empty object. Readers then find no key, and the With
// functions start afresh, dropping the malformed text.
QJsonObject ObjectFromText(const QString& text) {
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    return doc.isObject() ? doc.object() : QJsonObject();
}

QString CompactText(const QJsonObject& object) {
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// A JSON number that is whole and within the int range; `fallback` for anything else.
int IntOr(const QJsonValue& value, int fallback) {
    return value.toInt(fallback);
}

// A JSON number as unsigned 64-bit. Negative, NaN and out-of-range numbers read as 0: converting
// them to an unsigned integer would be undefined.
std::uint64_t SizeFromJson(const QJsonValue& value) {
    if (!value.isDouble()) {
        return 0;
    }
    const double d = value.toDouble();
    // Written as a negated comparison because NaN fails every comparison and so lands here with
    // the negative numbers. The upper bound is 2^64, the first value that no longer fits.
    if (!(d >= 0.0) || d >= 18446744073709551616.0) {
        return 0;
    }
    // The conversion cuts a fraction off: 3.7 becomes 3.
    return static_cast<std::uint64_t>(d);
}

// Lowercase hex SHA-256 of a regular file; empty for anything else or when it cannot be read.
// The file is opened without blocking and checked on the opened descriptor, so a FIFO, a device
// such as /dev/zero or a path swapped after a check can stall neither the open nor the read.
QString Sha256RegularFile(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    if (native.isEmpty()) {
        return QString();
    }
    // O_NONBLOCK lets the open of a FIFO without a writer return at once, and O_NOCTTY keeps a
    // terminal from becoming the process's controlling one.
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return QString();
    }
    QString result;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        result = storage::HashDescriptorSha256(fd).value_or(QString());
    }
    ::close(fd);
    return result;
}

}  // namespace

// Indexes are compared as listed, so {0, 1} and {1, 0} are unequal here although both give the
// same canonical form and hash.
bool operator==(const ArgvWhitelistSpec& a, const ArgvWhitelistSpec& b) {
    return a.argv == b.argv && a.match_mode == b.match_mode &&
           a.arg_file_indexes == b.arg_file_indexes;
}

bool operator==(const InstanceApplyFileInfo& a, const InstanceApplyFileInfo& b) {
    return a.file_name == b.file_name && a.file_path == b.file_path && a.file_code == b.file_code &&
           a.file_hash == b.file_hash && a.file_size == b.file_size && a.is_master == b.is_master &&
           a.argv_spec == b.argv_spec && a.argv_spec_hash == b.argv_spec_hash;
}

// Gives text that a POSIX shell reads back as this one argument. An empty argument becomes a pair
// of quotes, as it would otherwise vanish from the line.
QString ShellQuoteArgument(const QString& argument) {
    if (argument.isEmpty()) {
        return QStringLiteral("''");
    }
    if (std::all_of(argument.cbegin(), argument.cend(), IsShellSafe)) {
        return argument;
    }
    QString quoted = argument;
    // Nothing can be escaped inside single quotes, so each quote closes the text, adds an escaped
    // quote and opens it again: it's becomes 'it'\''s'.
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

// For mode 0 and the arguments /bin/ls and "my dir" the result is: argv[exact]: /bin/ls 'my dir'.
// An empty argv gives empty text, without the prefix.
QString FormatArgvWhitelistDisplay(const ArgvWhitelistSpec& whitelist_spec) {
    if (whitelist_spec.argv.isEmpty()) {
        return QString();
    }
    QStringList quoted;
    quoted.reserve(whitelist_spec.argv.size());
    for (const QString& arg : whitelist_spec.argv) {
        quoted.append(ShellQuoteArgument(arg));
    }
    return QStringLiteral("argv[") + instance_apply::MatchModeText(whitelist_spec.match_mode) +
           QStringLiteral("]: ") + quoted.join(QLatin1Char(' '));
}

// Stops at the first rule broken and reports that one only. The limits on count and bytes come
// before the costlier work on indexes and display text, which they keep small.
bool ValidateArgvWhitelistSpec(const ArgvWhitelistSpec& whitelist_spec, Notification* error) {
    using instance_apply::kArgvDisplayMaxBytes;
    using instance_apply::kArgvMaxBytes;
    using instance_apply::kArgvMaxCount;
    using instance_apply::kArgvMaxFileRefs;

    const qsizetype argc = whitelist_spec.argv.size();
    if (argc == 0) {
        Fail(error, Notification::kWhitelistArgvEmpty);
        return false;
    }
    // Must be refused here, because MatchModeText turns each number other than 1 into "exact" and
    // would hide a bad mode.
    if (whitelist_spec.match_mode != 0 && whitelist_spec.match_mode != 1) {
        Fail(error, Notification::kKeelsonArgvInvalidMatchMode);
        return false;
    }
    if (argc > kArgvMaxCount) {
        Fail(error, Notification::kWhitelistArgvTooMany,
             {{QStringLiteral("argc"), QVariant::fromValue(static_cast<qint64>(argc))},
              {QStringLiteral("limit"), kArgvMaxCount}});
        return false;
    }
    qint64 bytes = 0;
    for (const QString& arg : whitelist_spec.argv) {
        // Counts UTF-8 bytes plus one for a terminator, as in a C argument list: "ls" and "-l"
        // make 3 + 3 = 6.
        bytes += arg.toUtf8().size() + 1;
    }
    if (bytes > kArgvMaxBytes) {
        Fail(error, Notification::kWhitelistArgvTooLong,
             {{QStringLiteral("bytes"), bytes}, {QStringLiteral("limit"), kArgvMaxBytes}});
        return false;
    }
    // Normalized first, so an index listed twice counts once against the limit.
    const QList<int> indexes =
        instance_apply::NormalizedFileIndexes(whitelist_spec.arg_file_indexes);
    if (indexes.size() > kArgvMaxFileRefs) {
        Fail(error, Notification::kWhitelistArgvTooManyFileRefs,
             {{QStringLiteral("count"), QVariant::fromValue(static_cast<qint64>(indexes.size()))},
              {QStringLiteral("limit"), kArgvMaxFileRefs}});
        return false;
    }
    for (int k : indexes) {
        // Has to come before the at(k) below, which requires an index in range. With three
        // arguments the valid indexes are 0 to 2.
        if (k < 0 || k >= argc) {
            Fail(error, Notification::kWhitelistArgvFileRefOutOfRange,
                 {{QStringLiteral("index"), k}});
            return false;
        }
        // Only the leading slash is checked; whether the file exists shows when HashArgFiles opens
        // it.
        if (!whitelist_spec.argv.at(k).startsWith(QLatin1Char('/'))) {
            Fail(error, Notification::kWhitelistArgvFileRefNotAbsolute,
                 {{QStringLiteral("index"), k},
                  {QStringLiteral("path"), whitelist_spec.argv.at(k)}});
            return false;
        }
    }
    // Needs its own limit because quoting lengthens the text: a single quote inside an argument
    // grows from one byte to four, so a spec within the byte limit can still exceed this one.
    const qsizetype display_bytes = FormatArgvWhitelistDisplay(whitelist_spec).toUtf8().size();
    if (display_bytes > kArgvDisplayMaxBytes) {
        Fail(error, Notification::kWhitelistArgvDisplayTooLong,
             {{QStringLiteral("bytes"), QVariant::fromValue(static_cast<qint64>(display_bytes))},
              {QStringLiteral("limit"), kArgvDisplayMaxBytes}});
        return false;
    }
    return true;
}

namespace instance_apply {

QString MatchModeText(int match_mode) {
    return match_mode == 1 ? QStringLiteral("prefix") : QStringLiteral("exact");
}

// Sorted and without duplicates: {3, 1, 3} becomes {1, 3}. The sort must come first, since
// std::unique drops only equal neighbours. Range is not checked, so a negative index stays and
// comes first.
QList<int> NormalizedFileIndexes(const QList<int>& indexes) {
    QList<int> sorted = indexes;
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    return sorted;
}

// Lays the spec out as fields that each end in a zero byte. For /bin/ls in exact mode with the
// single argument "ls" the fields are: qxargv1, exec, /bin/ls, mode, exact, argc, 1, a, 0, 2, ls.
// Each referenced file then adds f, its index and its hash. Changing the order, a tag or a
// number's form changes each hash made from it.
QByteArray CanonicalArgvSpec(const QString& exec_path, const ArgvWhitelistSpec& whitelist_spec,
                             const QHash<int, QString>& file_hashes) {
    QByteArray out;
    const auto field = [&out](const QByteArray& bytes) {
        out.append(bytes);
        out.append('\0');
    };
    const auto number = [&field](qint64 n) { field(QByteArray::number(n)); };

    field(QByteArrayLiteral("qxargv1"));
    field(QByteArrayLiteral("exec"));
    field(exec_path.toUtf8());
    field(QByteArrayLiteral("mode"));
    field(MatchModeText(whitelist_spec.match_mode).toUtf8());
    field(QByteArrayLiteral("argc"));
    number(whitelist_spec.argv.size());
    for (qsizetype i = 0; i < whitelist_spec.argv.size(); ++i) {
        const QByteArray arg = whitelist_spec.argv.at(i).toUtf8();
        field(QByteArrayLiteral("a"));
        number(i);
        // The length in UTF-8 bytes goes ahead of the argument, so a zero byte inside the argument
        // cannot be mistaken for the end of its field.
        number(arg.size());
        field(arg);
    }
    // Normalized so that the order or repetition of indexes in the spec does not affect the hash.
    for (int k : NormalizedFileIndexes(whitelist_spec.arg_file_indexes)) {
        field(QByteArrayLiteral("f"));
        number(k);
        // An index absent from the table gives an empty field rather than an error, so the caller
        // should pass the table of a successful HashArgFiles.
        field(file_hashes.value(k).toUtf8());
    }
    return out;
}

QString ArgvSpecHash(const QString& exec_path, const ArgvWhitelistSpec& whitelist_spec,
                     const QHash<int, QString>& file_hashes) {
    const QByteArray digest = QCryptographicHash::hash(
        CanonicalArgvSpec(exec_path, whitelist_spec, file_hashes), QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.toHex());
}

// Empty text means failure and nothing else: a file without content still has a 64-digit hash.
QString Sha256File(const QString& path) {
    return storage::HashFileSha256(path).value_or(QString());
}

// Fills the table CanonicalArgvSpec looks up, keyed by argv index. It stops at the first file that
// fails, leaving the hashes made before it in the table, so the table is complete only when the
// result is true.
bool HashArgFiles(const ArgvWhitelistSpec& whitelist_spec, QHash<int, QString>* out,
                  Notification* error) {
    if (out == nullptr) {
        Fail(error, Notification::kInstanceApplyNullOutput);
        return false;
    }
    out->clear();
    for (int k : NormalizedFileIndexes(whitelist_spec.arg_file_indexes)) {
        // Checked again because this can be called on a spec that never went through
        // ValidateArgvWhitelistSpec, such as one just read from JSON.
        if (k < 0 || k >= whitelist_spec.argv.size()) {
            Fail(error, Notification::kWhitelistArgvFileRefOutOfRange,
                 {{QStringLiteral("index"), k}});
            return false;
        }
        const QString hash = Sha256RegularFile(whitelist_spec.argv.at(k));
        if (hash.isEmpty()) {
            Fail(error, Notification::kInstanceApplyHashFailed,
                 {{QStringLiteral("path"), whitelist_spec.argv.at(k)}});
            return false;
        }
        out->insert(k, hash);
    }
    return true;
}

// Either output may be null when the caller does not want it. Both are reset first, so an object
// without "argv_spec" gives an empty spec and hash instead of values left from an earlier record.
void ReadArgvSpecJson(const QJsonObject& object, ArgvWhitelistSpec* whitelist_spec,
                      QString* spec_hash) {
    if (whitelist_spec != nullptr) {
        *whitelist_spec = ArgvWhitelistSpec();
    }
    if (spec_hash != nullptr) {
        spec_hash->clear();
    }
    const QJsonValue value = object.value(QStringLiteral("argv_spec"));
    if (!value.isObject()) {
        return;
    }
    const QJsonObject json = value.toObject();
    if (whitelist_spec != nullptr) {
        for (const QJsonValue& arg : json.value(QStringLiteral("argv")).toArray()) {
            // An element that is not a string is kept as empty text. Dropping it would shift the
            // later arguments, and arg_file_indexes would point at the wrong ones.
            whitelist_spec->argv.append(arg.isString() ? arg.toString() : QString());
        }
        // A missing or non-integer mode becomes 0, exact. Another whole number, such as 5, is kept
        // as read and is left to ValidateArgvWhitelistSpec to refuse.
        whitelist_spec->match_mode = IntOr(json.value(QStringLiteral("match_mode")), 0);
        for (const QJsonValue& k : json.value(QStringLiteral("arg_file_indexes")).toArray()) {
            // A bad index becomes -1, which is outside every argv, so validation and HashArgFiles
            // fail on it instead of silently losing a file reference.
            whitelist_spec->arg_file_indexes.append(IntOr(k, -1));
        }
    }
    if (spec_hash != nullptr) {
        const QJsonValue hash = json.value(QStringLiteral("spec_hash"));
        *spec_hash = hash.isString() ? hash.toString() : QString();
    }
}

void WriteArgvSpecJson(QJsonObject* object, const ArgvWhitelistSpec& whitelist_spec,
                       const QString& spec_hash) {
    if (object == nullptr) {
        return;
    }
    if (whitelist_spec.argv.isEmpty()) {
        // An empty argv means no spec, so a key left in the object is removed; ReadArgvSpecJson
        // turns the missing key back into an empty spec.
        object->remove(QStringLiteral("argv_spec"));
        return;
    }
    QJsonArray indexes;
    // Stored in normalized form: a spec with {3, 1, 3} reads back with {1, 3} and then compares
    // unequal to the one written, though its hash is the same.
    for (int k : NormalizedFileIndexes(whitelist_spec.arg_file_indexes)) {
        indexes.append(k);
    }
    QJsonObject json;
    json.insert(QStringLiteral("argv"), QJsonArray::fromStringList(whitelist_spec.argv));
    json.insert(QStringLiteral("match_mode"), whitelist_spec.match_mode);
    json.insert(QStringLiteral("arg_file_indexes"), indexes);
    json.insert(QStringLiteral("spec_hash"), spec_hash);
    object->insert(QStringLiteral("argv_spec"), json);
}

QString BuildAclJson(const QList<InstanceApplyFileInfo>& files) {
    QJsonArray array;
    for (const InstanceApplyFileInfo& file : files) {
        QJsonObject json;
        json.insert(QStringLiteral("file_code"), file.file_code);
        json.insert(QStringLiteral("file_name"), file.file_name);
        json.insert(QStringLiteral("file_path"), file.file_path);
        json.insert(QStringLiteral("file_hash"), file.file_hash);
        // JSON numbers are doubles here, exact for whole numbers up to 2^53 (9007199254740992); a
        // larger size may be rounded.
        json.insert(QStringLiteral("file_size"), static_cast<double>(file.file_size));
        json.insert(QStringLiteral("is_master"), file.is_master);
        WriteArgvSpecJson(&json, file.argv_spec, file.argv_spec_hash);
        array.append(json);
    }
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

// Never reports an error: empty text, broken JSON and a value that is not an array give an empty
// list, the same as an array without entries.
QList<InstanceApplyFileInfo> ParseAclFiles(const QString& acl) {
    QList<InstanceApplyFileInfo> files;
    if (acl.isEmpty()) {
        return files;
    }
    const QJsonDocument doc = QJsonDocument::fromJson(acl.toUtf8());
    if (!doc.isArray()) {
        return files;
    }
    // A missing key or a value of another type reads as empty text.
    const auto text = [](const QJsonObject& json, const char* key) {
        const QJsonValue v = json.value(QLatin1String(key));
        return v.isString() ? v.toString() : QString();
    };
    for (const QJsonValue& element : doc.array()) {
        if (!element.isObject()) {
            continue;
        }
        const QJsonObject json = element.toObject();
        InstanceApplyFileInfo file;
        file.file_code = text(json, "file_code");
        file.file_name = text(json, "file_name");
        file.file_path = text(json, "file_path");
        file.file_hash = text(json, "file_hash");
        file.file_size = SizeFromJson(json.value(QStringLiteral("file_size")));
        file.is_master = IntOr(json.value(QStringLiteral("is_master")), -1);
        ReadArgvSpecJson(json, &file.argv_spec, &file.argv_spec_hash);
        // An entry without a path is dropped, so the list can be shorter than the array and
        // positions in the two need not match.
        if (!file.file_path.isEmpty()) {
            files.append(file);
        }
    }
    return files;
}

// Writes the output only after the checks and the hash have succeeded, so a failure leaves it
// untouched. Only name, path, hash and size are set; the code, the master flag and the argv spec
// keep what the caller had there.
bool BuildApplyFileFromPath(const QString& path, InstanceApplyFileInfo* out, Notification* error) {
    if (out == nullptr) {
        Fail(error, Notification::kInstanceApplyNullOutput);
        return false;
    }
    const std::string utf8 = path.toStdString();
    if (!storage::FileExists(utf8)) {
        Fail(error, Notification::kInstanceApplyFileNotFound, {{QStringLiteral("path"), path}});
        return false;
    }
    const std::int64_t size = storage::GetFileSize(utf8);
    // Tested before the cast to unsigned below, where -1 would turn into 18446744073709551615.
    if (size < 0) {
        Fail(error, Notification::kInstanceApplyFileSizeFailed, {{QStringLiteral("path"), path}});
        return false;
    }
    // Also refuses what exists but is not a regular file, such as a directory or a device, as it
    // gives empty text for those.
    const QString hash = Sha256RegularFile(path);
    if (hash.isEmpty()) {
        Fail(error, Notification::kInstanceApplyHashFailed, {{QStringLiteral("path"), path}});
        return false;
    }
    out->file_name = QString::fromStdString(storage::GetFileName(utf8));
    out->file_path = path;
    out->file_hash = hash;
    out->file_size = static_cast<std::uint64_t>(size);
    return true;
}

// The overloads differ only in which optional inputs they hand to the resolver; null stands for
// one the caller did not give.
WhitelistApplyFilesResult BuildWhitelistApplyFiles(const QString& program_path) {
    return GetWhitelistFileResolver().Resolve(program_path, nullptr, nullptr);
}

WhitelistApplyFilesResult BuildWhitelistApplyFiles(const QString& program_path,
                                                   const ArgvWhitelistSpec& whitelist_spec) {
    return GetWhitelistFileResolver().Resolve(program_path, nullptr, &whitelist_spec);
}

WhitelistApplyFilesResult BuildWhitelistApplyFiles(const QString& program_path,
                                                   const InstanceApplyFileInfo& program_file) {
    return GetWhitelistFileResolver().Resolve(program_path, &program_file, nullptr);
}

WhitelistApplyFilesResult BuildWhitelistApplyFiles(const QString& program_path,
                                                   const InstanceApplyFileInfo& program_file,
                                                   const ArgvWhitelistSpec& whitelist_spec) {
    // The pointers refer to the caller's own objects, which are sure to live only until this call
    // returns.
    return GetWhitelistFileResolver().Resolve(program_path, &program_file, &whitelist_spec);
}

// Empty text stands for a missing key, a value that is not a string and malformed JSON alike.
QString ParseForwardedSkey(const QString& extra) {
    const QJsonValue v = ObjectFromText(extra).value(QStringLiteral("forwarded_skey"));
    return v.isString() ? v.toString() : QString();
}

// Other keys of the object are kept and an earlier value of this one is replaced. Text that is not
// a JSON object is discarded, and the result then holds this key alone.
QString WithForwardedSkey(const QString& extra, const QString& skey) {
    QJsonObject object = ObjectFromText(extra);
    object.insert(QStringLiteral("forwarded_skey"), skey);
    return CompactText(object);
}

// Accepts the id as a number or as decimal text: 42 and "42" both give 42. 0 means no usable id,
// so a stored 0 cannot be told from a missing one.
int ParseKeelsonDomainId(const QString& extra) {
    const QJsonValue v = ObjectFromText(extra).value(QStringLiteral("keelson_domain_id"));
    if (v.isDouble()) {
        // A number with a fraction or beyond the int range gives 0: 42.5 is not cut to 42.
        return v.toInt(0);
    }
    if (v.isString()) {
        bool ok = false;
        const int id = v.toString().toInt(&ok, 10);
        // The whole text must be a number, so "42x" gives 0.
        return ok ? id : 0;
    }
    return 0;
}

QString WithKeelsonDomainId(const QString& extra, int domain_id) {
    QJsonObject object = ObjectFromText(extra);
    // Written as a JSON number even where the old value was text, so the next read takes the
    // number branch of ParseKeelsonDomainId.
    object.insert(QStringLiteral("keelson_domain_id"), domain_id);
    return CompactText(object);
}

}  // namespace instance_apply
}  // namespace vesta
