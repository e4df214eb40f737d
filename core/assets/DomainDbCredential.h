#pragma once
// The user database's key as the user session and the relocation of a user database use it:
// whether a database file is encrypted at all, and the opening key, which opens the file without
// SQLCipher's derivation of the page key from the key text.
//
// Secrets: the key texts given and the opening keys returned are the caller's; it wipes what it
//   holds when it lets it go (core/crypto/Wipe.h). Nothing here logs a key.
// Threading: any thread; the only shared state is the check of the loaded library's derivation,
//   made once per process.

#include <QString>

namespace vesta {

// The header probe of a user database file: true when the file cannot be opened, or holds 1 to 15
// bytes, or its first 16 bytes are not "SQLite format 3" followed by a NUL byte; false for a plain
// SQLite header and for an empty file. "Encrypted" here simply means: not a plain SQLite file.
[[nodiscard]] bool IsDomainDbEncrypted(const QString& path);

// The key that opens the user database at `path` without SQLCipher's derivation of the page key
// from `key_text`: that page key with the file's salt, as SQLCipher's raw key text
// "x'<64 hex digits><32 hex digits>'", derived here (PBKDF2 with the loaded library's iterations
// and digest, which a probe database checks once per process) and checked by reading the database
// with it. A database that holds no first page yet is made with it and a new random salt, as
// SQLCipher would make it from the key text. Either key opens the file, and a copy made with the
// opening key keeps the file's salt, so that the key text and the opening key open the copy too.
// Empty when `key_text` is empty, when the database cannot be made or read with the derived key
// (a wrong key text among others), or when the library's derivation is not known. Takes as long
// as one derivation: not for the GUI thread.
[[nodiscard]] QString DomainDbOpeningKey(const QString& path, const QString& key_text);

}  // namespace vesta
