import QtQuick
import Coffrel.Pages 1.0
import Coffrel.Theme 1.0 as Theme

// SecurityDomainDetail in the console's content area over the real console bridge, signed in as
// the seed's demo user: the page loads a seeded domain, its visible users, instances and requests
// as the first synchronisation stored them. Default: the demo user's active domain, as its
// creator; "closed": the demo user's closed domain (Remove, "Deactivation Time"); "other-user":
// a domain another user created and made the demo user a visible user of; "description-error":
// the creator editing the description past 500 characters; "guide-1" to "guide-6": each step of
// the first-use guide; "deactivate-dialog" and "remove-dialog": the two confirmations;
// "add-user": the add-user dialog; "instance-detail", "whitelist-detail" and "export-detail": the
// request dialogs of the seeded pending instance and requests, once their approval is armed
// ("whitelist-detail-min-height": the process-whitelist one at the window's minimum height);
// "encrypt-success": the encryption's success popup; "send-dialog": the send dialog with a
// sealed file, awaiting receipt with its code. The shot shows the domain's seeded code and name
// (seedTexts) and the cards' rows (showsCardCells).
Rectangle {
    id: scene

    property bool closed: false
    property bool otherUser: false
    property string action: ""
    property int guideStep: 0
    property bool started: false

    // The seeded domain of the state, as the seed describes it.
    readonly property var domain: {
        const seed = SeededDemo.seed
        const mine = d => d.creator === seed.demoUser
        const found = seed.domains.find(otherUser
                                        ? d => !mine(d) && d.visibleUsers.indexOf(seed.demoUser) >= 0
                                        : d => mine(d) && !d.isArchived
                                               && d.domainStatus === (closed ? 0 : 1))
        return found || ({ "domainCode": "", "domainName": "" })
    }
    readonly property var seedTexts: [domain.domainCode, domain.domainName]
    // The page's cards show their seeded rows, whose cells the gallery checks (the seed's closed
    // domain has no visible user, instance or request).
    readonly property bool showsCardCells: !closed

    // The page holds the seeded domain once its summary came.
    readonly property bool loaded: domain.domainCode !== ""
                                   && page.domainData.name === domain.domainName

    readonly property bool ready: {
        if (!started)
            return false
        if (action === "guide")
            return page.guide.visible && page.guide.positionedStep === guideStep
                    && Math.abs(page.guide.bubble.x - page.guide.bubbleX) < 0.5
                    && Math.abs(page.guide.bubble.y - page.guide.bubbleY) < 0.5
        if (action === "deactivate")
            return page.deactivateDialog.opened
        if (action === "remove")
            return page.removeDialog.opened
        if (action === "add-user")
            return page.addUserDialog.opened
        if (action === "instance")
            return page.instanceDetailDialog.opened && page.instanceDetailDialog.review.armed
        if (action === "whitelist")
            return page.whitelistDetailDialog.opened && page.whitelistDetailDialog.review.armed
        if (action === "export")
            return page.exportDetailDialog.opened && page.exportDetailDialog.review.armed
        if (action === "success")
            return page.encryptDialog.successPopup.opened
        if (action === "send")
            return page.sendDialog.opened && page.sendDialog._roomCode !== ""
        return true
    }

    // Tall enough for the whole page, down to the domain actions at the bottom.
    width: 842
    height: 1420
    color: Theme.Colors.backgroundGray

    states: [
        State {
            name: "closed"
            PropertyChanges { target: scene; closed: true }
        },
        State {
            name: "other-user"
            PropertyChanges { target: scene; otherUser: true }
        },
        State {
            name: "description-error"
            PropertyChanges { target: scene; action: "edit" }
        },
        State {
            name: "guide-1"
            PropertyChanges { target: scene; action: "guide"; guideStep: 0 }
        },
        State {
            name: "guide-2"
            PropertyChanges { target: scene; action: "guide"; guideStep: 1 }
        },
        State {
            name: "guide-3"
            PropertyChanges { target: scene; action: "guide"; guideStep: 2 }
        },
        State {
            name: "guide-4"
            PropertyChanges { target: scene; action: "guide"; guideStep: 3 }
        },
        State {
            name: "guide-5"
            PropertyChanges { target: scene; action: "guide"; guideStep: 4 }
        },
        State {
            name: "guide-6"
            PropertyChanges { target: scene; action: "guide"; guideStep: 5 }
        },
        State {
            name: "deactivate-dialog"
            PropertyChanges { target: scene; action: "deactivate" }
        },
        State {
            name: "remove-dialog"
            PropertyChanges { target: scene; closed: true; action: "remove" }
        },
        State {
            name: "add-user"
            PropertyChanges { target: scene; action: "add-user" }
        },
        State {
            name: "instance-detail"
            PropertyChanges { target: scene; action: "instance" }
        },
        State {
            name: "whitelist-detail"
            PropertyChanges { target: scene; action: "whitelist" }
        },
        State {
            name: "export-detail"
            PropertyChanges { target: scene; action: "export" }
        },
        // The window at its minimum height: the dialog scrolls, its title and buttons in view.
        State {
            name: "whitelist-detail-min-height"
            PropertyChanges { target: scene; action: "whitelist"; height: 600 }
        },
        State {
            name: "encrypt-success"
            PropertyChanges { target: scene; action: "success" }
        },
        State {
            name: "send-dialog"
            PropertyChanges { target: scene; action: "send" }
        }
    ]

    // Selects the domain as the main window does.
    function select() {
        page.domainName = domain.domainName
        page.currentDomainCode = domain.domainCode
        waitForData.start()
    }

    // The seeded instance of the domain that waits for a decision.
    function pendingInstance() {
        const code = SeededDemo.seed.instances.find(i => i.domainCode === domain.domainCode
                                                    && i.instanceStatus === 0).instanceCode
        return page.domainData.instances.find(row => row.instanceCode === code)
    }

    function start() {
        if (action === "edit") {
            page.editDescription()
            page.tabView.basicInfoCard.descriptionArea.text = "数据说明 ".repeat(100) + "!"
        } else if (action === "guide") {
            page.guide.show()
            page.guide.currentStep = guideStep
        } else if (action === "deactivate") {
            page.openDeactivateDialog()
        } else if (action === "remove") {
            page.openRemoveDialog()
        } else if (action === "add-user") {
            page.openAddUserDialog()
            page.addUserDialog.account = "chen.jie"
        } else if (action === "instance") {
            page.openInstanceDetail(pendingInstance(), true)
        } else if (action === "whitelist") {
            page.openWhitelistDetail(page.domainData.appWhitelistAudits[0])
        } else if (action === "export") {
            page.openExportDetail(page.domainData.exportAudits[0])
        } else if (action === "success") {
            const popup = page.loadedDialog("encryptDialog").successPopup
            popup.encryptOutputDir = "/home/demo/Encrypted files"
            popup.encryptedFilePath = "/home/demo/Encrypted files/q2-summary.xlsx.sealed"
            popup.open()
        } else if (action === "send") {
            FileTransferBridge.reset()
            FileTransferBridge.checkFiles = false
            page.sendToCli("/home/demo/Encrypted files/q2-summary.xlsx.sealed")
            FileTransferBridge.emitCode("482913")
        }
        started = true
    }

    Timer {
        id: waitForData
        interval: 50
        repeat: true
        onTriggered: {
            if (!scene.loaded)
                return
            stop()
            scene.start()
        }
    }

    SecurityDomainDetail {
        id: page
        anchors.fill: parent
        currentUser: SeededDemo.user
    }

    // After the gallery has put the scene in its state.
    Component.onCompleted: Qt.callLater(select)
}
