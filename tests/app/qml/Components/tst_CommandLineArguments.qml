import QtQuick
import QtTest
import "qrc:/Coffrel/Components/CommandLineArguments.js" as CommandLineArguments

// A command line read back into its arguments, as a table: texts exactly in the core's quoted
// form give their arguments; every other text gives itself whole, unsplit, even where a looser
// reading could have split it.
TestCase {
    name: "CommandLineArguments"

    function test_parse_data() {
        return [
            { tag: "plain words", text: "/usr/bin/ls -l /srv",
              args: ["/usr/bin/ls", "-l", "/srv"] },
            { tag: "one word", text: "ls", args: ["ls"] },
            { tag: "a quoted run", text: "/bin/sh -c 'echo hi'",
              args: ["/bin/sh", "-c", "echo hi"] },
            { tag: "an escaped quote", text: "'it'\\''s'", args: ["it's"] },
            { tag: "a quote alone", text: "''\\''' x", args: ["'", "x"] },
            { tag: "empty arguments", text: "'' a '' ''", args: ["", "a", "", ""] },
            { tag: "a backslash and a double quote inside quotes", text: "'a\\b \"c\"'",
              args: ["a\\b \"c\""] },
            { tag: "blanks only inside quotes", text: "'  '", args: ["  "] },
            { tag: "other characters quoted", text: "'عربي' 'a\u200Bb' 'c\td' '😀' '#' ';' '$x'",
              args: ["عربي", "a\u200Bb", "c\td", "😀", "#", ";", "$x"] },
            { tag: "every character the core leaves unquoted", text: "%+,-./09:=@AZ_az",
              args: ["%+,-./09:=@AZ_az"] },
            // Readable by a shell, but not as the core writes them.
            { tag: "quoted and plain parts of one word", text: "a'b c'd e''f", args: null },
            { tag: "an escaped quote outside quotes", text: "it\\'s", args: null },
            { tag: "a plain word quoted", text: "'ls' -l", args: null },
            { tag: "an empty quote after a word", text: "a'' b", args: null },
            { tag: "a right-to-left word unquoted", text: "rm عربي", args: null },
            { tag: "a tab unquoted", text: "ls\t-l", args: null },
            { tag: "a line break unquoted", text: "ls\n-l", args: null },
            { tag: "a control character unquoted", text: "ls \u0007", args: null },
            { tag: "a hash unquoted", text: "ls #x", args: null },
            { tag: "a semicolon unquoted", text: "ls ; rm", args: null },
            { tag: "a dollar unquoted", text: "echo $HOME", args: null },
            { tag: "a zero-width space unquoted", text: "--delete\u200B-after", args: null },
            { tag: "an unclosed quote", text: "/bin/sh -c 'echo hi", args: null },
            { tag: "a quote escaped and never closed", text: "'it'\\''s", args: null },
            { tag: "a backslash before a blank", text: "echo\\ hi", args: null },
            { tag: "a backslash at the end", text: "echo\\", args: null },
            { tag: "a double quote", text: "sh -c \"echo hi\"", args: null },
            { tag: "two blanks in a row", text: "a  b", args: null },
            { tag: "a blank first", text: " a", args: null },
            { tag: "a blank last", text: "a ", args: null },
            { tag: "an empty text", text: "", args: null }
        ]
    }

    function test_parse(data) {
        const read = CommandLineArguments.parse(data.text)
        if (data.args === null) {
            verify(!read.split, "not split")
            compare(read.arguments, [data.text], "the whole text, as given")
        } else {
            verify(read.split, "split")
            compare(read.arguments, data.args)
            compare(read.arguments.map(CommandLineArguments.quote).join(" "), data.text,
                    "quoted again, the arguments give the text back")
        }
    }

    function test_read_data() {
        return [
            { tag: "exact", text: "argv[exact]: /bin/sh -c 'echo hi'", mode: "exact",
              args: ["/bin/sh", "-c", "echo hi"] },
            { tag: "prefix", text: "argv[prefix]: ls", mode: "prefix", args: ["ls"] },
            { tag: "an empty argument", text: "argv[exact]: ''", mode: "exact", args: [""] },
            { tag: "an empty command line", text: "argv[exact]: ", args: null },
            { tag: "no blank after the colon", text: "argv[exact]:ls", args: null },
            { tag: "two blanks after the colon", text: "argv[exact]:  ls", args: null },
            { tag: "a tab after the colon", text: "argv[exact]:\tls", args: null },
            { tag: "a line break after the colon", text: "argv[exact]:\nls", args: null },
            { tag: "a no-break space after the colon", text: "argv[exact]:\u00A0ls", args: null },
            { tag: "a blank before the tag", text: " argv[exact]: ls", args: null },
            { tag: "a byte-order mark before the tag", text: "\uFEFFargv[exact]: ls",
              args: null },
            { tag: "another mode", text: "argv[regex]: ls", args: null },
            { tag: "the mode in capitals", text: "argv[EXACT]: ls", args: null },
            { tag: "no tag", text: "/bin/ls -l", args: null },
            { tag: "a crafted body", text: "argv[prefix]: 'ls' -l", args: null }
        ]
    }

    // The whole text, tag included, is read: split only when it is exactly the core's writing.
    function test_read(data) {
        const read = CommandLineArguments.read(data.text)
        if (data.args === null) {
            compare(read, { "split": false, "matchMode": "", "arguments": [data.text] })
        } else {
            compare(read, { "split": true, "matchMode": data.mode, "arguments": data.args })
            compare("argv[" + read.matchMode + "]: "
                    + read.arguments.map(CommandLineArguments.quote).join(" "), data.text)
        }
    }

    function test_quote_data() {
        return [
            { tag: "empty", argument: "", quoted: "''" },
            { tag: "safe", argument: "/usr/bin/x86_64-gnu", quoted: "/usr/bin/x86_64-gnu" },
            { tag: "a blank", argument: "hello world", quoted: "'hello world'" },
            { tag: "a quote", argument: "it's", quoted: "'it'\\''s'" },
            { tag: "a surrogate pair", argument: "😀", quoted: "'😀'" },
            { tag: "a tilde", argument: "~", quoted: "'~'" }
        ]
    }

    function test_quote(data) {
        compare(CommandLineArguments.quote(data.argument), data.quoted)
    }

    // The command-line rows of a request, in order: read from the stored text when the row has
    // it, from the bare command line when it was made without it.
    function test_ofRows() {
        const rows = [
            { fileName: "/usr/bin/tool", isMaster: true, isCmdline: false },
            { isCmdline: true, cmdline: "/bin/ls -l", matchMode: "exact",
              argvDisplay: "argv[exact]: /bin/ls -l" },
            { isCmdline: true, cmdline: "ls", matchMode: "prefix",
              argvDisplay: " argv[prefix]: ls" },
            { isCmdline: true, cmdline: "", matchMode: "exact", argvDisplay: "argv[exact]: " },
            { isCmdline: true, cmdline: "a b", matchMode: "prefix" }
        ]
        compare(CommandLineArguments.ofRows(rows), [
            { "text": "argv[exact]: /bin/ls -l", "cmdline": "/bin/ls -l", "matchMode": "exact",
              "reading": { "split": true, "matchMode": "exact", "arguments": ["/bin/ls", "-l"] } },
            { "text": " argv[prefix]: ls", "cmdline": "ls", "matchMode": "prefix",
              "reading": { "split": false, "matchMode": "", "arguments": [" argv[prefix]: ls"] } },
            { "text": "argv[exact]: ", "cmdline": "", "matchMode": "exact",
              "reading": { "split": false, "matchMode": "", "arguments": ["argv[exact]: "] } },
            { "text": "a b", "cmdline": "a b", "matchMode": "prefix",
              "reading": { "split": true, "arguments": ["a", "b"] } }
        ])
        compare(CommandLineArguments.ofRows(null), [])
        compare(CommandLineArguments.ofRows([null, 3, "x"]), [])
    }

    function test_missingValues() {
        for (const value of [undefined, null]) {
            compare(CommandLineArguments.parse(value), { "split": false, "arguments": [""] })
            compare(CommandLineArguments.read(value),
                    { "split": false, "matchMode": "", "arguments": [""] })
        }
        compare(CommandLineArguments.parse(17), { "split": true, "arguments": ["17"] })
    }
}
