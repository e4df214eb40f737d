pragma Singleton
import QtQuick

// Font pixel sizes of the console.
QtObject {
    readonly property int h1: 24
    readonly property int h2: 18
    readonly property int h3: 16
    readonly property int body: 14
    readonly property int caption: 13
    readonly property int small: 12
}
