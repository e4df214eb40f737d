#pragma once

// The one SHA-256 of a file's content in the core: the bytes are streamed through OpenSSL's
// SHA-256 in reads of at most kFileHashReadBytes, so a file is never loaded whole and its memory
// use does not grow with its size. Every file hash of an apply, of a command line's argument
// files and of the whitelist checks goes through here.
// Errors: nothing throws; a file that cannot be opened or read gives nullopt.
// Threading: no shared state; any thread. The call blocks for the whole read.

#include <QString>
#include <cstddef>
#include <optional>

#include "vesta_core_export.h"

namespace vesta::storage {

inline constexpr std::size_t kFileHashReadBytes = 8192;

// Lowercase hex SHA-256 (64 digits) of everything read from the open descriptor `fd`, from its
// current position to its end. A read error (other than an interrupted read) gives nullopt. The
// descriptor is borrowed: it is neither closed nor repositioned afterwards.
VESTA_CORE_EXPORT std::optional<QString> HashDescriptorSha256(int fd);

// The same over the file at `path`, opened read-only for the call.
VESTA_CORE_EXPORT std::optional<QString> HashFileSha256(const QString& path);

}  // namespace vesta::storage
