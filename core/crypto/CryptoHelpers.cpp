/*
 * Converts between bytes and hex text, signs file hashes and checks those signatures, encrypts
 * bytes under a key derived from a user id, and picks a free output path for a sealed file. The
 * functions that return bool first clear their output and error text, then work inside a try block
 * that turns a std::exception into false plus its message. Key generation and path selection have
 * no error text and report failure through an empty result. Raw secret buffers are wiped by hand
 * on both the normal and the throwing path of the library calls that use them. No state is kept
 * between calls.
 */
#include "core/crypto/CryptoHelpers.h"

#include <QDir>
#include <QFileInfo>

#include <exception>
#include <memory>

#include "core/crypto/CryptoPack.h"
#include "tessel/toolkit.h"

namespace vesta::crypto {

namespace {

using raw_bytes = tessel::internal::bytes<unsigned char, 0>;
using hex_bytes = tessel::internal::bytes<unsigned char, 1>;

// Each operation gets its own pack, so calls share no crypto object.
std::shared_ptr<tessel::default_crypto_pack> make_pack() {
    return std::make_shared<tessel::default_crypto_pack>();
}

// Key material does not outlive its use in freed memory.
void wipe(raw_bytes& b) {
    // Writes through a volatile pointer must be carried out; plain stores into a buffer about to
    // be freed could be dropped by the optimizer. The size stays as it was, only the contents
    // become zero.
    volatile unsigned char* p = b.data();
    for (std::uint64_t i = 0; i < b.size(); ++i) {
        p[i] = 0;
    }
}

void set_error(QString* error, const QString& text) {
    if (error != nullptr) {
        *error = text;
    }
}

void set_error(QString* error, const std::exception& e) {
    set_error(error, QString::fromUtf8(e.what()));
}

raw_bytes to_raw(const QByteArray& a) {
    return raw_bytes(reinterpret_cast<const unsigned char*>(a.constData()),
                     static_cast<std::uint64_t>(a.size()));
}

// QByteArray copies the bytes here, so callers may wipe `b` afterwards without damaging the
// result.
QByteArray to_byte_array(const raw_bytes& b) {
    return QByteArray(reinterpret_cast<const char*>(b.data()), static_cast<qsizetype>(b.size()));
}

QString to_hex_text(const raw_bytes& b) {
    const hex_bytes h = b.as<hex_bytes>();
    return QString::fromLatin1(reinterpret_cast<const char*>(h.data()),
                               static_cast<qsizetype>(h.size()));
}

// Raw bytes of a hex text, throwing "invalid hex string" for a bad digit.
raw_bytes hex_to_raw(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    const hex_bytes h(reinterpret_cast<const unsigned char*>(utf8.constData()),
                      static_cast<std::uint64_t>(utf8.size()));
    return h.as<raw_bytes>();
}

// The secret key derived from a user id: Keccak-256 of its UTF-8 bytes.
raw_bytes user_secret_key(tessel::crypto_pack_interface* pack, const QString& trimmed_user_id) {
    // The same id gives the same key each time, which lets decryption rebuild the key from the id
    // alone. Both callers trim the id first, because one extra blank would hash to a different
    // key.
    return tessel::hash_256(pack, to_raw(trimmed_user_id.toUtf8()));
}

}  // namespace

QString StripHexPrefix(const QString& text) {
    // Trimming comes first so that a prefix behind leading blanks is still found: " 0Xab " becomes
    // "ab", and a bare "0x" becomes empty text, which callers then refuse.
    QString t = text.trimmed();
    if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        t.remove(0, 2);
    }
    return t;
}

// With a null `out` this only validates the text, which is how BuildApproveSign uses it.
bool DecodeHexBytes(const QString& hex, QByteArray* out, QString* error) {
    if (out != nullptr) {
        out->clear();
    }
    set_error(error, QString());
    try {
        const QString text = StripHexPrefix(hex);
        // Needs its own test, since a length of 0 is even and would pass the next check.
        if (text.isEmpty()) {
            set_error(error, QStringLiteral("hex text empty"));
            return false;
        }
        // Two digits make one byte, so "abc" is refused here before any conversion.
        if (text.size() % 2 != 0) {
            set_error(error, QStringLiteral("hex text length must be even"));
            return false;
        }
        raw_bytes raw = hex_to_raw(text);
        if (out != nullptr) {
            *out = to_byte_array(raw);
        }
        // The text may be a private key, as in BuildApproveSign, so the intermediate buffer is
        // cleared; a copy handed to `out` is the caller's to protect.
        wipe(raw);
        return true;
    } catch (const std::exception& e) {
        set_error(error, e);
        return false;
    }
}

