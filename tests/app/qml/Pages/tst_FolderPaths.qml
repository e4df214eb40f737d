import QtQuick
import QtTest
import Coffrel.Pages 1.0

// FolderPaths.localFolder: the local folder behind a folder chooser's URL; existingFolderUrl: the
// address a chooser starts in, of folders in the program's private home (PagesFixture.cpp).
TestCase {
    name: "FolderPaths"

    function test_localFolder_data() {
        return [
            { tag: "plain", url: "file:///home/u/cache", path: "/home/u/cache" },
            { tag: "blank", url: "file:///home/u/my%20cache", path: "/home/u/my cache" },
            { tag: "hash", url: "file:///home/u/a%23b", path: "/home/u/a#b" },
            { tag: "percent", url: "file:///home/u/100%25", path: "/home/u/100%" },
            { tag: "Chinese", url: "file:///home/u/%E7%BC%93%E5%AD%98", path: "/home/u/缓存" },
            { tag: "unescaped Chinese", url: "file:///home/u/缓存", path: "/home/u/缓存" },
            { tag: "trailing slash", url: "file:///home/u/cache/", path: "/home/u/cache" },
            { tag: "root", url: "file:///", path: "/" },
            { tag: "localhost", url: "file://localhost/home/u", path: "/home/u" },
            { tag: "another machine", url: "file://fileserver/share/cache", path: "" },
            { tag: "empty", url: "", path: "" },
            { tag: "another scheme", url: "http://127.0.0.1/home/u", path: "" },
            { tag: "relative", url: "file:home/u/cache", path: "" },
            { tag: "no scheme", url: "home/u/cache", path: "" },
            { tag: "bare path", url: "/home/u/cache", path: "" }
        ]
    }

    function test_localFolder(data) {
        compare(FolderPaths.localFolder(data.url), data.path)
    }

    // `path` under the home folder; `folder`: make it a folder, `file`: a file. A folder's
    // address leads back to the folder (a "#" in it escaped, not taken for a fragment).
    function test_existingFolderUrl_data() {
        return [
            { tag: "a folder", path: "/start/plain", folder: true, back: "/start/plain" },
            { tag: "blank, hash, percent and Chinese", path: "/start/my #1 100% 缓存",
              folder: true, back: "/start/my #1 100% 缓存" },
            { tag: "trailing slash", path: "/start/plain/", folder: true, back: "/start/plain" },
            { tag: "a file", path: "/start/notes.txt", file: true },
            { tag: "missing", path: "/start/gone" }
        ]
    }

    function test_existingFolderUrl(data) {
        const home = PagesProbe.homeFolder()
        if (data.folder)
            verify(PagesProbe.writeFile(home + data.path + "/.keep", ""))
        if (data.file)
            verify(PagesProbe.writeFile(home + data.path, "a file"))
        const url = FolderPaths.existingFolderUrl(home + data.path)
        if (!data.folder) {
            compare(String(url), "")
            return
        }
        verify(String(url).startsWith("file:///"), String(url))
        compare(FolderPaths.localFolder(url), home + data.back)
    }

    function test_existingFolderUrlOfNoAbsolutePathIsEmpty_data() {
        return [
            { tag: "empty", path: "" },
            { tag: "relative", path: "." },
            { tag: "relative name", path: "tests" }
        ]
    }

    function test_existingFolderUrlOfNoAbsolutePathIsEmpty(data) {
        compare(String(FolderPaths.existingFolderUrl(data.path)), "")
    }
}
