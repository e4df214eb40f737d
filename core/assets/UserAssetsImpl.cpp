#include "core/assets/UserAssetsImpl.h"

#include <QDateTime>
#include <QEvent>
#include <QEventLoop>
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <atomic>
#include <utility>

#include "core/db/DomainDb.h"
#include "core/ops/DomainOps.h"
#include "core/ops/OpTask.h"
#include "core/runtime/ExecutionEngine.h"
#include "core/runtime/Logger.h"
#include "core/sdk/CryptoManager.h"

namespace vesta {

// An object on the engine thread that outlives OpTask: the target of Shutdown's blocking call,
// which must not aim at an OpTask that a task on the engine thread may already have deleted.
struct UserAssetsImpl::EngineAnchor : QObject {};

namespace {

// Connects one OpTask result signal to the session signal of the same parameters: a handler
// owned by the session that copies the arguments and emits. Automatic type, so what the engine
// thread emits arrives queued on the session thread.
template <class... Args>
void RelayResult(UserAssetsImpl* session, const OpTask* op_task, void (OpTask::*from)(Args...),
                 void (UserAssetsImpl::*to)(Args...)) {
    QObject::connect(op_task, from, session,
                     [session, to](Args... args) { (session->*to)(std::move(args)...); });
}

template <class... Args>
void RelayJob(UserAssetsImpl* session, const CryptoManager* manager,
              void (FileJobManager::*from)(Args...), void (UserAssetsImpl::*to)(Args...)) {
    QObject::connect(manager, from, session,
                     [session, to](Args... args) { (session->*to)(std::move(args)...); });
}

// Notices of `from` become the session's own notices of the same name (signal to signal).
void RelayNotices(const ActiveNotify* from, UserAssetsImpl* session) {
    QObject::connect(from, &ActiveNotify::MessageReceived, session, &ActiveNotify::MessageReceived);
    QObject::connect(from, &ActiveNotify::WarningOccurred, session, &ActiveNotify::WarningOccurred);
    QObject::connect(from, &ActiveNotify::ErrorOccurred, session, &ActiveNotify::ErrorOccurred);
}

void LogDropped(const QString& message, const char* operation, uint32_t operation_id) {
    LogWarning(message, {{QStringLiteral("operation"), QString::fromLatin1(operation)},
                         {QStringLiteral("operation_id"), operation_id}});
}

}  // namespace

UserAssetsImpl::UserAssetsImpl(const QString& domain_db_path, const QString& domain_db_credential,
                               QObject* parent)
    : ActiveNotify(parent) {
    context_.domain_db_path = domain_db_path;
    context_.domain_db_credential = domain_db_credential;
}

UserAssetsImpl::~UserAssetsImpl() {
    // A deletion from inside Initialize's wait: that frame must learn that the session is gone
    // before it touches anything, and need not wait for the secrets service any longer.
    *alive_ = false;
    if (credential_loop_ != nullptr) {
        credential_loop_->quit();
    }
    Shutdown();
}

void UserAssetsImpl::SetMetaDbPath(const QString& meta_db_path) {
    context_.meta_db_path = meta_db_path;
}

void UserAssetsImpl::SetCredential(const QString& domain_db_credential) {
    context_.domain_db_credential = domain_db_credential;
}

void UserAssetsImpl::SetCurrentUser(const QString& user_id, const QString& user_name,
                                    const QString& server_url, const QString& access_token,
                                    const QString& refresh_token) {
    context_.server_url = server_url;
    context_.user_id = user_id;
    context_.user_name = user_name;
    context_.access_token = access_token;
    context_.refresh_token = refresh_token;
}

UserInfo UserAssetsImpl::GetCurrentUser() const {
    return UserInfo{context_.user_id, context_.user_name, context_.access_token,
                    context_.refresh_token};
}

db::DomainDb* UserAssetsImpl::GetDomainDb() const {
    return initialized_ ? domain_db_ : nullptr;
}

void UserAssetsImpl::SetCredentialTimeout(std::chrono::milliseconds timeout) {
    credential_timeout_ = timeout < std::chrono::milliseconds(1) ? kCredentialTimeout : timeout;
}

void UserAssetsImpl::Initialize() {
    if (initialized_) {
        LogInfo(QStringLiteral("UserAssetsImpl already initialized, skip"));
        return;
    }
    if (initializing_) {
        LogInfo(QStringLiteral("UserAssetsImpl::Initialize re-entered during async work, skip"));
        return;
    }
    initializing_ = true;
    shutdown_requested_ = false;
    // Every way out clears the flag and lets a deletion held back meanwhile go ahead; none of it
    // when the session was deleted during the wait.
    const std::shared_ptr<bool> alive = alive_;
    struct Leave {
        UserAssetsImpl* self;
        std::shared_ptr<bool> alive;
        ~Leave() {
            if (!*alive) {
                return;
            }
            self->initializing_ = false;
            self->shutdown_requested_ = false;
            if (std::exchange(self->delete_after_initialize_, false)) {
                self->deleteLater();
            }
        }
    } leave{this, alive};

    LogInfo(QStringLiteral("UserAssetsImpl::Initialize start"),
            {{QStringLiteral("user_id"), context_.user_id},
             {QStringLiteral("server_url"), context_.server_url},
             {QStringLiteral("domain_db_path"), context_.domain_db_path}});

    const bool resolved = ResolveDomainDbCredential();
    if (!*alive) {
        return;  // deleted during the wait: nothing of the session may be touched
    }
    // Before the failure test: a Shutdown ends the wait unanswered, which is no failure.
    if (shutdown_requested_) {
        LogInfo(
            QStringLiteral("UserAssetsImpl::Initialize stopped: shut down during the key "
                           "resolution"));
        return;
    }
    if (!resolved) {
        LogError(QStringLiteral("UserAssetsImpl::Initialize aborted: credential resolve failed"));
        return;
    }

    LogInfo(QStringLiteral("creating ExecutionEngine and DomainDb"));
    engine_ = new ExecutionEngine();
    domain_db_ = new db::DomainDb(context_.domain_db_path, context_.domain_db_credential, this);
    RelayNotices(domain_db_, this);

    LogInfo(QStringLiteral("initializing DomainDb"));
    if (!domain_db_->Initialize()) {
        LogError(QStringLiteral("UserAssetsImpl::Initialize aborted: DomainDb init failed"));
        delete std::exchange(domain_db_, nullptr);
        delete std::exchange(engine_, nullptr);
        return;
    }

    LogInfo(QStringLiteral("creating OpTask and connecting signals"));
    op_task_ = new OpTask(engine_, context_, domain_db_);
    op_task_->moveToThread(engine_->thread());
    engine_slot_ = std::make_shared<EngineSlot>();
    engine_slot_->op_task = op_task_;
    engine_slot_->anchor = new EngineAnchor();
    engine_slot_->anchor->moveToThread(engine_->thread());
    RelayNotices(op_task_, this);
    ConnectOpTaskRelays();

    delete std::exchange(crypto_manager_, nullptr);
    crypto_manager_ = new CryptoManager();
    ConnectCryptoRelays();

    RelayResult(this, op_task_, &OpTask::DataSynced, &UserAssetsImpl::DataSyncFinished);

    LogInfo(QStringLiteral("starting ExecutionEngine"));
    engine_->Start();
    // The engine's first task, so every operation submitted later runs after it.
    const std::shared_ptr<EngineSlot> slot = engine_slot_;
    engine_->SubmitImmediateTask([slot] {
        if (slot->op_task != nullptr) {
            slot->op_task->Initialize();
        }
    });

    initialized_ = true;
    LogInfo(QStringLiteral("UserAssetsImpl::Initialize completed"));
}

void UserAssetsImpl::ConnectOpTaskRelays() {
    using S = UserAssetsImpl;
    OpTask* t = op_task_;
    RelayResult(this, t, &OpTask::DomainCreated, &S::DomainCreated);
    RelayResult(this, t, &OpTask::DomainCreateFailed, &S::DomainCreateFailed);
    RelayResult(this, t, &OpTask::DomainUpdated, &S::DomainUpdated);
    RelayResult(this, t, &OpTask::DomainUpdateFailed, &S::DomainUpdateFailed);
    RelayResult(this, t, &OpTask::CloseDomainSuccess, &S::CloseDomainSuccess);
    RelayResult(this, t, &OpTask::CloseDomainFailed, &S::CloseDomainFailed);
    RelayResult(this, t, &OpTask::ArchiveDomainSuccess, &S::ArchiveDomainSuccess);
    RelayResult(this, t, &OpTask::ArchiveDomainFailed, &S::ArchiveDomainFailed);
    RelayResult(this, t, &OpTask::UnarchiveDomainSuccess, &S::UnarchiveDomainSuccess);
    RelayResult(this, t, &OpTask::UnarchiveDomainFailed, &S::UnarchiveDomainFailed);
    RelayResult(this, t, &OpTask::DeleteDomainSuccess, &S::DeleteDomainSuccess);
    RelayResult(this, t, &OpTask::DeleteDomainFailed, &S::DeleteDomainFailed);
    RelayResult(this, t, &OpTask::AddUserToDomainSuccess, &S::AddUserToDomainSuccess);
    RelayResult(this, t, &OpTask::AddUserToDomainFailed, &S::AddUserToDomainFailed);
    RelayResult(this, t, &OpTask::RemoveUserFromDomainSuccess, &S::RemoveUserFromDomainSuccess);
    RelayResult(this, t, &OpTask::RemoveUserFromDomainFailed, &S::RemoveUserFromDomainFailed);
    RelayResult(this, t, &OpTask::InstanceCreated, &S::InstanceCreated);
    RelayResult(this, t, &OpTask::InstanceCreateFailed, &S::InstanceCreateFailed);
    RelayResult(this, t, &OpTask::InstanceStarted, &S::InstanceStarted);
    RelayResult(this, t, &OpTask::InstanceStartFailed, &S::InstanceStartFailed);
    RelayResult(this, t, &OpTask::InstanceRecovered, &S::InstanceRecovered);
    RelayResult(this, t, &OpTask::InstanceRecoverFailed, &S::InstanceRecoverFailed);
    RelayResult(this, t, &OpTask::InstanceDeleted, &S::InstanceDeleted);
    RelayResult(this, t, &OpTask::InstanceDeleteFailed, &S::InstanceDeleteFailed);
    RelayResult(this, t, &OpTask::AddWhitelistToInstanceSuccess, &S::AddWhitelistToInstanceSuccess);
    RelayResult(this, t, &OpTask::AddWhitelistToInstanceFailed, &S::AddWhitelistToInstanceFailed);
    RelayResult(this, t, &OpTask::RemoveWhitelistFromInstanceSuccess,
                &S::RemoveWhitelistFromInstanceSuccess);
    RelayResult(this, t, &OpTask::RemoveWhitelistFromInstanceFailed,
                &S::RemoveWhitelistFromInstanceFailed);
    RelayResult(this, t, &OpTask::ImportFileToInstanceSuccess, &S::ImportFileToInstanceSuccess);
    RelayResult(this, t, &OpTask::ImportFileToInstanceFailed, &S::ImportFileToInstanceFailed);
    RelayResult(this, t, &OpTask::ImportFileToInstanceProgress, &S::ImportFileToInstanceProgress);
    RelayResult(this, t, &OpTask::ExportFileFromInstanceSuccess, &S::ExportFileFromInstanceSuccess);
    RelayResult(this, t, &OpTask::ExportFileFromInstanceFailed, &S::ExportFileFromInstanceFailed);
    RelayResult(this, t, &OpTask::AuditRequestSuccess, &S::AuditRequestSuccess);
    RelayResult(this, t, &OpTask::AuditRequestFailed, &S::AuditRequestFailed);
    RelayResult(this, t, &OpTask::AuditInstanceRequestSuccess, &S::AuditInstanceRequestSuccess);
    RelayResult(this, t, &OpTask::AuditInstanceRequestFailed, &S::AuditInstanceRequestFailed);
    RelayResult(this, t, &OpTask::MessageRead, &S::MessageRead);
    RelayResult(this, t, &OpTask::MessageReadFailed, &S::MessageReadFailed);
    RelayResult(this, t, &OpTask::AllMessagesRead, &S::AllMessagesRead);
    RelayResult(this, t, &OpTask::AllMessagesReadFailed, &S::AllMessagesReadFailed);
    RelayResult(this, t, &OpTask::MessageDeleted, &S::MessageDeleted);
    RelayResult(this, t, &OpTask::MessageDeleteFailed, &S::MessageDeleteFailed);
}

void UserAssetsImpl::ConnectCryptoRelays() {
    using S = UserAssetsImpl;
    CryptoManager* m = crypto_manager_;
    RelayJob(this, m, &FileJobManager::Start, &S::CryptoOperationStart);
    RelayJob(this, m, &FileJobManager::Progress, &S::CryptoOperationProgress);
    RelayJob(this, m, &FileJobManager::Finish, &S::CryptoOperationFinish);
    RelayJob(this, m, &FileJobManager::Canceled, &S::CryptoOperationCanceled);
    // The manager emits a failed job's Message before its Finish, on this thread, so the failure
    // reaches listeners first.
    RelayJob(this, m, &FileJobManager::Message, &S::CryptoOperationFailed);
}

void UserAssetsImpl::Shutdown() {
    if (engine_ != nullptr && QThread::currentThread() == engine_->thread()) {
        // Called by a task: the engine can be neither stopped nor deleted from its own thread,
        // and the session's thread is not waiting for this one. OpTask goes now; the rest is
        // queued to the session's thread, which runs it whenever it gets to its events.
        LogInfo(
            QStringLiteral("UserAssetsImpl::Shutdown on the engine thread, the rest queued to "
                           "the session thread"));
        const std::shared_ptr<EngineSlot> slot = engine_slot_;
        if (slot && slot->op_task != nullptr) {
            OpTask* op_task = std::exchange(slot->op_task, nullptr);
            op_task->Shutdown();
            delete op_task;
        }
        const std::weak_ptr<EngineSlot> released = slot;
        QMetaObject::invokeMethod(
            this,
            [this, released] {
                // Only for the engine it was queued from: the session thread may have shut down
                // (and even initialised again) before it got here.
                const std::shared_ptr<EngineSlot> current = released.lock();
                if (!current || current != engine_slot_) {
                    return;
                }
                op_task_ = nullptr;
                ReleaseAfterOpTask();
            },
            Qt::QueuedConnection);
        return;
    }

    if (initializing_) {
        // Initialize creates nothing more; a wait for the secrets service ends now, not when the
        // service answers or the time limit passes.
        shutdown_requested_ = true;
        if (credential_loop_ != nullptr) {
            credential_loop_->quit();
        }
    }
    if (op_task_ != nullptr) {
        const std::shared_ptr<EngineSlot> slot = engine_slot_;
        OpTask* const own = op_task_;
        const auto release = [slot, own] {
            // A task may have released OpTask on the engine thread already.
            OpTask* op_task = slot ? std::exchange(slot->op_task, nullptr) : own;
            if (op_task != nullptr) {
                op_task->Shutdown();
                delete op_task;
            }
        };
        if (slot && engine_ != nullptr && engine_->thread()->isRunning()) {
            QMetaObject::invokeMethod(slot->anchor, release, Qt::BlockingQueuedConnection);
        } else {
            release();
        }
        op_task_ = nullptr;
    }
    ReleaseAfterOpTask();
}

void UserAssetsImpl::ReleaseAfterOpTask() {
    if (engine_ != nullptr) {
        engine_->Stop();
        delete std::exchange(engine_, nullptr);
    }
    if (engine_slot_) {
        // The engine thread has ended: its objects may be deleted here.
        delete std::exchange(engine_slot_->anchor, nullptr);
        engine_slot_.reset();
    }
    delete std::exchange(crypto_manager_, nullptr);
    delete std::exchange(domain_db_, nullptr);
    initialized_ = false;
}

Handle UserAssetsImpl::SubmitOperation(
    const char* operation, std::function<void(OpTask& op_task, uint32_t operation_id)> call) {
    const uint32_t id = next_operation_id_++;
    const QPointer<UserAssetsImpl> self(this);
    return Handle(id, [self, operation, id, call = std::move(call)] {
        UserAssetsImpl* const session = self.data();
        ExecutionEngine* engine = session != nullptr ? session->engine_ : nullptr;
        std::shared_ptr<EngineSlot> slot = session != nullptr ? session->engine_slot_ : nullptr;
        if (engine == nullptr || !slot) {
            LogDropped(QStringLiteral("request dropped: the user session has no engine"), operation,
                       id);
            return;
        }
        const auto task = engine->SubmitImmediateTask([slot, operation, id, call] {
            OpTask* op_task = slot->op_task;
            if (op_task == nullptr) {
                LogDropped(QStringLiteral("request dropped: OpTask is gone"), operation, id);
                return;
            }
            call(*op_task, id);
        });
        if (task == 0) {
            LogDropped(QStringLiteral("request dropped: the engine refused it"), operation, id);
        }
    });
}

Handle UserAssetsImpl::SyncData() {
    return SubmitOperation(
        "SyncData", [](OpTask& op_task, uint32_t operation_id) { op_task.SyncData(operation_id); });
}

QString UserAssetsImpl::NextTemporaryDomainCode() {
    // The last number handed out by any session of the process.
    static std::atomic<qint64> last{0};
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    qint64 previous = last.load();
    qint64 next = 0;
    do {
        next = now > previous ? now : previous + 1;
    } while (!last.compare_exchange_weak(previous, next));
    return QStringLiteral("TMP_D") + QString::number(next);
}

DomainInfo UserAssetsImpl::PrepareDomainCreation(const DomainInfo& info) const {
    DomainInfo prepared = NormalizeDomainInfo(info);
    if (prepared.creator.isEmpty()) {
        prepared.creator = context_.user_id.trimmed();
    }
    prepared.domain_code = NextTemporaryDomainCode();
    prepared.sync_status = 0;
    return prepared;
}

Handle UserAssetsImpl::CreateDomain(const DomainInfo& info) {
    return SubmitOperation("CreateDomain",
                           [prepared = PrepareDomainCreation(info)](OpTask& op_task, uint32_t id) {
                               op_task.CreateDomain(prepared, id);
                           });
}

Handle UserAssetsImpl::UpdateDomainDesc(const QString& domain_code, const QString& description) {
    return SubmitOperation(
        "UpdateDomainDesc",
        [code = domain_code.trimmed(), text = description.trimmed()](OpTask& op_task, uint32_t id) {
            op_task.UpdateDomainDesc(code, text, id);
        });
}

Handle UserAssetsImpl::CloseDomain(const QString& domain_code) {
    return SubmitOperation("CloseDomain",
                           [code = domain_code.trimmed()](OpTask& op_task, uint32_t id) {
                               op_task.CloseDomain(code, id);
                           });
}

Handle UserAssetsImpl::ArchiveDomain(const QString& domain_code) {
    return SubmitOperation("ArchiveDomain",
                           [code = domain_code.trimmed()](OpTask& op_task, uint32_t id) {
                               op_task.ArchiveDomain(code, id);
                           });
}

Handle UserAssetsImpl::UnarchiveDomain(const QString& domain_code) {
    return SubmitOperation("UnarchiveDomain",
                           [code = domain_code.trimmed()](OpTask& op_task, uint32_t id) {
                               op_task.UnarchiveDomain(code, id);
                           });
}

Handle UserAssetsImpl::DeleteDomain(const QString& domain_code) {
    return SubmitOperation("DeleteDomain",
                           [code = domain_code.trimmed()](OpTask& op_task, uint32_t id) {
                               op_task.DeleteDomain(code, id);
                           });
}

Handle UserAssetsImpl::AddUserToDomain(const QString& domain_code, const QString& user_id) {
    return SubmitOperation(
        "AddUserToDomain",
        [code = domain_code.trimmed(), user = user_id.trimmed()](OpTask& op_task, uint32_t id) {
            op_task.AddUserToDomain(code, user, id);
        });
}

Handle UserAssetsImpl::RemoveUserFromDomain(const QString& domain_code, const QString& user_id) {
    return SubmitOperation(
        "RemoveUserFromDomain",
        [code = domain_code.trimmed(), user = user_id.trimmed()](OpTask& op_task, uint32_t id) {
            op_task.RemoveUserFromDomain(code, user, id);
        });
}

Handle UserAssetsImpl::AuditInstanceRequest(const QString& instance_code, bool approved) {
    return SubmitOperation("AuditInstanceRequest", [code = instance_code.trimmed(), approved](
                                                       OpTask& op_task, uint32_t id) {
        op_task.AuditInstanceRequest(code, approved, id);
    });
}

Handle UserAssetsImpl::AuditRequest(const QString& audit_code, const QString& file_code,
                                    bool approved, const QString& reason) {
    return SubmitOperation("AuditRequest",
                           [audit = audit_code.trimmed(), file = file_code.trimmed(), approved,
                            text = reason.trimmed()](OpTask& op_task, uint32_t id) {
                               op_task.AuditRequest(audit, file, approved, text, id);
                           });
}

Handle UserAssetsImpl::ReadMessage(const QString& message_code) {
    return SubmitOperation("ReadMessage",
                           [code = message_code.trimmed()](OpTask& op_task, uint32_t id) {
                               op_task.ReadMessage(code, id);
                           });
}

Handle UserAssetsImpl::ReadAllMessages() {
    return SubmitOperation("ReadAllMessages",
                           [](OpTask& op_task, uint32_t id) { op_task.ReadAllMessages(id); });
}

Handle UserAssetsImpl::DeleteMessage(const QString& message_code) {
    return SubmitOperation("DeleteMessage",
                           [code = message_code.trimmed()](OpTask& op_task, uint32_t id) {
                               op_task.DeleteMessage(code, id);
                           });
}

Handle UserAssetsImpl::EncryptFile(const QString& source, const QString& target,
                                   const QString& public_key_hex) {
    if (crypto_manager_ == nullptr) {
        LogWarning(QStringLiteral("crypto job dropped: the user session has no crypto manager"),
                   {{QStringLiteral("operation"), QStringLiteral("EncryptFile")}});
        return Handle();
    }
    return crypto_manager_->EncryptFile(source.trimmed(), target.trimmed(),
                                        public_key_hex.trimmed());
}

Handle UserAssetsImpl::DecryptFile(const QString& source, const QString& target,
                                   const QString& private_key_hex) {
    if (crypto_manager_ == nullptr) {
        LogWarning(QStringLiteral("crypto job dropped: the user session has no crypto manager"),
                   {{QStringLiteral("operation"), QStringLiteral("DecryptFile")}});
        return Handle();
    }
    return crypto_manager_->DecryptFile(source.trimmed(), target.trimmed(),
                                        private_key_hex.trimmed());
}

bool UserAssetsImpl::event(QEvent* event) {
    if (event->type() == QEvent::DeferredDelete && initializing_) {
        // Initialize is still on the stack (waiting for the secrets service): deleting now would
        // pull the session from under it. It creates nothing more and posts the deletion again.
        delete_after_initialize_ = true;
        shutdown_requested_ = true;
        LogInfo(QStringLiteral("UserAssetsImpl deletion deferred until Initialize returns"));
        return true;
    }
    return ActiveNotify::event(event);
}

}  // namespace vesta
