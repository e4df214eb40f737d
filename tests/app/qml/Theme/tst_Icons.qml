import QtQuick
import QtTest
import Coffrel.TestSupport

// Every icon of the table loads from "qrc:/icons/" through Qt SVG, reports its drawing size and
// paints something: drawn on a mid-grey tile, some pixels differ from the tile.
TestCase {
    id: testCase
    name: "Icons"
    width: 128
    height: 128
    visible: true
    when: windowShown

    readonly property color tile: "#808080"

    Component {
        id: iconTile
        Rectangle {
            property alias source: icon.source
            property alias icon: icon
            color: testCase.tile
            width: 64
            height: 64
            Image {
                id: icon
                anchors.fill: parent
                fillMode: Image.PreserveAspectFit
                sourceSize: Qt.size(64, 64)
            }
        }
    }

    Component {
        id: naturalIcon
        // No requested size: Qt SVG reports the drawing size as the implicit size.
        Image {}
    }

    function test_table() {
        compare(Harness.iconTable.length, 39)
    }

    function test_icon_data() {
        return Harness.iconTable.map(row => ({ tag: row.file, file: row.file,
                                               width: row.width, height: row.height }))
    }

    function test_icon(data) {
        const probe = createTemporaryObject(iconTile, testCase, { source: "qrc:/icons/" + data.file })
        verify(probe)
        tryCompare(probe.icon, "status", Image.Ready)

        const natural = createTemporaryObject(naturalIcon, testCase,
                                              { source: "qrc:/icons/" + data.file })
        tryCompare(natural, "status", Image.Ready)
        compare(natural.implicitWidth, data.width)
        compare(natural.implicitHeight, data.height)

        waitForRendering(probe)
        const shot = grabImage(probe)
        let painted = 0
        for (let y = 0; y < 64; y += 2) {
            for (let x = 0; x < 64; x += 2) {
                const px = shot.pixel(x, y)
                if (Math.abs(px.r - tile.r) > 0.05 || Math.abs(px.g - tile.g) > 0.05
                        || Math.abs(px.b - tile.b) > 0.05)
                    ++painted
            }
        }
        verify(painted >= 4, data.file + " painted " + painted + " sampled pixels")
    }
}
