import QtQuick

// The main window "qrc:/main.qml" over the real console bridge, made by this item and shot as a
// window of its own (shotWindow): the seed's demo user signed in (the single sign-on's success,
// as the sign-in page ends), the console on its home page with the seeded domains in the
// sidebar. "domain": a seeded domain of the demo user selected from the sidebar, its detail page
// in the content area. The shot shows the demo user's seeded domain names, and on "domain" the
// selected domain's code (seedTexts).
Item {
    id: scene

    property var shotWindow: null
    property bool ready: false
    property bool selectDomain: false

    readonly property var seed: SeededDemo.seed
    readonly property var ownDomain: seed.domains.find(d => d.creator === seed.demoUser
                                                       && d.domainStatus === 1 && !d.isArchived)
    readonly property var seedTexts: {
        const user = seed.demoUser
        const names = seed.domains.filter(d => !d.isArchived
                                          && (d.creator === user
                                              || d.visibleUsers.indexOf(user) >= 0))
                                  .map(d => d.domainName)
        return selectDomain ? names.concat([ownDomain.domainCode]) : names
    }

    width: 10
    height: 10

    states: [
        State {
            name: "domain"
            PropertyChanges { target: scene; selectDomain: true }
        }
    ]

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

    // Runs once the window completed its start (sign-in page and server choice on their way).
    function arrange() {
        part("serverSelectDialog").close()
        // The window opens the demo user's session in the bridge and lists the domains.
        CasdoorHelper.loginSuccess(SeededDemo.user)
        waitForData.start()
    }

    Component.onCompleted: {
        // The single sign-on's page stays a form: nobody else signs in meanwhile.
        SsoStandin.reset()
        SsoStandin.setMode("page")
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

    // The console face shows once the sign-in's steps have run; then the sidebar holds the
    // bridge's list (and the page its domain, chosen then).
    property bool domainChosen: false

    Timer {
        id: waitForData
        interval: 50
        repeat: true
        onTriggered: {
            if (scene.shotWindow.authPage !== "main")
                return
            if (scene.selectDomain && !scene.domainChosen) {
                scene.domainChosen = true
                scene.shotWindow.switchToSecurityDomain(scene.ownDomain.domainCode, "",
                                                        scene.ownDomain.domainName)
            }
            const listed = scene.part("sidebar").domainList
            if (!listed || listed.length === 0)
                return
            if (scene.selectDomain
                    && scene.part("securityDomainDetail").domainData.name !== scene.ownDomain.domainName)
                return
            stop()
            settle.start()
        }
    }

    // Lets the sidebar's sections open and popups finish their entry before the shot.
    Timer {
        id: settle
        interval: 800
        onTriggered: scene.ready = true
    }
}
