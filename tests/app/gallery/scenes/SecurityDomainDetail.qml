import QtQuick
import Coffrel.Pages 1.0
import Coffrel.Theme 1.0 as Theme

// SecurityDomainDetail in the console's content area, fed through the scripted console bridge:
// the scene answers the page's loads with a domain, its visible users, instances and requests.
// Default: the creator of an active domain; "closed": the creator of a closed domain (Remove,
// "Deactivation Time"); "other-user": a visible user who did not create it; "description-error":
// the creator editing the description past 500 characters; "guide-1" to "guide-6": each step of
// the first-use guide; "deactivate-dialog" and "remove-dialog": the two confirmations;
// "add-user": the add-user dialog; "instance-detail", "whitelist-detail" and "export-detail": the
// request dialogs opened from the cards' "View"; "encrypt-success": the encryption's success
// popup; "send-dialog": the send dialog with a sealed file, awaiting receipt with its code.
Rectangle {
    id: scene

    readonly property var creator: ({ "userName": "zhang.wei", "authUserId": "u-zhang" })
    readonly property var visitor: ({ "userName": "li.na", "authUserId": "u-li" })

    property var user: creator
    property bool closed: false
    property string action: ""
    property int guideStep: 0
    property bool started: false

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
            return page.instanceDetailDialog.opened
        if (action === "whitelist")
            return page.whitelistDetailDialog.opened
        if (action === "export")
            return page.exportDetailDialog.opened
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
            PropertyChanges { target: scene; user: scene.visitor }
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
        State {
            name: "encrypt-success"
            PropertyChanges { target: scene; action: "success" }
        },
        State {
            name: "send-dialog"
            PropertyChanges { target: scene; action: "send" }
        }
    ]

    function summary() {
        return {
            "domainCode": "SD-7F3A92C1",
            "name": "research-archive",
            "domainType": 1,
            "pubKey": "04" + "5c".repeat(64),
            "description": "季度财务数据与研究报告的共享空间。Quarterly financial data and research reports shared with the analysis team.",
            "payer": "创建者",
            "status": closed ? "已关闭" : "正常",
            "isInactive": closed,
            "isArchived": false,
            "creator": "zhang.wei",
            "creatorUserId": "u-zhang",
            "creatorUserName": "zhang.wei",
            "createdAt": "2026-03-18T09:24:00",
            "updatedAt": "2026-05-26T17:40:00",
            "visibleUsers": [
                { "account": "li.na", "authUserId": "u-li", "authUserName": "li.na",
                  "displayName": "Li Na" },
                { "account": "wang", "authUserId": "u-wang", "authUserName": "wang",
                  "displayName": "王芳" },
                { "account": "chen", "authUserId": "u-chen", "authUserName": "chen.jie",
                  "displayName": "Chen Jie" },
                { "account": "zhao", "authUserId": "u-zhao", "authUserName": "zhao",
                  "displayName": "赵磊" }
            ]
        }
    }

    function instances() {
        return [
            { "instanceCode": "INS-20260520-01", "instanceName": "analysis-node-1", "status": 3,
              "createdAt": "2026-05-20T10:12:00", "creatorUserId": "u-li",
              "creatorUserName": "li.na" },
            { "instanceCode": "INS-20260524-02", "instanceName": "报表计算", "status": 0,
              "createdAt": "2026-05-24T15:02:00", "creatorUserId": "u-wang",
              "creatorUserName": "wang" },
            { "instanceCode": "INS-20260402-03", "instanceName": "archive-check", "status": 4,
              "createdAt": "2026-04-02T08:45:00", "creatorUserId": "u-chen",
              "creatorUserName": "chen.jie" }
        ]
    }

    function whitelist() {
        return [
            { "applyCode": "AW-1042", "applicantUserName": "li.na", "appName": "python3",
              "instanceName": "analysis-node-1", "applyTime": "2026-05-21 11:30:00",
              "status": "待审核",
              "processes": [
                  { "fileName": "python3", "isMaster": true, "fileCode": "FC-py",
                    "fileHash": "9f2c" + "4e".repeat(30) },
                  { "fileName": "libpython3.11.so.1.0", "fileCode": "FC-lib",
                    "fileHash": "03ab" + "7d".repeat(30) }
              ] },
            { "applyCode": "AW-1038", "applicantUserName": "wang", "appName": "R",
              "instanceName": "报表计算", "applyTime": "2026-05-19 09:10:00", "status": "已授权" }
        ]
    }

    function exports() {
        return [
            { "applyCode": "EX-311", "fileCode": "F-1", "applicantUserName": "li.na",
              "fileName": "q2-summary.xlsx", "instanceName": "analysis-node-1",
              "applyTime": "2026-05-25 16:20:00", "status": "待审核", "fileSize": 7334,
              "fileHash": "b7e1" + "0c".repeat(30), "files": ["q2-summary.xlsx"],
              "reason": "Quarterly summary for the board meeting." }
        ]
    }

    function start() {
        page.domainName = "research-archive"
        page.domainPubKey = "04" + "5c".repeat(64)
        page.currentDomainCode = "SD-7F3A92C1"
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
            page.openInstanceDetail(page.domainData.instances.find(
                                        row => row.instanceCode === "INS-20260524-02"), true)
        } else if (action === "whitelist") {
            page.openWhitelistDetail(page.domainData.appWhitelistAudits[0])
        } else if (action === "export") {
            page.openExportDetail(page.domainData.exportAudits[0])
        } else if (action === "success") {
            const popup = page.encryptDialog.successPopup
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

    Connections {
        target: VestaBridgeScript

        function onCalled(method, args) {
            if (method === "loadDomainSummary")
                VestaBridgeScript.emitSignal("domainSummaryLoaded", [args[0], scene.summary()])
            else if (method === "loadInstances")
                VestaBridgeScript.emitSignal("instancesLoaded", [args[0], scene.instances()])
            else if (method === "loadAudits")
                VestaBridgeScript.emitSignal("auditsLoaded",
                                             [args[0], args[1], args[1] === 1 ? scene.whitelist()
                                                                              : scene.exports()])
        }
    }

    SecurityDomainDetail {
        id: page
        anchors.fill: parent
        currentUser: scene.user
    }

    // After the gallery has put the scene in its state.
    Component.onCompleted: Qt.callLater(start)
}
