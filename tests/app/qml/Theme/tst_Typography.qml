import QtQuick
import QtTest
import Coffrel.Theme 1.0 as Theme

TestCase {
    name: "Typography"

    function test_sizes_data() {
        return [
            { tag: "h1", size: 24 },
            { tag: "h2", size: 18 },
            { tag: "h3", size: 16 },
            { tag: "body", size: 14 },
            { tag: "caption", size: 13 },
            { tag: "small", size: 12 }
        ]
    }

    function test_sizes(data) {
        compare(Theme.Typography[data.tag], data.size)
    }
}
