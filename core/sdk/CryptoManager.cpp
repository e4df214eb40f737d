/*
 * Runs file sealing and unsealing as numbered jobs. The single-file EncryptFile and DecryptFile
 * create a worker, register it with FileJobManager to get its number, and wrap its start call in a
 * Handle. When the job runs, StartEncrypt or StartDecrypt enters Run, which checks the inputs,
 * decodes the key and calls the toolkit, whose callbacks report progress and poll for
 * cancellation. A failure leaves the worker as ErrorOccurred and is relayed under the job's number
 * ahead of the closing report. Both directions share this path and differ in their notice codes
 * and the toolkit function called.
 */
#include "core/sdk/CryptoManager.h"

#include <QFile>
#include <QFileInfo>
#include <exception>
#include <string>

#include "core/crypto/CryptoPack.h"
#include "core/sdk/FileJobManager.h"
#include "tessel/bytes.h"
#include "tessel/seal_file.h"

namespace vesta {

namespace {

using RawBytes = tessel::internal::bytes<unsigned char, 0>;
using HexBytes = tessel::internal::bytes<unsigned char, 1>;

// The notice codes of one direction, so that Run needs no branch for each failure. The two tables
// below fill it by position and the fields share one type, so a swapped pair would still compile:
// keep the order the same in all three.
struct Codes {
    Notification::NotificationCode source_empty;
    Notification::NotificationCode target_empty;
    Notification::NotificationCode key_empty;
    Notification::NotificationCode source_missing;
    Notification::NotificationCode toolkit_failed;
    Notification::NotificationCode exception;
};

constexpr Codes kSealCodes{
    Notification::kCryptoEncryptSourceFileEmpty, Notification::kCryptoEncryptDestinationFileEmpty,
    Notification::kCryptoEncryptPublicKeyEmpty,  Notification::kCryptoEncryptSourceFileNotFound,
    Notification::kCryptoEncryptTesselFailed,    Notification::kCryptoEncryptException};
constexpr Codes kUnsealCodes{
    Notification::kCryptoDecryptSourceFileEmpty, Notification::kCryptoDecryptDestinationFileEmpty,
    Notification::kCryptoDecryptPrivateKeyEmpty, Notification::kCryptoDecryptSourceFileNotFound,
    Notification::kCryptoDecryptTesselFailed,    Notification::kCryptoDecryptException};

// The key's hex text as raw bytes. The length is left to the pack, which refuses a wrong one at
// the first record; throws std::invalid_argument "invalid hex string" for a non-hex character.
RawBytes KeyBytes(const QString& key_text) {
    // Held in a local so that the pointer given to text stays valid until as() has decoded it. Two
    // characters make one byte: "0aff" becomes 0x0a, 0xff.
    const QByteArray hex = key_text.trimmed().toUtf8();
    const HexBytes text(reinterpret_cast<const unsigned char*>(hex.constData()),
                        static_cast<std::uint64_t>(hex.size()));
    return text.as<RawBytes>();
}

std::string LocalPath(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

}  // namespace

CryptoWorker::CryptoWorker() = default;

// Lets base-class code raise a signal declared in this class through a virtual call; the two
// overrides below do the same.
void CryptoWorker::EmitStartSignal() {
    emit Start();
}
void CryptoWorker::EmitFinishSignal() {
    emit Finish();
}
void CryptoWorker::EmitCanceledSignal() {
    emit Canceled();
}

void CryptoWorker::StartEncrypt(const QString& source, const QString& target,
                                const QString& public_key_hex) {
    Run(Direction::kSeal, source, target, public_key_hex);
}

void CryptoWorker::StartDecrypt(const QString& source, const QString& target,
                                const QString& private_key_hex) {
    Run(Direction::kUnseal, source, target, private_key_hex);
}

bool CryptoWorker::ValidateFileOperation(const QString& source, const QString& target,
                                         const QString& key,
                                         Notification::NotificationCode code_source_empty,
                                         Notification::NotificationCode code_target_empty,
                                         Notification::NotificationCode code_key_empty,
                                         Notification::NotificationCode code_source_missing) {
    if (source.isEmpty()) {
        EmitError(code_source_empty);
        return false;
    }
    if (target.isEmpty()) {
        EmitError(code_target_empty);
        return false;
    }
    // Trimmed as KeyBytes trims it, so a key of blanks is reported as empty here instead of
    // reaching the decoder as no text at all.
    if (key.trimmed().isEmpty()) {
        EmitError(code_key_empty);
        return false;
    }
    // A directory fails this test too and gets the same code as a path that does not exist.
    if (!QFileInfo(source).isFile()) {
        EmitError(code_source_missing, {{QStringLiteral("path"), source}});
        return false;
    }
    return true;
}

// Once BeginOperation has returned true, each branch below closes the job with EmitFinishOnce or
// EmitCanceledOnce. An error notice goes out before that closing call, so a listener learns of the
// failure before the job ends.
void CryptoWorker::Run(Direction direction, const QString& source, const QString& target,
                       const QString& key) {
    if (!BeginOperation()) {
        return;
    }
    const Codes& codes = direction == Direction::kSeal ? kSealCodes : kUnsealCodes;
    // The key is decoded inside this block as well, so a non-hex character ends as the direction's
    // exception notice, with the reason text, instead of leaving the worker.
    try {
        if (!ValidateFileOperation(source, target, key, codes.source_empty, codes.target_empty,
                                   codes.key_empty, codes.source_missing)) {
            EmitFinishOnce();
            return;
        }
        auto on_progress = [this](const tessel::seal_file_progress& p) {
            emit Progress(p.processed, p.total);
        };
        auto should_cancel = [this](const tessel::seal_file_progress& p) {
            // The hold applies only after some bytes are processed. The cancel flag is read after
            // the wait, so a cancel requested during the hold is seen by this same check.
            if (p.processed > 0) {
                WaitOnceIfHeldForTesting();
            }
            return CancelRequested();
        };
        tessel::default_crypto_pack pack;  // one per job
        const RawBytes key_bytes = KeyBytes(key);
        RawBytes integrity;  // filled by the toolkit; not needed here
        std::uint32_t result = 0;
        if (direction == Direction::kSeal) {
            result =
                tessel::seal_file(&pack, key_bytes, LocalPath(source), LocalPath(target), integrity,
                                  tessel::seal_file_options{on_progress, should_cancel});
        } else {
            result = tessel::unseal_file(&pack, key_bytes, LocalPath(source), LocalPath(target),
                                         integrity,
                                         tessel::unseal_file_options{on_progress, should_cancel});
        }
        // The toolkit's result is 1 for a cancelled job and 0 for a completed one. Any other
        // value, say 2, is reported with the source path and ret = 2, and the job then still
        // finishes.
        if (result == 1) {
            EmitCanceledOnce();
        } else if (result == 0) {
            EmitFinishOnce();
        } else {
            EmitError(codes.toolkit_failed,
                      {{QStringLiteral("path"), source}, {QStringLiteral("ret"), result}});
            EmitFinishOnce();
        }
    } catch (const std::exception& e) {
        EmitError(codes.exception, {{QStringLiteral("path"), source},
                                    {QStringLiteral("reason"), QString::fromUtf8(e.what())}});
        EmitFinishOnce();
    }
}

// The forwarding is set up here, before any job can be added, so that no job's report is missed.
CryptoManager::CryptoManager() : jobs_(new FileJobManager(this)) {
    jobs_->ForwardSignalsTo(this);
}

// Deleted here because ~QObject would delete this child only after the CryptoManager part of the
// object is gone. Deleting a child also takes it off its parent's list, so it is not deleted
// twice.
CryptoManager::~CryptoManager() {
    delete jobs_;
}

void CryptoManager::Cancel(uint32_t handle) {
    jobs_->Cancel(handle);
}

void CryptoManager::Stop() {
    jobs_->Stop();
}

// Registers the worker and connects its failures. It has to run before MakeJobHandle, which needs
// the number and makes the job startable; a failure before this connection would give no Message.
uint32_t CryptoManager::AddConnectedJob(CryptoWorker* worker) {
    const uint32_t number = jobs_->AddRelayedJob(worker);
    // A failure arrives as ErrorOccurred: relayed as a notice (above), then emitted as Message
    // for the number.
    FileJobManager* const jobs = jobs_;
    // The direct connection runs the lambda inside the worker's emission, so the notice is handed
    // to Relay before Run goes on to its closing call. The lambda holds the job manager and the
    // number by value and does not touch the CryptoManager.
    connect(
        worker, &ActiveNotify::ErrorOccurred, jobs,
        [jobs, number](const Notification& n) {
            jobs->Relay({FileJobManager::Report::kMessage, number, nullptr, 0, 0, n});
        },
        Qt::DirectConnection);
    return number;
}

Handle CryptoManager::EncryptFile(const QString& source, const QString& target,
                                  const QString& public_key_hex) {
    auto* worker = new CryptoWorker;
    const uint32_t number = AddConnectedJob(worker);
    // The texts are captured by value because the closure runs after this function has returned,
    // when references to its parameters would dangle.
    return jobs_->MakeJobHandle(number, worker, [worker, source, target, public_key_hex] {
        worker->StartEncrypt(source, target, public_key_hex);
    });
}

Handle CryptoManager::DecryptFile(const QString& source, const QString& target,
                                  const QString& private_key_hex) {
    auto* worker = new CryptoWorker;
    const uint32_t number = AddConnectedJob(worker);
    return jobs_->MakeJobHandle(number, worker, [worker, source, target, private_key_hex] {
        worker->StartDecrypt(source, target, private_key_hex);
    });
}

Handle CryptoManager::EncryptFile(const QStringList& /*sources*/, const QString& /*target_dir*/) {
    return Handle();
}

// target_for is never called, and jobs_ is left untouched, as in the overload above.
Handle CryptoManager::DecryptFile(const QString& /*source*/,
                                  const std::function<QString(const QString&)>& /*target_for*/) {
    return Handle();
}

}  // namespace vesta
