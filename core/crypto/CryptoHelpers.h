#pragma once
// Text-level crypto helpers of the core: domain key pairs, hex text, the approval signature
// over a file hash, encryption of bytes for a user id, and a free name for a sealed file.
// Each call creates and releases its own crypto pack; no state, any thread.
// Errors: the bool helpers clear every output first, never throw, and on failure put a fixed
// text or the text of the exception raised by the work into `error` (when given). They never
// log, and no key, derived key or plaintext appears in an error text.

#include <QByteArray>
#include <QString>

#include "vesta_core_export.h"

namespace vesta::crypto {

// A secp256k1 key pair as lowercase hex without "0x": 64 digits of private key, 128 digits of
// public key (X then Y). Both empty: generation failed.
struct KeyPair {
    QString private_key;
    QString public_key;
};

// Trims white space and removes one leading "0x" or "0X".
VESTA_CORE_EXPORT QString StripHexPrefix(const QString& text);

VESTA_CORE_EXPORT bool DecodeHexBytes(const QString& hex, QByteArray* out, QString* error);
VESTA_CORE_EXPORT bool EncodeHexBytes(const QByteArray& bytes, QString* out, QString* error);

VESTA_CORE_EXPORT KeyPair GenerateKeyPair();

// Signs the raw bytes of the file hash with the domain private key: 130 hex digits r||s||v.
VESTA_CORE_EXPORT bool BuildApproveSign(const QString& private_key_hex,
                                        const QString& file_hash_hex, QString* signature_hex,
                                        QString* error);
VESTA_CORE_EXPORT bool VerifyApproveSign(const QString& public_key_hex,
                                         const QString& file_hash_hex,
                                         const QString& approve_sign_hex, QString* error);

// The key pair is derived from the trimmed user id (Keccak-256 of its UTF-8 bytes as the secret
// key); the ciphertext is the ECC message (prefix 2) in standard base64.
VESTA_CORE_EXPORT bool EncryptBytesForAuthUserId(const QByteArray& plaintext,
                                                 const QString& auth_user_id, QString* ciphertext,
                                                 QString* error);
VESTA_CORE_EXPORT bool DecryptBytesForAuthUserId(const QString& ciphertext,
                                                 const QString& auth_user_id, QByteArray* plaintext,
                                                 QString* error);

// A free path for the sealed form of `source`: inside `target` when it is an existing directory
// (or beside the source when `target` is empty) as "<name>.sealed", else "<name> (n).sealed" for
// the first free n up to 9999; `target` itself when it names no directory. Empty when none.
VESTA_CORE_EXPORT QString ResolveSealedTargetPath(const QString& source, const QString& target);

}  // namespace vesta::crypto
