import QtQuick
import QtTest
import Coffrel.Pages 1.0

// FolderPaths.localFolder: the local folder behind a folder chooser's URL.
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
}
