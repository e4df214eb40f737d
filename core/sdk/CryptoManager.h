#pragma once
// File sealing and unsealing on a worker thread: a sealing job seals a file to a domain's
// 64-byte public key, an unsealing job opens a sealed file with the 32-byte private key, both
// through the toolkit's seal_file / unseal_file with progress and cancellation.
// Each job is reported by its number (the Handle's id, from 0 per manager): Start, any number of
// Progress (processed, total bytes as the toolkit counts them), and exactly one Finish or
// Canceled. A failed job ends with Finish, preceded by ErrorOccurred and Message with the same
// notice (codes 48 to 59); its notice is also written to the core log (never the key).
// Ownership, threading and the Handle's rules: see FileJob.h. Paths go to the toolkit in the
// local 8-bit encoding; what is left on disk after a failure or a cancel is the toolkit's rule
// (a temporary file beside the target, removed; the target appears only when complete).

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>

#include "common/Notification.h"
#include "core/runtime/ActiveNotify.h"
#include "core/sdk/FileJob.h"
#include "core/sdk/Handle.h"
#include "vesta_core_export.h"

namespace vesta {

class FileJobManager;

// Carries one job; created, connected and moved to the worker thread by CryptoManager.
// Failures travel as ErrorOccurred (written to the core log under "notify.error").
class VESTA_CORE_EXPORT CryptoWorker : public FileJobWorker {
    Q_OBJECT
public:
    CryptoWorker();

    // Run the job to its end, on the worker thread. The texts are used as given, except that
    // the key is trimmed before it is decoded from hexadecimal.
    void StartEncrypt(const QString& source, const QString& target, const QString& public_key_hex);
    void StartDecrypt(const QString& source, const QString& target, const QString& private_key_hex);

signals:
    void Start();
    void Progress(uint64_t processed_bytes, uint64_t total_bytes);
    void Finish();
    void Canceled();

protected:
    // Emits the first failed check's notice and returns false: source text empty, target text
    // empty, trimmed key empty, source not an existing regular file ({path: source}).
    [[nodiscard]] bool ValidateFileOperation(const QString& source, const QString& target,
                                             const QString& key,
                                             Notification::NotificationCode code_source_empty,
                                             Notification::NotificationCode code_target_empty,
                                             Notification::NotificationCode code_key_empty,
                                             Notification::NotificationCode code_source_missing);

private:
    enum class Direction { kSeal, kUnseal };
    void Run(Direction direction, const QString& source, const QString& target, const QString& key);
    void EmitStartSignal() override;
    void EmitFinishSignal() override;
    void EmitCanceledSignal() override;
};

class VESTA_CORE_EXPORT CryptoManager : public ActiveNotify {
    Q_OBJECT
public:
    // Creates and starts the worker thread.
    CryptoManager();
    // Leaves the worker thread's loop and waits for it without a time limit: a running job is
    // not cancelled (Stop first ends it promptly). Jobs whose call had not begun never run and
    // are not reported.
    ~CryptoManager() override;

    // Create a job and return its Handle; nothing runs until the Handle is started or dropped.
    // The texts are used unchanged (callers trim them).
    Handle EncryptFile(const QString& source, const QString& target, const QString& public_key_hex);
    Handle DecryptFile(const QString& source, const QString& target,
                       const QString& private_key_hex);
    // Accepted for the SDK's interface but not supported: they create no job, use no number and
    // return a Handle without state.
    Handle EncryptFile(const QStringList& sources, const QString& target_dir);
    Handle DecryptFile(const QString& source,
                       const std::function<QString(const QString&)>& target_for);
    // Cancels the job with this number while it has not ended; nothing for any other number.
    void Cancel(uint32_t handle);
    // For an owner that goes without waiting for its jobs (a session that ends): cancels every
    // job not yet ended and ends the worker thread, which is prompt, since a running job stops
    // at its next check and leaves no output; every job that began then ends with its one
    // Finish (it completed first) or Canceled, emitted before this returns. A started job ends
    // at once with Canceled afterwards. Safe to call more than once.
    void Stop();

signals:
    void Start(uint32_t handle);
    void Message(uint32_t handle, Notification msg);
    void Progress(uint32_t handle, uint64_t processed_bytes, uint64_t total_bytes);
    void Finish(uint32_t handle);
    void Canceled(uint32_t handle);

private:
    uint32_t AddConnectedJob(CryptoWorker* worker);

    FileJobManager* jobs_;  // a Qt child: the worker thread, the job table and the reports
};

}  // namespace vesta