bool EncodeHexBytes(const QByteArray& bytes, QString* out, QString* error) {
    if (out != nullptr) {
        out->clear();
    }
    set_error(error, QString());
    try {
        // Refusing empty input means that empty text in `out` always signals failure.
        if (bytes.isEmpty()) {
            set_error(error, QStringLiteral("bytes empty"));
            return false;
        }
        // Gives two lowercase digits per byte and no prefix: the bytes 10 and 255 become "0aff".
        const QString text = QString::fromLatin1(bytes.toHex());
        if (out != nullptr) {
            *out = text;
        }
        return !text.isEmpty();
    } catch (const std::exception& e) {
        set_error(error, e);
        return false;
    }
}

KeyPair GenerateKeyPair() {
    try {
        const auto pack = make_pack();
        raw_bytes private_key, public_key;
        tessel::generate_ecc_private_key_and_public_key(pack.get(), private_key, public_key);
        // The hex copies must be made before the wipe below. The private key text in the returned
        // pair is not wiped here and belongs to the caller.
        KeyPair pair{to_hex_text(private_key), to_hex_text(public_key)};
        wipe(private_key);
        return pair;
    } catch (const std::exception&) {
        // An empty pair is the only sign of failure, so callers have to check for it.
        return KeyPair{};
    }
}

// Signs the decoded bytes of the hash, not its hex text, so a "0x" prefix on the hash makes no
// difference. VerifyApproveSign decodes the same way, and the two must stay in step.
bool BuildApproveSign(const QString& private_key_hex, const QString& file_hash_hex,
                      QString* signature_hex, QString* error) {
    if (signature_hex != nullptr) {
        signature_hex->clear();
    }
    set_error(error, QString());
    try {
        const QString key_text = StripHexPrefix(private_key_hex);
        const QString hash_text = StripHexPrefix(file_hash_hex);
        if (key_text.isEmpty()) {
            set_error(error, QStringLiteral("privateKey empty"));
            return false;
        }
        if (hash_text.isEmpty()) {
            set_error(error, QStringLiteral("fileHash empty"));
            return false;
        }
        // A validation pass that keeps nothing; it gives malformed or odd-length text its own
        // error before the key is decoded for signing.
        if (!DecodeHexBytes(key_text, nullptr, error) ||
            !DecodeHexBytes(hash_text, nullptr, error)) {
            return false;
        }
        raw_bytes key = hex_to_raw(key_text);
        const raw_bytes hash = hex_to_raw(hash_text);
        const auto pack = make_pack();
        raw_bytes signature;
        try {
            signature = tessel::sign_message(pack.get(), hash, key);
        } catch (...) {
            // Clears the key before the exception leaves for the outer handler, which cannot reach
            // this local.
            wipe(key);
            throw;
        }
        wipe(key);
        const QString text = to_hex_text(signature);
        if (text.isEmpty()) {
            set_error(error, QStringLiteral("signature hex empty"));
            return false;
        }
        if (signature_hex != nullptr) {
            *signature_hex = text;
        }
        set_error(error, QString());
        return true;
    } catch (const std::exception& e) {
        set_error(error, e);
        return false;
    }
}

