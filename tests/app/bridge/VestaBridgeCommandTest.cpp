// VestaBridge's commands and their result relays against the link-seam fake of the core's facade:
// the refusals (no session, empty arguments, inactive domains) with their codes and log lines, the
// operations started with trimmed arguments, the domain record createDomain builds, the file
// checks of encryptFile and the names of encryptedTargetFilePath on a real file tree, the 34 rows
// of the relay table, the file-encryption relays with the worker's failure, and a sign-out that
// arrives while a command waits for the domain check.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <memory>
#include <vector>

#include "FakeVestaCore.h"
#include "VestaBridgeTestSupport.h"
#include "app/bridge/VestaBridge.h"
#include "core/assets/UserAssets.h"
#include "tests/common/QtPrint.h"
#include "tests/support/EventLoopWait.h"

namespace {

using coffrel::test::BridgeFixture;
using coffrel::test::FakeCall;
using coffrel::test::FakeCore;
using coffrel::test::FakeInitialize;
using coffrel::test::FakeReads;
using coffrel::test::SignalRecorder;
using vesta::DomainInfo;
using vesta::Notification;

const QString kToken = QStringLiteral("access-token-of-the-command-test");
// The id most sign-ins here use. The expected log lines name this user by hashOf(kMe), as in
// currentUserHash, so a change of the value carries over to them by itself.
const QString kMe = QStringLiteral("u-me");

// A small plain file to encrypt, at `path`.
bool writePlainFile(const QString& path) {
    // The write is tried after a successful open and has to take the five bytes of "plain". The
    // file is closed, and its buffer flushed, when `file` goes out of scope on return, so the
    // caller finds the content on disk.
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write("plain") == 5;
}

// One file as a request dialog shows it; the bridge hands its values on as given.
QVariantList shownFile() {
    // The blanks around F1 and a.csv are there on purpose. The approval row of the submission test
    // expects them again as " F1 |hash-1| a.csv ", so a bridge that trimmed what the approver saw
    // would fail there.
    return {QVariantMap{{"fileCode", " F1 "}, {"fileHash", "hash-1"}, {"fileName", " a.csv "}}};
}

// Gives the short form in which the log lines name a user: the first 12 characters of the digest
// that the "sha256" check returns as the first element of its array. The text is trimmed before
// hashing, so " u-7" and "u-7" give the same value. For a blank id the expected lines spell out
// <empty> instead of calling this.
QString hashOf(const QString& text) {
    return coffrel::test::runBridgeCheck({QStringLiteral("sha256"), text.trimmed()})
        .toArray()
        .at(0)
        .toString()
        .left(12);
}

// The notification of an emission (its last argument).
Notification notificationOf(const SignalRecorder::Emission& emission) {
    // QVariant::value gives a default Notification when the last argument has another type, and an
    // emission without arguments is answered in the same way. Callers therefore compare the
    // signal's name and its other arguments as well, not the notification alone.
    return emission.args.isEmpty() ? Notification() : emission.args.last().value<Notification>();
}

// The arguments of an emission without its notification.
QList<QVariant> withoutNotification(const SignalRecorder::Emission& emission) {
    QList<QVariant> args = emission.args;
    // canConvert alone would also accept a type with a registered conversion, so the exact
    // metatype is compared too. A success signal such as domainClosed ends in a plain value and
    // comes back unchanged.
    if (!args.isEmpty() && args.last().canConvert<Notification>() &&
        args.last().metaType() == QMetaType::fromType<Notification>()) {
        args.removeLast();
    }
    return args;
}

// The fake's calls of operations (those that hand out handles) and their starts.
QStringList operationCalls() {
    // Filters the fake's record down to the commands that change something. Reads such as
    // DetailDomainInfo and the SyncData of a sign-in are not in the list, so a test can expect an
    // empty result right after signing in.
    static const QStringList kOperations = {
        "CreateDomain",    "CloseDomain",          "DeleteDomain",    "ArchiveDomain",
        "UnarchiveDomain", "UpdateDomainDesc",     "AddUserToDomain", "RemoveUserFromDomain",
        "AuditRequest",    "AuditInstanceRequest", "ReadMessage",     "ReadAllMessages",
        "DeleteMessage",   "EncryptFile"};
    QStringList out;
    for (const FakeCall& call : FakeCore::calls()) {
        QString name = call.name;
        // The suffix is cut from a copy for the lookup, while the recorded name goes into the
        // result. One started operation thus gives two entries, for example "EncryptFile" and
        // "EncryptFile.start", and the tests count in steps of two.
        name.remove(QStringLiteral(".start"));
        if (kOperations.contains(name)) {
            out << call.name;
        }
    }
    return out;
}

// The last recorded call of that name.
FakeCall lastCall(const QString& name) {
    // The calls are held in a local vector so that rbegin and rend belong to one container.
    // Walking backwards finds the newest call first, which matters in tests that run the same
    // command several times.
    const std::vector<FakeCall> calls = FakeCore::calls();
    for (auto it = calls.rbegin(); it != calls.rend(); ++it) {
        if (it->name == name) {
            return *it;
        }
    }
    // No such call gives an empty FakeCall. Its args.value(1) is then an invalid QVariant, so a
    // comparison with an expected domain code fails as a normal expectation instead of reading out
    // of range.
    return {};
}

// Gives each test a new bridge on the fake core and a recorder of the bridge's signals, without a
// session. Tests that need one call signIn, or setCurrentUser directly when the user or the moment
// matters. A test drives the bridge from above through its commands or from below by emitting
// signals of the fake session, then compares three records: the recorder's emissions, FakeCore's
// calls and the log capture. TearDown also fails a test in which the fake noted a fault.
class VestaBridgeCommandTest : public BridgeFixture {
protected:
    void SetUp() override {
        BridgeFixture::SetUp();
        // The fake is reached through static functions, so its record would outlive a test in the
        // same process. It is cleared before the bridge exists, since the tests count sessions
        // from 1 and compare complete call lists.
        FakeCore::reset();
        bridge_ = std::make_unique<VestaBridge>(metaDbPath(), dataRoot(), QString(), QString());
        // The recorder is given a raw pointer to the bridge, so the bridge has to be built first
        // and has to outlive it.
        recorder_ = std::make_unique<SignalRecorder>(bridge_.get());
    }
    void TearDown() override {
        // EXPECT rather than ASSERT: an ASSERT would return here and leave out the releases below
        // and the base class's TearDown.
        EXPECT_TRUE(FakeCore::faults().isEmpty()) << FakeCore::faults().join("; ").toStdString();
        // The recorder goes before the bridge it watches. The member order gives the same sequence
        // if the fixture is destroyed without this step, because members are destroyed in reverse
        // order of declaration.
        recorder_.reset();
        bridge_.reset();
        BridgeFixture::TearDown();
    }

    // Signs in the standard user. The reads are scripted first, so that whatever the new session
    // reads during the sign-in already finds them. The recorder is cleared last, which lets a test
    // compare emissions from an empty list without the signals the sign-in itself caused.
    void signIn(const FakeReads& reads = {}) {
        FakeCore::scriptReads(reads);
        bridge_->setCurrentUser(kMe, QStringLiteral("Me"), kToken, QString());
        recorder_->clear();
    }
    // The first session of the test. After a second setCurrentUser the current one is number 2, so
    // such a test asks FakeCore::session(2) itself and must not use this helper for it.
    vesta::UserAssets* session() const { return FakeCore::session(1); }

