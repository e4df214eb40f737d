import QtQuick
import Coffrel.Pages 1.0
import Coffrel.Theme 1.0 as Theme

// DomainVisibleUsersCard on the domain detail page's grey, seen by the domain's creator, with
// seven visible users (three pages: default, "page2", "page3"): Chinese and Latin names, a long
// Marrow ID shortened in its cell, and a user known only by account.
Rectangle {
    id: scene

    width: 1040
    height: 300
    color: Theme.Colors.backgroundGray

    states: [
        State {
            name: "page2"
            PropertyChanges { target: card; currentPage: 2 }
        },
        State {
            name: "page3"
            PropertyChanges { target: card; currentPage: 3 }
        }
    ]

    DomainVisibleUsersCard {
        id: card
        x: 24
        y: 24
        width: scene.width - 48
        isCreator: true
        visibleUsers: [
            { account: "张伟", displayName: "张伟（数据分析部）", authUserId: "u-zhang",
              authUserName: "zhang.wei" },
            { account: "Li Na", displayName: "Li Na", authUserId: "u-li",
              authUserName: "li.na@example.cn" },
            { account: "wang", displayName: "王芳", authUserId: "u-wang", authUserName: "wang" },
            { account: "chen", displayName: "Chen Jie", authUserId: "u-chen",
              authUserName: "chen.jie.research-partner-account-2026@subsidiary.example.cn" },
            { account: "zhao", displayName: "赵磊", authUserId: "u-zhao", authUserName: "zhao" },
            { account: "sun.li", displayName: "sun.li", authUserId: "u-sun",
              authUserName: "sun.li" },
            { account: "zhou", authUserId: "u-zhou" }
        ]
    }
}
