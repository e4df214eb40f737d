import QtQuick
import QtTest
import "qrc:/Coffrel/Dialogs/FileUtils.js" as FileUtils

// The encryption dialogs' path script, as tables. urlToLocalPath is checked against Python's
// urllib.parse reading of the same addresses (EncryptionFixture.cpp).
TestCase {
    name: "FileUtils"

    function test_getFileNameAndDir_data() {
        return [
            { tag: "absolute", path: "/home/u/a.txt", name: "a.txt", dir: "/home/u" },
            { tag: "backslashes", path: "C:\\Users\\u\\report.pdf", name: "report.pdf",
              dir: "C:/Users/u" },
            { tag: "mixed", path: "/data\\in/b c.bin", name: "b c.bin", dir: "/data/in" },
            { tag: "under the root", path: "/a.txt", name: "a.txt", dir: "/" },
            { tag: "bare name", path: "a.txt", name: "a.txt", dir: "" },
            { tag: "trailing slash", path: "/home/u/", name: "", dir: "/home/u" },
            { tag: "Chinese", path: "/home/u/文件夹/报告 1.docx", name: "报告 1.docx",
              dir: "/home/u/文件夹" },
            { tag: "empty", path: "", name: "", dir: "" },
            { tag: "undefined", path: undefined, name: "", dir: "" },
            { tag: "null", path: null, name: "", dir: "" }
        ]
    }

    function test_getFileNameAndDir(data) {
        compare(FileUtils.getFileName(data.path), data.name)
        compare(FileUtils.getFileDir(data.path), data.dir)
    }

    // Python reads every address; FileUtils must agree, and the table pins what that is.
    function test_urlToLocalPath_data() {
        return [
            { tag: "blank", url: "file:///home/u/a b.txt", path: "/home/u/a b.txt" },
            { tag: "escaped blank", url: "file:///home/u/a%20b.txt", path: "/home/u/a b.txt" },
            { tag: "escaped hash", url: "file:///data/%23x", path: "/data/#x" },
            { tag: "escaped percent", url: "file:///data/100%25.txt", path: "/data/100%.txt" },
            { tag: "Chinese escaped", url: "file:///home/u/%E6%96%87%E4%BB%B6.txt",
              path: "/home/u/文件.txt" },
            { tag: "Chinese as is", url: "file:///home/u/报告 1.docx", path: "/home/u/报告 1.docx" },
            { tag: "localhost", url: "file://localhost/x", path: "/x" },
            { tag: "another machine", url: "file://server/share/x", path: "" },
            { tag: "relative", url: "file:x.txt", path: "" },
            { tag: "plain path", url: "/home/u/a b.txt", path: "/home/u/a b.txt" },
            { tag: "plain relative", url: "home/u/a.txt", path: "home/u/a.txt" },
            { tag: "empty", url: "", path: "" }
        ]
    }

    function test_urlToLocalPath(data) {
        const python = EncryptionProbe.pythonLocalPaths([data.url])
        compare(python.length, 1, "Python read the address")
        compare(python[0], data.path, "Python's reading")
        compare(FileUtils.urlToLocalPath(data.url), data.path)
    }

    // The URL values the choosers hand over, not only texts.
    function test_urlToLocalPathTakesUrlValues() {
        compare(FileUtils.urlToLocalPath(Qt.url("file:///home/u/a%20%23b.txt")), "/home/u/a #b.txt")
        compare(FileUtils.urlToLocalPath(Qt.url("")), "")
        compare(FileUtils.urlToLocalPath(undefined), "")
        compare(FileUtils.urlToLocalPath(null), "")
    }

    function test_formatEncryptFailure_data() {
        return [
            { tag: "resolver text", resolved: "Crypto encrypt failed: public key is empty.",
              text: "Crypto encrypt failed: public key is empty." },
            { tag: "empty resolver text", resolved: "", text: "Encryption failed" },
            { tag: "blank resolver text", resolved: "  \n", text: "Encryption failed" },
            { tag: "resolver gives nothing", resolved: undefined, text: "Encryption failed" },
            { tag: "no resolver", resolver: null, text: "Encryption failed" }
        ]
    }

    function test_formatEncryptFailure(data) {
        const seen = []
        const resolver = data.resolver === null ? null : (notification, fallback) => {
            seen.push([notification, fallback])
            return data.resolved
        }
        compare(FileUtils.formatEncryptFailure({ code: 52 }, "Encryption failed", resolver),
                data.text)
        if (resolver !== null) {
            compare(seen.length, 1)
            compare(seen[0][0].code, 52, "the resolver gets the notification")
            compare(seen[0][1], "Encryption failed", "and the fallback")
        }
    }
}