    std::unique_ptr<VestaBridge> bridge_;
    std::unique_ptr<SignalRecorder> recorder_;
};

// One refused command: the call, and what it must leave behind, namely one signal and one log
// line. Both refusal tables use it and expectRefusal checks it, so a new refusal needs a row and
// no further code.
struct Refusal {
    const char* name;
    // The bridge is a parameter and not a capture, which lets noSessionRefusals build its rows
    // outside the fixture and two tests run them on their own bridges.
    std::function<void(VestaBridge&)> call;
    const char* signal;
    QList<QVariant> args;  // without the notification
    // This also fixes the expected type: kEmptyNotification has to come with kInfo, every other
    // code with kError.
    Notification::NotificationCode code;
    // The text has to occur exactly once in the log capture. Rows that share a capture therefore
    // need texts that differ from each other, which the command's name or the stated reason
    // provides.
    QString line;
};

// Without a session each command refuses with id 0, its trimmed arguments, the default
// notification and its warning line.
std::vector<Refusal> noSessionRefusals() {
    // These refusals carry no code of their own, so the page receives an empty notification. The
    // reason can be read in the log line alone.
    const Notification::NotificationCode none = Notification::kEmptyNotification;
    // The rows pass " u-7 " with blanks while the expected line carries the hash of the trimmed
    // id, the same one that hashOf gives for either spelling.
    const QString u = hashOf(QStringLiteral("u-7"));
    return {
        {"createDomain",
         [](VestaBridge& b) {
             // createDomain has no domain code to hand back yet, so its failure carries the id 0
             // alone. The other domain commands return the trimmed code too, " D1 " as "D1", which
             // lets a page find the entry concerned.
             b.createDomain({{"domainName", " x "}});
         },
         "domainCreateFailed",
         {0u},
         none,
         "[VestaBridge] createDomain rejected because UserAssets is not initialized"},
        {"closeDomain",
         [](VestaBridge& b) { b.closeDomain(" D1 "); },
         "domainCloseFailed",
         {0u, "D1"},
         none,
         "[VestaBridge] closeDomain rejected because UserAssets is not initialized "
         "domainCode=\"D1\""},
        {"deleteDomain",
         [](VestaBridge& b) { b.deleteDomain(" D1 "); },
         "domainDeleteFailed",
         {0u, "D1"},
         none,
         "[VestaBridge] deleteDomain rejected because UserAssets is not initialized "
         "domainCode=\"D1\""},
        {"archiveDomain",
         [](VestaBridge& b) { b.archiveDomain(" D1 "); },
         "domainArchiveFailed",
         {0u, "D1"},
         none,
         "[VestaBridge] archiveDomain rejected because UserAssets is not initialized "
         "domainCode=\"D1\""},
        {"unarchiveDomain",
         [](VestaBridge& b) { b.unarchiveDomain(" D1 "); },
         "domainUnarchiveFailed",
         {0u, "D1"},
         none,
         "[VestaBridge] unarchiveDomain rejected because UserAssets is not initialized "
         "domainCode=\"D1\""},
        {"updateDomainDesc",
         [](VestaBridge& b) { b.updateDomainDesc(" D1 ", " text "); },
         "domainDescUpdateFailed",
         {0u, "D1"},
         none,
         "[VestaBridge] updateDomainDesc rejected because UserAssets is not initialized "
         "domainCode=\"D1\""},
        {"addUserToDomain",
         [](VestaBridge& b) { b.addUserToDomain(" D1 ", " u-7 "); },
         "addUserToDomainFailed",
         {0u, "D1", "u-7"},
         none,
         "[VestaBridge] addUserToDomain rejected because UserAssets is not initialized "
         "domainCode=\"D1\" userIdHash=" +
             u},
        {"removeUserFromDomain",
         [](VestaBridge& b) { b.removeUserFromDomain(" D1 ", " u-7 "); },
         "removeUserFromDomainFailed",
         {0u, "D1", "u-7"},
         none,
         "[VestaBridge] removeUserFromDomain rejected because UserAssets is not initialized "
         "domainCode=\"D1\" userIdHash=" +
             u},
        {"auditInstanceRequest",
         [](VestaBridge& b) { b.auditInstanceRequest(" I1 ", true, "u-7", "D1"); },
         "auditInstanceRequestFailed",
         {0u, "I1"},
         none,
         "[VestaBridge] auditInstanceRequest rejected because UserAssets is not initialized "
         "instanceCode=\"I1\""},
        {"auditRequest",
         [](VestaBridge& b) { b.auditRequest(" A1 ", " F1 ", true, " h ", shownFile()); },
         "auditRequestFailed",
         {0u, "A1", "F1"},
         none,
         "[VestaBridge] auditRequest rejected because UserAssets is not initialized "
         "auditCode=\"A1\""},
        {"readMessage",
         [](VestaBridge& b) { b.readMessage(" M1 "); },
         "messageReadFailed",
         {0u, "M1"},
         none,
         "[VestaBridge] readMessage rejected because UserAssets is not initialized "
         "messageCode=\"M1\""},
        {"readAllMessages",
         [](VestaBridge& b) { b.readAllMessages(); },
         "allMessagesReadFailed",
         {0u},
         none,
         "[VestaBridge] readAllMessages rejected because UserAssets is not initialized"},
        {"deleteMessage",
         [](VestaBridge& b) { b.deleteMessage(" M1 "); },
         "messageDeleteFailed",
         {0u, "M1"},
         none,
         "[VestaBridge] deleteMessage rejected because UserAssets is not initialized "
         "messageCode=\"M1\""},
        {"encryptFile",
         [](VestaBridge& b) { b.encryptFile(" /a ", " /b ", " 04ab "); },
         "encryptFileFailed",
         {0u, "/a", "/b"},
         none,
         "[VestaBridge] encryptFile rejected because UserAssets is not initialized "
         "source=\"/a\" target=\"/b\""},
    };
}

// Compares the outcome of one refused call with its row. The caller has to clear the recorder
// before the call, because exactly one emission is accepted. It is a void function, as gtest's
// ASSERT macros require.
void expectRefusal(const Refusal& c, const SignalRecorder& recorder,
                   const coffrel::test::LogCapture& logs) {
    SCOPED_TRACE(c.name);
    // The ASSERT leaves this helper only, so the caller's loop goes on with the next row. It also
    // guards front() below, which must not be called on an empty list.
    ASSERT_EQ(recorder.emissions().size(), 1u) << recorder.names().join(' ').toStdString();
    const SignalRecorder::Emission& emission = recorder.emissions().front();
    EXPECT_EQ(emission.name, QString::fromLatin1(c.signal));
    EXPECT_EQ(withoutNotification(emission), c.args);
    const Notification notification = notificationOf(emission);
    EXPECT_EQ(notification.Code(), c.code);
    // The type is derived from the expected code: closeDomain with a blank code gives
    // kCloseDomainEmptyDomainCode and so kError, while deleteDomain with a blank code gives the
    // empty notification and so kInfo.
    EXPECT_EQ(notification.Type(), c.code == Notification::kEmptyNotification
                                       ? Notification::kInfo
                                       : Notification::kError);
    EXPECT_TRUE(notification.Params().isEmpty());
    EXPECT_EQ(logs.count(c.line), 1) << c.line.toStdString();
}

TEST_F(VestaBridgeCommandTest, WithoutASessionEveryCommandRefusesWithIdZero) {
    for (const Refusal& c : noSessionRefusals()) {
        // The signals are cleared for each row but the log is not. The count of one in
        // expectRefusal still holds, because each row's line starts with the name of its own
        // command.
        recorder_->clear();
        c.call(*bridge_);
        expectRefusal(c, *recorder_, *logs_);
    }
    // The refused creation left its text under id 0.
    EXPECT_EQ(bridge_->domainCreateFailureMessage(0, QString()), "Security domain creation failed");
    // Id 0 has a stored text, left by the refused creation, and that text wins over the one the
    // caller offers. Id 5 has none, so the next two calls show the fallback: the caller's text
    // trimmed, or the standard sentence if the trimmed text is blank.
    EXPECT_EQ(bridge_->domainCreateFailureMessage(0, QStringLiteral(" page text ")),
              "Security domain creation failed");
    EXPECT_EQ(bridge_->domainCreateFailureMessage(5, QStringLiteral(" page text ")), "page text");
    EXPECT_EQ(bridge_->domainCreateFailureMessage(5, QStringLiteral("  ")),
              "Security domain creation failed");
    // Checked once after the loop, which covers all rows: a refused command must not have reached
    // the core at all.
    EXPECT_TRUE(operationCalls().isEmpty());
}

// While Initialize waits for the key, the commands refuse as without a session and start nothing
// (the fake lists an operation on a session that is not open as a fault).
TEST_F(VestaBridgeCommandTest, InsideTheKeyWaitEveryCommandRefusesAsWithoutASession) {
    FakeCore::scriptInitialize(FakeInitialize{{}, coffrel::test::FakeDatabase::kReady, 300});
    // Set at the end of the callback. Without it the test would pass untested if the timer never
    // fired during the sign-in, because the expectations sit inside the callback.
    bool ran = false;
    // The timer must fire while setCurrentUser below is still waiting, which needs that wait to
    // run an event loop. The callback then calls the commands from inside the unfinished sign-in,
    // on the same thread. With the bridge as context object, the callback is dropped if the bridge
    // goes away first.
    QTimer::singleShot(50, bridge_.get(), [&] {
        for (const Refusal& c : noSessionRefusals()) {
            recorder_->clear();
            // The old capture is released before the new one is made. A plain assignment would
            // construct the new one while the old still exists and destroy the old one afterwards.
            // A new capture lets each row count its line from zero.
            logs_.reset();
            logs_ = std::make_unique<coffrel::test::LogCapture>();
            c.call(*bridge_);
            expectRefusal(c, *recorder_, *logs_);
        }
        ran = true;
    });
    // No event loop runs in the test after this call, so `ran` can be true below only if the
    // callback ran inside it.
    bridge_->setCurrentUser(kMe, QStringLiteral("Me"), kToken, QString());
    EXPECT_TRUE(ran);
    EXPECT_TRUE(operationCalls().isEmpty());
}

// With a session, each emptiness check in its order, with its code and the emptied argument
// passed empty.
TEST_F(VestaBridgeCommandTest, EmptyArgumentsAreRefusedWithTheirCodes) {
    // The session has to be open here. Without it each command would stop at the earlier check for
    // a session and report the empty notification instead of the codes below.
    signIn();
    const QString u = hashOf(QStringLiteral("u-7"));
    const Notification::NotificationCode none = Notification::kEmptyNotification;
    // An emptied argument is passed on as "" and not left out, so the signal keeps its number of
    // arguments. The row with both arguments blank fixes the order: addUserToDomain reports the
    // domain code before it looks at the user id. An approval needs a reason and at least one
    // shown file, whereas a rejection with neither is accepted, as the submission test shows. A
    // tab counts as blank too, since trimming removes it.
    const std::vector<Refusal> cases = {
        {"close_blank",
         [](VestaBridge& b) { b.closeDomain("  "); },
         "domainCloseFailed",
         {0u, ""},
         Notification::kCloseDomainEmptyDomainCode,
         "[VestaBridge] closeDomain rejected because domainCode is empty"},
        {"delete_blank",
         [](VestaBridge& b) { b.deleteDomain("  "); },
         "domainDeleteFailed",
         {0u, ""},
         none,
         "[VestaBridge] deleteDomain rejected because domainCode is empty"},
        {"archive_blank",
         [](VestaBridge& b) { b.archiveDomain(" "); },
         "domainArchiveFailed",
         {0u, ""},
         Notification::kArchiveDomainEmptyDomainCode,
         "[VestaBridge] archiveDomain rejected because domainCode is empty"},
        {"unarchive_blank",
         [](VestaBridge& b) { b.unarchiveDomain(" "); },
         "domainUnarchiveFailed",
         {0u, ""},
         Notification::kUnarchiveDomainEmptyDomainCode,
         "[VestaBridge] unarchiveDomain rejected because domainCode is empty"},
        {"update_blank",
         [](VestaBridge& b) { b.updateDomainDesc(" ", " text "); },
         "domainDescUpdateFailed",
         {0u, ""},
         Notification::kUpdateDomainDescEmptyDomainCode,
         "[VestaBridge] updateDomainDesc rejected because domainCode is empty"},
        {"add_blank_code",
         [](VestaBridge& b) { b.addUserToDomain(" ", " u-7 "); },
         "addUserToDomainFailed",
         {0u, "", "u-7"},
         Notification::kAddUserToDomainEmptyDomainCode,
         "[VestaBridge] addUserToDomain rejected because domainCode is empty userIdHash=" + u},
        {"add_both_blank_code_first",
         [](VestaBridge& b) { b.addUserToDomain("", " "); },
         "addUserToDomainFailed",
         {0u, "", ""},
         Notification::kAddUserToDomainEmptyDomainCode,
         "[VestaBridge] addUserToDomain rejected because domainCode is empty userIdHash=<empty>"},
        {"add_blank_user",
         [](VestaBridge& b) { b.addUserToDomain(" D1 ", " "); },
         "addUserToDomainFailed",
         {0u, "D1", ""},
         Notification::kAddUserToDomainEmptyUserId,
         "[VestaBridge] addUserToDomain rejected because userId is empty domainCode=\"D1\""},
        {"remove_blank_code",
         [](VestaBridge& b) { b.removeUserFromDomain(" ", "u-7"); },
         "removeUserFromDomainFailed",
         {0u, "", "u-7"},
         Notification::kRemoveUserFromDomainEmptyDomainCode,
         "[VestaBridge] removeUserFromDomain rejected because domainCode is empty userIdHash=" + u},
        {"remove_blank_user",
         [](VestaBridge& b) { b.removeUserFromDomain("D1", "\t"); },
         "removeUserFromDomainFailed",
         {0u, "D1", ""},
         Notification::kRemoveUserFromDomainEmptyUserId,
         "[VestaBridge] removeUserFromDomain rejected because userId is empty domainCode=\"D1\""},
        {"audit_blank_code",
         [](VestaBridge& b) { b.auditRequest(" ", " F1 ", true, "h", shownFile()); },
         "auditRequestFailed",
         {0u, "", "F1"},
         Notification::kAuditRequestEmptyAuditCode,
         "[VestaBridge] auditRequest rejected because auditCode is empty"},
        {"audit_blank_file",
         [](VestaBridge& b) { b.auditRequest(" A1 ", " ", true, "h", shownFile()); },
         "auditRequestFailed",
         {0u, "A1", ""},
         Notification::kAuditRequestEmptyFileCode,
         "[VestaBridge] auditRequest rejected because fileCode is empty auditCode=\"A1\""},
        {"audit_approved_without_reason",
         [](VestaBridge& b) { b.auditRequest(" A1 ", " F1 ", true, "  ", shownFile()); },
         "auditRequestFailed",
         {0u, "A1", "F1"},
         Notification::kAuditRequestMissingApprovalCredential,
         "[VestaBridge] auditRequest rejected because approval reason is empty auditCode=\"A1\" "
         "fileCode=\"F1\""},
        {"audit_approved_without_files_shown",
         [](VestaBridge& b) { b.auditRequest(" A1 ", " F1 ", true, "h", {}); },
         "auditRequestFailed",
         {0u, "A1", "F1"},
         Notification::kAuditRequestShownFilesMissing,
         "[VestaBridge] auditRequest rejected because no file shown to the approver was given "
         "auditCode=\"A1\" fileCode=\"F1\""},
        {"instance_blank",
         [](VestaBridge& b) { b.auditInstanceRequest(" ", false, "", ""); },
         "auditInstanceRequestFailed",
         {0u, ""},
         Notification::kAuditInstanceRequestEmptyInstanceCode,
         "[VestaBridge] auditInstanceRequest rejected because instanceCode is empty"},
        {"read_blank",
         [](VestaBridge& b) { b.readMessage(" "); },
         "messageReadFailed",
         {0u, ""},
         none,
         "[VestaBridge] readMessage rejected because messageCode is empty"},
        {"delete_message_blank",
         [](VestaBridge& b) { b.deleteMessage(" "); },
         "messageDeleteFailed",
         {0u, ""},
         none,
         "[VestaBridge] deleteMessage rejected because messageCode is empty"},
    };
    // The rows share one log capture. The two rows of addUserToDomain with a blank code still
    // differ, one ending in the hash of u-7 and the other in <empty>, so each text is found once.
    for (const Refusal& c : cases) {
        recorder_->clear();
        c.call(*bridge_);
        expectRefusal(c, *recorder_, *logs_);
    }
    EXPECT_TRUE(operationCalls().isEmpty()) << operationCalls().join(' ').toStdString();
}

// One accepted command: the operation it has to start, the arguments the core has to receive and
// the lines it has to log. The operation id is left out of the row because it depends on the row's
// position, and the test fills it in.
struct Submission {
    const char* name;
    std::function<void(VestaBridge&)> call;
    const char* operation;
    QVariantList args;  // after the id
    // Lines with the place marker are the ones written after the operation has an id. The request
    // lines are logged before that and have none.
    QStringList lines;  // %1: the operation id
};

// With a session and arguments that pass, each command starts its operation once with the
// trimmed arguments (what an approver was shown goes on as given: it is compared with the
// stored values as they are), logs its request and submitted lines, and drops the handle.
TEST_F(VestaBridgeCommandTest, CommandsStartTheirOperationWithTrimmedArguments) {
    // D1 is scripted with status 1 because closeDomain and the other guarded commands look the
    // domain up first. With status 0 they would refuse, and with no entry they would log a warning
    // about the unknown domain.
    FakeReads reads;
    reads.details.insert("D1", DomainInfo{});
    reads.details["D1"].domain_code = "D1";
    reads.details["D1"].status = 1;
    signIn(reads);
    const QString me = hashOf(kMe);
    const QString u = hashOf(QStringLiteral("u-7"));
    // The lengths in the request lines are counted after trimming: "  新的说明 " gives descLength=4
    // and " hash-1 " gives reasonLength=6. The rejection row has a blank reason and no files, and
    // it still starts its operation. In auditInstanceRequest the instance code is trimmed, but the
    // user id and the domain code go on as given, so " u-7 " and " D1 " keep their blanks.
    const std::vector<Submission> cases = {
        {"close",
         [](VestaBridge& b) { b.closeDomain(" D1 "); },
         "CloseDomain",
         {"D1"},
         {"[VestaBridge] closeDomain request domainCode=\"D1\" currentUserHash=" + me,
          "[VestaBridge] closeDomain submitted operationId=%1 domainCode=\"D1\""}},
        {"delete",
         [](VestaBridge& b) { b.deleteDomain(" D1 "); },
         "DeleteDomain",
         {"D1"},
         {"[VestaBridge] deleteDomain request domainCode=\"D1\" currentUserHash=" + me,
          "[VestaBridge] deleteDomain submitted operationId=%1 domainCode=\"D1\""}},
        {"archive",
         [](VestaBridge& b) { b.archiveDomain(" D1 "); },
         "ArchiveDomain",
         {"D1"},
         {"[VestaBridge] archiveDomain request domainCode=\"D1\" currentUserHash=" + me,
          "[VestaBridge] archiveDomain submitted operationId=%1 domainCode=\"D1\""}},
        {"unarchive",
         [](VestaBridge& b) { b.unarchiveDomain(" D1 "); },
         "UnarchiveDomain",
         {"D1"},
         {"[VestaBridge] unarchiveDomain request domainCode=\"D1\" currentUserHash=" + me,
          "[VestaBridge] unarchiveDomain submitted operationId=%1 domainCode=\"D1\""}},
        {"update",
         [](VestaBridge& b) { b.updateDomainDesc(" D1 ", "  新的说明 "); },
         "UpdateDomainDesc",
         {"D1", QStringLiteral("新的说明")},
         {"[VestaBridge] updateDomainDesc request domainCode=\"D1\" descLength=4 "
          "currentUserHash=" +
              me,
          "[VestaBridge] updateDomainDesc submitted operationId=%1 domainCode=\"D1\""}},
        {"add",
         [](VestaBridge& b) { b.addUserToDomain(" D1 ", " u-7 "); },
         "AddUserToDomain",
         {"D1", "u-7"},
         {"[VestaBridge] addUserToDomain called domainCode=\" D1 \" userId=\" u-7 \"",
          "[VestaBridge] addUserToDomain request domainCode=\"D1\" userIdHash=" + u +
              " currentUserHash=" + me,
          "[VestaBridge] addUserToDomain submitted operationId=%1 domainCode=\"D1\" userIdHash=" +
              u}},
        {"remove",
         [](VestaBridge& b) { b.removeUserFromDomain(" D1 ", " u-7 "); },
         "RemoveUserFromDomain",
         {"D1", "u-7"},
         {"[VestaBridge] removeUserFromDomain request domainCode=\"D1\" userIdHash=" + u +
              " currentUserHash=" + me,
          "[VestaBridge] removeUserFromDomain submitted operationId=%1 domainCode=\"D1\" "
          "userIdHash=" +
              u}},
        {"approve",
         [](VestaBridge& b) {
             // The second file has no fileName and an extra key. The fake shows it as "F2| h2 |":
             // the missing name becomes an empty last part, the unknown key is ignored and the
             // blanks in the hash stay.
             b.auditRequest(" A1 ", " F1 ", true, " hash-1 ",
                            {shownFile().front(),
                             QVariantMap{{"fileCode", "F2"}, {"fileHash", " h2 "}, {"x", 1}}});
         },
         "AuditRequest",
         {"A1", "F1", true, "hash-1", QStringList{" F1 |hash-1| a.csv ", "F2| h2 |"}},
         {"[VestaBridge] auditRequest request auditCode=\"A1\" fileCode=\"F1\" approved=1 "
          "reasonLength=6 currentUserHash=" +
              me,
          "[VestaBridge] auditRequest submitted operationId=%1 auditCode=\"A1\" fileCode=\"F1\" "
          "approved=1"}},
        {"reject_without_reason",
         [](VestaBridge& b) { b.auditRequest("A1", "F1", false, " ", {}); },
         "AuditRequest",
         {"A1", "F1", false, "", QStringList{}},
         {"[VestaBridge] auditRequest request auditCode=\"A1\" fileCode=\"F1\" approved=0 "
          "reasonLength=0 currentUserHash=" +
              me,
          "[VestaBridge] auditRequest submitted operationId=%1 auditCode=\"A1\" fileCode=\"F1\" "
          "approved=0"}},
        {"instance",
         [](VestaBridge& b) { b.auditInstanceRequest(" I1 ", false, " u-7 ", " D1 "); },
         "AuditInstanceRequest",
         {"I1", false, " u-7 ", " D1 "},
         {"[VestaBridge] auditInstanceRequest request instanceCode=\"I1\" approved=0 "
          "currentUserHash=" +
              me,
          "[VestaBridge] auditInstanceRequest submitted operationId=%1 instanceCode=\"I1\" "
          "approved=0"}},
        {"read",
         [](VestaBridge& b) { b.readMessage(" M1 "); },
         "ReadMessage",
         {"M1"},
         {"[VestaBridge] readMessage request messageCode=\"M1\"",
          "[VestaBridge] readMessage submitted operationId=%1 messageCode=\"M1\""}},
        {"read_all",
         [](VestaBridge& b) { b.readAllMessages(); },
         "ReadAllMessages",
         {},
         {"[VestaBridge] readAllMessages request",
          "[VestaBridge] readAllMessages submitted operationId=%1"}},
        {"delete_message",
         [](VestaBridge& b) { b.deleteMessage(" M1 "); },
         "DeleteMessage",
         {"M1"},
         {"[VestaBridge] deleteMessage request messageCode=\"M1\"",
          "[VestaBridge] deleteMessage submitted operationId=%1 messageCode=\"M1\""}},
    };
    // SyncData of the sign-in took id 1.
    std::uint32_t expectedId = 2;
    for (const Submission& c : cases) {
        SCOPED_TRACE(c.name);
        // Marks where this row's calls begin. The fake's record grows through the whole test, so
        // the names are collected from this index on.
        const std::size_t before = FakeCore::calls().size();
        c.call(*bridge_);
        // A started command emits nothing by itself. Its result signal comes later through the
        // relay from the session, which the fake does not send unless a test emits it.
        EXPECT_TRUE(recorder_->emissions().empty());
        const std::vector<FakeCall> calls = FakeCore::calls();
        QStringList names;
        for (std::size_t i = before; i < calls.size(); ++i) {
            // The domain check of the guarded commands shows up as this pair of reads. The other
            // commands do not make it, so it is left out and one expectation fits all rows.
            if (calls[i].name != QStringLiteral("DetailDomainInfo") &&
                calls[i].name != QStringLiteral("DetailDomainInfo.return")) {
                names << calls[i].name;
            }
        }
        const QString op = QString::fromLatin1(c.operation);
        // Exactly one operation and its start, in this order. A second start, or an operation made
        // but not started, changes the list and fails the row.
        EXPECT_EQ(names, (QStringList{op, op + ".start"}));
        QVariantList args{expectedId};
        // Passing a list to append adds its elements one by one, so the result is a flat list such
        // as 2, "D1" and not an id followed by a nested list.
        args.append(c.args);
        EXPECT_EQ(lastCall(op).args, args);
        for (const QString& line : c.lines) {
            // QString::arg on a text without a place marker makes Qt print a warning, so the lines
            // without one are compared as they stand.
            const QString text = line.contains("%1") ? line.arg(expectedId) : line;
            EXPECT_EQ(logs_->count(text), 1) << text.toStdString();
        }
        // Each command takes exactly one id, running from 2 for "close" to 14 for
        // "delete_message". A domain check that took an id of its own would shift the following
        // rows and be noticed here.
        ++expectedId;
    }
}

// A domain as the local database describes it, and whether the guard must refuse it. Two separate
// conditions are covered: status 0, and a code beginning with TMP_D together with sync status 3.
struct ActiveCase {
    const char* name;
    int status;
    int syncStatus;
    const char* code;
    bool refused;
};

// Closed and failed temporary domains are refused by the four guarded commands with the default
// notification and start nothing; an unknown domain goes on after a warning; delete has no guard.
TEST_F(VestaBridgeCommandTest, InactiveDomainsAreRefusedByTheGuardedCommandsOnly) {
    // The rows vary one condition at a time. TMP_D with sync status 3 is refused, the same prefix
    // with sync status 1 is not, and the prefix in lower case with sync status 3 is not either, so
    // the comparison of the prefix respects letter case.
    const ActiveCase cases[] = {
        {"closed", 0, 2, "D-closed", true},
        {"failed_temporary", 1, 3, "TMP_D1700000000000", true},
        {"temporary_still_syncing", 1, 1, "TMP_D1700000000001", false},
        {"lower_case_prefix", 1, 3, "tmp_d1700000000002", false},
        {"active", 1, 2, "D-open", false},
    };
    FakeReads reads;
    for (const ActiveCase& c : cases) {
        vesta::DomainInfo d;
        d.domain_code = QString::fromLatin1(c.code);
        d.status = c.status;
        d.sync_status = c.syncStatus;
        reads.details.insert(d.domain_code, d);
    }
    signIn(reads);
    // The commands that ask for the domain's state before they start. archiveDomain and
    // unarchiveDomain are not among them, and deleteDomain is checked separately below to make no
    // such read.
    const std::vector<std::pair<const char*, std::function<void(const QString&)>>> guarded = {
        {"domainCloseFailed", [this](const QString& c) { bridge_->closeDomain(c); }},
        {"domainDescUpdateFailed", [this](const QString& c) { bridge_->updateDomainDesc(c, "d"); }},
        {"addUserToDomainFailed", [this](const QString& c) { bridge_->addUserToDomain(c, "u-7"); }},
        {"removeUserFromDomainFailed",
         [this](const QString& c) { bridge_->removeUserFromDomain(c, "u-7"); }},
    };
    for (const ActiveCase& c : cases) {
        for (const auto& [signal, call] : guarded) {
            SCOPED_TRACE(std::string(c.name) + " " + signal);
            recorder_->clear();
            const qsizetype started = operationCalls().size();
            // The blanks make sure the guard looks up the trimmed code. With the raw text the
            // closed domain would not be found, would count as unknown and would be let through.
            call(QStringLiteral(" %1 ").arg(c.code));
            if (c.refused) {
                // ASSERT, because the following lines read the first emission and must not run on
                // an empty record.
                ASSERT_EQ(recorder_->names(), QStringList{signal});
                EXPECT_EQ(recorder_->emissions()[0].args.value(1).toString(), c.code);
                EXPECT_EQ(notificationOf(recorder_->emissions()[0]).Code(),
                          Notification::kEmptyNotification);
                EXPECT_EQ(operationCalls().size(), started);
            } else {
                EXPECT_TRUE(recorder_->emissions().empty());
                // Two more entries, the operation and its start. The names of the signals play no
                // part in this branch, since an accepted command emits nothing yet.
                EXPECT_EQ(operationCalls().size(), started + 2);
            }
        }
    }
    // Although four commands were refused for D-closed, this text appears once, because each line
    // names its own command.
    EXPECT_EQ(logs_->count("[VestaBridge] closeDomain rejected because domain is inactive "
                           "domainCode=\"D-closed\""),
              1);
    EXPECT_EQ(logs_->count("[VestaBridge] addUserToDomain rejected because domain is inactive "
                           "domainCode=\"TMP_D1700000000000\" userIdHash=" +
                           hashOf("u-7")),
              1);

    // deleteDomain of the failed temporary domain is submitted, without any check.
    const qsizetype asked = FakeCore::callNames().count("DetailDomainInfo#1");
    bridge_->deleteDomain(QStringLiteral("TMP_D1700000000000"));
    EXPECT_EQ(lastCall("DeleteDomain").args.value(1).toString(), "TMP_D1700000000000");
    // The number of reads is the same before and after the call, which shows that deleteDomain did
    // not look at the domain's state. A failed temporary domain can therefore still be removed,
    // although the guarded commands refuse it.
    EXPECT_EQ(FakeCore::callNames().count("DetailDomainInfo#1"), asked);

    // Unknown to the local database: the warning, then the command goes on.
    recorder_->clear();
    // D-unknown is not among the scripted details, so the lookup finds nothing. Missing local data
    // is not taken as a reason to refuse: the command is submitted and the core decides.
    bridge_->closeDomain(QStringLiteral("D-unknown"));
    EXPECT_TRUE(recorder_->emissions().empty());
    EXPECT_EQ(lastCall("CloseDomain").args.value(1).toString(), "D-unknown");
    EXPECT_EQ(logs_->count("[VestaBridge] inactive domain check skipped because domain was not "
                           "found domainCode=\"D-unknown\""),
              1);
}

// createDomain's record: trimmed texts, the pay type, the visible users completed or skipped,
// the creator; and its request line with the fourteen values.
TEST_F(VestaBridgeCommandTest, CreateDomainBuildsTheRecordFromTheForm) {
    signIn();
    struct PayerCase {
        QString payer;
        int payType;
    };
    // Only the exact word "使用者", after trimming, gives pay type 2. Anything else falls back to 1:
    // the other known word, an empty value, a longer text that merely begins with it, and "USER".
    const PayerCase payers[] = {{QStringLiteral("使用者 "), 2},
                                {QStringLiteral(" 创建者"), 1},
                                {QString(), 1},
                                {QStringLiteral("使用者x"), 1},
                                {QStringLiteral("USER"), 1}};
    for (const PayerCase& c : payers) {
        SCOPED_TRACE(c.payer.toStdString());
        bridge_->createDomain({{"domainName", " n "}, {"payer", c.payer}});
        // The fake keeps the record as a map in second place after the operation id, so a single
        // field can be compared without building the whole record.
        EXPECT_EQ(lastCall("CreateDomain").args.value(1).toMap().value("pay_type"),
                  QVariant(c.payType));
    }

    // Six rows, of which four are accepted. Row 1 is skipped for its empty id and row 3 for its
    // empty account. In the others an empty name is filled from the display name, an empty display
    // name from the name, and both from the account if neither is given: row 0 becomes acc-1
    // twice, row 2 Three twice, row 4 Disp twice. Row 5 repeats row 0 and is kept, so duplicates
    // are not removed here.
    const QVariantList users = {
        QVariantMap{{"account", " acc-1 "}, {"authUserId", " u-1 "}},
        QVariantMap{{"account", "acc-2"}, {"authUserId", ""}, {"authUserName", "Two"}},
        QVariantMap{{"account", "acc-3"},
                    {"authUserId", "u-3"},
                    {"authUserName", " Three "},
                    {"displayName", ""}},
        QVariantMap{{"account", ""}, {"authUserId", "u-4"}, {"displayName", "Four"}},
        QVariantMap{{"account", "acc-5"}, {"authUserId", "u-5"}, {"displayName", " Disp "}},
        QVariantMap{{"account", " acc-1 "}, {"authUserId", " u-1 "}},
    };
    // The name has five characters after trimming, three Chinese ones, the underscore and the
    // digit, and so has "about". These are the nameLength=5 and remarksLength=5 of the request
    // line below.
    bridge_->createDomain({{"domainName", "  数据域_1 "},
                           {"remarks", " about "},
                           {"payer", "使用者"},
                           {"visibleUsers", users}});
    const FakeCall call = lastCall("CreateDomain");
    const QVariantMap record = call.args.value(1).toMap();
    const auto user = [](const char* account, const char* id, const char* name,
                         const char* display) {
        return QVariant(QVariantMap{{"account", QString::fromUtf8(account)},
                                    {"authUserId", QString::fromUtf8(id)},
                                    {"authUserName", QString::fromUtf8(name)},
                                    {"displayName", QString::fromUtf8(display)}});
    };
    // The whole map is compared, so an additional or missing field fails the test just as a wrong
    // value does. The keys, states and times are handed over empty or zero, while the creator
    // comes from the signed-in user and not from the form.
    EXPECT_EQ(record,
              (QVariantMap{{"domain_code", ""},
                           {"name", QStringLiteral("数据域_1")},
                           {"public_key", ""},
                           {"private_key", ""},
                           {"description", "about"},
                           {"pay_type", 2},
                           {"domain_type", 1},
                           {"visible_users", QVariantList{user("acc-1", "u-1", "acc-1", "acc-1"),
                                                          user("acc-3", "u-3", "Three", "Three"),
                                                          user("acc-5", "u-5", "Disp", "Disp"),
                                                          user("acc-1", "u-1", "acc-1", "acc-1")}},
                           {"status", 0},
                           {"sync_status", 0},
                           {"is_archived", 0},
                           {"creator", kMe},
                           {"creator_name", "Me"},
                           {"creator_display_name", "Me"},
                           {"created_at", 0LL},
                           {"updated_at", 0LL}}));
    // The number in brackets is the position in the form's list, counting skipped rows too, and
    // not the position among the accepted users.
    EXPECT_EQ(logs_->count(QStringLiteral(
                  "[VestaBridge] createDomain visibleUser[1] skipped account=\"acc-2\" "
                  "authUserIdHash=<empty> authUserName=\"Two\" displayName=\"Two\"")),
              1);
    EXPECT_EQ(logs_->count(
                  QStringLiteral("[VestaBridge] createDomain visibleUser[3] skipped account=\"\" "
                                 "authUserIdHash=%1 authUserName=\"Four\" displayName=\"Four\"")
                      .arg(hashOf("u-4"))),
              1);
    // The count stays at one although row 5 holds the same user, because that row is logged under
    // its own index.
    EXPECT_EQ(
        logs_->count(
            QStringLiteral("[VestaBridge] createDomain visibleUser[0] accepted account=\"acc-1\" "
                           "authUserIdHash=%1 authUserName=\"acc-1\" displayName=\"acc-1\"")
                .arg(hashOf("u-1"))),
        1);
    EXPECT_EQ(
        logs_->count(QStringLiteral(
                         "[VestaBridge] createDomain request domainName=\"数据域_1\" nameLength=5 "
                         "remarksLength=5 remarksAutoFilled=0 payerRaw=\"使用者\" payType=2 "
                         "visibleUsersInput=6 visibleUsersAccepted=4 currentUserHash=%1 "
                         "creatorUserIdHash=%1 creatorUserName=\"Me\" creatorDisplayName=\"Me\" "
                         "bridgePubKeyEmpty=1 bridgePriKeyEmpty=1")
                         .arg(hashOf(kMe))),
        1);
    EXPECT_EQ(logs_->count(QStringLiteral("[VestaBridge] createDomain submitted operationId=%1")
                               .arg(call.args.value(0).toUInt())),
              1);
    // The start carries the same id as the creation and nothing else, which ties the two calls to
    // one operation.
    EXPECT_EQ(lastCall("CreateDomain.start").args, QVariantList{call.args.value(0)});

    // An empty name is submitted all the same: the core decides.
    bridge_->createDomain({});
    // An empty form gives a complete record with defaults: an empty name and, with no payer, pay
    // type 1.
    const QVariantMap empty = lastCall("CreateDomain").args.value(1).toMap();
    EXPECT_EQ(empty.value("name").toString(), "");
    EXPECT_EQ(empty.value("pay_type"), QVariant(1));
    EXPECT_TRUE(recorder_->emissions().empty());
}

// A user without a name: the id names the creator.
TEST_F(VestaBridgeCommandTest, CreateDomainNamesTheCreatorByIdWithoutAUserName) {
    // signIn is not used because it would set the name to "Me". The id is given with blanks to
    // show that the trimmed form ends up in all three creator fields.
    bridge_->setCurrentUser(QStringLiteral(" u-anon "), QStringLiteral("  "), kToken, QString());
    bridge_->createDomain({{"domainName", "n"}, {"remarks", ""}});
    const QVariantMap record = lastCall("CreateDomain").args.value(1).toMap();
    EXPECT_EQ(record.value("creator").toString(), "u-anon");
    EXPECT_EQ(record.value("creator_name").toString(), "u-anon");
    EXPECT_EQ(record.value("creator_display_name").toString(), "u-anon");
    // Blank remarks are reported through this flag in the request line. The text checked here is a
    // part of that line, so the other values need not be repeated.
    EXPECT_EQ(logs_->count("remarksLength=0 remarksAutoFilled=1"), 1);
}

// encryptFile's checks, in order, on a real file tree; what passes is started with the job's
// number and kept as a pending encryption.
TEST_F(VestaBridgeCommandTest, EncryptFileChecksThePathsInOrder) {
    QTemporaryDir tree;
    ASSERT_TRUE(tree.isValid());
    const QString root = tree.path();
    // The tree holds a file and a folder next to each other, because the rows need a folder in the
    // place of a source and of a target, and a file in the place of a parent folder.
    ASSERT_TRUE(QDir(root).mkpath("docs/folder"));
    const QString a = root + "/docs/a.txt";
    ASSERT_TRUE(writePlainFile(a));
    signIn();

    struct Case {
        const char* name;
        QString source;
        QString target;
        QString key;
        Notification::NotificationCode code;
        QString line;
        // True where the source was given but not found. The notification then carries the trimmed
        // source under "path" so that its text can name the file.
        bool pathParam;
    };
    // The rows follow the order of the checks, and each passes what comes before it. A folder as
    // source counts as not found. The target "docs/folder/../a.txt" differs from the source as
    // text but leads to the same file, so the paths have to be resolved before they are compared.
    // In the last row a.txt is a file, so no folder can be made below it.
    const Case cases[] = {
        {"empty_source", " ", root + "/x.sealed", "04ab",
         Notification::kCryptoEncryptSourceFileEmpty,
         "[VestaBridge] encryptFile rejected because source file is empty", false},
        {"missing_source", root + "/docs/none.txt", root + "/x.sealed", "04ab",
         Notification::kCryptoEncryptSourceFileNotFound,
         QStringLiteral("[VestaBridge] encryptFile rejected because source file was not found "
                        "source=\"%1\"")
             .arg(root + "/docs/none.txt"),
         true},
        {"folder_source", root + "/docs/folder", root + "/x.sealed", "04ab",
         Notification::kCryptoEncryptSourceFileNotFound,
         QStringLiteral("[VestaBridge] encryptFile rejected because source file was not found "
                        "source=\"%1\"")
             .arg(root + "/docs/folder"),
         true},
        {"empty_target", a, "  ", "04ab", Notification::kCryptoEncryptDestinationFileEmpty,
         QStringLiteral("[VestaBridge] encryptFile rejected because target file is empty "
                        "source=\"%1\"")
             .arg(a),
         false},
        {"target_ends_in_separator", a, root + "/out/", "04ab", Notification::kEmptyNotification,
         QStringLiteral("[VestaBridge] encryptFile rejected because target path is not a file "
                        "source=\"%1\" target=\"%2\"")
             .arg(a, root + "/out/"),
         false},
        {"target_is_a_folder", a, root + "/docs/folder", "04ab", Notification::kEmptyNotification,
         QStringLiteral("[VestaBridge] encryptFile rejected because target path is not a file "
                        "source=\"%1\" target=\"%2\"")
             .arg(a, root + "/docs/folder"),
         false},
        {"target_is_the_source", a, root + "/docs/folder/../a.txt", "04ab",
         Notification::kEmptyNotification,
         QStringLiteral("[VestaBridge] encryptFile rejected because source and target are the "
                        "same source=\"%1\"")
             .arg(a),
         false},
        {"empty_key", a, root + "/x.sealed", "  ", Notification::kCryptoEncryptPublicKeyEmpty,
         QStringLiteral("[VestaBridge] encryptFile rejected because public key is empty "
                        "source=\"%1\" target=\"%2\"")
             .arg(a, root + "/x.sealed"),
         false},
        {"uncreatable_parent", a, root + "/docs/a.txt/inside/x.sealed", "04ab",
         Notification::kEmptyNotification,
         QStringLiteral("[VestaBridge] encryptFile rejected because target parent cannot be "
                        "created source=\"%1\" target=\"%2\"")
             .arg(a, root + "/docs/a.txt/inside/x.sealed"),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorder_->clear();
        // The blank in front of the source shows that it is trimmed before the file checks;
        // otherwise the existing a.txt would be reported as not found.
        bridge_->encryptFile(QStringLiteral(" ") + c.source, c.target, c.key);
        ASSERT_EQ(recorder_->names(), QStringList{"encryptFileFailed"});
        const auto& emission = recorder_->emissions()[0];
        // The signal returns the paths trimmed but not cleaned: "docs/folder/../a.txt" comes back
        // in that spelling, and "/out/" keeps its separator. A page can thus match the answer with
        // what it asked for.
        EXPECT_EQ(withoutNotification(emission),
                  (QList<QVariant>{0u, c.source.trimmed(), c.target.trimmed()}));
        const Notification notification = notificationOf(emission);
        EXPECT_EQ(notification.Code(), c.code);
        if (c.pathParam) {
            EXPECT_EQ(notification.Params(),
                      (QHash<QString, QVariant>{{"path", c.source.trimmed()}}));
        } else {
            EXPECT_TRUE(notification.Params().isEmpty());
        }
        EXPECT_EQ(logs_->count(c.line), 1) << c.line.toStdString();
    }
    EXPECT_TRUE(operationCalls().isEmpty());

    // Letter case counts on this platform: "A.txt" is another file. Its new folder is created
    // and stays; the first job of the session is number 0.
    const QString other = root + "/new/deeper/A.txt";
    bridge_->encryptFile(a, QStringLiteral(" %1 ").arg(other), QStringLiteral(" 04ab "));
    EXPECT_TRUE(QFileInfo(root + "/new/deeper").isDir());
    // Job numbers are counted apart from operation ids. The sign-in took operation id 1, yet the
    // first encryption is number 0, so for this command 0 is also the number of a real job. The
    // source, the target and the key arrive trimmed.
    EXPECT_EQ(lastCall("EncryptFile").args, (QVariantList{0u, a, other, "04ab"}));
    EXPECT_EQ(operationCalls(), (QStringList{"EncryptFile", "EncryptFile.start"}));
    EXPECT_EQ(logs_->count(QStringLiteral("[VestaBridge] encryptFile submitted operationId=0 "
                                          "source=\"%1\" target=\"%2\"")
                               .arg(a, other)),
              1);
    // This target differs from the source docs/a.txt in one letter's case only. It is accepted as
    // another file and becomes job 1.
    bridge_->encryptFile(a, root + "/docs/A.txt", QStringLiteral("04ab"));
    EXPECT_EQ(lastCall("EncryptFile").args.value(0), QVariant(1u));
    // Nothing was emitted for the two started jobs.
    EXPECT_EQ(recorder_->count("encryptFileFailed"), 1);
}

// The first free name for a sealed file, with the numbering up to its limit.
TEST_F(VestaBridgeCommandTest, EncryptedTargetFilePathNumbersTakenNames) {
    // No sign-in in this test: the name is worked out from the paths and the file system alone.
    // The source report.pdf is never created either, so it need not exist.
    QTemporaryDir tree;
    ASSERT_TRUE(tree.isValid());
    const QString docs = tree.path() + "/docs";
    ASSERT_TRUE(QDir().mkpath(docs));
    const QString source = docs + "/report.pdf";
    // Makes an empty file, or empties an existing one. The name is taken as soon as the file
    // exists, whatever it contains, and the file is closed when the lambda returns.
    const auto touch = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly);
    };

