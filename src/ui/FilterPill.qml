import QtQuick
import QtQuick.Controls.Basic
import Pebbler.Engine
import Pebbler.UI

// One filter key: selected while it is the engine's active filter; a click makes it active.
AbstractButton {
    id: pill
    property string key
    property string label
    property string pillColor: "cyan"
    readonly property bool selected: PebblerStore.activeFilter === key

    objectName: "pill_" + key
    text: label
    focusPolicy: Qt.NoFocus
    leftPadding: 10
    rightPadding: 10
    topPadding: 4.5
    bottomPadding: 4.5

    contentItem: Text {
        text: pill.label
        font.pixelSize: 11
        font.weight: pill.selected ? Font.Bold : Font.Medium
        color: pill.selected ? "black" : PebblerPalette.tint("primary")
        maximumLineCount: 1
    }
    background: Rectangle {
        radius: 6
        color: pill.selected ? PebblerPalette.tint(pill.pillColor) : PebblerPalette.tint("white", pill.hovered ? 0.13 : 0.08)
    }
    hoverEnabled: true
    onClicked: PebblerStore.activeFilter = key
}
