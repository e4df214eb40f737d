// Address functions of the sign-in web view: pure functions on address texts, so that the
// rules for catching the OAuth redirect can be checked without a web view. The redirect
// address and the single-sign-on endpoint are parameters, never read from a global.
.pragma library

function decodeItem(value) {
    let decoded = value;
    try {
        decoded = decodeURIComponent(value);
    } catch (e) {
        // A malformed escape keeps the raw text; the state check rejects it if it matters.
    }
    return decoded.trim();
}

// The value of "<name>=" starting at index 0 of `text` or after a "?" or "&", up to the next
// "&" or "#"; null when there is none.
function findItem(text, name, atStart) {
    const key = name + "=";
    let from = 0;
    while (from <= text.length) {
        const at = text.indexOf(key, from);
        if (at < 0)
            return null;
        const before = at === 0 ? "" : text.charAt(at - 1);
        if ((at === 0 && atStart) || before === "?" || before === "&") {
            const start = at + key.length;
            let end = text.length;
            const amp = text.indexOf("&", start);
            const hash = text.indexOf("#", start);
            if (amp >= 0)
                end = Math.min(end, amp);
            if (hash >= 0)
                end = Math.min(end, hash);
            return text.substring(start, end);
        }
        from = at + 1;
    }
    return null;
}

function extractItem(url, name) {
    const text = url ? String(url) : "";
    let value = findItem(text, name, false);
    if (value === null) {
        const hash = text.indexOf("#");
        if (hash >= 0)
            value = findItem(text.substring(hash + 1), name, true);
    }
    return value === null ? "" : decodeItem(value);
}

function extractAuthCode(url) {
    return extractItem(url, "code");
}

function extractState(url) {
    return extractItem(url, "state");
}

// Cut at the first "?", then at the first "#", then every trailing "/" removed.
function normalizeCallbackUrl(url) {
    let text = url ? String(url) : "";
    const query = text.indexOf("?");
    if (query >= 0)
        text = text.substring(0, query);
    const hash = text.indexOf("#");
    if (hash >= 0)
        text = text.substring(0, hash);
    while (text.endsWith("/"))
        text = text.substring(0, text.length - 1);
    return text;
}

function isExpectedCallbackUrl(url, expectedRedirectUri) {
    const expected = normalizeCallbackUrl(expectedRedirectUri);
    if (expected.length === 0)
        return false;
    const actual = normalizeCallbackUrl(url);
    return actual === expected || actual.startsWith(expected + "/");
}

// The first path segment after the redirect address (an outside identity provider may put the
// state it was given there), percent-decoded and trimmed; empty when there is none.
function extractStateFromCallbackPath(url, expectedRedirectUri) {
    const expected = normalizeCallbackUrl(expectedRedirectUri);
    if (expected.length === 0)
        return "";
    const actual = normalizeCallbackUrl(url);
    if (!actual.startsWith(expected + "/"))
        return "";
    const rest = actual.substring(expected.length + 1);
    const slash = rest.indexOf("/");
    return decodeItem(slash >= 0 ? rest.substring(0, slash) : rest);
}

// The single-sign-on server's own callback page (used for outside identity providers).
function isSsoCallbackUrl(url, endpoint) {
    const text = url ? String(url) : "";
    const base = endpoint ? String(endpoint) : "";
    if (base.length === 0)
        return false;
    return text.startsWith(base + "/callback");
}

function isWebAddress(url) {
    const text = (url ? String(url) : "").toLowerCase();
    return text.startsWith("http://") || text.startsWith("https://");
}