    // A blank output folder means the folder of the source. The suffix is added to the complete
    // file name, so the .pdf stays in it.
    EXPECT_EQ(bridge_->encryptedTargetFilePath(QStringLiteral(" %1 ").arg(source), " "),
              docs + "/report.pdf.sealed");
    ASSERT_TRUE(touch(docs + "/report.pdf.sealed"));
    // The number stands between the full source name and the suffix, and it starts at 1 once the
    // plain name is taken.
    EXPECT_EQ(bridge_->encryptedTargetFilePath(source, QString()), docs + "/report.pdf (1).sealed");
    // A folder of that name counts as taken too.
    ASSERT_TRUE(QDir().mkpath(docs + "/report.pdf (1).sealed"));
    EXPECT_EQ(bridge_->encryptedTargetFilePath(source, QString()), docs + "/report.pdf (2).sealed");
    // Another output folder, cleaned, which need not exist.
    EXPECT_EQ(bridge_->encryptedTargetFilePath(source, tree.path() + "/out/./x/../"),
              tree.path() + "/out/report.pdf.sealed");
    // Asking for a name creates nothing on disk. The missing folder is made later by encryptFile,
    // as its own test shows with new/deeper.
    EXPECT_FALSE(QFileInfo::exists(tree.path() + "/out"));
    // A relative source: its folder made absolute.
    EXPECT_EQ(bridge_->encryptedTargetFilePath("relative.txt", QString()),
              QDir::cleanPath(QDir::currentPath() + "/relative.txt.sealed"));

