#pragma once

// The code table of Notification: enumerator name and English template per code. Private to the
// library (tests compile NotificationTable.cpp into themselves to check the table's shape).

namespace vesta::detail {

struct NotificationEntry {
    int code;
    const char* name;
    const char* text;
};

inline constexpr int kNotificationCount = 334;

extern const NotificationEntry kNotificationTable[kNotificationCount];

}  // namespace vesta::detail
