import QtQuick
import Coffrel.Pages 1.0
import Coffrel.Theme 1.0 as Theme

// SecurityDomainForm as the main window shows it, for a signed-in user: empty (default);
// "name-error": a name with a blank and a dot, its message under the red field; "visible-users":
// filled in, with three visible users, ready to submit; "payer-tooltip": the pointer on the
// payer's help icon.
Rectangle {
    id: scene

    readonly property bool ready: pointer.ready

    width: 960
    height: 780
    color: Theme.Colors.backgroundWhite

    function find(item, name) {
        if (item.objectName === name)
            return item
        for (let i = 0; i < item.children.length; ++i) {
            const found = find(item.children[i], name)
            if (found)
                return found
        }
        return null
    }

    ScenePointer {
        id: pointer
        settleMs: 300
    }

    states: [
        State {
            name: "name-error"
            PropertyChanges {
                target: form
                domainName: "研究数据 v1.0"
            }
        },
        State {
            name: "visible-users"
            PropertyChanges {
                target: form
                domainName: "research-data-2026"
                payer: "使用者"
                description: "季度财务数据的安全分析域。Quarterly figures for the finance team, shared with the audit partners."
                visibleUsers: [
                    { account: "张伟", displayName: "张伟", authUserId: "u-zhang",
                      authUserName: "zhang.wei" },
                    { account: "Li Na (Audit)", displayName: "Li Na (Audit)", authUserId: "u-li",
                      authUserName: "li.na@example.cn" },
                    { account: "wang", displayName: "wang", authUserId: "u-wang",
                      authUserName: "wang" }
                ]
            }
        },
        State {
            name: "payer-tooltip"
            PropertyChanges {
                target: pointer
                action: "hover"
                item: scene.find(form, "helpButton")
            }
        }
    ]

    SecurityDomainForm {
        id: form
        anchors.fill: parent
        currentUser: ({ "userName": "alice", "authUserId": "u-alice" })
    }
}