    // No file name: nothing.
    EXPECT_EQ(bridge_->encryptedTargetFilePath(QString(), docs), QString());
    // A path that ends in a separator has an empty file name, so the result is empty even though
    // the folder exists.
    EXPECT_EQ(bridge_->encryptedTargetFilePath(docs + "/", docs), QString());

    // All 9999 numbers taken: nothing; the last free one is found.
    const QString full = docs + "/full.bin";
    ASSERT_TRUE(touch(docs + "/full.bin.sealed"));
    // Together with the plain name made above, this takes the numbers 1 to 9998 and leaves 9999 as
    // the one free name. Taking that one as well makes the search end with an empty string, which
    // callers have to handle as "no name found".
    for (int n = 1; n <= 9998; ++n) {
        ASSERT_TRUE(touch(QStringLiteral("%1/full.bin (%2).sealed").arg(docs).arg(n)));
    }
    EXPECT_EQ(bridge_->encryptedTargetFilePath(full, QString()), docs + "/full.bin (9999).sealed");
    ASSERT_TRUE(touch(docs + "/full.bin (9999).sealed"));
    EXPECT_EQ(bridge_->encryptedTargetFilePath(full, QString()), QString());
}

// One row of the relay table: how to make the fake session emit the signal, and what must then
// come out of the bridge and into the log. Success rows ignore the notification passed to emitIt,
// failure rows send it on.
struct RelayCase {
    const char* name;
    std::function<void(vesta::UserAssets*, const Notification&)> emitIt;
    QStringList emitted;  // the bridge's signals, in order
    // The arguments of the first of them, without the notification; empty when the row has no
    // bridge signal of its own (every bridge signal has the operation id at least).
    QList<QVariant> args;
    // It also selects how the arguments are compared. A notice row has its notification split off
    // and checked separately, while another row has to match with its complete argument list.
    bool notice;   // logged through logNotification, `line` being its context
    QString line;  // the info line, or the notice's context; empty: nothing logged
};

