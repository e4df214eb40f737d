// The scripted stand-ins' interfaces: the console bridge's against the table of its invokables
// and signals (names, result and parameter types as moc records them, parameter names, const,
// order) and against the real bridge's meta-object, the single-sign-on client's against the real
// CasdoorHelper's meta-object; the notification values the script builds; the guard against
// publishing one name twice.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QMetaMethod>
#include <QMetaObject>
#include <QStringList>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/auth/CasdoorHelper.h"
#include "app/bridge/VestaBridge.h"
#include "tests/app/qml/support/ObjectScript.h"
#include "tests/app/qml/support/QmlTestEnvironment.h"
#include "tests/app/qml/support/ScriptedCasdoorHelper.h"
#include "tests/app/qml/support/ScriptedVestaBridge.h"

namespace coffrel::test {
namespace {

// One line per invokable and signal declared by the class itself (not QObject's), in
// meta-object order: "invokable <result> <name>(<type> <name>, ...)[ const]" or "signal ...".
std::vector<std::string> interfaceOf(const QMetaObject& meta) {
    // Starts at methodOffset(), the index of the class's first own method, so whatever it inherits
    // from QObject is left out. The index order is kept, which lets callers compare order as well
    // as content.
    std::vector<std::string> lines;
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        const QMetaMethod method = meta.method(i);
        // Slots are dropped here without a trace in the result, so a comparison of these lines
        // alone cannot notice an added slot; the tests on the bridge compare raw method counts for
        // that reason.
        if (method.methodType() != QMetaMethod::Method &&
            method.methodType() != QMetaMethod::Signal) {
            continue;
        }
        QStringList params;
        // Types and names come as two parallel lists. value(p) gives an empty name where the
        // second has no entry, where at(p) would assert, so an unnamed int parameter reads as "int
        // " with a trailing space.
        const QList<QByteArray> types = method.parameterTypes();
        const QList<QByteArray> names = method.parameterNames();
        for (int p = 0; p < types.size(); ++p) {
            params << QString::fromLatin1(types.at(p) + ' ' + names.value(p));
        }
        // All five places are filled in one call, so a "%" in an inserted text would not be taken
        // for a placeholder. For encryptedTargetFilePath they are "invokable", "QString", the
        // name, "QString sourceFile, QString outputDir" and " const"; a method that is not const
        // gets an empty fifth part and ends at the parenthesis.
        const QString line =
            QStringLiteral("%1 %2 %3(%4)%5")
                .arg(method.methodType() == QMetaMethod::Signal ? QStringLiteral("signal")
                                                                : QStringLiteral("invokable"),
                     QLatin1String(method.typeName()), QLatin1String(method.name()),
                     params.join(QStringLiteral(", ")),
                     method.isConst() ? QStringLiteral(" const") : QString());
        lines.push_back(line.toStdString());
    }
    return lines;
}

// The console bridge's QML-facing interface in meta-object order: its 38 signals, then its 25
// invokables (moc lists signals before other methods), each kind in declaration order.
const std::vector<std::string> kVestaBridgeInterface = {
    "signal void messageListLoaded(QVariantList messages)",
    "signal void messageRead(uint32_t operation_id, QString message_code)",
    "signal void messageReadFailed(uint32_t operation_id, QString message_code, "
    "vesta::Notification notification)",
    "signal void allMessagesRead(uint32_t operation_id)",
    "signal void allMessagesReadFailed(uint32_t operation_id, vesta::Notification notification)",
    "signal void messageDeleted(uint32_t operation_id, QString message_code)",
    "signal void messageDeleteFailed(uint32_t operation_id, QString message_code, "
    "vesta::Notification notification)",
    "signal void encryptFileStarted(uint32_t operation_id, QString source_file, "
    "QString target_file)",
    "signal void encryptFileProgress(uint32_t operation_id, QString source_file, "
    "QString target_file, qulonglong processed_bytes, qulonglong total_bytes)",
    "signal void encryptFileSucceeded(uint32_t operation_id, QString source_file, "
    "QString target_file)",
    "signal void encryptFileFailed(uint32_t operation_id, QString source_file, "
    "QString target_file, vesta::Notification notification)",
    "signal void encryptFileCanceled(uint32_t operation_id, QString source_file, "
    "QString target_file)",
    "signal void domainListLoaded(QVariantList domains)",
    "signal void domainSummaryLoaded(QString domainCode, QVariantMap summary)",
    "signal void instancesLoaded(QString domainCode, QVariantList instances)",
    "signal void auditsLoaded(QString domainCode, int applyType, QVariantList audits)",
    "signal void domainCreated(uint32_t operation_id, QString domain_code)",
    "signal void domainCreateFailed(uint32_t operation_id, vesta::Notification notification)",
    "signal void domainClosed(uint32_t operation_id, QString domain_code)",
    "signal void domainCloseFailed(uint32_t operation_id, QString domain_code, "
    "vesta::Notification notification)",
    "signal void domainDeleted(uint32_t operation_id, QString domain_code)",
    "signal void domainDeleteFailed(uint32_t operation_id, QString domain_code, "
    "vesta::Notification notification)",
    "signal void domainArchived(uint32_t operation_id, QString domain_code)",
    "signal void domainArchiveFailed(uint32_t operation_id, QString domain_code, "
    "vesta::Notification notification)",
    "signal void domainUnarchived(uint32_t operation_id, QString domain_code)",
    "signal void domainUnarchiveFailed(uint32_t operation_id, QString domain_code, "
    "vesta::Notification notification)",
    "signal void domainDescUpdated(uint32_t operation_id, QString domain_code)",
    "signal void domainDescUpdateFailed(uint32_t operation_id, QString domain_code, "
    "vesta::Notification notification)",
    "signal void addUserToDomainSuccess(uint32_t operation_id, QString domain_code, "
    "QString user_id)",
    "signal void addUserToDomainFailed(uint32_t operation_id, QString domain_code, "
    "QString user_id, vesta::Notification notification)",
    "signal void removeUserFromDomainSuccess(uint32_t operation_id, QString domain_code, "
    "QString user_id)",
    "signal void removeUserFromDomainFailed(uint32_t operation_id, QString domain_code, "
    "QString user_id, vesta::Notification notification)",
    "signal void auditRequestSuccess(uint32_t operation_id, QString audit_code, "
    "QString file_code)",
    "signal void auditRequestFailed(uint32_t operation_id, QString audit_code, "
    "QString file_code, vesta::Notification notification)",
    "signal void auditInstanceRequestSuccess(uint32_t operation_id, QString instance_code)",
    "signal void auditInstanceRequestFailed(uint32_t operation_id, QString instance_code, "
    "vesta::Notification notification)",
    "signal void coreErrorOccurred(vesta::Notification notification)",
    "signal void dataSynced()",
    "signal void requestsChanged()",
    "invokable void setCurrentUser(QString userId, QString userName, QString accessToken, "
    "QString refreshToken)",
    "invokable void clearCurrentUser()",
    "invokable void loadDomainList()",
    "invokable void refresh()",
    "invokable void loadInstances(QString domainCode)",
    "invokable void loadDomainSummary(QString domainCode)",
    "invokable void loadAudits(QString domainCode, int applyType)",
    "invokable void createDomain(QVariantMap info)",
    "invokable void closeDomain(QString domainCode)",
    "invokable void deleteDomain(QString domainCode)",
    "invokable void archiveDomain(QString domainCode)",
    "invokable void unarchiveDomain(QString domainCode)",
    "invokable void updateDomainDesc(QString domainCode, QString desc)",
    "invokable void addUserToDomain(QString domainCode, QString userId)",
    "invokable void removeUserFromDomain(QString domainCode, QString userId)",
    "invokable QString domainCreateFailureMessage(uint32_t operation_id, QString fallback) const",
    "invokable void auditInstanceRequest(QString instanceCode, bool approved, QString "
    "creatorUserId, QString domainCode)",
    "invokable void auditRequest(QString auditCode, QString fileCode, bool approved, "
    "QString reason, QVariantList shownFiles)",
    "invokable QString notificationMessage(QVariant notification, QString fallback) const",
    "invokable void loadMessageList()",
    "invokable void readMessage(QString messageCode)",
    "invokable void readAllMessages()",
    "invokable void deleteMessage(QString messageCode)",
    "invokable void encryptFile(QString sourceFile, QString targetFile, QString publicKey)",
    "invokable QString encryptedTargetFilePath(QString sourceFile, QString outputDir) const",
};

TEST(ScriptedVestaBridgeInterface, IsTheBridgesInvokablesAndSignalsInOrder) {
    const std::vector<std::string> actual = interfaceOf(ScriptedVestaBridge::staticMetaObject);
    EXPECT_THAT(actual, ::testing::ElementsAreArray(kVestaBridgeInterface));

    // Counts the two kinds by their prefix: rfind with position 0 matches only at the start of the
    // line, so a method with "signal" in its name still counts as an invokable. The totals, 25 and
    // 39, are written out apart from the table, so adding or removing a method means changing both
    // places.
    int invokables = 0;
    int signalCount = 0;
    for (const std::string& line : actual) {
        (line.rfind("signal ", 0) == 0 ? signalCount : invokables) += 1;
    }
    EXPECT_EQ(invokables, 25);
    EXPECT_EQ(signalCount, 39);
}

TEST(ScriptedVestaBridgeInterface, HasNothingElseOfItsOwn) {
    // An offset equals its count when the class adds nothing to what it inherits, which is how the
    // property and enumerator checks read.
    const QMetaObject& meta = ScriptedVestaBridge::staticMetaObject;
    EXPECT_EQ(meta.propertyCount(), meta.propertyOffset()) << "properties";
    // This is the raw number of own methods, slots included, whereas interfaceOf skips slots. With
    // 25 invokables and 39 signals the table has 64 entries, so a single added slot makes 65 here
    // although the line-by-line comparison still passes.
    EXPECT_EQ(meta.methodCount() - meta.methodOffset(),
              static_cast<int>(kVestaBridgeInterface.size()))
        << "slots or cloned methods";
    EXPECT_EQ(meta.enumeratorCount(), meta.enumeratorOffset()) << "enumerators";
}

// The real bridge (its moc output, linked here over the fake core) has the same surface: what
// a page meets in the gallery it meets in the program, and no method, property or enumerator
// more on either side.
TEST(ScriptedVestaBridgeInterface, EqualsTheRealBridgesMetaObject) {
    const QMetaObject& real = VestaBridge::staticMetaObject;
    const QMetaObject& scripted = ScriptedVestaBridge::staticMetaObject;
    // The first comparison shows a difference between the two classes directly; the second ties
    // the real bridge to the table too, so a change made to both classes alike still has to be
    // entered there.
    EXPECT_THAT(interfaceOf(real), ::testing::ElementsAreArray(interfaceOf(scripted)));
    EXPECT_THAT(interfaceOf(real), ::testing::ElementsAreArray(kVestaBridgeInterface));
    // Raw counts again, because interfaceOf would hide a slot that exists on one side only.
    // Properties and enumerators are compared by number, not by name; the scripted side is held to
    // zero of both by the test above, so equal numbers mean that the real bridge has none either.
    EXPECT_EQ(real.methodCount() - real.methodOffset(),
              scripted.methodCount() - scripted.methodOffset());
    EXPECT_EQ(real.propertyCount() - real.propertyOffset(),
              scripted.propertyCount() - scripted.propertyOffset());
    EXPECT_EQ(real.enumeratorCount() - real.enumeratorOffset(),
              scripted.enumeratorCount() - scripted.enumeratorOffset());
    // The comparisons above cover only what each class declares itself. With the same base class
    // the inherited part is the same as well, so together they cover the whole surface that QML
    // sees.
    EXPECT_EQ(real.superClass(), scripted.superClass());
}

TEST(ScriptedCasdoorHelperInterface, IsTheRealClientsInvokablesAndSignals) {
    const std::vector<std::string> real = interfaceOf(CasdoorHelper::staticMetaObject);
    // getSigninUrl, getRedirectUri, getStateValue, getEndpoint, handleAuthCode (twice: its
    // default argument), searchUser, logout and six signals.
    ASSERT_EQ(real.size(), 14u);
    EXPECT_THAT(interfaceOf(ScriptedCasdoorHelper::staticMetaObject),
                ::testing::ElementsAreArray(real));
    EXPECT_EQ(ScriptedCasdoorHelper::staticMetaObject.propertyCount(),
              ScriptedCasdoorHelper::staticMetaObject.propertyOffset());
}

// Notifications of the script: any number of parameters up to the limit, a template's missing
// placeholder and a type outside the three refused as the class refuses them.
TEST(ScriptNotifications, CarryCodeTypeAndEveryParameter) {
    // Runs from no parameters up to eight, the largest number accepted; RefuseWhatTheClassRefuses
    // takes the next one, nine.
    for (int count = 0; count <= 8; ++count) {
        QVariantMap params;
        for (int i = 0; i < count; ++i) {
            // Each key pN carries its own number N as value, so the loop below notices a lost
            // parameter as well as values that changed places.
            params.insert(QStringLiteral("p%1").arg(i), i);
        }
        // The arguments are code, type and parameters: code 0 is kEmptyNotification and type 1 is
        // kWarning, as the next two checks confirm.
        const vesta::Notification notice = makeNotificationValue(0, 1, params);
        EXPECT_EQ(notice.Code(), vesta::Notification::kEmptyNotification);
        EXPECT_EQ(notice.Type(), vesta::Notification::kWarning);
        EXPECT_EQ(notice.Params().size(), count);
        for (int i = 0; i < count; ++i) {
            EXPECT_EQ(notice.Params().value(QStringLiteral("p%1").arg(i)).toInt(), i);
        }
    }
    // Code 58 has a template with two placeholders, path and reason. The reason is passed as the
    // integer 7 to show that a value that is not a string is written into the text too.
    const vesta::Notification sealed = makeNotificationValue(
        58, 0, {{QStringLiteral("path"), QStringLiteral("/a.txt")}, {QStringLiteral("reason"), 7}});
    EXPECT_EQ(sealed.DefaultText(), QStringLiteral("Crypto encrypt failed for /a.txt: 7."));
}

TEST(ScriptNotifications, RefuseWhatTheClassRefuses) {
    // Each row breaks one rule: a template lacking its "reason", a type just above the range 0 to
    // 2, and one just below it. The message is a fragment that the exception's text must contain,
    // so the last row needs only the part that names the value.
    const struct {
        int code;
        int type;
        QVariantMap params;
        const char* message;
    } rows[] = {
        {58, 0, {{QStringLiteral("path"), 1}}, "kCryptoEncryptException missed: reason"},
        {0, 3, {}, "a notification type is 0 (error), 1 (warning) or 2 (info), not 3"},
        {0, -1, {}, "not -1"},
    };
    for (const auto& row : rows) {
        // Each row has its own try block, so one that is wrongly accepted reports a failure and
        // the rest still run. ADD_FAILURE is reached only when nothing was thrown.
        try {
            makeNotificationValue(row.code, row.type, row.params);
            ADD_FAILURE() << row.message;
        } catch (const std::runtime_error& e) {
            EXPECT_THAT(e.what(), ::testing::HasSubstr(row.message));
        }
    }
    // One parameter more than the limit. Code 0 and type 0 are each accepted in the test above, so
    // the number of parameters is what causes the refusal.
    QVariantMap nine;
    for (int i = 0; i < 9; ++i) {
        nine.insert(QStringLiteral("p%1").arg(i), i);
    }
    EXPECT_THROW(makeNotificationValue(0, 0, nine), std::runtime_error);
}

TEST(ContextObjectRegistrationDeathTest, SameNameTwiceStopsTheProgram) {
    const auto factory = [](QQmlEngine*) -> QObject* { return nullptr; };
    // The statement runs in a child process, so neither registration of "TwiceRegistered" stays
    // behind in this program. The child must both die and print the message; a crash for another
    // reason does not pass.
    EXPECT_DEATH(
        {
            const ContextObjectRegistration first(QStringLiteral("TwiceRegistered"), factory);
            const ContextObjectRegistration second(QStringLiteral("TwiceRegistered"), factory);
        },
        "context object \"TwiceRegistered\" is registered twice");
}

}  // namespace
}  // namespace coffrel::test
