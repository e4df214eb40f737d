#include "core/assets/UserAssetsImpl.h"

#include <QEvent>
#include <QEventLoop>
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <utility>

#include "core/assets/DomainDbCredential.h"
#include "core/crypto/Wipe.h"
#include "core/db/DomainDb.h"
#include "core/ops/OpTask.h"
#include "core/runtime/ExecutionEngine.h"
#include "core/runtime/Logger.h"
#include "core/runtime/SignalRelay.h"
#include "core/sdk/CryptoManager.h"

namespace vesta {

// An object on the engine thread that outlives OpTask: the target of Shutdown's blocking call,
// which must not aim at an OpTask that a task on the engine thread may already have deleted.
struct UserAssetsImpl::EngineAnchor : QObject {};

namespace {

void LogDropped(const QString& message, const char* operation, uint32_t operation_id) {
    LogWarning(message, {{QStringLiteral("operation"), QString::fromLatin1(operation)},
                         {QStringLiteral("operation_id"), operation_id}});
}

}  // namespace

UserAssetsImpl::UserAssetsImpl(const QString& domain_db_path, const QString& domain_db_credential,
                               QObject* parent)
    : UserAssetsSignals(parent) {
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
    if (key_thread_) {
        key_thread_->wait();
    }
    crypto::WipeText(context_.domain_db_credential);
}

void UserAssetsImpl::SetMetaDbPath(const QString& meta_db_path) {
    context_.meta_db_path = meta_db_path;
}

void UserAssetsImpl::SetCredential(const QString& domain_db_credential) {
    crypto::WipeText(context_.domain_db_credential);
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

    // After a nested wait: whether Initialize is to stop there, the session deleted during the
    // wait (nothing of it may be touched) or shut down (`during` says in which wait).
    const auto stopped = [this, &alive](const char* during) {
        if (!*alive) {
            return true;
        }
        if (shutdown_requested_) {
            LogInfo(QStringLiteral("UserAssetsImpl::Initialize stopped: shut down %1")
                        .arg(QLatin1String(during)));
            return true;
        }
        return false;
    };

    const bool resolved = ResolveDomainDbCredential();
    // Before the failure test: a Shutdown ends the wait unanswered, which is no failure.
    if (stopped("during the key resolution")) {
        return;
    }
    if (!resolved) {
        LogError(QStringLiteral("UserAssetsImpl::Initialize aborted: credential resolve failed"));
        return;
    }

    // Wiped as Initialize returns: DomainDb lets its copy go once the database is open.
    const crypto::SecretText opening_key(AwaitOpeningKey());
    if (stopped("while the database key was derived")) {
        return;
    }

    LogInfo(QStringLiteral("creating ExecutionEngine and DomainDb"));
    engine_ = new ExecutionEngine();
    domain_db_ = new db::DomainDb(context_.domain_db_path, opening_key.text, this);
    RelayNotices(domain_db_, this);

    LogInfo(QStringLiteral("initializing DomainDb"));
    if (!domain_db_->Initialize()) {
        LogError(QStringLiteral("UserAssetsImpl::Initialize aborted: DomainDb init failed"));
        delete std::exchange(domain_db_, nullptr);
        delete std::exchange(engine_, nullptr);
        return;
    }

    LogInfo(QStringLiteral("creating OpTask and connecting signals"));
    // OpTask works on the open database and opens none itself: its Context needs no key.
    Context op_context = context_;
    op_context.domain_db_credential.clear();
    op_task_ = new OpTask(engine_, op_context, domain_db_);
    op_task_->moveToThread(engine_->thread());
    engine_slot_ = std::make_shared<EngineSlot>();
    engine_slot_->op_task = op_task_;
    engine_slot_->anchor = new EngineAnchor();
    engine_slot_->anchor->moveToThread(engine_->thread());
    ConnectOpTaskRelays();

    delete std::exchange(crypto_manager_, nullptr);
    crypto_manager_ = new CryptoManager();
    ConnectCryptoRelays();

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

QString UserAssetsImpl::AwaitOpeningKey() {
    if (context_.domain_db_credential.isEmpty()) {
        return context_.domain_db_credential;  // no key: nothing to derive
    }
    if (key_thread_) {
        key_thread_->wait();  // an earlier derivation whose wait was ended
    }
    // What the thread and this one share, wiped by whichever lets it go last: this one once it
    // has taken the result, or the thread when the wait was ended first. The result is written by
    // the thread and read here only once it has finished.
    struct Derivation {
        QString path;
        crypto::SecretText key_text;
        crypto::SecretText opening;
    };
    auto job = std::make_shared<Derivation>();
    job->path = context_.domain_db_path;
    // A buffer of its own, so that wiping it never depends on who else holds the Context's.
    const QString& key_text = context_.domain_db_credential;
    job->key_text.text = QString(key_text.constData(), key_text.size());
    key_thread_.reset(QThread::create([job]() mutable {
        job->opening.text = DomainDbOpeningKey(job->path, job->key_text.text);
        job.reset();  // the thread object outlives its run: it keeps no share of the key
    }));
    QEventLoop loop;
    connect(key_thread_.get(), &QThread::finished, &loop, &QEventLoop::quit);
    LogInfo(QStringLiteral("deriving the domain db opening key"));
    key_thread_->start();
    const std::shared_ptr<bool> alive = alive_;
    credential_loop_ = &loop;
    loop.exec();
    if (!*alive) {
        return {};
    }
    credential_loop_ = nullptr;
    if (shutdown_requested_ || !key_thread_->isFinished()) {
        return {};  // shut down meanwhile: the caller stops
    }
    const bool raw = !job->opening.text.isEmpty();
    LogInfo(QStringLiteral("domain db opening key derived"), {{QStringLiteral("raw_key"), raw}});
    // Without an opening key (the library's derivation is not known) the key text opens it.
    return raw ? std::exchange(job->opening.text, QString()) : context_.domain_db_credential;
}

void UserAssetsImpl::ConnectOpTaskRelays() {
    // Automatic type: what the engine thread emits arrives queued on the session thread, and is
    // re-emitted there as the session's signal of the same name (the operation results declared
    // by SessionSignals, which both derive from).
    RelayNotices(op_task_, this);
    RelayOwnSignals(op_task_, SessionSignals::staticMetaObject, this);
    connect(op_task_, &OpTask::DataSynced, this, &UserAssetsImpl::DataSyncFinished);
    connect(op_task_, &OpTask::StoredRequestsChanged, this, &UserAssetsImpl::StoredRequestsChanged);
}

void UserAssetsImpl::ConnectCryptoRelays() {
    CryptoManager* m = crypto_manager_;
    connect(m, &CryptoManager::Start, this, &UserAssetsImpl::CryptoOperationStart);
    connect(m, &CryptoManager::Progress, this, &UserAssetsImpl::CryptoOperationProgress);
    connect(m, &CryptoManager::Finish, this, &UserAssetsImpl::CryptoOperationFinish);
    connect(m, &CryptoManager::Canceled, this, &UserAssetsImpl::CryptoOperationCanceled);
    // The manager emits a failed job's Message before its Finish, on this thread, so the failure
    // reaches listeners first.
    connect(m, &CryptoManager::Message, this, &UserAssetsImpl::CryptoOperationFailed);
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
    if (CryptoManager* const crypto = std::exchange(crypto_manager_, nullptr)) {
        // The session's jobs end with it instead of holding its thread until they are done (a
        // large file takes minutes): a running one is cancelled, leaving no target, and its end
        // reaches the session's signals before the manager goes. A job asked for meanwhile
        // finds no manager and is dropped.
        crypto->Stop();
        delete crypto;
    }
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