// The relay table, row by row in the order the bridge connects it: each of the 34 session signals,
// emitted once, gives its log line and its bridge signal with the same arguments (the encryption
// rows with the files of the job the bridge started), and what the row does further: the message
// rows reload the message list after their signal, the end of a synchronisation reloads both
// lists (in later turns of the event loop) before dataSynced.
TEST_F(VestaBridgeCommandTest, RelayTableRowsLogAndEmitTheirSignals) {
    QTemporaryDir tree;
    ASSERT_TRUE(tree.isValid());
    const QString a = tree.path() + "/a.txt";
    ASSERT_TRUE(writePlainFile(a));
    // The encryption signals of the core carry a job number and no paths, so the bridge has to
    // know the job already. The targets are fixed here because the expected rows name them.
    const QString t0 = tree.path() + "/out-0.sealed";
    const QString t1 = tree.path() + "/out-1.sealed";
    FakeReads reads;
    // One message and one domain are scripted, so a reloaded list can be told from an empty one:
    // its size has to be 1.
    reads.messages << vesta::MessageInfo{"u-me", "M-1", "hi", 0, 1700000000, 0, 0};
    reads.domains << DomainInfo{};
    reads.domains[0].domain_code = "D1";
    signIn(reads);
    // Jobs 0 and 1 of the crypto worker.
    bridge_->encryptFile(a, t0, QStringLiteral("04ab"));
    // Two jobs are needed because the finish row ends job 0, after which a cancel of the same
    // number would be ignored. The cancel row therefore uses job 1.
    bridge_->encryptFile(a, t1, QStringLiteral("04ab"));
    using UA = vesta::UserAssets;
    // The relay rows send " u-7" with a blank. The bridge's signals pass it on unchanged, while
    // the log line has to show the hash of the trimmed id.
    const QString u = hashOf(QStringLiteral(" u-7"));
    // The rows depend on each other in one place: job 0 has to be started, then progress, then
    // finish, since finishing removes it. Elsewhere each row carries its own operation id, so that
    // a mix-up between two relays shows in the arguments and in the log line.
    const std::vector<RelayCase> cases = {
        {"DomainCreated",
         [](UA* s, const Notification&) { emit s->DomainCreated(3, "D-new"); },
         {"domainCreated"},
         {3u, "D-new"},
         false,
         "[VestaBridge] corelib DomainCreated operationId=3 domainCode=\"D-new\""},
        {"DomainCreateFailed",
         [](UA* s, const Notification& n) { emit s->DomainCreateFailed(4, n); },
         {"domainCreateFailed"},
         {4u},
         true,
         "corelib DomainCreateFailed operationId=4"},
        {"DomainUpdated",
         [](UA* s, const Notification&) { emit s->DomainUpdated(5, "D1"); },
         {"domainDescUpdated"},
         {5u, "D1"},
         false,
         "[VestaBridge] corelib DomainUpdated operationId=5 domainCode=\"D1\""},
        {"DomainUpdateFailed",
         [](UA* s, const Notification& n) { emit s->DomainUpdateFailed(6, "D1", n); },
         {"domainDescUpdateFailed"},
         {6u, "D1"},
         true,
         "corelib DomainUpdateFailed operationId=6 domainCode=\"D1\""},
        {"CloseDomainSuccess",
         [](UA* s, const Notification&) { emit s->CloseDomainSuccess(7, "D1"); },
         {"domainClosed"},
         {7u, "D1"},
         false,
         "[VestaBridge] corelib CloseDomainSuccess operationId=7 domainCode=\"D1\""},
        {"CloseDomainFailed",
         [](UA* s, const Notification& n) { emit s->CloseDomainFailed(8, "D1", n); },
         {"domainCloseFailed"},
         {8u, "D1"},
         true,
         "corelib CloseDomainFailed operationId=8 domainCode=\"D1\""},
        {"DeleteDomainSuccess",
         [](UA* s, const Notification&) { emit s->DeleteDomainSuccess(9, "D1"); },
         {"domainDeleted"},
         {9u, "D1"},
         false,
         "[VestaBridge] corelib DeleteDomainSuccess operationId=9 domainCode=\"D1\""},
        {"DeleteDomainFailed",
         [](UA* s, const Notification& n) { emit s->DeleteDomainFailed(10, "D1", n); },
         {"domainDeleteFailed"},
         {10u, "D1"},
         true,
         "corelib DeleteDomainFailed operationId=10 domainCode=\"D1\""},
        {"ArchiveDomainSuccess",
         [](UA* s, const Notification&) { emit s->ArchiveDomainSuccess(11, "D1"); },
         {"domainArchived"},
         {11u, "D1"},
         false,
         "[VestaBridge] corelib ArchiveDomainSuccess operationId=11 domainCode=\"D1\""},
        {"ArchiveDomainFailed",
         [](UA* s, const Notification& n) { emit s->ArchiveDomainFailed(12, "D1", n); },
         {"domainArchiveFailed"},
         {12u, "D1"},
         true,
         "corelib ArchiveDomainFailed operationId=12 domainCode=\"D1\""},
        {"UnarchiveDomainSuccess",
         [](UA* s, const Notification&) { emit s->UnarchiveDomainSuccess(13, "D1"); },
         {"domainUnarchived"},
         {13u, "D1"},
         false,
         "[VestaBridge] corelib UnarchiveDomainSuccess operationId=13 domainCode=\"D1\""},
        {"UnarchiveDomainFailed",
         [](UA* s, const Notification& n) { emit s->UnarchiveDomainFailed(14, "D1", n); },
         {"domainUnarchiveFailed"},
         {14u, "D1"},
         true,
         "corelib UnarchiveDomainFailed operationId=14 domainCode=\"D1\""},
        {"AddUserToDomainSuccess",
         [](UA* s, const Notification&) { emit s->AddUserToDomainSuccess(15, "D1", " u-7"); },
         {"addUserToDomainSuccess"},
         {15u, "D1", " u-7"},
         false,
         "[VestaBridge] corelib AddUserToDomainSuccess operationId=15 domainCode=\"D1\" "
         "userIdHash=" +
             u},
        {"AddUserToDomainFailed",
         [](UA* s, const Notification& n) { emit s->AddUserToDomainFailed(16, "D1", " u-7", n); },
         {"addUserToDomainFailed"},
         {16u, "D1", " u-7"},
         true,
         "corelib AddUserToDomainFailed operationId=16 domainCode=\"D1\" userIdHash=" + u},
        {"RemoveUserFromDomainSuccess",
         [](UA* s, const Notification&) { emit s->RemoveUserFromDomainSuccess(17, "D1", " u-7"); },
         {"removeUserFromDomainSuccess"},
         {17u, "D1", " u-7"},
         false,
         "[VestaBridge] corelib RemoveUserFromDomainSuccess operationId=17 domainCode=\"D1\" "
         "userIdHash=" +
             u},
        {"RemoveUserFromDomainFailed",
         [](UA* s, const Notification& n) {
             emit s->RemoveUserFromDomainFailed(18, "D1", " u-7", n);
         },
         {"removeUserFromDomainFailed"},
         {18u, "D1", " u-7"},
         true,
         "corelib RemoveUserFromDomainFailed operationId=18 domainCode=\"D1\" userIdHash=" + u},
        {"AuditRequestSuccess",
         [](UA* s, const Notification&) { emit s->AuditRequestSuccess(19, "A1", "F1"); },
         {"auditRequestSuccess"},
         {19u, "A1", "F1"},
         false,
         "[VestaBridge] corelib AuditRequestSuccess operationId=19 auditCode=\"A1\" "
         "fileCode=\"F1\""},
        {"AuditRequestFailed",
         [](UA* s, const Notification& n) { emit s->AuditRequestFailed(20, "A1", "F1", n); },
         {"auditRequestFailed"},
         {20u, "A1", "F1"},
         true,
         "corelib AuditRequestFailed operationId=20 auditCode=\"A1\" fileCode=\"F1\""},
        {"AuditInstanceRequestSuccess",
         [](UA* s, const Notification&) { emit s->AuditInstanceRequestSuccess(21, "I1"); },
         {"auditInstanceRequestSuccess"},
         {21u, "I1"},
         false,
         "[VestaBridge] corelib AuditInstanceRequestSuccess operationId=21 instanceCode=\"I1\""},
        {"AuditInstanceRequestFailed",
         [](UA* s, const Notification& n) { emit s->AuditInstanceRequestFailed(22, "I1", n); },
         {"auditInstanceRequestFailed"},
         {22u, "I1"},
         true,
         "corelib AuditInstanceRequestFailed operationId=22 instanceCode=\"I1\""},
        {"MessageRead",
         [](UA* s, const Notification&) { emit s->MessageRead(23, "M-1"); },
         {"messageRead", "messageListLoaded"},
         {23u, "M-1"},
         false,
         "[VestaBridge] corelib MessageRead operationId=23 messageCode=\"M-1\""},
        {"MessageReadFailed",
         [](UA* s, const Notification& n) { emit s->MessageReadFailed(24, "M-1", n); },
         {"messageReadFailed"},
         {24u, "M-1"},
         true,
         "corelib MessageReadFailed operationId=24 messageCode=\"M-1\""},
        {"AllMessagesRead",
         [](UA* s, const Notification&) { emit s->AllMessagesRead(25); },
         {"allMessagesRead", "messageListLoaded"},
         {25u},
         false,
         "[VestaBridge] corelib AllMessagesRead operationId=25"},
        {"AllMessagesReadFailed",
         [](UA* s, const Notification& n) { emit s->AllMessagesReadFailed(26, n); },
         {"allMessagesReadFailed"},
         {26u},
         true,
         "corelib AllMessagesReadFailed operationId=26"},
        {"MessageDeleted",
         [](UA* s, const Notification&) { emit s->MessageDeleted(27, "M-1"); },
         {"messageDeleted", "messageListLoaded"},
         {27u, "M-1"},
         false,
         "[VestaBridge] corelib MessageDeleted operationId=27 messageCode=\"M-1\""},
        {"MessageDeleteFailed",
         [](UA* s, const Notification& n) { emit s->MessageDeleteFailed(28, "M-1", n); },
         {"messageDeleteFailed"},
         {28u, "M-1"},
         true,
         "corelib MessageDeleteFailed operationId=28 messageCode=\"M-1\""},
        {"CryptoOperationStart",
         [](UA* s, const Notification&) { emit s->CryptoOperationStart(0); },
         {"encryptFileStarted"},
         QList<QVariant>{0u, a, t0},
         false,
         "[VestaBridge] corelib CryptoOperationStart operationId=0 source=\"" + a + "\" target=\"" +
             t0 + "\""},
        {"CryptoOperationProgress",
         [](UA* s, const Notification&) { emit s->CryptoOperationProgress(0, 5, 10); },
         {"encryptFileProgress"},
         QList<QVariant>{0u, a, t0, qulonglong(5), qulonglong(10)},
         false,
         ""},
        {"CryptoOperationFinish",
         [&t0](UA* s, const Notification&) {
             // The bridge reports success only if a file stands at the target when the job
             // finishes, and the fake encrypts nothing. The file is therefore made here, right
             // before the signal. The ASSERT leaves the lambda only; the missing signal then stops
             // the test at the wait below.
             QFile made(t0);
             ASSERT_TRUE(made.open(QIODevice::WriteOnly));
             made.close();
             emit s->CryptoOperationFinish(0);
         },
         {"encryptFileSucceeded"},
         QList<QVariant>{0u, a, t0},
         false,
         "[VestaBridge] corelib CryptoOperationFinish success operationId=0 source=\"" + a +
             "\" target=\"" + t0 + "\""},
        {"CryptoOperationCanceled",
         [](UA* s, const Notification&) { emit s->CryptoOperationCanceled(1); },
         {"encryptFileCanceled"},
         QList<QVariant>{1u, a, t1},
         false,
         "[VestaBridge] corelib CryptoOperationCanceled operationId=1 source=\"" + a +
             "\" target=\"" + t1 + "\""},
        {"MessageReceived",
         [](UA* s, const Notification& n) { emit s->MessageReceived(n); },
         {"messageListLoaded"},
         {},
         true,
         "corelib MessageReceived"},
        {"WarningOccurred",
         [](UA* s, const Notification& n) { emit s->WarningOccurred(n); },
         {},
         {},
         true,
         "corelib WarningOccurred"},
        {"ErrorOccurred",
         [](UA* s, const Notification& n) { emit s->ErrorOccurred(n); },
         {},
         {},
         true,
         "corelib ErrorOccurred"},
        {"DataSyncFinished",
         [](UA* s, const Notification&) { emit s->DataSyncFinished(29); },
         {"domainListLoaded", "messageListLoaded", "dataSynced"},
         {},
         false,
         "[VestaBridge] corelib DataSyncFinished operationId=29"},
    };
    // Stops the test if a row is added or dropped without adapting the number, so the table cannot
    // shrink unnoticed.
    ASSERT_EQ(cases.size(), 34u);
    // The same failure is used for all notice rows. Its code and type appear in their log lines as
    // code=1 and type=0, and its parameter shows that the notification reaches the page whole.
    const Notification failure(Notification::kHttpResponseError, Notification::kError,
                               {{"status_code", 502}});
    recorder_->clear();
    for (const RelayCase& c : cases) {
        SCOPED_TRACE(c.name);
        recorder_->clear();
        // Each row gets its own capture, with the old one released first. The check for no
        // "corelib" text at all in the progress row would otherwise find the lines of earlier
        // rows.
        logs_.reset();
        logs_ = std::make_unique<coffrel::test::LogCapture>();
        c.emitIt(session(), failure);
        // The reload after a synchronisation runs in later turns of the event loop.
        ASSERT_TRUE(
            coffrel::test::WaitFor([&] { return recorder_->names().size() >= c.emitted.size(); }));
        // The wait above ends as soon as enough signals have arrived, so the exact comparison is
        // made here: it also finds a wrong order or a signal too many. A row without bridge
        // signals does not wait.
        ASSERT_EQ(recorder_->names(), c.emitted);
        for (const auto& emission : recorder_->emissions()) {
            if (emission.name == "messageListLoaded") {
                EXPECT_EQ(emission.args.value(0).toList().size(), 1);
            } else if (emission.name == "domainListLoaded") {
                EXPECT_EQ(emission.args.value(0).toList().size(), 1);
            }
        }
        // Four rows have no arguments to compare: the received message, the warning, the error and
        // the end of a synchronisation. Their signals, where they have any, were checked by name
        // above.
        if (!c.args.isEmpty()) {
            const auto& emission = recorder_->emissions()[0];
            if (c.notice) {
                EXPECT_EQ(withoutNotification(emission), c.args);
                const Notification relayed = notificationOf(emission);
                EXPECT_EQ(relayed.Code(), failure.Code());
                EXPECT_EQ(relayed.Params(), failure.Params());
            } else {
                EXPECT_EQ(emission.args, c.args);
            }
        }
        if (c.line.isEmpty()) {
            // Progress can be reported many times for one file, and its row expects the relay to
            // write no line at all.
            EXPECT_FALSE(logs_->contents().contains("corelib")) << logs_->contents().toStdString();
        } else if (c.notice) {
            // The context from the row is followed by the code and the type. The text ends in a
            // blank because it is only the beginning of the line, which goes on with more than is
            // compared here.
            EXPECT_EQ(logs_->count(QStringLiteral("[VestaBridge] %1 code=1 type=0 ").arg(c.line)),
                      1)
                << c.line.toStdString();
        } else {
            EXPECT_EQ(logs_->count(c.line), 1) << c.line.toStdString();
        }
        // No user id in any line but as its hash.
        EXPECT_FALSE(logs_->contents().contains("u-7"));
    }
}

