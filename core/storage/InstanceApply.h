#pragma once

// Applied files of a security instance: the argv whitelist rule of a program (record,
// limits, display form, canonical byte form and its SHA-256 "whitelist hash"), the ACL list that an
// instance keeps as JSON text in its `acl` column, the small JSON object of its `extra` column,
// and the builders of applied-file records.
// Errors: the functions never throw; failures are a false result plus a notification of type
// error written only into an output the caller supplied. Parsers never fail: malformed text gives
// empty or default values.
// Threading: no shared state except the replaceable whitelist-file resolver (see
// WhitelistFileResolver.h); any thread may call these functions.

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <cstdint>

#include "common/Notification.h"
#include "vesta_core_export.h"

namespace vesta {

// A program's permitted command line. An empty `argv` puts no restriction on the command line.
struct ArgvWhitelistSpec {
    QStringList argv;             // argv[0] first
    int match_mode = 0;           // 0 "exact", 1 "prefix"; anything else is invalid
    QList<int> arg_file_indexes;  // arguments whose file content is pinned by SHA-256;
                                  // consumers sort ascending and drop duplicates
};

// One applied file of an instance (a program, a file that goes with it, or an exported file).
struct InstanceApplyFileInfo {
    QString file_name;
    QString file_path;
    QString file_code;  // the service's code of the applied file
    QString file_hash;  // lowercase hex SHA-256 of the content, or a whitelist hash
    std::uint64_t file_size = 0;
    int is_master = -1;  // 1 the program, 0 a file that goes with it, -1 unknown
    ArgvWhitelistSpec argv_spec;
    QString argv_spec_hash;
};

// Member-wise equality (round trips, change detection).
VESTA_CORE_EXPORT bool operator==(const ArgvWhitelistSpec& a, const ArgvWhitelistSpec& b);
VESTA_CORE_EXPORT bool operator==(const InstanceApplyFileInfo& a, const InstanceApplyFileInfo& b);

// The command line as shown to an approver: "argv[exact]: ls -l"; empty for an empty `argv`.
VESTA_CORE_EXPORT QString FormatArgvWhitelistDisplay(const ArgvWhitelistSpec& whitelist_spec);
// POSIX-shell quoting: '' for empty text, unchanged for [%+,\-./0-9:=@A-Z_a-z]+, else '...'.
VESTA_CORE_EXPORT QString ShellQuoteArgument(const QString& argument);
// Limits: 1..64 arguments, sum of (UTF-8 length + 1) <= 4096, <= 8 distinct file indexes, each
// in range and naming an argument that begins with "/", display form <= 255 UTF-8 bytes.
// The first failed check wins, in this order: kWhitelistArgvEmpty, kKeelsonArgvInvalidMatchMode,
// kWhitelistArgvTooMany, kWhitelistArgvTooLong, kWhitelistArgvTooManyFileRefs,
// kWhitelistArgvFileRefOutOfRange or kWhitelistArgvFileRefNotAbsolute,
// kWhitelistArgvDisplayTooLong; success leaves `error` untouched.
[[nodiscard]] VESTA_CORE_EXPORT bool ValidateArgvWhitelistSpec(
    const ArgvWhitelistSpec& whitelist_spec, Notification* error);

namespace instance_apply {

inline constexpr int kArgvMaxCount = 64;
inline constexpr int kArgvMaxBytes = 4096;
inline constexpr int kArgvMaxFileRefs = 8;
inline constexpr int kArgvDisplayMaxBytes = 255;

struct WhitelistApplyFilesResult {
    bool ok = false;
    QList<InstanceApplyFileInfo> files;  // the program first, then the files it needs
    QStringList details;
    Notification notification;  // the reason when `ok` is false
};

// "prefix" for 1, "exact" for every other value.
QString MatchModeText(int match_mode);
// Sorted ascending, duplicates dropped.
QList<int> NormalizedFileIndexes(const QList<int>& indexes);

// The canonical byte form of `whitelist_spec` for the program at `exec_path`: NUL-terminated fields
// "qxargv1", "exec", path, "mode", mode text, "argc", n, then "a", i, byte length, bytes per
// argument, then "f", k, hash (empty when `file_hashes` lacks k) per distinct index ascending.
VESTA_CORE_EXPORT QByteArray CanonicalArgvSpec(const QString& exec_path,
                                               const ArgvWhitelistSpec& whitelist_spec,
                                               const QHash<int, QString>& file_hashes);
// SHA-256 of CanonicalArgvSpec as 64 lowercase hex digits.
VESTA_CORE_EXPORT QString ArgvSpecHash(const QString& exec_path,
                                       const ArgvWhitelistSpec& whitelist_spec,
                                       const QHash<int, QString>& file_hashes);
// Hashes the file named by each indexed argument into `out` (emptied first; entries made before a
// failure stay). Only regular files are read: anything else (a FIFO, a device, a directory) fails
// at once, without blocking on the open or the read. Fails with kInstanceApplyNullOutput (null
// `out`), kWhitelistArgvFileRefOutOfRange {index} or kInstanceApplyHashFailed {path}.
[[nodiscard]] VESTA_CORE_EXPORT bool HashArgFiles(const ArgvWhitelistSpec& whitelist_spec,
                                                  QHash<int, QString>* out, Notification* error);

// Reads object["argv_spec"]; both outputs (each may be null) are reset first.
VESTA_CORE_EXPORT void ReadArgvSpecJson(const QJsonObject& object,
                                        ArgvWhitelistSpec* whitelist_spec, QString* spec_hash);
// Sets object["argv_spec"], or removes it when `whitelist_spec.argv` is empty; a null object is
// ignored.
VESTA_CORE_EXPORT void WriteArgvSpecJson(QJsonObject* object,
                                         const ArgvWhitelistSpec& whitelist_spec,
                                         const QString& spec_hash);

// Compact JSON array text for the `acl` column; "[]" for an empty list.
VESTA_CORE_EXPORT QString BuildAclJson(const QList<InstanceApplyFileInfo>& files);
// Records of the objects with a non-empty "file_path"; anything unreadable gives an empty list.
VESTA_CORE_EXPORT QList<InstanceApplyFileInfo> ParseAclFiles(const QString& acl);

// Fills name, path, hash and size of `out` from the file at `path` (other fields kept). Only a
// regular file is hashed (as in HashArgFiles, nothing blocks on a FIFO or a device).
// Fails with kInstanceApplyNullOutput (null `out`), kInstanceApplyFileNotFound,
// kInstanceApplyFileSizeFailed or kInstanceApplyHashFailed, each {path}.
[[nodiscard]] VESTA_CORE_EXPORT bool BuildApplyFileFromPath(const QString& path,
                                                            InstanceApplyFileInfo* out,
                                                            Notification* error);
// The program and the files it needs, through the process-wide WhitelistFileResolver; this
// platform's built-in resolver answers `ok` false with kInstanceApplyPlatformUnsupported.
VESTA_CORE_EXPORT WhitelistApplyFilesResult BuildWhitelistApplyFiles(const QString& program_path);
VESTA_CORE_EXPORT WhitelistApplyFilesResult
BuildWhitelistApplyFiles(const QString& program_path, const ArgvWhitelistSpec& whitelist_spec);
VESTA_CORE_EXPORT WhitelistApplyFilesResult
BuildWhitelistApplyFiles(const QString& program_path, const InstanceApplyFileInfo& program_file);
VESTA_CORE_EXPORT WhitelistApplyFilesResult
BuildWhitelistApplyFiles(const QString& program_path, const InstanceApplyFileInfo& program_file,
                         const ArgvWhitelistSpec& whitelist_spec);
// Lowercase hex SHA-256 of the file's content; empty when it cannot be opened or read.
VESTA_CORE_EXPORT QString Sha256File(const QString& path);

// The `extra` column: a JSON object of which these keys are ours; other keys are kept.
VESTA_CORE_EXPORT QString ParseForwardedSkey(const QString& extra);
VESTA_CORE_EXPORT QString WithForwardedSkey(const QString& extra, const QString& skey);
// "keelson_domain_id" as a whole JSON number in int range or as decimal text; else 0.
VESTA_CORE_EXPORT int ParseKeelsonDomainId(const QString& extra);
VESTA_CORE_EXPORT QString WithKeelsonDomainId(const QString& extra, int domain_id);

}  // namespace instance_apply
}  // namespace vesta

Q_DECLARE_METATYPE(vesta::InstanceApplyFileInfo)
