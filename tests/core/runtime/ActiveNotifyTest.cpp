/*
 * Checks how a notifier turns a notice into one Qt signal and one log record. A parameterized test
 * sends ready-made notices through Emit and compares both the signal and the log line for each
 * notice type, including a type outside the named ones. Further tests cover the methods that build
 * the notice themselves, and signal-to-signal forwarding from a child to its owner. Each test
 * redirects the core log to a fresh file before it creates the notifier and attaches the spies,
 * since a spy records only what is emitted after it is connected.
 */
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QSignalSpy>
#include <stdexcept>

#include "LogTestSupport.h"
#include "core/runtime/ActiveNotify.h"

namespace vesta {
namespace {

using test::ScopedLogFile;

// The using declarations put the inherited emit methods in a public section, so a test can call
// them directly whatever access the base gives them.
class Notifier : public ActiveNotify {
public:
    using ActiveNotify::ActiveNotify;
    using ActiveNotify::Emit;
    using ActiveNotify::EmitError;
    using ActiveNotify::EmitMessage;
    using ActiveNotify::EmitWarning;
};

// Spies on the three signals of one notifier.
struct Spies {
    explicit Spies(ActiveNotify* n)
        : message(n, &ActiveNotify::MessageReceived),
          warning(n, &ActiveNotify::WarningOccurred),
          error(n, &ActiveNotify::ErrorOccurred) {}
    QSignalSpy message;
    QSignalSpy warning;
    QSignalSpy error;

