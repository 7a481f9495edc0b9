import QtQuick
import Pebbler.UI

// A small rounded label: queue position, secret timer, quick-paste number.
Rectangle {
    id: badge
    property alias text: label.text
    property color textColor: PebblerPalette.tint("green")
    property real fontSize: 8.5
    property bool bold: true
    property bool monospaced: false
    property real horizontalPadding: 4
    property real verticalPadding: 1

    implicitWidth: label.implicitWidth + 2 * horizontalPadding
    implicitHeight: label.implicitHeight + 2 * verticalPadding
    radius: 3.5
    color: PebblerPalette.tint("green", 0.25)

    Text {
        id: label
        anchors.centerIn: parent
        color: badge.textColor
        font.pixelSize: Math.round(badge.fontSize)
        font.bold: badge.bold
        font.family: badge.monospaced ? "monospace" : Qt.application.font.family
    }
}
