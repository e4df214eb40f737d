// Shape of the code table: every code once, in order, and templates whose braces all form
// placeholders the notification can fill.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "common/Notification.h"
#include "common/NotificationTable_p.h"

namespace {

using vesta::Notification;
using vesta::detail::kNotificationCount;
using vesta::detail::kNotificationTable;

// Placeholder names of a template, or an empty optional-like flag when a brace is stray.
bool ParsePlaceholders(const std::string& text, std::vector<std::string>* names) {
    // Each pass either steps over a plain character or consumes one whole placeholder. For "a {b}
    // c" the opening brace is at 2, end moves from 3 to 4, "b" is stored, and the scan goes on at
    // 5.
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The closing brace of a well-formed placeholder is skipped below, so one met here has no
        // opening partner.
        if (text[i] == '}')
            return false;
        if (text[i] != '{')
            continue;
        std::size_t end = i + 1;
        while (end < text.size() &&
               (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_'))
            ++end;
        // The first test rejects "{}" and a name that starts with some other character, as in "{
        // x}". The size test must come before text[end] is read, because an unclosed "{abc" leaves
        // end at the size.
        if (end == i + 1 || end >= text.size() || text[end] != '}')
            return false;
        names->push_back(text.substr(i + 1, end - i - 1));
        i = end;
    }
    // Names are appended, and those found before a stray brace stay in the vector when the result
    // is false. Callers therefore pass an empty vector and stop on failure.
    return true;
}

TEST(NotificationTable, HasEveryCodeOnceInOrderWithUniqueNames) {
    // Fatal, because the loop below indexes the table by this count. The same number appears as
    // the first code outside the table in the look-up test, so a new row changes both.
    ASSERT_EQ(kNotificationCount, 334);
    std::set<std::string> names;
    for (int i = 0; i < kNotificationCount; ++i) {
        const auto& entry = kNotificationTable[i];
        // Code equal to index is what lets the other tests read a code's row directly as
        // kNotificationTable[code].
        EXPECT_EQ(entry.code, i);
        const std::string name = entry.name;
        EXPECT_TRUE(names.insert(name).second) << "duplicate " << name;
        // Fatal, so that name[0] and name[1] below are real characters.
        ASSERT_GE(name.size(), 2u);
        EXPECT_EQ(name[0], 'k') << name;
        // The cast keeps a char with a negative value from reaching std::isupper, for which that
        // is undefined.
        EXPECT_TRUE(std::isupper(static_cast<unsigned char>(name[1]))) << name;
        for (char c : name)
            EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << name;
        EXPECT_FALSE(std::string(entry.text).empty()) << name;
    }
    EXPECT_EQ(std::string(kNotificationTable[0].name), "kEmptyNotification");
    EXPECT_EQ(std::string(kNotificationTable[0].text), "unknown message");
}

TEST(NotificationTable, EveryPlaceholderParses) {
    int with_placeholders = 0;
    for (int i = 0; i < kNotificationCount; ++i) {
        std::vector<std::string> names;
        // Fatal, since a failed parse leaves only part of the names and the counts below would
        // mean nothing.
        ASSERT_TRUE(ParsePlaceholders(kNotificationTable[i].text, &names))
            << kNotificationTable[i].name << ": stray brace";
        // The tests in NotificationTest.cpp that fill every code have room for four pairs, so a
        // template with a fifth placeholder needs a change there too.
        EXPECT_LE(names.size(), 4u) << kNotificationTable[i].name;
        if (!names.empty())
            ++with_placeholders;
        // Row 210 is the one row allowed to name a placeholder twice; its exact list is checked
        // after the loop. For the others, the set is as large as the vector only if no name
        // repeats.
        if (i != 210) {
            EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size())
                << kNotificationTable[i].name << " repeats a placeholder";
        }
    }
    // An exact count also catches a template whose placeholder was lost altogether, which would
    // still parse without error. It changes when a row with placeholders is added or removed.
    EXPECT_EQ(with_placeholders, 125);
    std::vector<std::string> names;
    ASSERT_TRUE(ParsePlaceholders(kNotificationTable[210].text, &names));
    // The order is that of occurrence, with "expected" listed both times it appears.
    EXPECT_EQ(names, (std::vector<std::string>{"path", "expected", "actual", "expected"}));
}

// The enumerators are generated from the same rows; spot-check them across the ranges.
TEST(NotificationTable, EnumeratorsMatchTheirRows) {
    struct Row {
        Notification::NotificationCode code;
        const char* name;
    };
    const Row rows[] = {
        {Notification::kEmptyNotification, "kEmptyNotification"},
        {Notification::kHttpResponseError, "kHttpResponseError"},
        {Notification::kFailedResultCode, "kFailedResultCode"},
        {Notification::kSoketiError, "kSoketiError"},
        {Notification::kOpenBaoServiceUrlEmpty, "kOpenBaoServiceUrlEmpty"},
        {Notification::kDbNotInitialized, "kDbNotInitialized"},
        {Notification::kKeelsonPlatformUnsupported, "kKeelsonPlatformUnsupported"},
        {Notification::kStorageInstanceVolumeMismatch, "kStorageInstanceVolumeMismatch"},
        {Notification::kStoragePlatformUnsupported, "kStoragePlatformUnsupported"},
        {Notification::kInstanceApplyPlatformUnsupported, "kInstanceApplyPlatformUnsupported"},
        {Notification::kUpdaterMissingRequiredField, "kUpdaterMissingRequiredField"},
        {Notification::kUpdaterInvalidFieldValue, "kUpdaterInvalidFieldValue"},
        {Notification::kAuditRequestFileChangedSinceShown, "kAuditRequestFileChangedSinceShown"},
        {Notification::kAuditInstanceRequestChangedSinceShown,
         "kAuditInstanceRequestChangedSinceShown"},
        {Notification::kAuditRequestShownFilesMissing, "kAuditRequestShownFilesMissing"},
        {Notification::kAuditRequestFileNotShown, "kAuditRequestFileNotShown"},
    };
    for (const Row& row : rows) {
        // Indexing by the enumerator ties its numeric value to the row: a shifted enumerator finds
        // a neighbour's name and fails.
        EXPECT_EQ(std::string(kNotificationTable[row.code].name), row.name);
    }
    // These are checked when the test is compiled, so a shift in the numbering stops the build
    // before a test runs.
    static_assert(Notification::kDbNotInitialized == 71);
    static_assert(Notification::kKeelsonPlatformUnsupported == 181);
    static_assert(Notification::kStorageInstanceVolumeMismatch == 210);
    static_assert(Notification::kStoragePlatformUnsupported == 225);
    static_assert(Notification::kInstanceApplyPlatformUnsupported == 240);
    static_assert(sizeof(Notification::NotificationCode) == 4);
    static_assert(sizeof(Notification::NotificationType) == 4);
}

// The exported name look-up reads the table itself: every row, and nothing outside it.
TEST(NotificationTable, NameLookUpGivesEachRowsNameAndNothingOutside) {
    for (int i = 0; i < kNotificationCount; ++i) {
        EXPECT_EQ(vesta::NotificationCodeName(i).toStdString(), kNotificationTable[i].name);
    }
    // -1 and 334 are the nearest values on either side of the valid range 0 to 333; the two
    // extremes show that the range check holds for the whole of int.
    for (const int outside : {-1, 334, 1000, INT32_MIN, INT32_MAX}) {
        EXPECT_TRUE(vesta::NotificationCodeName(outside).isEmpty()) << outside;
    }
}

}  // namespace
