pragma Singleton
import QtQuick
// TextMarks, the native side of visibleText, is a type of this module.
import Coffrel.Theme 1.0

// Formatting helpers shared by every view. All functions are pure and accept whatever a
// view record holds (numbers, numeric or date texts, null, undefined) without throwing.
QtObject {
    id: utils

    readonly property real _gib: 1073741824
    readonly property real _mib: 1048576
    readonly property var _sizeUnits: ["PB", "TB", "GB", "MB", "KB"]

    // A number, or a numeric text, as a finite number; NaN for anything else (missing,
    // blank or other text, booleans, objects, infinities).
    function _finiteNumber(value) {
        let n = NaN
        if (typeof value === "number")
            n = value
        else if (typeof value === "string" && value.trim() !== "")
            n = Number(value)
        return isFinite(n) ? n : NaN
    }

    // Volumes arrive either in MiB or, from 1 GiB on, already in bytes.
    function normalizeVolumeToBytes(sizeValue) {
        const n = _finiteNumber(sizeValue)
        if (isNaN(n) || n <= 0)
            return 0
        return n >= _gib ? n : n * _mib
    }

    function formatSize(sizeValue) {
        const n = _finiteNumber(sizeValue)
        if (isNaN(n) || n < 0)
            return "-"
        for (let i = 0; i < _sizeUnits.length; ++i) {
            const unit = Math.pow(1024, _sizeUnits.length - i)
            if (n >= unit)
                return (n / unit).toFixed(2) + " " + _sizeUnits[i]
        }
        return Math.floor(n) + " B"
    }

    function _pad2(n) {
        return n < 10 ? "0" + n : String(n)
    }

    // Local "YYYY-MM-DD HH:mm". 0 is the epoch, not a missing value.
    function formatDateTime(value) {
        if (value === undefined || value === null || value === "")
            return "-"
        let date
        if (value instanceof Date)
            date = value
        else if (typeof value === "number")
            date = new Date(value)
        else if (typeof value === "string")
            date = new Date(value.replace(" ", "T"))
        else
            return value
        if (isNaN(date.getTime()))
            return value
        return date.getFullYear() + "-" + _pad2(date.getMonth() + 1) + "-" + _pad2(date.getDate())
                + " " + _pad2(date.getHours()) + ":" + _pad2(date.getMinutes())
    }

    // The core reports 0 for a permanent authorisation.
    function formatExpiry(value) {
        if (value === undefined || value === null || value === "")
            return "-"
        if (typeof value === "number" && !isFinite(value))
            return "-"
        const n = _finiteNumber(value)
        if (!isNaN(n))
            return n <= 0 ? qsTr("Permanent") : formatDateTime(n)
        return formatDateTime(value)
    }

    // A value as it reads inside one of our own rich or styled texts: "&", "<", ">" and '"' as
    // entities, so that it shows as the characters it holds and no tag in it takes effect.
    // Missing values give "".
    function escapeHtml(value) {
        if (value === undefined || value === null)
            return ""
        return String(value).replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;")
                            .replace(/"/g, "&quot;")
    }

    // How visibleText draws a value another party supplied (another user, the service).
    // otherParty: shown anywhere but where a person decides on it. decidedLine: a one-line value
    // an approver decides on (a command line, a file name or path, a name, a hash). decidedText:
    // a text an approver decides on that may have lines of its own (a reason).
    readonly property int otherParty: TextMarks.OtherParty
    readonly property int decidedLine: TextMarks.DecidedLine
    readonly property int decidedText: TextMarks.DecidedText

    // A value another party supplied, as plain text that draws what it holds: each character
    // that would reorder, hide or blank text is replaced by a visible mark "‹U+XXXX›" naming it.
    // `mode` (default otherParty) says which characters: otherParty marks only the embeddings,
    // overrides and isolates (U+202A to U+202E, U+2066 to U+2069), so that right-to-left names
    // and emoji sequences draw as written; decidedLine marks also every control character (a
    // line break and a tab among them), the line and paragraph separators, every space but
    // U+0020, every default-ignorable character (zero-width characters, joiners, direction
    // marks, fillers, variation selectors, tags) and the symbols that draw as a blank, and lays
    // the value out left to right with each right-to-left run set apart between two
    // left-to-right marks, so that its tokens read in their stored order; decidedText as
    // decidedLine, but a line break stays one and the text keeps its own direction. Missing
    // values give "". The original value is what is copied or sent; this is only for drawing
    // (TextMarks has the details, and why marks and not an isolate pair).
    function visibleText(value, mode) {
        if (value === undefined || value === null)
            return ""
        return TextMarks.visible(String(value), mode === undefined ? otherParty : mode)
    }

    // Whether visibleText(value, mode) draws anything as a mark.
    function hasHiddenCharacters(value, mode) {
        if (value === undefined || value === null)
            return false
        return TextMarks.hasHidden(String(value), mode === undefined ? otherParty : mode)
    }

    function _unitWidth(code) {
        if ((code >= 0x1100 && code <= 0x115F) || (code >= 0x2E80 && code <= 0x303F)
                || (code >= 0x3040 && code <= 0xA4CF) || (code >= 0xAC00 && code <= 0xD7AF)
                || (code >= 0xF900 && code <= 0xFAFF) || (code >= 0xFE10 && code <= 0xFE1F)
                || (code >= 0xFE30 && code <= 0xFE4F) || (code >= 0xFF00 && code <= 0xFF60)
                || (code >= 0xFFE0 && code <= 0xFFE6))
            return 2
        return 1
    }

    // Display units of a text: 2 for each wide (CJK, full-width) 16-bit unit, 1 for the rest.
    function displayWidth(str) {
        if (str === undefined || str === null)
            return 0
        const s = String(str)
        let width = 0
        for (let i = 0; i < s.length; ++i)
            width += _unitWidth(s.charCodeAt(i))
        return width
    }

    function _isHighSurrogate(code) {
        return code >= 0xD800 && code <= 0xDBFF
    }

    function _isLowSurrogate(code) {
        return code >= 0xDC00 && code <= 0xDFFF
    }

    // "head...tail" within the given display units. A surrogate pair counts as its two units
    // but is kept or dropped whole, so a cut never leaves half a character behind.
    function truncateText(text, maxLen, headLen, tailLen) {
        if (text === undefined || text === null || text === "")
            return ""
        const s = String(text)
        if (displayWidth(s) <= maxLen)
            return s

        let headEnd = 0
        let used = 0
        while (headEnd < s.length) {
            let step = 1
            if (_isHighSurrogate(s.charCodeAt(headEnd)) && headEnd + 1 < s.length
                    && _isLowSurrogate(s.charCodeAt(headEnd + 1)))
                step = 2
            const w = displayWidth(s.substr(headEnd, step))
            if (used + w > headLen)
                break
            used += w
            headEnd += step
        }

        let tailStart = s.length
        used = 0
        while (tailStart > headEnd) {
            let step = 1
            if (_isLowSurrogate(s.charCodeAt(tailStart - 1)) && tailStart - 2 >= headEnd
                    && _isHighSurrogate(s.charCodeAt(tailStart - 2)))
                step = 2
            const w = displayWidth(s.substr(tailStart - step, step))
            if (used + w > tailLen)
                break
            used += w
            tailStart -= step
        }
        return s.substring(0, headEnd) + "..." + s.substring(tailStart)
    }
}
