// Times of the console bridge's view maps: reading their date texts, sorting rows newest first,
// and an instance's expiry date and remaining days.
//
// Stateless plain functions, one instance for every importer; nothing throws on odd input. Texts
// without a zone are read in the local zone of the runtime, a date alone ("2026-05-27") as UTC,
// as JavaScript's Date reads them.
.pragma library

const kDayMs = 86400000;

function trimText(value) {
    if (value === undefined || value === null)
        return "";
    return String(value).trim();
}

function validDate(date) {
    return date instanceof Date && !isNaN(date.getTime()) ? date : null;
}

function parseDateTime(value) {
    if (value instanceof Date)
        return validDate(value);
    if (value === undefined || value === null)
        return null;
    if (typeof value === "string") {
        const text = value.trim();
        if (text === "")
            return null;
        return validDate(new Date(text.replace(" ", "T")))
            || validDate(new Date(text.replace(/-/g, "/")));
    }
    return validDate(new Date(value));
}

// "YYYY-MM-DD", then optionally "T" or a blank and up to three two-digit fields (hours, minutes,
// seconds), each colon optional.
const kLeadingDate = /^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2})(?::?(\d{2}))?(?::?(\d{2}))?)?/;

function toSortableTime(value) {
    let text = trimText(value);
    if (text === "")
        return 0;
    // A zone cut after its hours ("+08:") is completed.
    if (/[+-]\d{2}:$/.test(text))
        text += "00";
    if (text.indexOf("T") < 0)
        text = text.replace(" ", "T");
    const date = validDate(new Date(text));
    if (date)
        return date.getTime();
    const match = kLeadingDate.exec(text);
    if (!match)
        return 0;
    const part = index => match[index] === undefined ? 0 : Number(match[index]);
    const ms = Date.UTC(part(1), part(2) - 1, part(3), part(4), part(5), part(6));
    // Fields out of range ("2026-13-45") name no moment; Date.UTC would carry them over.
    const check = new Date(ms);
    if (isNaN(ms) || check.getUTCMonth() !== part(2) - 1 || check.getUTCDate() !== part(3)
            || check.getUTCHours() !== part(4) || check.getUTCMinutes() !== part(5)
            || check.getUTCSeconds() !== part(6))
        return 0;
    return ms;
}

// A copy of `list`, newest first by `primaryField` (or `secondaryField` where the primary one is
// empty or missing); rows of equal time keep their order, rows without either time go last.
function sortByTimeDesc(list, primaryField, secondaryField) {
    let rows = [];
    if (Array.isArray(list)) {
        rows = list.slice();
    } else if (list && typeof list === "object" && typeof list.length === "number") {
        for (let i = 0; i < list.length; ++i)
            rows.push(list[i]);
    }
    const keyed = rows.map(function (row, index) {
        let text = "";
        if (row !== null && typeof row === "object") {
            text = primaryField ? trimText(row[primaryField]) : "";
            if (text === "" && secondaryField)
                text = trimText(row[secondaryField]);
        }
        return { "row": row, "index": index, "time": toSortableTime(text) };
    });
    keyed.sort(function (a, b) {
        return b.time - a.time || a.index - b.index;
    });
    return keyed.map(item => item.row);
}

function parseDurationMonths(value) {
    if (value === undefined || value === null)
        return 0;
    if (typeof value === "number")
        return value;
    if (typeof value === "string") {
        const digits = /\d+/.exec(value);
        return digits ? parseInt(digits[0], 10) : 0;
    }
    return 0;
}

function calculateExpiryDate(createdAt, durationMonths) {
    if (createdAt === undefined || createdAt === null || trimText(createdAt) === "")
        return null;
    const months = Math.floor(parseDurationMonths(durationMonths));
    if (!(months > 0))
        return null;
    const created = parseDateTime(createdAt);
    if (!created)
        return null;
    const target = created.getMonth() + months;
    const year = created.getFullYear() + Math.floor(target / 12);
    const month = target % 12;
    // Day 0 of the next month is the last day of this one.
    const lastDay = new Date(year, month + 1, 0).getDate();
    const day = Math.min(created.getDate(), lastDay);
    return new Date(year, month, day, created.getHours(), created.getMinutes(),
                    created.getSeconds());
}

function resolveExpiryDate(instance) {
    if (instance === undefined || instance === null || typeof instance !== "object")
        return null;
    const expireAt = instance.expireAt;
    if (expireAt !== undefined && expireAt !== null && typeof expireAt === "number"
            && isFinite(expireAt)) {
        // 0 (or less) stands for a permanent authorisation: no expiry, and no fallback either.
        return expireAt > 0 ? new Date(expireAt) : null;
    }
    const expiresAt = trimText(instance.expiresAt) !== "" ? parseDateTime(instance.expiresAt)
                                                          : null;
    if (expiresAt)
        return expiresAt;
    return calculateExpiryDate(instance.createdAt, instance.duration);
}

// Whole days left, rounded up; 0 once expired, -1 without an expiry. `now` (milliseconds since
// the epoch) defaults to the time of the call.
function remainingDays(instance, now) {
    const expiry = resolveExpiryDate(instance);
    if (!expiry)
        return -1;
    const reference = typeof now === "number" && isFinite(now) ? now : Date.now();
    const left = expiry.getTime() - reference;
    return left <= 0 ? 0 : Math.ceil(left / kDayMs);
}