    // "m", "w", "e" for the one signal emitted, "" for none, "many" otherwise.
    std::string Which() const {
        // Counting all three spies together exposes a notice that went out on two signals, which
        // checking only the expected spy would miss.
        const qsizetype total = message.size() + warning.size() + error.size();
        if (total == 0) {
            return "";
        }
        if (total > 1) {
            return "many";
        }
        return message.size() == 1 ? "m" : warning.size() == 1 ? "w" : "e";
    }
    Notification Carried() const {
        // Needs at least one recorded signal: with none, the choice falls through to the error spy
        // and at(0) would index an empty list. Callers therefore check Which or its expected value
        // first.
        const QSignalSpy& s = message.size() ? message : warning.size() ? warning : error;
        return s.at(0).at(0).value<Notification>();
    }
};

QString RecordTail(const QString& line) {
    static const QRegularExpression tail(QStringLiteral(R"(Z (\[[A-Z]+\]) \[thread=\d+\] (.*)$)"));
    const QRegularExpressionMatch m = tail.match(line);
    return m.captured(1) + QLatin1Char(' ') + m.captured(2);
}

struct EmitCase {
    const char* name;
    Notification::NotificationType type;
    const char* signal;  // "m", "w", "e" or "" for none
    const char* line;    // expected level and record, or null for no line
};

class ActiveNotifyEmit : public ::testing::TestWithParam<EmitCase> {};

TEST_P(ActiveNotifyEmit, PicksTheSignalByTypeAndLogsAllButInfo) {
    const EmitCase& c = GetParam();
    ScopedLogFile log;
    Notifier notifier;
    Spies spies(&notifier);
    const Notification notice(Notification::kHttpResponseError, c.type, {{"status_code", 404}});

    notifier.Emit(notice);

    EXPECT_EQ(spies.Which(), c.signal);
    // The row with an unknown type emits nothing, so there is no carried notice to read.
    if (*c.signal != '\0') {
        const Notification got = spies.Carried();
        EXPECT_EQ(got.Code(), notice.Code());
        EXPECT_EQ(got.Type(), notice.Type());
        EXPECT_EQ(got.Params(), notice.Params());
    }
    const QStringList lines = log.Lines();
    if (c.line == nullptr) {
        EXPECT_TRUE(lines.isEmpty());
    } else {
        // An assertion rather than an expectation, because the next line indexes the list.
        ASSERT_EQ(lines.size(), 1);
        EXPECT_EQ(RecordTail(lines[0]).toStdString(), c.line);
    }
}

// The value 7 is cast in to reach the path for a type without a signal: it is still logged, at
// INFO, while a real kInfo notice is emitted but leaves no line. Row names become part of the test
// names, so they must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Rows, ActiveNotifyEmit,
    ::testing::Values(EmitCase{"error", Notification::kError, "e",
                               "[ERROR] notify.emit code=1 text=HTTP repsonse get error code 404 "
                               "status_code=404"},
                      EmitCase{"warning", Notification::kWarning, "w",
                               "[WARN] notify.emit code=1 text=HTTP repsonse get error code 404 "
                               "status_code=404"},
                      EmitCase{"info_not_logged", Notification::kInfo, "m", nullptr},
                      EmitCase{"unknown_type_logged_not_emitted",
                               static_cast<Notification::NotificationType>(7), "",
                               "[INFO] notify.emit code=1 text=HTTP repsonse get error code 404 "
                               "status_code=404"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(ActiveNotifyBuild, EmitErrorWarningAndMessageBuildTypedNotices) {
    ScopedLogFile log;
    Notifier notifier;
    Spies spies(&notifier);

    notifier.EmitError(Notification::kNetworkError, {{"error_string", "refused"}});
    notifier.EmitWarning(Notification::kDbNotInitialized);
    notifier.EmitMessage(Notification::kDomainNotFound);

    ASSERT_EQ(spies.error.size(), 1);
    ASSERT_EQ(spies.warning.size(), 1);
    ASSERT_EQ(spies.message.size(), 1);
    const auto error = spies.error.at(0).at(0).value<Notification>();
    EXPECT_EQ(error.Type(), Notification::kError);
    EXPECT_EQ(error.DefaultText(), QStringLiteral("Network error: refused"));
    EXPECT_EQ(spies.warning.at(0).at(0).value<Notification>().Type(), Notification::kWarning);
    const auto message = spies.message.at(0).at(0).value<Notification>();
    EXPECT_EQ(message.Type(), Notification::kInfo);
    EXPECT_EQ(message.Code(), Notification::kDomainNotFound);

    const QStringList lines = log.Lines();
    ASSERT_EQ(lines.size(), 2);  // the informational notice is not logged
    // These records start with notify.error or notify.warning, where Emit writes notify.emit.
    // Parameters follow the text, so the second record, which has none, ends with the text.
    EXPECT_EQ(RecordTail(lines[0]),
              QStringLiteral("[ERROR] notify.error code=2 text=Network error: refused "
                             "error_string=refused"));
    EXPECT_EQ(RecordTail(lines[1]),
              QStringLiteral("[WARN] notify.warning code=71 text=Database not initialized."));
}

// The text for kHttpResponseError needs a status_code. Leaving it out makes the notice fail before
// the log or a signal is reached, for all three methods.
TEST(ActiveNotifyBuild, MissingParameterThrowsBeforeAnythingIsLoggedOrEmitted) {
    ScopedLogFile log;
    Notifier notifier;
    Spies spies(&notifier);

    EXPECT_THROW(notifier.EmitError(Notification::kHttpResponseError), std::runtime_error);
    EXPECT_THROW(notifier.EmitWarning(Notification::kHttpResponseError), std::runtime_error);
    EXPECT_THROW(notifier.EmitMessage(Notification::kHttpResponseError), std::runtime_error);

    EXPECT_EQ(spies.Which(), "");
    EXPECT_TRUE(log.Text().isEmpty());
}

TEST(ActiveNotifyRelay, SignalToSignalCarriesNoticesUpToTheOwner) {
    ScopedLogFile log;
    Notifier child;
    Notifier owner;
    // The braced list compiles only because the three signals share one signature and so one
    // member pointer type.
    for (auto signal : {&ActiveNotify::MessageReceived, &ActiveNotify::WarningOccurred,
                        &ActiveNotify::ErrorOccurred}) {
        QObject::connect(&child, signal, &owner, signal);
    }
    // The spies watch the owner, so a notice that stopped at the child would show up as "".
    Spies spies(&owner);

    child.EmitWarning(Notification::kDbNotInitialized);

    EXPECT_EQ(spies.Which(), "w");
    EXPECT_EQ(spies.Carried().Code(), Notification::kDbNotInitialized);
    // Forwarding re-emits the signal without going through the owner's emit methods, so no second
    // record is written.
    EXPECT_EQ(log.Lines().size(), 1);  // logged once, by the child
}

}  // namespace
}  // namespace vesta
