import QtQuick
import QtTest
import "qrc:/Coffrel/Components/CommandLineArguments.js" as CommandLineArguments

// A command line read back into its arguments, as a table: texts in the console's quoted form
// give their arguments; texts it does not write give themselves whole, unsplit.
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
            { tag: "quoted and plain parts of one word", text: "a'b c'd e''f",
              args: ["ab cd", "ef"] },
            { tag: "an escaped quote outside quotes", text: "it\\'s", args: ["it's"] },
            { tag: "a backslash and a double quote inside quotes", text: "'a\\b \"c\"'",
              args: ["a\\b \"c\""] },
            { tag: "blanks only inside quotes", text: "'  '", args: ["  "] },
            { tag: "other characters as they are", text: "عربي a\u200Bb c\td 😀",
              args: ["عربي", "a\u200Bb", "c\td", "😀"] },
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
        }
    }

    function test_missingValues() {
        for (const value of [undefined, null])
            compare(CommandLineArguments.parse(value), { "split": false, "arguments": [""] })
        compare(CommandLineArguments.parse(17), { "split": true, "arguments": ["17"] })
    }
}
