import QtQuick

// The main window "qrc:/main.qml" over the scripted console bridge, made by this item and shot
// as a window of its own (shotWindow); the signed-in console over the seeded data is
// SeededMainWindow.qml's. Default: the sign-in face with the server choice over the single-sign-on
// stand-in's sign-in form. "sign-in-error": the overlay after the third failed sign-in.
// "error-notice": the console with the error notice of a long unbroken address.
// "creation-failed": the error notice of a failed domain creation, with the core's notice (in the
// run's language, through the notices' catalogue).
// "archive-toast" and "restore-toast": the console with the archive toast after archiving and
// after restoring a domain.
// "up-to-date" and "check-failed": the console with that update notice. "install-manually":
// the console with the notice after "Install Now" on Linux, the installer's whole location in it.
// "pending-install-sign-in" and "pending-install-console": the waiting installer's prompt over
// the sign-in face (window-wide) and over the console (in the content area).
// "billing-arrears" and "billing-suspended": the console with the billing banner.
// "help-chat": the console with the customer-service chat open above the help button.
// "instantiation-help": the detail page's instantiation help over the content area.
// "transfer-left": the settings page chosen while the detail page's send dialog showed an active
// transfer: the transfer goes on out of sight, and nothing of it covers the settings page.
// "transfer-back": back on the domain's page, the dialog shows the same transfer again, with the
// progress that arrived meanwhile.
Item {
    id: scene

    property var shotWindow: null
    property bool ready: false

    readonly property var user: ({
            "token": "gallery-token",
            "idToken": "",
            "userName": "alice",
            "authUserId": "id-alice",
            "displayName": "Alice Chen",
            "avatar": "",
            "phone": "",
            "email": ""
        })

    width: 10
    height: 10

    // Items of the window, and its popups (which are not items of its content).
    function part(name) {
        for (let i = 0; i < shotWindow.data.length; ++i) {
            const child = shotWindow.data[i]
            if (child && child.objectName === name)
                return child
        }
        return find(shotWindow.contentItem, name)
    }

    function find(item, name) {
        if (item.objectName === name)
            return item
        const resources = item.resources || []
        for (let r = 0; r < resources.length; ++r) {
            if (resources[r] && resources[r].objectName === name)
                return resources[r]
        }
        for (let i = 0; i < item.children.length; ++i) {
            const found = find(item.children[i], name)
            if (found)
                return found
        }
        return null
    }

    // Signs the user in and, once the console face shows (the sign-in's steps have run), hands
    // the sidebar its domains and goes on with `then`.
    function signIn(then) {
        afterSignIn = then
        CasdoorHelper.loginSuccess(user)
        waitForSignIn.start()
    }

    property var afterSignIn: null

    function listDomains() {
        VestaBridgeScript.emitSignal("domainListLoaded", [[{
                                                               "domainCode": "D1",
                                                               "name": "Research data",
                                                               "status": "正常",
                                                               "isArchived": false
                                                           }, {
                                                               "domainCode": "D2",
                                                               "name": "Clinical trials",
                                                               "status": "已关闭",
                                                               "isArchived": false
                                                           }]])
    }

    // Runs once the window completed its start (sign-in page and server choice on their way).
    function arrange() {
        const choice = part("serverSelectDialog")
        switch (state) {
        case "sign-in-error":
            choice.close()
            for (let i = 0; i < 3; ++i)
                CasdoorHelper.loginFailed("")
            settle.restart()
            break
        case "error-notice":
            choice.close()
            signIn(function () {
                shotWindow.showError("Request failed due to https://api.example.invalid/api/"
                                     + "domain/syncChanges?cursor=".concat("0123456789abcdef".repeat(12))
                                     + ".", qsTranslate("main", "Security Domain Creation"))
                settle.restart()
            })
            break
        case "creation-failed":
            choice.close()
            signIn(function () {
                VestaBridgeScript.emitSignal("domainCreateFailed", [1, {
                                                                        "code": 2,
                                                                        "type": 0,
                                                                        "params": {
                                                                            "error_string": "Connection refused"
                                                                        }
                                                                    }])
                settle.restart()
            })
            break
        case "archive-toast":
            choice.close()
            signIn(function () {
                VestaBridgeScript.emitSignal("domainArchived", [1, "D1"])
                settle.restart()
            })
            break
        case "restore-toast":
            choice.close()
            signIn(function () {
                VestaBridgeScript.emitSignal("domainUnarchived", [1, "D1"])
                settle.restart()
            })
            break
        case "up-to-date":
            choice.close()
            signIn(function () {
                UpdateManager.noUpdateAvailable()
                settle.restart()
            })
            break
        case "check-failed":
            choice.close()
            signIn(function () {
                UpdateManager.checkUpdateFailed("")
                settle.restart()
            })
            break
        case "install-manually":
            choice.close()
            signIn(function () {
                const message = qsTranslate(
                                  "UpdateManager",
                                  "Cannot launch installer, please install manually.\nLocation: %1")
                const location = "/home/alice/.local/share/quorvel/coffrel-client/"
                        + "76ffb967e8da780f0bdae3b93477214ed87e8a56e274edd5112a5d7662dd8ca4"
                        + "/cache/update/CoffrelSetup-1.2.0.exe"
                UpdateManager.checkUpdateFailed(message.arg(location))
                settle.restart()
            })
            break
        case "pending-install-sign-in":
            choice.close()
            UpdateManager.latestVersion = "1.2.0"
            shotWindow.openPendingInstallPrompt()
            settle.restart()
            break
        case "pending-install-console":
            choice.close()
            signIn(function () {
                UpdateManager.latestVersion = "1.2.0"
                shotWindow.openPendingInstallPrompt()
                settle.restart()
            })
            break
        case "billing-arrears":
        case "billing-suspended":
            choice.close()
            signIn(function () {
                shotWindow.handleArrearsOverview({
                                                     "isArrears": true,
                                                     "isPaused": state === "billing-suspended",
                                                     "balance": -42.5
                                                 })
                settle.restart()
            })
            break
        case "help-chat":
            choice.close()
            signIn(function () {
                shotWindow.toggleCustomerService()
                settle.interval = 2500
                settle.restart()
            })
            break
        case "instantiation-help":
            choice.close()
            signIn(function () {
                shotWindow.switchToSecurityDomain("D1", "", "Research data")
                part("securityDomainDetail").instantiateRequested()
                settle.restart()
            })
            break
        case "transfer-left":
        case "transfer-back":
            choice.close()
            signIn(function () {
                shotWindow.switchToSecurityDomain("D1", "", "Research data")
                FileTransferBridge.reset()
                FileTransferBridge.checkFiles = false
                part("securityDomainDetail").sendToCli("/home/alice/Documents/trial-results.csv.sealed")
                FileTransferBridge.emitCode("K7Q2ZP")
                part("sidebar").pageRequested("settings")
                FileTransferBridge.emitProgress(3 * 1048576, 8 * 1048576)
                if (state === "transfer-back")
                    shotWindow.switchToSecurityDomain("D1", "", "Research data")
                settle.restart()
            })
            break
        default:
            settle.restart()
            break
        }
    }

    Component.onCompleted: {
        SsoStandin.reset()
        SsoStandin.setMode("page")
        VestaBridgeScript.reset()
        UpdateManager.reset()
        const component = Qt.createComponent("qrc:/main.qml")
        if (component.status !== Component.Ready) {
            console.warn(component.errorString())
            return
        }
        // A prompt closed with the scene must not end the gallery.
        shotWindow = component.createObject(scene, {
                                                "quitOnRequest": false
                                            })
        waitForStart.start()
    }

    Timer {
        id: waitForStart
        interval: 50
        repeat: true
        onTriggered: {
            if (!scene.shotWindow._completed)
                return
            stop()
            scene.arrange()
        }
    }

    // The console face shows once the sign-in's steps have run.
    Timer {
        id: waitForSignIn
        interval: 20
        repeat: true
        onTriggered: {
            if (scene.shotWindow.authPage !== "main")
                return
            stop()
            scene.listDomains()
            const then = scene.afterSignIn
            scene.afterSignIn = null
            then()
        }
    }

    // Lets popups finish their entry before the shot.
    Timer {
        id: settle
        interval: 800
        onTriggered: scene.ready = true
    }

    states: [
        State {
            name: "sign-in-error"
        },
        State {
            name: "error-notice"
        },
        State {
            name: "creation-failed"
        },
        State {
            name: "archive-toast"
        },
        State {
            name: "restore-toast"
        },
        State {
            name: "up-to-date"
        },
        State {
            name: "check-failed"
        },
        State {
            name: "install-manually"
        },
        State {
            name: "pending-install-sign-in"
        },
        State {
            name: "pending-install-console"
        },
        State {
            name: "billing-arrears"
        },
        State {
            name: "billing-suspended"
        },
        State {
            name: "help-chat"
        },
        State {
            name: "instantiation-help"
        },
        State {
            name: "transfer-left"
        },
        State {
            name: "transfer-back"
        }
    ]
}
