// The "marrow://" hand-off rules: which start-up argument is handed over, which messages reach
// the sign-in and how their code and state are decoded.

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include "app/auth/AuthUrlHandoff.h"

namespace coffrel::test {
namespace {

TEST(AuthUrlHandoff, StartupMessageIsTheFirstSchemeArgumentOrWakeup) {
    EXPECT_EQ(startupHandoffMessage({"/usr/bin/coffrel"}), "wakeup");
    EXPECT_EQ(startupHandoffMessage({"/usr/bin/coffrel", "--server-switched"}), "wakeup");
    EXPECT_EQ(startupHandoffMessage({"/usr/bin/coffrel", "Marrow://x?code=1"}), "wakeup");
    EXPECT_EQ(startupHandoffMessage({"/p", "x", "marrow://a?code=1", "marrow://b?code=2"}),
              "marrow://a?code=1");
    EXPECT_EQ(startupHandoffMessage({"marrow://program-path?code=0", "marrow://b"}),
              "marrow://program-path?code=0")
        << "the program path counts as an argument";
}

TEST(AuthUrlHandoff, MessagesAreFilteredAndDecoded) {
    struct Row {
        const char* message;
        bool handsOver;
        const char* code;
        const char* state;
    };
    // A non-empty code decides whether the callback runs; a missing state still passes, as an
    // empty string. Percent escapes are undone on the way: "%2B%26" arrives as "+&".
    const Row rows[] = {
        {"marrow://cb?code=%E7%99%BB%20x&state=%2B%26", true, "登 x", "+&"},
        {"marrow://cb?state=s&code=c", true, "c", "s"},
        {"marrow://cb?code=c", true, "c", ""},
        {"marrow://cb?code=&state=s", false, "", ""},
        {"marrow://cb", false, "", ""},
        {"wakeup", false, "", ""},
        {"MARROW://cb?code=c&state=s", false, "", ""},
        {" marrow://cb?code=c", false, "", ""},
        {"marrow://[::1/?code=c", false, "", ""},  // not a valid address even tolerantly
    };
    for (const Row& row : rows) {
        // A fresh list for each row keeps one row's call out of the next comparison.
        QStringList calls;
        handOffAuthUrl(QString::fromUtf8(row.message),
                       [&](const QString& code, const QString& state) { calls << code << state; });
        const QStringList expected =
            row.handsOver ? QStringList{QString::fromUtf8(row.code), QString::fromUtf8(row.state)}
                          : QStringList{};
        EXPECT_EQ(calls, expected) << row.message;
    }
}

TEST(AuthUrlHandoff, StartupArgumentsStopAtTheFirstSchemeAddress) {
    QStringList calls;
    const AuthCodeHandler recorder = [&](const QString& code, const QString& state) {
        calls << code + "|" + state;
    };
    handleStartupAuthUrls({"/p", "--server-switched", "marrow://cb?code=one&state=s1",
                           "marrow://cb?code=two&state=s2"},
                          recorder);
    EXPECT_EQ(calls, QStringList{"one|s1"});
    // Cleared once: the two walks below must add nothing, so the list has to stay empty through
    // both checks.
    calls.clear();
    handleStartupAuthUrls({"/p", "marrow://[::1/?code=bad", "marrow://cb?code=two"}, recorder);
    EXPECT_TRUE(calls.isEmpty()) << "an invalid first address ends the walk";
    handleStartupAuthUrls({"/p", "marrow://cb?state=only", "marrow://cb?code=two"}, recorder);
    EXPECT_TRUE(calls.isEmpty()) << "a first address without a code ends it too";
}

}  // namespace
}  // namespace coffrel::test