// The failure text of a creation: the notification's, replaced by a second failure of one id.
TEST_F(VestaBridgeCommandTest, CreationFailureTextsFollowTheLastFailureOfAnId) {
    // Needed before session() is used, since the signals are emitted on the fake session itself
    // and reach the bridge through the connections made at the sign-in.
    signIn();
    emit session()->DomainCreateFailed(
        4, Notification(Notification::kHttpResponseError, Notification::kError,
                        {{"status_code", 502}}));
    // The stored text has the parameter already filled in, status_code 502 at its end. It is
    // compared letter by letter with what the notification produces, spelling included.
    EXPECT_EQ(bridge_->domainCreateFailureMessage(4, "fallback"),
              "HTTP repsonse get error code 502");
    emit session()->DomainCreateFailed(4, Notification());
    // The second failure of id 4 replaces the first text even though its notification is empty.
    // The fallback is not used, because a text is stored for this id.
    EXPECT_EQ(bridge_->domainCreateFailureMessage(4, "fallback"), "unknown message");
    EXPECT_EQ(bridge_->domainCreateFailureMessage(3, " fallback "), "fallback");
    // A new session forgets them.
    bridge_->setCurrentUser(kMe, QStringLiteral("Me"), kToken, QString());
    // The same user and token were given again, and still the text for id 4 is gone: the texts
    // belong to a session and not to a user.
    EXPECT_EQ(bridge_->domainCreateFailureMessage(4, "fallback"), "fallback");
}

