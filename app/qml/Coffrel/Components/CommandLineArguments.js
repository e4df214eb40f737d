// A command line as the console writes it for an approver, read back into its arguments.
//
// The console writes each argument as a POSIX shell would read it back and joins them with single
// blanks (U+0020): an argument made only of the characters % + , - . / 0-9 : = @ A-Z _ a-z as it
// is, an empty argument as '', and any other argument between single quotes, a quote inside it
// written '\'' (close the quotes, an escaped quote, open them again): /bin/sh -c 'echo hi' holds
// the three arguments /bin/sh, -c and "echo hi".
//
// parse() is the inverse of that writing, and reads a little more than it writes: outside
// quotes, characters stand for themselves (a name in another script, a character that the
// caller draws as a mark); a quoted run and the text around it with no blank between them are
// one argument; \' outside quotes is a quote. A text that the writing could not have produced
// where the split depends on it is not split at all: a quote that is never closed, a
// backslash outside quotes before anything but a quote, a double quote outside single quotes
// (a reader would take either for quoting of a kind the console never writes), a blank at
// either end or two in a row (the console writes an empty argument as ''), or an empty text.
//
// Stateless; any argument is turned into a string (missing: empty).
.pragma library

// {split, arguments}: with `split` true, the arguments of `text` in order; with `split` false,
// `text` as given as its one element, so that a caller draws it whole, nothing dropped or moved.
function parse(text) {
    const line = text === undefined || text === null ? "" : String(text)
    const whole = { "split": false, "arguments": [line] }
    const found = []
    let current = ""
    // Whether `current` has begun: '' makes an argument that is empty and has begun.
    let begun = false
    let i = 0
    while (i < line.length) {
        const c = line[i]
        if (c === " ") {
            if (!begun)
                return whole
            found.push(current)
            current = ""
            begun = false
            ++i
        } else if (c === "'") {
            const close = line.indexOf("'", i + 1)
            if (close < 0)
                return whole
            current += line.substring(i + 1, close)
            begun = true
            i = close + 1
        } else if (c === "\\") {
            if (line[i + 1] !== "'")
                return whole
            current += "'"
            begun = true
            i += 2
        } else if (c === "\"") {
            return whole
        } else {
            current += c
            begun = true
            ++i
        }
    }
    if (!begun)
        return whole
    found.push(current)
    return { "split": true, "arguments": found }
}