// False covers both malformed input and a signature that does not match; only the error text tells
// them apart. Nothing is wiped because no input is secret.
bool VerifyApproveSign(const QString& public_key_hex, const QString& file_hash_hex,
                       const QString& approve_sign_hex, QString* error) {
    set_error(error, QString());
    try {
        const QString key_text = StripHexPrefix(public_key_hex);
        const QString hash_text = StripHexPrefix(file_hash_hex);
        const QString sign_text = StripHexPrefix(approve_sign_hex);
        if (key_text.isEmpty()) {
            set_error(error, QStringLiteral("publicKey empty"));
            return false;
        }
        if (hash_text.isEmpty()) {
            set_error(error, QStringLiteral("fileHash empty"));
            return false;
        }
        if (sign_text.isEmpty()) {
            set_error(error, QStringLiteral("approveSign empty"));
            return false;
        }
        const raw_bytes key = hex_to_raw(key_text);
        const raw_bytes hash = hex_to_raw(hash_text);
        const raw_bytes signature = hex_to_raw(sign_text);
        if (key.empty() || hash.empty() || signature.empty()) {
            set_error(error, QStringLiteral("hex decode produced empty bytes"));
            return false;
        }
        // Counts decoded bytes, so the text must hold 130 hex digits after its prefix.
        if (signature.size() != 65) {
            set_error(error, QStringLiteral("unexpected signature length"));
            return false;
        }
        const auto pack = make_pack();
        // The signature goes before the hash here, whereas sign_message takes the hash first.
        if (!tessel::verify_message_signature(pack.get(), signature, hash, key)) {
            set_error(error, QStringLiteral("signature verification failed"));
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        set_error(error, e);
        return false;
    }
}

bool EncryptBytesForAuthUserId(const QByteArray& plaintext, const QString& auth_user_id,
                               QString* ciphertext, QString* error) {
    if (ciphertext != nullptr) {
        ciphertext->clear();
    }
    set_error(error, QString());
    try {
        const QString user_id = auth_user_id.trimmed();
        // Empty plaintext is refused because DecryptBytesForAuthUserId treats an empty result as a
        // failure.
        if (plaintext.isEmpty()) {
            set_error(error, QStringLiteral("plaintext empty"));
            return false;
        }
        if (user_id.isEmpty()) {
            set_error(error, QStringLiteral("authUserId empty"));
            return false;
        }
        const auto pack = make_pack();
        raw_bytes secret = user_secret_key(pack.get(), user_id);
        raw_bytes public_key;
        try {
            public_key = pack->gen_ecc_public_key_from_private_key(secret);
        } catch (...) {
            wipe(secret);
            throw;
        }
        // The secret is needed only to derive the public key, so it is cleared before encryption
        // starts.
        wipe(secret);
        raw_bytes plain = to_raw(plaintext);
        raw_bytes message;
        try {
            message = tessel::ecc_encrypt(pack.get(), plain, public_key);
        } catch (...) {
            wipe(plain);
            throw;
        }
        wipe(plain);
        if (ciphertext != nullptr) {
            *ciphertext = QString::fromLatin1(to_byte_array(message).toBase64());
        }
        return true;
    } catch (const std::exception& e) {
        set_error(error, e);
        return false;
    }
}

bool DecryptBytesForAuthUserId(const QString& ciphertext, const QString& auth_user_id,
                               QByteArray* plaintext, QString* error) {
    if (plaintext != nullptr) {
        plaintext->clear();
    }
    set_error(error, QString());
    try {
        const QString user_id = auth_user_id.trimmed();
        if (ciphertext.isEmpty()) {
            set_error(error, QStringLiteral("ciphertext empty"));
            return false;
        }
        if (user_id.isEmpty()) {
            set_error(error, QStringLiteral("authUserId empty"));
            return false;
        }
        // The default decoding skips characters outside the alphabet.
        const QByteArray message = QByteArray::fromBase64(ciphertext.toLatin1());
        // Also catches ciphertext made only of blanks: it passes the empty test above, but every
        // character is skipped and nothing is decoded.
        if (message.isEmpty()) {
            set_error(error, QStringLiteral("base64 decode failed"));
            return false;
        }
        const auto pack = make_pack();
        raw_bytes secret = user_secret_key(pack.get(), user_id);
        if (secret.empty()) {
            set_error(error, QStringLiteral("hash_256 returned empty result"));
            return false;
        }
        raw_bytes plain;
        try {
            // Needs the secret key itself, where encryption used the public key derived from it,
            // so the wipe can only follow this call.
            plain = tessel::ecc_decrypt(pack.get(), to_raw(message), secret);
        } catch (...) {
            wipe(secret);
            throw;
        }
        wipe(secret);
        if (plain.empty()) {
            set_error(error, QStringLiteral("ecc_decrypt returned empty result"));
            return false;
        }
        if (plaintext != nullptr) {
            *plaintext = to_byte_array(plain);
        }
        // Clears the working buffer only; the caller's copy in `plaintext` remains.
        wipe(plain);
        return true;
    } catch (const std::exception& e) {
        set_error(error, e);
        return false;
    }
}

QString ResolveSealedTargetPath(const QString& source, const QString& target) {
    const QString source_path = source.trimmed();
    // Empty for a source that ends in a slash, such as "/data/", since there is then no file name
    // to build on.
    const QString name = QFileInfo(source_path).fileName().trimmed();
    if (name.isEmpty()) {
        return {};
    }
    const QString target_path = target.trimmed();
    // A target that is not an existing directory is taken as the full file path and returned even
    // if a file is already there. A directory that does not exist yet is therefore treated as a
    // file name.
    if (!target_path.isEmpty() && !QFileInfo(target_path).isDir()) {
        return QDir::cleanPath(target_path);
    }
    // Without a target the result goes beside the source; a relative source is resolved against
    // the current directory.
    const QString dir = target_path.isEmpty() ? QFileInfo(source_path).absolutePath() : target_path;
    if (dir.trimmed().isEmpty()) {
        return {};
    }
    // The suffix follows the whole name: "/data/report.pdf" with no target gives
    // "/data/report.pdf.sealed", and if that exists, "/data/report.pdf (1).sealed".
    const QString candidate = QDir::cleanPath(dir + QLatin1Char('/') + name + ".sealed");
    if (!QFileInfo::exists(candidate)) {
        return candidate;
    }
    // Takes the lowest free number. Nothing is created here, so repeated calls return the same
    // path until the caller writes the file.
    for (int n = 1; n <= 9999; ++n) {
        const QString numbered =
            QDir::cleanPath(dir + QLatin1Char('/') + name + " (" + QString::number(n) + ").sealed");
        if (!QFileInfo::exists(numbered)) {
            return numbered;
        }
    }
    // All 9999 numbered names are taken; empty text tells the caller that no path was found.
    return {};
}

}  // namespace vesta::crypto
