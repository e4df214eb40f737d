import QtQuick
import QtTest
import "qrc:/Coffrel/Pages/DateTimeUtils.js" as DateTimeUtils

// The time script, as tables. Runs with TZ=Asia/Shanghai (UTC+8, no daylight saving), pinned by
// the test registration, so a text without a zone reads 8 hours ahead of UTC; expected moments
// are written with Date.UTC, not by reading the same text again.
TestCase {
    name: "DateTimeUtils"

    readonly property real day: 86400000

    // Local Shanghai wall-clock time as milliseconds since the epoch.
    function shanghai(year, month, dayOfMonth, hours, minutes, seconds) {
        return Date.UTC(year, month - 1, dayOfMonth, hours - 8, minutes || 0, seconds || 0)
    }

    function test_parseDateTime_data() {
        return [
            { tag: "text with a blank", value: "2026-05-27 14:58:09",
              want: shanghai(2026, 5, 27, 14, 58, 9) },
            { tag: "ISO text in UTC", value: "2026-05-27T06:58:09Z",
              want: shanghai(2026, 5, 27, 14, 58, 9) },
            { tag: "blanks around", value: "  2026-05-27T14:58:09  ",
              want: shanghai(2026, 5, 27, 14, 58, 9) },
            { tag: "slashes", value: "2026/05/27 14:58:09", want: shanghai(2026, 5, 27, 14, 58, 9) },
            { tag: "date alone is UTC", value: "2026-05-27", want: Date.UTC(2026, 4, 27) },
            { tag: "milliseconds", value: 1779865089000, want: 1779865089000 },
            { tag: "garbage", value: "not a date", want: null },
            { tag: "empty", value: "", want: null },
            { tag: "blank", value: "   ", want: null },
            { tag: "null", value: null, want: null },
            { tag: "undefined", value: undefined, want: null },
            { tag: "NaN", value: NaN, want: null }
        ]
    }

    function test_parseDateTime(data) {
        const date = DateTimeUtils.parseDateTime(data.value)
        if (data.want === null) {
            compare(date, null)
        } else {
            verify(date instanceof Date)
            compare(date.getTime(), data.want)
        }
    }

    function test_parseDateTimeKeepsADate() {
        const date = new Date(2026, 0, 2, 3, 4, 5)
        verify(DateTimeUtils.parseDateTime(date) === date)
        compare(DateTimeUtils.parseDateTime(new Date(NaN)), null)
    }

    function test_toSortableTime_data() {
        return [
            { tag: "zone cut after its hours", value: "2026-05-27T14:58:09+08:",
              want: Date.UTC(2026, 4, 27, 6, 58, 9) },
            { tag: "negative zone cut", value: "2026-05-27T14:58:09-05:",
              want: Date.UTC(2026, 4, 27, 19, 58, 9) },
            { tag: "full zone", value: "2026-05-27T14:58:09+08:00",
              want: Date.UTC(2026, 4, 27, 6, 58, 9) },
            { tag: "ISO with fraction and Z", value: "2026-05-27T14:58:09.250Z",
              want: Date.UTC(2026, 4, 27, 14, 58, 9, 250) },
            { tag: "no T, local time", value: "2026-05-27 14:58:09",
              want: shanghai(2026, 5, 27, 14, 58, 9) },
            { tag: "no T, to the minute", value: "2026-05-27 14:58",
              want: shanghai(2026, 5, 27, 14, 58) },
            { tag: "date alone is UTC", value: "2026-05-27", want: Date.UTC(2026, 4, 27) },
            { tag: "leading date, hours without colons", value: "2026-05-27T1458",
              want: Date.UTC(2026, 4, 27, 14, 58) },
            { tag: "leading date and words", value: "2026-05-27 at noon",
              want: Date.UTC(2026, 4, 27) },
            { tag: "fields out of range", value: "2026-13-45", want: 0 },
            { tag: "garbage", value: "yesterday", want: 0 },
            { tag: "digits only", value: "20260527", want: 0 },
            { tag: "empty", value: "", want: 0 },
            { tag: "null", value: null, want: 0 },
            { tag: "undefined", value: undefined, want: 0 }
        ]
    }

    function test_toSortableTime(data) {
        compare(DateTimeUtils.toSortableTime(data.value), data.want)
    }

    function test_sortByTimeDesc() {
        const rows = [
            { n: "none" },
            { n: "old", applyTime: "2026-01-01 08:00:00" },
            { n: "new-a", applyTime: "2026-05-27 14:58:09" },
            { n: "secondary", applyTime: "", createdAt: "2026-03-01 00:00:00" },
            { n: "new-b", applyTime: "2026-05-27T06:58:09Z" },
            { n: "blank", applyTime: "  " },
            { n: "garbage", applyTime: "soon" },
            { n: "new-c", createdAt: "2026-04-01", applyTime: "2026-05-27 14:58:09" }
        ]
        const sorted = DateTimeUtils.sortByTimeDesc(rows, "applyTime", "createdAt")
        // Equal times keep their order; rows without a readable time go last, in their order.
        compare(sorted.map(r => r.n), ["new-a", "new-b", "new-c", "secondary", "old", "none",
                                       "blank", "garbage"])
        compare(rows[0].n, "none", "the list itself stays as it was")
        verify(sorted !== rows)
        compare(DateTimeUtils.sortByTimeDesc(null, "applyTime", "createdAt"), [])
        compare(DateTimeUtils.sortByTimeDesc([{ t: "2026-01-01" }, { t: "2026-02-01" }], "t")
                .map(r => r.t), ["2026-02-01", "2026-01-01"])
    }

    function test_parseDurationMonths_data() {
        return [
            { tag: "number", value: 6, want: 6 },
            { tag: "zero", value: 0, want: 0 },
            { tag: "text", value: "12", want: 12 },
            { tag: "first digits of a text", value: "约3个月（12周）", want: 3 },
            { tag: "no digits", value: "forever", want: 0 },
            { tag: "null", value: null, want: 0 },
            { tag: "undefined", value: undefined, want: 0 },
            { tag: "object", value: { months: 3 }, want: 0 }
        ]
    }

    function test_parseDurationMonths(data) {
        compare(DateTimeUtils.parseDurationMonths(data.value), data.want)
    }

    function test_calculateExpiryDate_data() {
        return [
            { tag: "31 January plus one month", created: "2026-01-31 10:20:30", months: 1,
              want: shanghai(2026, 2, 28, 10, 20, 30) },
            { tag: "leap year", created: "2028-01-31 23:59:59", months: 1,
              want: shanghai(2028, 2, 29, 23, 59, 59) },
            { tag: "carry into the year", created: "2026-11-30 08:00:00", months: 3,
              want: shanghai(2027, 2, 28, 8, 0, 0) },
            { tag: "thirteen months", created: "2026-05-27 14:58:09", months: 13,
              want: shanghai(2027, 6, 27, 14, 58, 9) },
            { tag: "months as text", created: "2026-05-27 14:58:09", months: "2个月",
              want: shanghai(2026, 7, 27, 14, 58, 9) },
            { tag: "no months", created: "2026-05-27 14:58:09", months: 0, want: null },
            { tag: "negative months", created: "2026-05-27 14:58:09", months: -1, want: null },
            { tag: "no creation time", created: "", months: 1, want: null },
            { tag: "unreadable creation time", created: "someday", months: 1, want: null }
        ]
    }

    function test_calculateExpiryDate(data) {
        const date = DateTimeUtils.calculateExpiryDate(data.created, data.months)
        if (data.want === null)
            compare(date, null)
        else
            compare(date.getTime(), data.want)
    }

    function test_resolveExpiryDate_data() {
        const created = "2026-01-31 10:20:30"
        return [
            { tag: "expireAt 0 has no fallback",
              instance: { expireAt: 0, createdAt: created, duration: 1,
                          expiresAt: "2027-01-01 00:00:00" }, want: null },
            { tag: "negative expireAt", instance: { expireAt: -5, createdAt: created,
                                                    duration: 1 }, want: null },
            { tag: "positive expireAt", instance: { expireAt: 1779865089000, duration: 1,
                                                    createdAt: created },
              want: 1779865089000 },
            { tag: "text expireAt falls through", instance: { expireAt: "1779865089000",
                                                              expiresAt: "2026-06-01 12:00:00" },
              want: shanghai(2026, 6, 1, 12, 0, 0) },
            { tag: "null expireAt, text expiresAt", instance: { expireAt: null,
                                                                expiresAt: "2026-06-01T04:00:00Z" },
              want: shanghai(2026, 6, 1, 12, 0, 0) },
            { tag: "unreadable expiresAt, duration", instance: { expiresAt: "never",
                                                                 createdAt: created,
                                                                 duration: "1" },
              want: shanghai(2026, 2, 28, 10, 20, 30) },
            { tag: "creation time and duration", instance: { createdAt: created, duration: 1 },
              want: shanghai(2026, 2, 28, 10, 20, 30) },
            { tag: "nothing", instance: {}, want: null },
            { tag: "no instance", instance: null, want: null }
        ]
    }

    function test_resolveExpiryDate(data) {
        const date = DateTimeUtils.resolveExpiryDate(data.instance)
        if (data.want === null)
            compare(date, null)
        else
            compare(date.getTime(), data.want)
    }

    // "Now" is fixed for the table, given as the call's second argument.
    function test_remainingDays_data() {
        return [
            { tag: "1 ms ahead", ahead: 1, want: 1 },
            { tag: "exactly 24 h ahead", ahead: day, want: 1 },
            { tag: "24 h and 1 ms ahead", ahead: day + 1, want: 2 },
            { tag: "ten days ahead", ahead: 10 * day, want: 10 },
            { tag: "now", ahead: 0, want: 0 },
            { tag: "past", ahead: -3 * day, want: 0 }
        ]
    }

    function test_remainingDays(data) {
        const now = Date.now()
        compare(DateTimeUtils.remainingDays({ expireAt: now + data.ahead }, now), data.want)
    }

    function test_remainingDaysWithoutExpiryOrNow() {
        compare(DateTimeUtils.remainingDays({}), -1)
        compare(DateTimeUtils.remainingDays(null), -1)
        compare(DateTimeUtils.remainingDays({ expireAt: 0, createdAt: "2026-01-31 10:20:30",
                                              duration: 12 }), -1)
        // Without "now" the time of the call is taken: 5 days less an hour is 5 days.
        compare(DateTimeUtils.remainingDays({ expireAt: Date.now() + 5 * day - 3600000 }), 5)
        compare(DateTimeUtils.remainingDays({ expiresAt: "2000-01-01 00:00:00" }), 0)
    }
}
