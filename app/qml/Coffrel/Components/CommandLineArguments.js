// A command line as the core writes it for an approver, read back into its arguments.
//
// The core (FormatArgvWhitelistDisplay) writes "argv[exact]: " or "argv[prefix]: " followed by
// each argument as a POSIX shell would read it back, joined by single blanks (U+0020): an
// argument made only of the characters % + , - . / 0-9 : = @ A-Z _ a-z as it is, an empty
// argument as '', and any other argument between single quotes, a quote inside it written '\''
// (close the quotes, an escaped quote, open them again): argv[exact]: /bin/sh -c 'echo hi'
// holds the three arguments /bin/sh, -c and "echo hi".
//
// One strict reading: a text is split into its arguments only when it is exactly that writing,
// that is when quoting the arguments read again gives the text back, tag included. Any other
// text (blanks or a byte-order mark before the tag, anything but one blank after its colon,
// quoting the core never writes such as 'ls' or a'', a tab, a line break, a control character
// or a shell's ; # $ left unquoted, an unclosed quote, two blanks in a row, an empty command
// line) is not split at all: the caller draws it whole, as stored, and says so. The dialog and
// the card's bubble both read through here, and mark each argument only after the split, so
// that they draw the same argument the same way.
//
// Stateless; any argument is turned into a string (missing: empty).
.pragma library

// "argv[<mode>]: " at the very start, as the core writes it.
const kTag = /^argv\[(exact|prefix)\]: /

function _text(value) {
    return value === undefined || value === null ? "" : String(value)
}

// An argument as the core quotes it (ShellQuoteArgument).
function quote(argument) {
    const text = _text(argument)
    if (text === "")
        return "''"
    if (/^[%+,\-./0-9:=@A-Z_a-z]+$/.test(text))
        return text
    return "'" + text.replace(/'/g, "'\\''") + "'"
}

// The arguments of `line` read as a shell reads quoting of this kind, or null where it cannot
// be read so (an unclosed quote, a stray backslash or double quote, an empty word).
function _readWords(line) {
    const found = []
    let current = ""
    // Whether `current` has begun: '' makes an argument that is empty and has begun.
    let begun = false
    let i = 0
    while (i < line.length) {
        const c = line[i]
        if (c === " ") {
            if (!begun)
                return null
            found.push(current)
            current = ""
            begun = false
            ++i
        } else if (c === "'") {
            const close = line.indexOf("'", i + 1)
            if (close < 0)
                return null
            current += line.substring(i + 1, close)
            begun = true
            i = close + 1
        } else if (c === "\\") {
            if (line[i + 1] !== "'")
                return null
            current += "'"
            begun = true
            i += 2
        } else if (c === "\"") {
            return null
        } else {
            current += c
            begun = true
            ++i
        }
    }
    if (!begun)
        return null
    found.push(current)
    return found
}

// {split, arguments} of a command line without its tag: with `split` true, its arguments in
// order, exactly those whose quoting joined by blanks is `text`; with `split` false, `text` as
// given as its one element, so that a caller draws it whole, nothing dropped or moved.
function parse(text) {
    const line = _text(text)
    const words = _readWords(line)
    if (words === null || words.map(quote).join(" ") !== line)
        return { "split": false, "arguments": [line] }
    return { "split": true, "arguments": words }
}

// {split, matchMode, arguments} of a command line as stored, tag included: split as parse()
// splits, with the mode of its tag, only when the whole text is the core's writing; otherwise
// the whole text, tag and all, as the one element and an empty mode.
function read(text) {
    const line = _text(text)
    const tag = kTag.exec(line)
    const body = tag ? parse(line.substring(tag[0].length)) : null
    if (!body || !body.split)
        return { "split": false, "matchMode": "", "arguments": [line] }
    return { "split": true, "matchMode": tag[1], "arguments": body.arguments }
}

// The command lines among a request's file rows ({isCmdline, cmdline, matchMode, argvDisplay},
// as DomainUtils.resolveWhitelistProcessesByRow makes them), in the rows' order, each
// {text, cmdline, matchMode, reading}: a row that has its stored text (`argvDisplay`, tag
// included) is read from it, a row made without it from its bare `cmdline`. Rows that are no
// command line are left out.
function ofRows(rows) {
    const list = Array.isArray(rows) ? rows : []
    const found = []
    for (const row of list) {
        if (!row || typeof row !== "object" || !(row.isCmdline === true || row.isCmdline === 1))
            continue
        const stored = row.argvDisplay !== undefined && row.argvDisplay !== null
        const text = stored ? _text(row.argvDisplay) : _text(row.cmdline)
        found.push({ "text": text, "cmdline": _text(row.cmdline),
                     "matchMode": _text(row.matchMode),
                     "reading": stored ? read(text) : parse(text) })
    }
    return found
}
