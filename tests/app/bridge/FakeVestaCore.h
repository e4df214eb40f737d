#pragma once
// Link-seam fake of the core's facade for VestaBridge's unit tests. FakeVestaCore.cpp defines the
// members of the real headers' classes that the bridge calls (UserAssets, ActiveNotify,
// AppAssets, Handle, db::DomainDb and what its moc output needs, the logger's file path and
// sink), and the fake library carries the moc output of those headers, so that a test program
// built with it links no vesta_core. Notification comes from vesta_common as usual.
//
// Every call is recorded in one log, in order, with its session's number (1 for the first
// UserAssets made since the last reset, 2 for the next, ...) and its arguments. Initialize
// follows a script: notices to emit, a database that is missing, not ready or ready, and an
// optional nested event loop that stands for the wait for the secrets service (a Shutdown ends
// it at once, as the real session's does). A test emits a session's signals itself (signals are
// public): `emit FakeCore::session(1)->WarningOccurred(notice)`.
//
// To extend for further calls (reads, operations): define the member in FakeVestaCore.cpp,
// record it with record() and, where it answers, read the answer from a script member added to
// FakeCore beside scriptInitialize.
//
// Threading: the GUI thread, except the recorded logger sink, which a test may call from any
// thread. Errors: misuse the fake can see (a session deleted while its Initialize waits, a call
// on a deleted session) is listed by faults().

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <vector>

#include "common/Notification.h"
#include "core/runtime/Logger.h"

namespace vesta {
class UserAssets;
}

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

    // The session of that number while it is alive, else nullptr.
    static vesta::UserAssets* session(int number);
    static int aliveSessions();

    // What the bridge gave the logger.
    static vesta::detail::LogSink sink();
    static QString loggerFilePath();

    static QStringList faults();
};

}  // namespace coffrel::test