// The file-encryption relays: only jobs the bridge started, by their number (the first is 0);
// progress after the end ignored; the end judged by the worker's failure, else by the disk.
TEST_F(VestaBridgeCommandTest, EncryptionRelaysFollowTheJobsTheBridgeStarted) {
    QTemporaryDir tree;
    ASSERT_TRUE(tree.isValid());
    const QString a = tree.path() + "/a.txt";
    ASSERT_TRUE(writePlainFile(a));
    const auto target = [&tree](int n) {
        return tree.path() + QStringLiteral("/out-%1.sealed").arg(n);
    };
    signIn();
    // Four jobs are pending at the same time, numbered 0 to 3 like their targets. Each following
    // part ends one of them, so the parts do not disturb each other.
    for (int n = 0; n < 4; ++n) {
        bridge_->encryptFile(a, target(n), QStringLiteral("04ab"));
    }
    // This pointer belongs to the first session. It is used up to the second sign-in near the end,
    // after which the test turns to session(2).
    vesta::UserAssets* s = session();
    recorder_->clear();

    // Job 0: started, progress, finished with a file at the target.
    emit s->CryptoOperationStart(0);
    emit s->CryptoOperationProgress(0, 5, 10);
    QFile made(target(0));
    ASSERT_TRUE(made.open(QIODevice::WriteOnly));
    made.close();
    emit s->CryptoOperationFinish(0);
    emit s->CryptoOperationProgress(0, 10, 10);  // after the end: ignored
    // Job 9 was never started by the bridge.
    emit s->CryptoOperationStart(9);
    // A failure for an unknown number must leave no trace: no signal, no log line, and nothing
    // that the following finish could pick up.
    emit s->CryptoOperationFailed(
        9, Notification(Notification::kCryptoEncryptException, Notification::kError,
                        {{"path", "x"}, {"reason", "x"}}));
    emit s->CryptoOperationFinish(9);
    // Nine signals were emitted by the session and three come out. The late progress of job 0 and
    // the three signals of job 9 are the ones that had no pending job; the rest are relayed in
    // their order.
    ASSERT_EQ(recorder_->names(),
              (QStringList{"encryptFileStarted", "encryptFileProgress", "encryptFileSucceeded"}));
    EXPECT_EQ(recorder_->emissions()[0].args, (QList<QVariant>{0u, a, target(0)}));
    EXPECT_EQ(recorder_->emissions()[1].args,
              (QList<QVariant>{0u, a, target(0), qulonglong(5), qulonglong(10)}));
    EXPECT_EQ(recorder_->emissions()[2].args, (QList<QVariant>{0u, a, target(0)}));
    EXPECT_EQ(logs_->count(QStringLiteral("[VestaBridge] corelib CryptoOperationStart "
                                          "operationId=0 source=\"%1\" target=\"%2\"")
                               .arg(a, target(0))),
              1);
    EXPECT_EQ(logs_->count(QStringLiteral("[VestaBridge] corelib CryptoOperationFinish success "
                                          "operationId=0 source=\"%1\" target=\"%2\"")
                               .arg(a, target(0))),
              1);
    EXPECT_EQ(logs_->count("operationId=9"), 0);

    // Job 1: finished without a target file.
    recorder_->clear();
    // This job was neither started nor failed according to the session. The finish alone is enough
    // to end it, and with no file at the target it is reported as a failure with an empty
    // notification, since no cause is known.
    emit s->CryptoOperationFinish(1);
    ASSERT_EQ(recorder_->names(), QStringList{"encryptFileFailed"});
    EXPECT_EQ(withoutNotification(recorder_->emissions()[0]), (QList<QVariant>{1u, a, target(1)}));
    EXPECT_EQ(notificationOf(recorder_->emissions()[0]).Code(), Notification::kEmptyNotification);
    EXPECT_EQ(logs_->count(QStringLiteral("[VestaBridge] corelib CryptoOperationFinish without "
                                          "target file operationId=1 source=\"%1\" "
                                          "target=\"%2\"")
                               .arg(a, target(1))),
              1);

    // Job 2: failed by the worker while a file stood at the target: a failure, with the
    // worker's notification.
    recorder_->clear();
    // The file makes the disk speak for success. The worker's failure has to count for more,
    // otherwise a file left from before would pass for the result of this job.
    QFile standing(target(2));
    ASSERT_TRUE(standing.open(QIODevice::WriteOnly));
    standing.close();
    const Notification broken(Notification::kCryptoEncryptException, Notification::kError,
                              {{"path", a}, {"reason", "invalid hex string"}});
    emit s->CryptoOperationFailed(2, broken);
    // The failure is logged and remembered but not yet passed on. The page is told at the finish,
    // so it gets one final answer per job and not two.
    EXPECT_TRUE(recorder_->emissions().empty());
    emit s->CryptoOperationFinish(2);
    ASSERT_EQ(recorder_->names(), QStringList{"encryptFileFailed"});
    EXPECT_EQ(withoutNotification(recorder_->emissions()[0]), (QList<QVariant>{2u, a, target(2)}));
    EXPECT_EQ(notificationOf(recorder_->emissions()[0]).Code(),
              Notification::kCryptoEncryptException);
    EXPECT_EQ(notificationOf(recorder_->emissions()[0]).Params(), broken.Params());
    EXPECT_EQ(logs_->count(QStringLiteral("[VestaBridge] corelib CryptoOperationFailed "
                                          "operationId=2 source=\"%1\" target=\"%2\" code=58 "
                                          "type=0")
                               .arg(a, target(2))),
              1);
    // The finish of a failed job must not write the success line either, even though a file
    // exists.
    EXPECT_EQ(logs_->count("CryptoOperationFinish success operationId=2"), 0);

    // Job 3: canceled; what follows it is ignored.
    recorder_->clear();
    // A cancel is final at once, unlike a failure: it is relayed immediately and removes the job,
    // so the progress and the finish after it find nothing.
    emit s->CryptoOperationCanceled(3);
    emit s->CryptoOperationProgress(3, 1, 2);
    emit s->CryptoOperationFinish(3);
    ASSERT_EQ(recorder_->names(), QStringList{"encryptFileCanceled"});
    EXPECT_EQ(recorder_->emissions()[0].args, (QList<QVariant>{3u, a, target(3)}));
    EXPECT_EQ(logs_->count(QStringLiteral("[VestaBridge] corelib CryptoOperationCanceled "
                                          "operationId=3 source=\"%1\" target=\"%2\"")
                               .arg(a, target(3))),
              1);

    // A new session forgets the pending jobs: its job 0 is not the old one.
    bridge_->setCurrentUser(kMe, QStringLiteral("Me"), kToken, QString());
    recorder_->clear();
    // Number 0 is used again by each session's worker. If the old job were still pending, this
    // start would be reported with the paths of a file from the session before.
    emit FakeCore::session(2)->CryptoOperationStart(0);
    EXPECT_TRUE(recorder_->emissions().empty());
}

