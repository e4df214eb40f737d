// The approval signature and the encryption for a user id against an independent peer written
// from the formats (tests/tessel/ecc_message_peer.py): signatures cross in both directions, and a
// text encrypted for a user id opens with the key the peer derives from that id.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <vector>

#include "core/crypto/CryptoHelpers.h"
#include "tessel/fixed_labels.h"

namespace {

namespace crypto = vesta::crypto;

// Each check lets one side produce a signature or an encrypted message and the other side, a
// Python script run as a child process, consume it. The fixture makes two key pairs and two hashes
// per test: one of each is used for signing, the other stands in when verification is meant to
// fail. The script answers through its output and exit code, where 0 is success and 2 a refusal.
// The default of -1 means that it gave no usable answer, so a run that failed cannot pass for a
// refusal.
struct PeerResult {
    int exit_code = -1;
    QString out;  // stdout, trimmed
};

// Runs the peer with `args`; exit code -1 when it could not be run.
PeerResult RunPeer(const QStringList& args) {
    const QString python =
        qEnvironmentVariable("COFFREL_PYTHON", QStringLiteral("/usr/bin/python3"));
    const QString script = qEnvironmentVariable("COFFREL_SOURCE_DIR") +
                           QStringLiteral("/tests/tessel/ecc_message_peer.py");
    QProcess process;
    // The arguments go to the process as a list without a shell, so ids with blanks or non-ASCII
    // characters need no quoting.
    process.start(python, QStringList{script} + args);
    PeerResult result;
    // Waits up to 60 seconds. After a timeout or a crash the exit code means nothing, so the
    // result keeps its -1.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit) {
        return result;
    }
    result.exit_code = process.exitCode();
    // Trimming drops the line end that a script's output usually has; the exact length checks on
    // signatures and keys depend on it.
    result.out = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    return result;
}

