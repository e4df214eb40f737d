// The fake's definitions of the core's members (see FakeVestaCore.h).

#include "FakeVestaCore.h"

#include <QEventLoop>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QTimer>
#include <deque>
#include <memory>

#include "core/assets/AppAssets.h"
#include "core/assets/UserAssets.h"
#include "core/db/Database.h"
#include "core/db/DomainDb.h"
#include "core/runtime/ActiveNotify.h"
#include "core/sdk/Handle.h"

namespace coffrel::test {
namespace {

// One session's side of the fake, made by the UserAssets constructor and freed by its destructor.
// Shutdown clears `database` and `initialized` but neither counter, so ids go on rising when the
// same session is initialised again.
struct SessionState {
    int number = 0;
    bool initialized = false;
    bool shutdown_requested = false;
    std::uint32_t next_operation_id = 1;  // shared by SyncData and the operations
    std::uint32_t next_crypto_job = 0;    // EncryptFile's own count
    std::unique_ptr<vesta::db::DomainDb> database;
    // Points at a loop on Initialize's stack, so Initialize clears it as soon as the wait ends
    // with the session still there. Shutdown and the destructor take a non-null value to mean that
    // Initialize is waiting.
    QEventLoop* wait = nullptr;  // Initialize's nested loop while it runs
    // Shared so that Initialize can hold a copy that outlives this struct: the destructor sets the
    // flag to false and then deletes the struct, after which only the copy can still be read.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

struct State {
    std::vector<FakeCall> calls;
    // One queue for all sessions: whichever session calls Initialize next takes the front entry.
    std::deque<FakeInitialize> scripts;
    FakeReads reads;
    // Owns its values through raw pointers: the constructor inserts an entry and the destructor
    // takes it out and deletes it. The keys are const because the const read members look
    // themselves up by `this`.
    QHash<const vesta::UserAssets*, SessionState*> sessions;
    int next_session = 1;
    QStringList faults;
    vesta::detail::LogSink sink;
    QString logger_file_path;
};

// The sink may be read from any thread; everything else belongs to the GUI thread.
QMutex g_sink_mutex;

State& state() {
    static State instance;
    return instance;
}

// Looks a session up for a member that needs a live one. A miss adds a fault and gives nullptr, so
// a caller must check the result before using it.
SessionState* sessionOf(const vesta::UserAssets* session, const char* member) {
    SessionState* found = state().sessions.value(session);
    if (found == nullptr) {
        state().faults << QStringLiteral("%1 on a session that is gone").arg(member);
    }
    return found;
}

// The state of a session that may be read from: alive and initialised; a fault otherwise.
SessionState* readable(const vesta::UserAssets* session, const char* member) {
    SessionState* found = sessionOf(session, member);
    // A session that is gone was already reported by sessionOf, so each bad call adds one fault,
    // not two. A session that is merely uninitialised is still returned: the fault is noted, and
    // the caller goes on to record the call and answer it. After a Shutdown the check fails again
    // until the next Initialize completes.
    if (found != nullptr && !found->initialized) {
        state().faults << QStringLiteral("%1 on session %2 before its Initialize succeeded")
                              .arg(QLatin1String(member))
                              .arg(found->number);
    }
    return found;
}

// Unlike sessionOf, a miss is no fault here and gives 0, the number the log uses for calls of no
// session. The setters use it, as they are allowed before Initialize.
int numberOf(const vesta::UserAssets* session) {
    const SessionState* found = state().sessions.value(session);
    return found != nullptr ? found->number : 0;
}

}  // namespace

// The session table is left alone, because live sessions still need their entries and their
// destructors remove them. A survivor keeps its old number while new sessions count from 1 again,
// so destroy all sessions first if session(1) is to mean the first new one.
void FakeCore::reset() {
    State& s = state();
    s.calls.clear();
    s.scripts.clear();
    s.reads = FakeReads();
    s.next_session = 1;
    s.faults.clear();
    s.logger_file_path.clear();
    // Only the sink needs the lock, as it is the one field that other threads may read.
    QMutexLocker lock(&g_sink_mutex);
    s.sink = nullptr;
}

// Gives a copy, so a test's snapshot does not grow with later calls; ask again after each step.
std::vector<FakeCall> FakeCore::calls() {
    return state().calls;
}

QStringList FakeCore::callNames() {
    QStringList names;
    for (const FakeCall& call : state().calls) {
        names << (call.session != 0 ? QStringLiteral("%1#%2").arg(call.name).arg(call.session)
                                    : call.name);
    }
    return names;
}

void FakeCore::record(const QString& name, int session, const QVariantList& args) {
    state().calls.push_back(FakeCall{name, session, args});
}

void FakeCore::scriptInitialize(const FakeInitialize& script) {
    state().scripts.push_back(script);
}

// Replaces the whole set rather than merging: a field left at its default in `reads` goes back to
// that default, for example an empty list or no wait.
void FakeCore::scriptReads(const FakeReads& reads) {
    state().reads = reads;
}

vesta::UserAssets* FakeCore::session(int number) {
    for (auto it = state().sessions.cbegin(); it != state().sessions.cend(); ++it) {
        if (it.value()->number == number) {
            // The cast undoes only the const of the table's key type; the constructor inserted a
            // pointer to a non-const object.
            return const_cast<vesta::UserAssets*>(it.key());
        }
    }
    return nullptr;
}

int FakeCore::aliveSessions() {
    return static_cast<int>(state().sessions.size());
}

// Copies the sink out under the lock, so the caller can run its copy after the lock is released,
// even if SetLoggerSink replaces the stored one meanwhile.
vesta::detail::LogSink FakeCore::sink() {
    QMutexLocker lock(&g_sink_mutex);
    return state().sink;
}

QString FakeCore::loggerFilePath() {
    return state().logger_file_path;
}

QStringList FakeCore::faults() {
    return state().faults;
}

}  // namespace coffrel::test

using coffrel::test::FakeCore;

namespace vesta {

// ActiveNotify: only its constructor; its three signals are in the moc output.
ActiveNotify::ActiveNotify(QObject* parent) : QObject(parent) {}

// SessionSignals and UserAssetsSignals, the facade's bases, declare signals only: their
// constructors are inherited and their signals are in the moc output.

// UserAssets: the members the bridge calls. impl_ stays null; the fake's state of each session
// lives in the fake's own table.
UserAssets::UserAssets(const QString& domain_db_path, const QString& domain_db_credential,
                       QObject* parent)
    : UserAssetsSignals(parent), impl_(nullptr) {
    auto* own = new coffrel::test::SessionState();
    own->number = coffrel::test::state().next_session++;
    coffrel::test::state().sessions.insert(this, own);
    // The third argument tells a null credential from an empty one: two such QStrings compare
    // equal, so the second argument alone could not show which was passed.
    FakeCore::record(QStringLiteral("UserAssets"), own->number,
                     {domain_db_path, domain_db_credential, domain_db_credential.isNull()});
}

UserAssets::~UserAssets() {
    // Taking the entry out first means that session(), aliveSessions() and every later look-up
    // already treat the session as gone while the rest of the destructor runs.
    coffrel::test::SessionState* own = coffrel::test::state().sessions.take(this);
    if (own == nullptr) {
        return;
    }
    FakeCore::record(QStringLiteral("~UserAssets"), own->number);
    if (own->wait != nullptr) {
        // The real session survives this only through its own guard; the bridge must never
        // do it.
        coffrel::test::state().faults
            << QStringLiteral("session %1 deleted while its Initialize waited").arg(own->number);
        *own->alive = false;
        // This only asks the loop to end. Initialize resumes once control is back in its exec(),
        // which is after `own` has been deleted, so it must look at its copy of `alive` before
        // anything else.
        own->wait->quit();
    }
    delete own;
}

void UserAssets::SetMetaDbPath(const QString& meta_db_path) {
    FakeCore::record(QStringLiteral("SetMetaDbPath"), coffrel::test::numberOf(this),
                     {meta_db_path});
}

void UserAssets::SetCurrentUser(const QString& user_id, const QString& user_name,
                                const QString& server_url, const QString& access_token,
                                const QString& refresh_token) {
    FakeCore::record(QStringLiteral("SetCurrentUser"), coffrel::test::numberOf(this),
                     {user_id, user_name, server_url, access_token, refresh_token});
}

void UserAssets::SetCredentialTimeout(std::chrono::milliseconds timeout) {
    // The representation type of milliseconds differs between standard libraries; the cast gives
    // the variant one fixed type to compare with.
    FakeCore::record(QStringLiteral("SetCredentialTimeout"), coffrel::test::numberOf(this),
                     {static_cast<qlonglong>(timeout.count())});
}

void UserAssets::Initialize() {
    coffrel::test::SessionState* own = coffrel::test::sessionOf(this, "Initialize");
    if (own == nullptr) {
        return;
    }
    const int number = own->number;
    FakeCore::record(QStringLiteral("Initialize"), number);
    coffrel::test::FakeInitialize script;
    // The script is copied and removed before the wait, so it counts as used even when a Shutdown
    // or a deletion cuts this Initialize short. With an empty queue the defaults of FakeInitialize
    // apply.
    if (!coffrel::test::state().scripts.empty()) {
        script = coffrel::test::state().scripts.front();
        coffrel::test::state().scripts.pop_front();
    }
    // Must come before the wait: a request left from an earlier Initialize would end this one,
    // while clearing it after the wait would lose a Shutdown made during it.
    own->shutdown_requested = false;
    if (script.waitMs > 0) {
        // Copied before the loop runs, since `own` may be deleted inside it.
        const std::shared_ptr<bool> alive = own->alive;
        QEventLoop loop;
        // The loop is also the timer's context object, so when a Shutdown ends the wait early the
        // pending shot dies with the loop.
        QTimer::singleShot(script.waitMs, &loop, &QEventLoop::quit);
        own->wait = &loop;
        loop.exec();
        // From here to the return neither `own` nor `this` may be touched, which is why `number`
        // was copied earlier and `own->wait` is not cleared on this path.
        if (!*alive) {
            FakeCore::record(QStringLiteral("Initialize.return"), number, {QStringLiteral("gone")});
            return;
        }
        own->wait = nullptr;
    }
    // Distinguishes a wait ended by Shutdown from one that ran its full time; loop.exec() returns
    // in both cases.
    if (own->shutdown_requested) {
        FakeCore::record(QStringLiteral("Initialize.return"), number,
                         {QStringLiteral("shut down")});
        return;
    }
    // The notices go out before the database exists and before `initialized` is set. A directly
    // connected slot that calls GetDomainDb during a first Initialize gets nullptr, and one that
    // starts a read or an operation causes a fault.
    for (const Notification& notice : script.notices) {
        switch (notice.Type()) {
            case Notification::kError:
                emit ErrorOccurred(notice);
                break;
            case Notification::kWarning:
                emit WarningOccurred(notice);
                break;
            default:
                emit MessageReceived(notice);
                break;
        }
    }
    if (script.database != coffrel::test::FakeDatabase::kNone) {
        own->database = std::make_unique<db::DomainDb>(QStringLiteral("fake.db"), QString());
        // For kNotReady the object is handed out without this call, which is the one place in the
        // fake that makes IsReady() true.
        if (script.database == coffrel::test::FakeDatabase::kReady) {
            static_cast<void>(own->database->Initialize());
        }
    }
    // Set even when the script gives no database, so reads and operations are then no fault
    // although GetDomainDb returns nullptr.
    own->initialized = true;
    FakeCore::record(QStringLiteral("Initialize.return"), number, {QStringLiteral("done")});
}

// Asking before Initialize is no fault and gives nullptr. The session keeps ownership: the pointer
// is dead after Shutdown or the session's destruction, so callers must not keep it beyond either.
db::DomainDb* UserAssets::GetDomainDb() const {
    coffrel::test::SessionState* own = coffrel::test::sessionOf(this, "GetDomainDb");
    FakeCore::record(QStringLiteral("GetDomainDb"), own != nullptr ? own->number : 0);
    return own != nullptr ? own->database.get() : nullptr;
}

Handle UserAssets::SyncData() {
    coffrel::test::SessionState* own = coffrel::test::sessionOf(this, "SyncData");
    if (own == nullptr) {
        return Handle();
    }
    const int number = own->number;
    // Takes its id from the same counter as the operations: on a new session SyncData gets 1 and a
    // following CreateDomain gets 2. Unlike those operations, it is no fault before Initialize.
    const std::uint32_t id = own->next_operation_id++;
    FakeCore::record(QStringLiteral("SyncData"), number, {id});
    return Handle(
        id, [number, id] { FakeCore::record(QStringLiteral("SyncData.start"), number, {id}); });
}

void UserAssets::Shutdown() {
    coffrel::test::SessionState* own = coffrel::test::sessionOf(this, "Shutdown");
    if (own == nullptr) {
        return;
    }
    FakeCore::record(QStringLiteral("Shutdown"), own->number);
    if (own->wait != nullptr) {
        // The flag must be set as well as the loop ended, or Initialize would take the early end
        // for a finished wait and go on to create the database. As Initialize resumes only after
        // this call, "Initialize.return" is logged after "Shutdown".
        own->shutdown_requested = true;
        own->wait->quit();
    }
    own->database.reset();
    own->initialized = false;
}

namespace {

// One operation: recorded with its arguments under `name`, a handle with the session's next
// operation id (or, for a crypto job, the next job number) whose start is recorded as
// "<name>.start". A session whose Initialize has not succeeded is a fault, as the real one has
// no engine to submit to.
Handle operation(const UserAssets* self, const QString& name, const QVariantList& args,
                 bool cryptoJob = false) {
    coffrel::test::SessionState* own = coffrel::test::readable(self, "an operation");
    if (own == nullptr) {
        // With no session there is no counter to take an id from, so the arguments are recorded
        // without one and shift down by one place compared with a normal record.
        FakeCore::record(name, 0, args);
        return Handle();
    }
    const int number = own->number;
    // The two counters are independent: on a new session CreateDomain, EncryptFile and CloseDomain
    // get the ids 1, 0 and 2. The id 0 is therefore valid for a crypto job.
    const std::uint32_t id = cryptoJob ? own->next_crypto_job++ : own->next_operation_id++;
    QVariantList recorded{id};
    recorded.append(args);
    FakeCore::record(name, number, recorded);
    // The start captures copies of the number, id and name and no session pointer, so a handle
    // dropped after its session was deleted can still record its start.
    return Handle(id, [number, id, name] {
        FakeCore::record(name + QStringLiteral(".start"), number, {id});
    });
}

QVariantMap visibleUserMap(const VisibleUserInfo& user) {
    return {{"account", user.account},
            {"authUserId", user.auth_user_id},
            {"authUserName", user.auth_user_name},
            {"displayName", user.display_name}};
}

}  // namespace

QVariantMap FakeDomainRecord(const DomainInfo& info) {
    QVariantList users;
    for (const VisibleUserInfo& user : info.visible_users) {
        users.append(visibleUserMap(user));
    }
    return {{"domain_code", info.domain_code},
            {"name", info.name},
            {"public_key", info.public_key},
            {"private_key", info.private_key},
            {"description", info.description},
            {"pay_type", info.pay_type},
            {"domain_type", info.domain_type},
            {"visible_users", users},
            {"status", info.status},
            {"sync_status", info.sync_status},
            {"is_archived", info.is_archived},
            {"creator", info.creator},
            {"creator_name", info.creator_name},
            {"creator_display_name", info.creator_display_name},
            {"created_at", static_cast<qlonglong>(info.created_at)},
            {"updated_at", static_cast<qlonglong>(info.updated_at)}};
}

Handle UserAssets::CreateDomain(const DomainInfo& info) {
    return operation(this, QStringLiteral("CreateDomain"), {FakeDomainRecord(info)});
}

Handle UserAssets::UpdateDomainDesc(const QString& domain_code, const QString& description) {
    return operation(this, QStringLiteral("UpdateDomainDesc"), {domain_code, description});
}

Handle UserAssets::CloseDomain(const QString& domain_code) {
    return operation(this, QStringLiteral("CloseDomain"), {domain_code});
}

Handle UserAssets::ArchiveDomain(const QString& domain_code) {
    return operation(this, QStringLiteral("ArchiveDomain"), {domain_code});
}

Handle UserAssets::UnarchiveDomain(const QString& domain_code) {
    return operation(this, QStringLiteral("UnarchiveDomain"), {domain_code});
}

Handle UserAssets::DeleteDomain(const QString& domain_code) {
    return operation(this, QStringLiteral("DeleteDomain"), {domain_code});
}

Handle UserAssets::AddUserToDomain(const QString& domain_code, const QString& user_id) {
    return operation(this, QStringLiteral("AddUserToDomain"), {domain_code, user_id});
}

Handle UserAssets::RemoveUserFromDomain(const QString& domain_code, const QString& user_id) {
    return operation(this, QStringLiteral("RemoveUserFromDomain"), {domain_code, user_id});
}

Handle UserAssets::AuditInstanceRequest(const QString& instance_code, bool approved,
                                        const ShownInstance& shown) {
    return operation(this, QStringLiteral("AuditInstanceRequest"),
                     {instance_code, approved, shown.creator, shown.domain_code});
}

// The files shown travel as one text each: code, hash and name joined by "|".
Handle UserAssets::AuditRequest(const QString& audit_code, const QString& file_code, bool approved,
                                const QString& reason, const QList<ShownAuditFile>& shown) {
    // The whole list becomes one argument, the last of the record. A file with code f1, hash ab12
    // and name plan.pdf gives "f1|ab12|plan.pdf". The separator is not escaped, but the name comes
    // last, so a "|" in it leaves the first two fields readable.
    QStringList files;
    for (const ShownAuditFile& file : shown) {
        files << file.file_code + QLatin1Char('|') + file.file_hash + QLatin1Char('|') +
                     file.file_name;
    }
    return operation(this, QStringLiteral("AuditRequest"),
                     {audit_code, file_code, approved, reason, files});
}

Handle UserAssets::ReadMessage(const QString& message_code) {
    return operation(this, QStringLiteral("ReadMessage"), {message_code});
}

Handle UserAssets::ReadAllMessages() {
    return operation(this, QStringLiteral("ReadAllMessages"), {});
}

Handle UserAssets::DeleteMessage(const QString& message_code) {
    return operation(this, QStringLiteral("DeleteMessage"), {message_code});
}

Handle UserAssets::EncryptFile(const QString& source, const QString& target,
                               const QString& public_key_hex) {
    return operation(this, QStringLiteral("EncryptFile"), {source, target, public_key_hex}, true);
}

// The local reads, answered from the script.
QList<DomainInfo> UserAssets::ListDomains() const {
    const coffrel::test::SessionState* own = coffrel::test::readable(this, "ListDomains");
    FakeCore::record(QStringLiteral("ListDomains"), own != nullptr ? own->number : 0);
    // Answered even when the call was a fault; the misuse shows only in faults(), not in the
    // result.
    return coffrel::test::state().reads.domains;
}

std::optional<DomainInfo> UserAssets::DetailDomainInfo(const QString& domain_code) const {
    const coffrel::test::SessionState* own = coffrel::test::readable(this, "DetailDomainInfo");
    const int number = own != nullptr ? own->number : 0;
    FakeCore::record(QStringLiteral("DetailDomainInfo"), number, {domain_code});
    // Read before the wait: what the session's database holds when it is asked.
    const auto& details = coffrel::test::state().reads.details;
    // The trimming applies to the look-up alone. The log keeps the code as passed, so a test can
    // see that " D1 " was asked for although the record found is that of "D1".
    const auto found = details.constFind(domain_code.trimmed());
    std::optional<DomainInfo> result;
    if (found != details.constEnd()) {
        // Copied out of the script because a scriptReads during the wait would replace the hash
        // that `details` and `found` refer to.
        result = *found;
    }
    const int waitMs = coffrel::test::state().reads.detailWaitMs;
    if (waitMs > 0) {
        QEventLoop loop;
        QTimer::singleShot(waitMs, &loop, &QEventLoop::quit);
        // Anything may run in this loop, even the session's deletion, so the lines after it use
        // only locals and the arguments.
        loop.exec();
    }
    FakeCore::record(QStringLiteral("DetailDomainInfo.return"), number, {domain_code});
    return result;
}

std::optional<VisibleUserInfo> UserAssets::DetailVisibleUserInfo(
    const QString& auth_user_id) const {
    const coffrel::test::SessionState* own = coffrel::test::readable(this, "DetailVisibleUserInfo");
    FakeCore::record(QStringLiteral("DetailVisibleUserInfo"), own != nullptr ? own->number : 0,
                     {auth_user_id});
    const auto& users = coffrel::test::state().reads.visibleUsers;
    const auto found = users.constFind(auth_user_id.trimmed());
    if (found == users.constEnd()) {
        return std::nullopt;
    }
    return *found;
}

QList<InstanceInfo> UserAssets::ListInstances(const QString& domain_code) const {
    const coffrel::test::SessionState* own = coffrel::test::readable(this, "ListInstances");
    FakeCore::record(QStringLiteral("ListInstances"), own != nullptr ? own->number : 0,
                     {domain_code});
    QList<InstanceInfo> out;
    for (const InstanceInfo& instance : coffrel::test::state().reads.instances) {
        // Just the requested code is trimmed; the instance's own code must match it exactly,
        // including case.
        if (instance.domain_code == domain_code.trimmed()) {
            out.append(instance);
        }
    }
    return out;
}

QList<AuditInfo> UserAssets::ListAudits(const QString& domain_code,
                                        std::uint32_t apply_type) const {
    const coffrel::test::SessionState* own = coffrel::test::readable(this, "ListAudits");
    FakeCore::record(QStringLiteral("ListAudits"), own != nullptr ? own->number : 0,
                     {domain_code, apply_type});
    // A key that was not scripted gives an empty list and no fault. Code "D1" with apply type 2 is
    // looked up as "D1/2".
    return coffrel::test::state().reads.audits.value(
        coffrel::test::FakeReads::auditKey(domain_code.trimmed(), apply_type));
}

QList<MessageInfo> UserAssets::ListMessages() const {
    const coffrel::test::SessionState* own = coffrel::test::readable(this, "ListMessages");
    FakeCore::record(QStringLiteral("ListMessages"), own != nullptr ? own->number : 0);
    return coffrel::test::state().reads.messages;
}

std::uint64_t UserAssets::ReadStamp(std::initializer_list<ReadKind> kinds) const {
    static_cast<void>(coffrel::test::readable(this, "ReadStamp"));
    const auto& stamps = coffrel::test::state().reads.readStamps;
    if (!stamps) {
        // Not part of the state that reset() clears, so these numbers go on rising across the
        // tests of one program and a stamp kept from an earlier test does not recur.
        static std::uint64_t next = 0;
        return ++next;
    }
    std::uint64_t combined = 0;
    for (const ReadKind kind : kinds) {
        const auto found = stamps->find(kind);
        // Multiplying before adding makes the order of the kinds count: stamps 2 then 5 give 2 *
        // 1000003 + 5 = 2000011, while 5 then 2 give 5000017. Callers that compare stamps must
        // therefore name the kinds in the same order. An empty list gives 0.
        combined = combined * 1000003 + (found != stamps->end() ? found->second : 0);
    }
    return combined;
}

// AppAssets: the constructor, AddTrustedServer and the destructor.
AppAssets::AppAssets(const QString& meta_db_path, QObject* parent) : QObject(parent) {
    FakeCore::record(QStringLiteral("AppAssets"), 0, {meta_db_path});
}

AppAssets::~AppAssets() {
    FakeCore::record(QStringLiteral("~AppAssets"), 0);
}

void AppAssets::AddTrustedServer(const QString& server_url, const QString& info) {
    FakeCore::record(QStringLiteral("AddTrustedServer"), 0, {server_url, info});
}

// Handle: as the core's, so that a dropped handle starts its work once.
Handle::Handle(std::uint32_t operation_id, std::function<void()> start)
    : state_(std::make_shared<State>(operation_id, std::move(start))) {}

Handle& Handle::operator=(const Handle& other) {
    // Handles that share one state stand for the same work, so assigning between them starts
    // nothing. Otherwise the work held so far is started before it is let go, just as if that
    // handle had been destroyed.
    if (state_ != other.state_) {
        Start();
        state_ = other.state_;
    }
    return *this;
}

Handle& Handle::operator=(Handle&& other) noexcept {
    if (this != &other) {
        if (state_ != other.state_) {
            Start();
        }
        // Leaves `other` empty, so its destructor starts nothing and the work now depends on this
        // handle alone.
        state_ = std::move(other.state_);
    }
    return *this;
}

Handle::~Handle() {
    Start();
}

std::uint32_t Handle::OperationId() const {
    // 0 stands for an empty handle, but it is also the id of a session's first crypto job, so the
    // id alone does not tell whether a handle holds work.
    return state_ ? state_->operation_id : 0;
}

void Handle::Start() {
    // The exchange sets the flag and returns its old value in one atomic step, so of all copies
    // sharing the state only the first to get here runs the start. It is thus the first copy
    // dropped that starts the work, not the last.
    if (state_ && !state_->started.exchange(true) && state_->start) {
        state_->start();
    }
}

namespace detail {

void SetLoggerFilePath(const QString& path) {
    coffrel::test::state().logger_file_path = path;
    FakeCore::record(QStringLiteral("SetLoggerFilePath"), 0, {path});
}

void SetLoggerSink(LogSink sink) {
    // Worked out before the move below, after which `sink` no longer has a dependable value.
    const bool installed = static_cast<bool>(sink);
    {
        // The inner block releases the lock before the call is recorded. The log itself has no
        // lock, so this function must run on the GUI thread even though the sink may be read
        // elsewhere.
        QMutexLocker lock(&coffrel::test::g_sink_mutex);
        coffrel::test::state().sink = std::move(sink);
    }
    FakeCore::record(QStringLiteral("SetLoggerSink"), 0, {installed});
}

}  // namespace detail

namespace db {

// A real DomainDb object to hand out, ready once its Initialize ran; it opens nothing.
struct Database::Impl {};

Database::~Database() = default;

DomainDb::DomainDb(const QString& path, const QString& key, QObject* parent)
    : ActiveNotify(parent), path_(path), key_(key) {}

DomainDb::~DomainDb() = default;

bool DomainDb::Initialize() {
    ready_ = true;
    return true;
}

bool DomainDb::IsReady() const {
    return ready_;
}

// No database is opened behind the fake, so there is nothing to release.
Database* DomainDb::Database() {
    return nullptr;
}

void Database::ReleaseMemory() {}

// What the moc output of DomainDb.h refers to.
bool DBMigrator::MigrateMetaDb(Database&) {
    return true;
}

bool DBMigrator::MigrateDomainDb(Database&) {
    return true;
}

DBMigratorBuilder::DBMigratorBuilder(QObject* parent) : ActiveNotify(parent) {}

}  // namespace db
}  // namespace vesta
