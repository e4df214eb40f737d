#pragma once
// Link-seam fake of the core's facade for VestaBridge's unit tests. FakeVestaCore.cpp defines the
// members of the real headers' classes that the bridge calls (UserAssets, ActiveNotify,
// AppAssets, Handle, db::DomainDb and what its moc output needs, the logger's file path and
// sink), and the fake library carries the moc output of those headers and of the facade's
// signal-only bases (SessionSignals, UserAssetsSignals), so that a test program built with it
// links no vesta_core. Notification comes from vesta_common as usual.
//
// Every call is recorded in one log, in order, with its session's number (1 for the first
// UserAssets made since the last reset, 2 for the next, ...) and its arguments. Initialize
// follows a script: notices to emit, a database that is missing, not ready or ready, and an
// optional nested event loop that stands for the wait for the secrets service (a Shutdown ends
// it at once, as the real session's does). A test emits a session's signals itself (signals are
// public): `emit FakeCore::session(1)->WarningOccurred(notice)`.
//
// The six local reads answer from FakeReads (scriptReads), the same for every session, and each
// is recorded with its arguments (the reads' stamps answer from there too, unrecorded); a
// read on a session whose Initialize has not succeeded is a fault, as the real session has no
// database to read then. DetailDomainInfo may first wait in a nested event loop
// (FakeReads::detailWaitMs), standing for the single sign-on's creator look-up; unlike Initialize's
// wait a Shutdown does not end it, and its end is recorded as "DetailDomainInfo.return".
//
// The operations the bridge starts (CreateDomain ... EncryptFile) are recorded with the handle's
// id first and then their arguments (CreateDomain's record as FakeDomainRecord gives it); each
// hands out a handle with the session's next operation id (from 1, shared with SyncData) or, for
// EncryptFile, the next crypto job number (from 0), and its start is recorded as
// "<name>.start" when the handle is dropped. An operation on a session whose Initialize has not
// succeeded is a fault. A test emits the session's result signals itself.
//
// To extend for further calls: define the member in FakeVestaCore.cpp, record it with record()
// and, where it answers, read the answer from a script member added to FakeCore beside
// scriptInitialize.
//
// Threading: the GUI thread, except the recorded logger sink, which a test may call from any
// thread. Errors: misuse the fake can see (a session deleted while its Initialize waits, a call
// on a deleted session) is listed by faults().

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "common/Notification.h"
#include "core/assets/ReadKind.h"
#include "core/runtime/Logger.h"
#include "core/sdk/SdkRecords.h"

namespace vesta {
class UserAssets;
}

namespace vesta {
// Every field of a domain record by its member's name, the visible users as a list of
// {"account", "authUserId", "authUserName", "displayName"}.
QVariantMap FakeDomainRecord(const DomainInfo& info);
}  // namespace vesta

namespace coffrel::test {

struct FakeCall {
    QString name;     // the member's name; "~UserAssets" and "Initialize.return" for the ends
    int session = 0;  // the session's number; 0 for calls of no session
    QVariantList args;
};

enum class FakeDatabase { kNone, kNotReady, kReady };

struct FakeInitialize {
    // Emitted after the wait, in order, as ErrorOccurred, WarningOccurred or MessageReceived by
    // their type.
    QList<vesta::Notification> notices;
    FakeDatabase database = FakeDatabase::kReady;
    // First a nested event loop of at most this long (0: none). A Shutdown ends it at once and
    // Initialize then creates nothing and emits nothing.
    int waitMs = 0;
};

// What the reads answer. Codes and ids are looked up trimmed, as the real reads trim them.
struct FakeReads {
    QList<vesta::DomainInfo> domains;  // ListDomains, in this order
    // DetailDomainInfo: the record of that code (none: empty).
    QHash<QString, vesta::DomainInfo> details;
    // ListInstances: the instances whose domain_code equals the code, in this order.
    QList<vesta::InstanceInfo> instances;
    // ListAudits: the records under auditKey(code, apply type), in this order.
    QHash<QString, QList<vesta::AuditInfo>> audits;
    QList<vesta::MessageInfo> messages;  // ListMessages, in this order
    // DetailVisibleUserInfo: the user of that auth user id (none: empty).
    QHash<QString, vesta::VisibleUserInfo> visibleUsers;
    int detailWaitMs = 0;  // DetailDomainInfo's nested event loop (0: none)
    // ReadStamp (not recorded): from the stamp of each kind named here (a kind not named: 0), a
    // number of its own for each combination of the kinds' stamps asked for; unset, every call
    // answers a number not answered before, as if every read changed between any two looks.
    std::optional<std::map<vesta::ReadKind, quint64>> readStamps;

    static QString auditKey(const QString& code, std::uint32_t applyType) {
        return code + QLatin1Char('/') + QString::number(applyType);
    }
};

class FakeCore {
public:
    // Forgets the calls, the scripts, the sink, the log file path and the faults; numbering of
    // sessions starts again at 1. Sessions still alive stay usable.
    static void reset();

    static std::vector<FakeCall> calls();
    // "Name#n" for calls of session n, "Name" for the others, in order.
    static QStringList callNames();
    static void record(const QString& name, int session, const QVariantList& args = {});

    // Scripts the next Initialize (scripts queue up); without one: no notices, a ready database,
    // no wait.
    static void scriptInitialize(const FakeInitialize& script);

    // What the reads answer from now on (until reset).
    static void scriptReads(const FakeReads& reads);

    // The session of that number while it is alive, else nullptr.
    static vesta::UserAssets* session(int number);
    static int aliveSessions();

    // What the bridge gave the logger.
    static vesta::detail::LogSink sink();
    static QString loggerFilePath();

    static QStringList faults();
};

}  // namespace coffrel::test
