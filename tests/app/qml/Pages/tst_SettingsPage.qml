import QtQuick
import QtTest
import Coffrel.Pages 1.0

// SettingsPage against the real PathManager and LanguageManager in the program's private home
// (PagesFixture.cpp). Most tests choose a folder by setting the address of the chooser on show
// and emitting accepted, as it does; the tests of the chooser itself drive its widgets fallback
// as a person does, through its name field.
TestCase {
    id: testCase
    name: "SettingsPage"
    width: 842
    height: 700
    visible: true
    when: windowShown

    readonly property string success: "Cache directory updated, new tasks will use it immediately"
    readonly property string failure: "Failed to set path, please check directory permissions"

    Component {
        id: pageComponent
        SettingsPage {
            anchors.fill: parent
        }
    }

    function init() {
        LanguageManager.switchLanguage("en")
        PathManager.resetTempDir()
        PathManager.clearCache()
        PagesProbe.desktopOpensFolders = true
        PagesProbe.clearOpenedFolders()
    }

    // A chooser a test opened took the keyboard's window: the next test's keys go to this one.
    function cleanup() {
        PagesProbe.rejectFileDialogs()
        tryVerify(() => PagesProbe.visibleFileDialogs() === 0)
        verify(PagesProbe.activateWindowOf(testCase), "the test's window takes the keyboard again")
        PagesProbe.useLockedLanguageManager(false)
        LanguageManager.switchLanguage("en")
    }

    function createPage() {
        const page = createTemporaryObject(pageComponent, testCase)
        verify(page)
        return page
    }

    function item(page, name) {
        const found = findChild(page, name)
        verify(found, "no item " + name)
        return found
    }

    function choose(page, url) {
        page.openFolderChooser()
        const chooser = page.folderChooser.dialog
        verify(chooser, "the chooser is on show")
        chooser.folder = url
        chooser.accepted()
    }

    // An address of a folder in the private home, written by hand: "file://" and the escaped
    // name (the home's own path needs no escapes).
    function homeUrl(escapedName) {
        return "file://" + PagesProbe.home + "/" + escapedName
    }

    function test_languageOptions() {
        const page = createPage()
        verify(item(page, "languageSection").visible)
        const zh = item(page, "languageOption_zh_cn")
        const en = item(page, "languageOption_en")
        compare(findChild(zh, "languageOptionLabel").text, "简体中文")
        compare(findChild(en, "languageOptionLabel").text, "English")
        verify(zh.x < en.x, "简体中文 comes first")
        compare([zh.selected, en.selected], [false, true])
        const selectedLabel = findChild(en, "languageOptionLabel")
        verify(selectedLabel.font.bold)
        verify(Qt.colorEqual(selectedLabel.color, "#0F4C81"))
        verify(Qt.colorEqual(en.color, "#ffffff"))
        compare(en.border.width, 1)
        verify(!findChild(zh, "languageOptionLabel").font.bold)
    }

    function test_aLockedLanguageHidesTheSection() {
        const page = createPage()
        verify(item(page, "languageSection").visible)
        PagesProbe.useLockedLanguageManager(true)
        verify(!item(page, "languageSection").visible)
        verify(item(page, "storageSection").visible)
        PagesProbe.useLockedLanguageManager(false)
        verify(item(page, "languageSection").visible)
    }

    function test_choosingALanguageSwitchesTheTextsAndSavesIt() {
        const page = createPage()
        const label = item(page, "interfaceLanguageLabel")
        compare(label.text, "Interface Language:")
        mouseClick(item(page, "languageOption_zh_cn"))
        compare(LanguageManager.currentLanguage, "zh_cn")
        compare(PagesProbe.savedLanguage(), "zh_cn")
        tryCompare(label, "text", "界面语言：")
        compare(item(page, "titleText").text, "设置")
        compare([item(page, "languageOption_zh_cn").selected,
                 item(page, "languageOption_en").selected], [true, false])
        // The option names stay as they are.
        compare(findChild(item(page, "languageOption_en"), "languageOptionLabel").text, "English")
        mouseClick(item(page, "languageOption_en"))
        compare(PagesProbe.savedLanguage(), "en")
        tryCompare(label, "text", "Interface Language:")
    }

    function test_becomingVisibleClearsTheStatusAndMeasuresTheCache() {
        const page = createPage()
        const size = item(page, "cacheSizeText")
        compare(size.text, "(approx. 0 B)")
        page.statusText = "an earlier result"
        verify(item(page, "statusText").visible)
        page.visible = false
        verify(PagesProbe.writeFile(PathManager.cacheDir + "/downloads/file.bin", "x".repeat(1000)))
        compare(size.text, "(approx. 0 B)")
        page.visible = true
        compare(page.statusText, "")
        verify(!item(page, "statusText").visible)
        compare(size.text, "(approx. 1000 B)")
    }

    function test_theSizeFollowsTheCache() {
        const page = createPage()
        const size = item(page, "cacheSizeText")
        verify(PagesProbe.writeFile(PathManager.cacheDir + "/a.bin", "x".repeat(3 * 1024)))
        PathManager.refreshCacheSize()
        compare(size.text, "(approx. 3.00 KB)")
    }

    function test_clearCache_data() {
        return [
            { tag: "empty", bytes: 0, text: "Cache cleared:0 B" },
            { tag: "two kilobytes", bytes: 2048, text: "Cache cleared:2.00 KB" }
        ]
    }

    function test_clearCache(data) {
        const page = createPage()
        const file = PathManager.cacheDir + "/temp/part.bin"
        if (data.bytes > 0)
            verify(PagesProbe.writeFile(file, "x".repeat(data.bytes)))
        mouseClick(item(page, "clearCacheLink"))
        compare(page.statusText, data.text)
        const status = item(page, "statusText")
        verify(status.visible)
        compare(status.text, data.text)
        verify(Qt.colorEqual(status.color, "#3b4ed6"))
        verify(!PagesProbe.fileExists(file))
        compare(item(page, "cacheSizeText").text, "(approx. 0 B)")
    }

    function test_aChosenFolderBecomesTheCache_data() {
        return [
            { tag: "blank, hash and Chinese", escaped: "my%20cache%23%E7%BC%93%E5%AD%98",
              name: "my cache#缓存" },
            { tag: "plain", escaped: "plain-cache", name: "plain-cache" },
            { tag: "nested, trailing slash", escaped: "outer/inner%20folder/",
              name: "outer/inner folder" }
        ]
    }

    function test_aChosenFolderBecomesTheCache(data) {
        const page = createPage()
        const expected = PagesProbe.home + "/" + data.name
        verify(!PagesProbe.folderExists(expected))
        choose(page, homeUrl(data.escaped))
        compare(page.statusText, success)
        compare(PathManager.cacheDir, expected)
        verify(PagesProbe.folderExists(expected))
        compare(item(page, "cacheDirText").text, expected)
    }

    function test_anUnusableFolderKeepsTheCache_data() {
        return [
            { tag: "below a file", prepare: "blocker", url: "blocker/sub" },
            { tag: "not a local file", url: "http://127.0.0.1:18085/cache" },
            { tag: "relative", url: "file:relative/cache" }
        ]
    }

    function test_anUnusableFolderKeepsTheCache(data) {
        const page = createPage()
        if (data.prepare)
            verify(PagesProbe.writeFile(PagesProbe.home + "/" + data.prepare, "a file"))
        const before = PathManager.cacheDir
        const shown = item(page, "cacheDirText").text
        compare(shown, before)
        choose(page, data.url.indexOf(":") >= 0 ? data.url : homeUrl(data.url))
        compare(page.statusText, failure)
        compare(PathManager.cacheDir, before)
        compare(item(page, "cacheDirText").text, shown)
    }

    function test_clearingAChosenFolderKeepsItsFiles() {
        const page = createPage()
        const mine = PagesProbe.home + "/documents"
        verify(PagesProbe.writeFile(mine + "/keep.txt", "the user's own file"))
        choose(page, homeUrl("documents"))
        compare(page.statusText, success)
        // The folder holds files of its own, so the cache goes into a subfolder of it.
        compare(PathManager.cacheDir, mine + "/coffrel-cache")
        verify(PagesProbe.writeFile(PathManager.cacheDir + "/cached.bin", "x".repeat(100)))
        PathManager.refreshCacheSize()
        mouseClick(item(page, "clearCacheLink"))
        compare(page.statusText, "Cache cleared:100 B")
        verify(PagesProbe.fileExists(mine + "/keep.txt"))
        verify(!PagesProbe.fileExists(PathManager.cacheDir + "/cached.bin"))
    }

    function test_openPath() {
        const page = createPage()
        mouseClick(item(page, "openPathLink"))
        compare(PagesProbe.openedFolders(), [PathManager.cacheDir])
        compare(page.statusText, "")
        PagesProbe.desktopOpensFolders = false
        mouseClick(item(page, "openPathLink"))
        compare(page.statusText, "Failed to open directory, please check if path is accessible")
    }

    function test_changePathOpensTheChooser() {
        const page = createPage()
        const before = PathManager.cacheDir
        compare(PagesProbe.visibleFileDialogs(), 0)
        mouseClick(item(page, "changePathLink"))
        tryVerify(() => PagesProbe.visibleFileDialogs() === 1, 30000)
        compare(PagesProbe.fileDialogTitles(), ["Select Cache Directory"])
        PagesProbe.rejectFileDialogs()
        tryVerify(() => PagesProbe.visibleFileDialogs() === 0)
        compare(page.statusText, "")
        compare(PathManager.cacheDir, before)
    }

    // The chooser as a person uses it: "Change Path" opens the widgets chooser, a folder typed
    // into its name field and Return choose it.

    // A folder under the home folder that holds a file of the user's, so that the cache goes
    // into its subfolder "coffrel-cache".
    function usersFolder(name) {
        const folder = PagesProbe.homeFolder() + "/" + name
        verify(PagesProbe.writeFile(folder + "/notes.txt", "the user's own file"))
        return folder
    }

    function openChooser(page) {
        mouseClick(item(page, "changePathLink"))
        tryVerify(() => PagesProbe.visibleFileDialogs() === 1, 30000, "the chooser on show")
    }

    function typeAndReturn(text) {
        verify(PagesProbe.typeInFileDialog(text))
        verify(PagesProbe.pressReturnInFileDialog())
        tryVerify(() => PagesProbe.visibleFileDialogs() === 0, 30000, "the chooser closed")
    }

    function test_eachChooserStartsEmptyInTheCacheFolder() {
        const first = usersFolder("first caches #1")
        const second = usersFolder("second caches")
        const page = createPage()
        openChooser(page)
        compare(PagesProbe.fileDialogTitles(), ["Select Cache Directory"])
        compare(PagesProbe.fileDialogFolder(), PathManager.cacheDir, "the cache folder")
        compare(PagesProbe.fileDialogName(), "")
        typeAndReturn(first)
        compare(page.statusText, success)
        compare(PathManager.cacheDir, first + "/coffrel-cache")

        openChooser(page)
        compare(PagesProbe.fileDialogFolder(), first + "/coffrel-cache", "the new cache folder")
        compare(PagesProbe.fileDialogName(), "", "nothing of the last choice")
        typeAndReturn(second)
        compare(PathManager.cacheDir, second + "/coffrel-cache", "the typed folder")
        compare(item(page, "cacheDirText").text, PathManager.cacheDir)
    }

    // A cache folder that went (removed, a disk not mounted): the chooser starts at home, not
    // in the program's working folder.
    function test_aMissingCacheFolderStartsTheChooserAtHome() {
        const page = createPage()
        choose(page, homeUrl("home/removable%20disk/cache"))
        const cache = PagesProbe.homeFolder() + "/removable disk/cache"
        compare(PathManager.cacheDir, cache)
        verify(PagesProbe.removeFolder(PagesProbe.homeFolder() + "/removable disk"))
        openChooser(page)
        compare(PagesProbe.fileDialogFolder(), PagesProbe.homeFolder())
        compare(PagesProbe.fileDialogName(), "")
        compare(item(page, "cacheDirText").text, cache, "the setting is kept")
    }

    function test_hidingThePageClosesItsChooser() {
        const page = createPage()
        openChooser(page)
        page.visible = false
        tryVerify(() => PagesProbe.visibleFileDialogs() === 0, 30000, "the chooser closed")
        compare(page.folderChooser.dialog, null)
        compare(page.statusText, "", "nothing chosen")
    }

    // The name field's completion list goes with the chooser: the next click is the page's. On
    // an X display without a window manager the click is the real pointer's, which a pop-up
    // window left on screen would take for itself.
    function test_noCompletionListOutlivesTheChooser() {
        const folder = usersFolder("caches/secret plans")
        const page = createPage()
        openChooser(page)
        verify(PagesProbe.typeInFileDialog(PagesProbe.homeFolder() + "/caches/sec"))
        tryVerify(() => PagesProbe.visiblePopups() === 1, 30000, "the completion list")
        typeAndReturn("ret plans")
        compare(PathManager.cacheDir, folder + "/coffrel-cache")
        compare(page.statusText, success)
        tryVerify(() => PagesProbe.visiblePopups() === 0, 30000, "no completion list left")
        // The shorter cache path wraps in fewer lines: the link is where the page is drawn next.
        waitForRendering(page)
        const link = item(page, "clearCacheLink")
        if (PagesProbe.onXDisplay()) {
            const point = link.mapToGlobal(link.width / 2, link.height / 2)
            verify(PagesProbe.realClick(Math.round(point.x), Math.round(point.y)))
        } else {
            mouseClick(link)
        }
        tryCompare(page, "statusText", "Cache cleared:0 B", 30000, "the click cleared the cache")
    }
}
