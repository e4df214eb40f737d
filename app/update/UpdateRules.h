#pragma once
// The update manager's value rules, apart from any network or file: version comparison, the
// installer size and name taken from the version reply, the user texts of a failed check, the
// download speed and remaining-time texts, and which download addresses may be fetched.
//
// Threading: pure functions of their arguments (the translated texts read the installed
// translators), callable from any thread. Texts are translated in the context "UpdateManager".

#include <QString>
#include <QStringList>
#include <QUrl>
#include <QtGlobal>

// The built-in client version the checks compare against.
inline constexpr char kClientVersion[] = "1.1.4";

// Name of the folder inside the cache directory that holds downloaded installers.
inline constexpr char kUpdateFolderName[] = "update";

// Trimmed, with one leading "v" or "V" removed.
QString normalizeVersion(const QString& text);

// Whether `candidate` is newer than `current` (both normalised first). Empty, or textually
// equal to the current version, is not newer. Otherwise both are split at "." (empty parts
// kept) and compared part by part as decimal integers up to the longer list; a missing or
// non-numeric part counts as 0; all parts equal is not newer.
bool isNewerVersion(const QString& candidate, const QString& current);
// Against the built-in kClientVersion.
bool isNewerVersion(const QString& candidate);

// The first "N.N", "N.N.N" or "N.N.N.N" in the file name of `path` without its last extension,
// normalised; empty when there is none.
QString versionFromInstallerName(const QString& path);

// Bytes of a size text such as "45.3MB", "2 gb", "800" (megabytes) or "512B": the first
// number with an optional unit GB, MB, KB or B (any case) anywhere in the trimmed text,
// truncated toward zero. 0 for an empty text, no number, or a size no file can have (above
// the 64-bit range).
qint64 parseSizeText(const QString& text);

// The message of a manual check's network error: `errorString` lower-cased and matched
// against resolve, time-out and TLS words in that order; else "Server error: HTTP %1" with a
// positive `httpStatus`, the error string itself (untranslated) without one, or the generic
// network error when the string is blank.
QString updateErrorText(const QString& errorString, int httpStatus);

// Speed of `bytes` received in the last second: "N B/s" below 1024, else KB/s or MB/s with
// one decimal.
QString downloadSpeedText(qint64 bytes);

// Remaining time "HH:MM:SS" (each field at least two digits) at `bytesPerSecond`, for the
// share `progress` (0 to 1) of `totalBytes` done; empty when the speed or the total is not
// positive or the download is complete.
QString downloadEtaText(qint64 bytesPerSecond, qint64 totalBytes, double progress);

// Whether a decoded name is a plain file name to store an installer under: not empty, not
// "." or "..", not starting with ".", and no "/", "\" or control character.
bool isPlainFileName(const QString& name);

// The installer's file name for `downloadUrl`: the fully decoded last path segment when it is
// a plain file name, else "CoffrelSetup-<version>.exe". A "/" encoded as "%2F" stays part of
// the segment, so it can never name another folder.
QString installerFileName(const QUrl& downloadUrl, const QString& version);

// Whether the cleaned `path` lies strictly inside the cleaned `folder` (never the folder
// itself, never beside it through "..").
bool isPathInsideFolder(const QString& path, const QString& folder);

// What the "filePath" of a pending-install record names, for the restore at start-up.
enum class RecordedInstaller {
    Usable,   // an installer our own download could have left: restore it
    Missing,  // such a path, but nothing is there any more
    Foreign,  // anything else: the record was not written by us and is void
};
// Usable: an absolute path in clean form (no "." or ".." segments, no doubled or trailing
// "/") strictly inside `updateFolder`, naming a regular file that is not a symbolic link and
// whose real location lies inside the folder's real location. Missing: such a path where
// nothing is (not even a dangling link). Foreign: relative paths, paths outside the folder,
// symbolic links, folders and other files that are not regular ones.
RecordedInstaller classifyRecordedInstaller(const QString& path, const QString& updateFolder);

// Whether an installer may be fetched from `url`: https to a host of `allowedHosts`, or plain
// http to such a host when it is a loopback address and `apiBaseUrl` is itself plain http on
// loopback (a build against local stand-ins). Host names compare without case.
bool isAllowedDownloadUrl(const QUrl& url, const QUrl& apiBaseUrl, const QStringList& allowedHosts);

// The hosts installers may come from: the build setting COFFREL_UPDATE_DOWNLOAD_HOSTS when it
// names any, else the hosts of the active profile's apiBaseUrl and websiteUrl.
QStringList allowedDownloadHosts();