QString Sha256Hex(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// The signature hex with the byte at `index` changed.
QString ChangeByte(const QString& signature_hex, int index) {
    // The index counts bytes, not hex digits, so the text is decoded first. It must lie inside the
    // signature.
    QByteArray bytes = QByteArray::fromHex(signature_hex.toLatin1());
    // Flipping one bit always gives a different byte and keeps the length, so a refusal cannot be
    // due to a wrong size.
    bytes[index] = static_cast<char>(bytes[index] ^ 0x01);
    return QString::fromLatin1(bytes.toHex());
}

class ApprovalPeer : public ::testing::Test {
protected:
    void SetUp() override {
        // The script's path is built from this variable. A skip in SetUp also keeps the test body
        // from running.
        if (qEnvironmentVariableIsEmpty("COFFREL_SOURCE_DIR")) {
            GTEST_SKIP() << "COFFREL_SOURCE_DIR not set (run through CTest)";
        }
        key_ = crypto::GenerateKeyPair();
        other_key_ = crypto::GenerateKeyPair();
        // An empty private key would make every later refusal meaningless, so the test stops here.
        ASSERT_FALSE(key_.private_key.isEmpty());
        ASSERT_FALSE(other_key_.private_key.isEmpty());
        hash_ = Sha256Hex("approved file");
        other_hash_ = Sha256Hex("another file");
    }

    crypto::KeyPair key_;
    crypto::KeyPair other_key_;
    QString hash_;
    QString other_hash_;
};

// Which signer made the signature, what the verifier is given instead of the signed inputs, and
// whether it must verify.
enum class Signer { kPeer, kOurs };
// A signature has 65 bytes: r in 0 to 31, s in 32 to 63 and v in byte 64. Each byte change hits
// exactly one of these parts.
enum class Change { kNone, kOtherHash, kOtherKey, kChangedRByte, kChangedSByte, kChangedV };

struct SignatureCase {
    const char* name;
    Signer signer;
    Change change;
    bool verifies;
};

TEST_F(ApprovalPeer, SignaturesCrossInBothDirections) {
    const std::vector<SignatureCase> cases = {
        {"peer_signs_we_verify", Signer::kPeer, Change::kNone, true},
        {"peer_signs_other_hash", Signer::kPeer, Change::kOtherHash, false},
        {"peer_signs_other_key", Signer::kPeer, Change::kOtherKey, false},
        {"peer_signs_changed_r", Signer::kPeer, Change::kChangedRByte, false},
        {"peer_signs_changed_s", Signer::kPeer, Change::kChangedSByte, false},
        {"we_sign_peer_verifies", Signer::kOurs, Change::kNone, true},
        {"we_sign_other_hash", Signer::kOurs, Change::kOtherHash, false},
        {"we_sign_other_key", Signer::kOurs, Change::kOtherKey, false},
        {"we_sign_changed_r", Signer::kOurs, Change::kChangedRByte, false},
        {"we_sign_changed_s", Signer::kOurs, Change::kChangedSByte, false},
        // The peer also checks that v gives the signing key back: a wrong recovery id is caught.
        {"we_sign_changed_v", Signer::kOurs, Change::kChangedV, false},
    };
    // Signing uses key_ and hash_ in every case; the change is applied afterwards, so each refusal
    // has a single cause.
    for (const SignatureCase& c : cases) {
        SCOPED_TRACE(c.name);
        QString signature;
        if (c.signer == Signer::kPeer) {
            const PeerResult signed_by_peer =
                RunPeer({QStringLiteral("sign-approve"), key_.private_key, hash_});
            ASSERT_EQ(signed_by_peer.exit_code, 0);
            signature = signed_by_peer.out;
        } else {
            QString error;
            ASSERT_TRUE(crypto::BuildApproveSign(key_.private_key, hash_, &signature, &error))
                << error.toStdString();
        }
        // 130 hex digits are 65 bytes. This also guards the byte changes below, which reach up to
        // index 64.
        ASSERT_EQ(signature.size(), 130);

        // Copies, so that swapping in the other key or hash does not leak into the next case.
        QString public_key = key_.public_key;
        QString hash = hash_;
        switch (c.change) {
            case Change::kNone:
                break;
            case Change::kOtherHash:
                hash = other_hash_;
                break;
            case Change::kOtherKey:
                public_key = other_key_.public_key;
                break;
            case Change::kChangedRByte:
                signature = ChangeByte(signature, 5);
                break;
            case Change::kChangedSByte:
                signature = ChangeByte(signature, 40);
                break;
            case Change::kChangedV:
                signature = ChangeByte(signature, 64);
                break;
        }

        if (c.signer == Signer::kPeer) {
            QString error;
            EXPECT_EQ(crypto::VerifyApproveSign(public_key, hash, signature, &error), c.verifies)
                << error.toStdString();
        } else {
            const PeerResult verified =
                RunPeer({QStringLiteral("verify-approve"), public_key, hash, signature});
            // A refusal must be exactly 2. A Python script that dies of an uncaught exception
            // exits with 1, and that must not count as a rejected signature.
            EXPECT_EQ(verified.exit_code, c.verifies ? 0 : 2);
        }
    }
}

// The two ids are kept apart so that a case can differ in blanks only, where the message must
// still open, or in the id itself, where it must not.
struct UserIdCase {
    const char* name;
    QString encrypted_for;  // the id given to EncryptBytesForAuthUserId
    QString peer_id;        // the id the peer derives its key from
    bool opens;
};

TEST_F(ApprovalPeer, TextEncryptedForAUserIdOpensWithThatIdsKey) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray plaintext =
        QByteArray::fromHex("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
    const std::vector<UserIdCase> cases = {
        {"same_id", QStringLiteral("u1D9"), QStringLiteral("u1D9"), true},
        {"blanks_trimmed", QStringLiteral(" u1D9\t"), QStringLiteral("u1D9"), true},
        {"non_ascii_id", QStringLiteral("用户1D9"), QStringLiteral("用户1D9"), true},
        {"other_id", QStringLiteral("u1D9"), QStringLiteral("u2D9"), false},
    };
    for (const UserIdCase& c : cases) {
        SCOPED_TRACE(c.name);
        QString text;
        QString error;
        ASSERT_TRUE(crypto::EncryptBytesForAuthUserId(plaintext, c.encrypted_for, &text, &error))
            << error.toStdString();
        const QByteArray message = QByteArray::fromBase64(text.toLatin1());
        // The message is 92 bytes longer than its plaintext, here 32 + 92 = 124. Invalid Base64
        // would usually show up as a wrong size at this point.
        ASSERT_EQ(message.size(), plaintext.size() + 92);
        // The case name is part of both file names, so an output left by an earlier case cannot be
        // read as the result of this one.
        const QString in = dir.filePath(QStringLiteral("%1.msg").arg(QLatin1String(c.name)));
        const QString out = dir.filePath(QStringLiteral("%1.plain").arg(QLatin1String(c.name)));
        QFile file(in);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(message), message.size());
        // Closing flushes the buffered bytes to disk before the other process reads the file.
        file.close();

        // The peer derives the key from the id alone; nothing from our encryption call is passed
        // to it.
        const PeerResult key = RunPeer({QStringLiteral("user-key"), c.peer_id});
        ASSERT_EQ(key.exit_code, 0);
        // 64 hex digits, a 32-byte key.
        ASSERT_EQ(key.out.size(), 64);
        // The labels are taken from the library's header, so both sides work with the same
        // constants.
        const PeerResult opened =
            RunPeer({QStringLiteral("decrypt"), key.out, QStringLiteral("2"), in, out,
                     QString::fromLatin1(tessel::labels::message_label),
                     QString::fromLatin1(tessel::labels::derivation_key_label)});
        // For the other id the peer must refuse with 2, not merely write different bytes.
        ASSERT_EQ(opened.exit_code, c.opens ? 0 : 2);
        // The output is compared only after a successful run, since a refusal leaves no plaintext
        // to expect.
        if (c.opens) {
            QFile result(out);
            ASSERT_TRUE(result.open(QIODevice::ReadOnly));
            EXPECT_EQ(result.readAll(), plaintext);
        }
    }
}

}  // namespace
