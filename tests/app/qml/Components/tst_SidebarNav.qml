import QtQuick
import QtTest
import Coffrel.Components 1.0
import Coffrel.TestSupport 1.0

// SidebarNav at the foot of a 232-pixel column, with the real AppConfig (AppConfigContext.cpp):
// the addresses the menu opens land in the runner's recording URL handlers.
TestCase {
    id: testCase
    name: "SidebarNav"
    width: 600
    height: 600
    visible: true
    when: windowShown

    Component {
        id: navComponent
        SidebarNav {
            x: 0
            y: 500
            width: 232
            height: 56
        }
    }

    Component {
        id: spyComponent
        SignalSpy {}
    }

    function init() {
        Harness.clearOpenedUrls()
    }

    function createNav(properties) {
        const nav = createTemporaryObject(navComponent, testCase, properties || {})
        verify(nav)
        return nav
    }

    function item(parentItem, name) {
        const found = findChild(parentItem, name)
        verify(found, "no item " + name)
        return found
    }

    function spy(target, signalName) {
        return createTemporaryObject(spyComponent, testCase, { target: target, signalName: signalName })
    }

    // The name shown on the closed line (the first "nameText": the line comes before the menu).
    function lineName(nav) {
        return findChild(item(nav, "userLine"), "nameText")
    }

    function test_nameFallsBack_data() {
        return [
            { tag: "display name first", user: { "displayName": "Alice Chen", "userName": "alice" },
              shown: "Alice Chen" },
            { tag: "user name without a display name", user: { "userName": "alice" }, shown: "alice" },
            { tag: "blank display name", user: { "displayName": "  ", "userName": "alice" },
              shown: "alice" },
            { tag: "neither", user: { "authUserId": "u-1" }, shown: "" },
            { tag: "no user", user: null, shown: "" }
        ]
    }

    function test_nameFallsBack(data) {
        const nav = createNav({ currentUser: data.user })
        compare(nav.userName, data.shown)
        compare(lineName(nav).text, data.shown)
        compare(findChild(item(nav, "menuHeader"), "nameText").text, data.shown)
    }

    function test_closedLineLayout() {
        const nav = createNav({ currentUser: { "displayName": "Alice" } })
        compare(nav.height, 56)
        const line = item(nav, "userLine")
        verify(line.visible)
        verify(!item(nav, "menu").visible)
        const avatar = findChild(line, "avatar")
        compare(avatar.x, 12)
        compare(avatar.width, 32)
        compare(avatar.radius, 16)
        compare(lineName(nav).width, 111)
        compare(lineName(nav).elide, Text.ElideMiddle)
        // Without an avatar address the user icon stands on the accent colour.
        verify(!avatar.photoShown)
        verify(findChild(avatar, "avatarIcon").visible)
        verify(Qt.colorEqual(avatar.color, "#D4E4F1"))
    }

    // Both badges show the count, "99+" above 99; the line's badge keeps its right edge at 177.
    function test_badges_data() {
        return [
            { tag: "none", count: 0, visible: false },
            { tag: "one digit", count: 5, visible: true, label: "5" },
            { tag: "two digits", count: 42, visible: true, label: "42" },
            { tag: "above 99", count: 150, visible: true, label: "99+" }
        ]
    }

    function test_badges(data) {
        const nav = createNav({ unreadMessageCount: data.count })
        const lineBadge = item(nav, "lineBadge")
        compare(lineBadge.visible, data.visible)
        nav.menuOpen = true
        const menuBadge = item(nav, "menuBadge")
        compare(menuBadge.visible, data.visible)
        if (!data.visible)
            return
        compare(lineBadge.label, data.label)
        compare(menuBadge.label, data.label)
        compare(lineBadge.x + lineBadge.width, 177)
        compare(menuBadge.x, 166)
        // The name gives way to a wide badge instead of running under it.
        verify(lineName(nav).x + lineName(nav).width <= lineBadge.x)
    }

    // The menu opens in the line's place and grows upward; its header closes it.
    function test_menuOpensUpwardAndTheHeaderClosesIt() {
        const nav = createNav({ currentUser: { "displayName": "Alice" } })
        mouseClick(item(nav, "openArea"))
        verify(nav.menuOpen)
        const menu = item(nav, "menu")
        verify(menu.visible)
        verify(!item(nav, "userLine").visible)
        compare(menu.y + menu.height, nav.height)
        // The header, seven entries, two separators and the border above and below.
        compare(menu.height, 56 + 7 * 40 + 2 + 2)
        verify(menu.y < 0)
        compare(nav.height, 56)
        compare(item(nav, "menuHeader").height, 56)
        for (const name of ["userInfoEntry", "billsEntry", "messageEntry", "settingsEntry",
                            "helpEntry", "aboutEntry", "logoutEntry"])
            compare(item(nav, name).height, 40)
        // The order top to bottom.
        const order = ["menuHeader", "userInfoEntry", "billsEntry", "messageEntry", "settingsEntry",
                       "helpEntry", "aboutEntry", "logoutEntry"]
        for (let i = 1; i < order.length; ++i)
            verify(item(nav, order[i]).y > item(nav, order[i - 1]).y, order[i])

        mouseClick(item(nav, "menuHeader"))
        verify(!nav.menuOpen)
        verify(item(nav, "userLine").visible)
        compare(Harness.openedUrls(), [])
    }

    function test_menuEntries_data() {
        return [
            { tag: "User Info", entry: "userInfoEntry", text: "User Info",
              icon: "qrc:/icons/icon-user-avatar.svg", url: "userCenterUrl", minimize: 1,
              pages: [], logout: 0, stays: false },
            { tag: "My Bills", entry: "billsEntry", text: "My Bills",
              icon: "qrc:/icons/icon-bill.svg", url: "walletUrl", minimize: 0,
              pages: [], logout: 0, stays: false },
            { tag: "Message", entry: "messageEntry", text: "Message",
              icon: "qrc:/icons/icon-message.svg", url: "", minimize: 0,
              pages: ["messageCenter"], logout: 0, stays: false },
            { tag: "Settings", entry: "settingsEntry", text: "Settings",
              icon: "qrc:/icons/icon-settings.svg", url: "", minimize: 0,
              pages: ["settings"], logout: 0, stays: false },
            { tag: "View Documentation", entry: "helpEntry", text: "View Documentation",
              icon: "qrc:/icons/icon-help.svg", url: "helpDocsUrl", minimize: 0,
              pages: [], logout: 0, stays: false },
            { tag: "About", entry: "aboutEntry", text: "About",
              icon: "qrc:/icons/icon-about.svg", url: "", minimize: 0,
              pages: ["about"], logout: 0, stays: false },
            { tag: "Logout", entry: "logoutEntry", text: "Logout",
              icon: "qrc:/icons/icon-logout.svg", url: "", minimize: 0,
              pages: [], logout: 1, stays: false }
        ]
    }

    function test_menuEntries(data) {
        const nav = createNav({ currentUser: { "displayName": "Alice" }, unreadMessageCount: 2 })
        const pages = spy(nav, "pageRequested")
        const logout = spy(nav, "logoutRequested")
        const minimize = spy(nav, "minimizeWindowRequested")
        // What had happened when the window was asked to minimise.
        let openedBeforeMinimise = null
        nav.minimizeWindowRequested.connect(() => { openedBeforeMinimise = Harness.openedUrls() })

        mouseClick(item(nav, "openArea"))
        const entry = item(nav, data.entry)
        compare(entry.text, data.text)
        compare(String(entry.iconSource), data.icon)
        mouseClick(entry)

        const expectedUrls = data.url === "" ? [] : [AppConfig[data.url]()]
        compare(Harness.openedUrls(), expectedUrls)
        compare(minimize.count, data.minimize)
        if (data.minimize > 0)
            compare(openedBeforeMinimise, expectedUrls, "the address opens before the window minimises")
        compare(pages.count, data.pages.length)
        if (data.pages.length > 0)
            compare(Array.from(pages.signalArguments[0]), data.pages)
        compare(logout.count, data.logout)
        compare(nav.menuOpen, data.stays)
    }

    // The addresses are the build's defaults: loopback stand-ins.
    function test_menuAddressesOfTheDefaultBuild() {
        compare(AppConfig.userCenterUrl().indexOf("/userCenter/userInfo") > 0, true)
        compare(AppConfig.walletUrl().endsWith("/wallet"), true)
        compare(AppConfig.helpDocsUrl(), "http://127.0.0.1:18085/docs/kofr")
    }

    function test_menuEntryHover() {
        const nav = createNav()
        nav.menuOpen = true
        const entry = item(nav, "settingsEntry")
        compare(entry.color.a, 0)
        mouseMove(entry, 60, 20)
        tryVerify(() => Qt.colorEqual(entry.color, "#E8F1F8"))
    }

    function test_avatarImage_data() {
        return [
            { tag: "an image that loads", source: "qrc:/icons/CoffrelLogoRounded.svg", shown: true },
            { tag: "an address without an image", source: "qrc:/icons/no-such-avatar.png",
              shown: false },
            { tag: "no address", source: "", shown: false }
        ]
    }

    function test_avatarImage(data) {
        // Once for the line's avatar and once for the menu header's.
        if (data.source.indexOf("no-such") >= 0) {
            for (let i = 0; i < 2; ++i)
                ignoreWarning(new RegExp("Cannot open: qrc:/icons/no-such-avatar.png"))
        }
        const nav = createNav({ currentUserAvatar: data.source })
        const avatar = findChild(item(nav, "userLine"), "avatar")
        if (data.shown)
            tryCompare(avatar, "photoShown", true)
        else
            wait(200)
        compare(avatar.photoShown, data.shown)
        compare(findChild(avatar, "avatarIcon").visible, !data.shown)
        compare(findChild(avatar, "avatarPhoto").visible, data.shown)
    }

    // A drawn avatar is round: where the square image is opaque but the circle ends, the line's
    // background shows (the logo used here is a rounded square, blue up to its corners).
    function test_avatarIsClippedToTheCircle() {
        const nav = createNav({ currentUserAvatar: "qrc:/icons/CoffrelLogoRounded.svg" })
        const avatar = findChild(item(nav, "userLine"), "avatar")
        tryCompare(avatar, "photoShown", true)
        wait(100)
        // grabImage cuts an item out by its own x and y: take the whole window instead.
        const image = grabImage(testCase)
        const pixel = (x, y) => {
            const at = avatar.mapToItem(testCase, x, y)
            return image.pixel(at.x, at.y)
        }
        const isBlue = c => c.b > 0.4 && c.r < 0.2
        const isWhite = c => c.r > 0.9 && c.g > 0.9 && c.b > 0.9
        verify(isBlue(pixel(16, 3)), "inside the circle: the image")
        for (const p of [[3, 3], [28, 3], [3, 28], [28, 28]])
            verify(isWhite(pixel(p[0], p[1])), "outside the circle at " + p + ": " + pixel(p[0], p[1]))
    }

    function test_nameBubble() {
        const longName = "Alexandra Konstantinopoulou-Vanderbilt"
        const nav = createNav({ currentUser: { "displayName": longName } })
        const bubble = item(nav, "nameBubble")
        const name = lineName(nav)
        verify(name.truncated)
        mouseMove(name, 20, name.height / 2)
        tryCompare(bubble, "visible", true)
        compare(bubble.text, longName)
        compare(bubble.target, name)
        mouseMove(testCase, 500, 100)
        tryCompare(bubble, "visible", false)

        nav.currentUser = { "displayName": "Al" }
        verify(!name.truncated)
        mouseMove(name, 5, name.height / 2)
        wait(100)
        verify(!bubble.visible)
    }
}