// A sign-out posted into the wait of the domain check: the command still goes to its own session,
// then the session is shut down and the three empty results follow.
TEST_F(VestaBridgeCommandTest, SignOutInsideTheDomainCheckFollowsTheCommand) {
    FakeReads reads;
    reads.details.insert("D1", DomainInfo{});
    reads.details["D1"].domain_code = "D1";
    reads.details["D1"].status = 1;
    // The domain read has to last longer than the 50 ms of the timer below, so that the sign-out
    // falls into it.
    reads.detailWaitMs = 300;
    signIn(reads);
    // clearCurrentUser runs inside the wait of closeDomain, while that command still holds its
    // session. Destroying the session at this moment would leave the command with a dead pointer,
    // so the end of the session has to be put off until the command is done.
    QTimer::singleShot(50, bridge_.get(), [this] { bridge_->clearCurrentUser(); });
    bridge_->closeDomain(QStringLiteral("D1"));

    const QStringList names = FakeCore::callNames();
    // The list is compared from the domain read to its end, so nothing may be called after the
    // destruction of the session. The record is taken straight after closeDomain returns, which
    // shows that the postponed sign-out has been carried out by then without another turn of the
    // test's event loop.
    const qsizetype at = names.indexOf("DetailDomainInfo#1");
    ASSERT_GE(at, 0);
    EXPECT_EQ(names.mid(at),
              (QStringList{"DetailDomainInfo#1", "DetailDomainInfo.return#1", "CloseDomain#1",
                           "CloseDomain.start#1", "Shutdown#1", "~UserAssets#1"}));
    // The signals are those of the sign-out. domainCloseFailed is not among them, so the command
    // counted as accepted although the user was leaving.
    EXPECT_EQ(recorder_->names(),
              (QStringList{"domainListLoaded", "domainSummaryLoaded", "messageListLoaded"}));
    // Signed out: the next command refuses.
    bridge_->closeDomain(QStringLiteral("D1"));
    // Only the last name is compared, because the three signals of the sign-out are still in the
    // record.
    EXPECT_EQ(recorder_->names().last(), "domainCloseFailed");
}

}  // namespace
