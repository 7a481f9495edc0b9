import QtQuick
import QtQuick.Controls.Basic
import Pebbler.UI

// A bordered (tinted fill under tinted text) or prominent (solid tint under light text) button in the
// small or mini control size, labelled with its symbol and title.
Button {
    id: control
    property string tint: ""           // palette name; empty means the accent colour
    property bool prominent: false
    property bool mini: false
    property string symbol: ""
    property real labelSize: mini ? 10 : 11
    property int labelWeight: Font.Medium
    property color labelColor: prominent ? "white" : PebblerPalette.tint(tintName)
    readonly property string tintName: tint === "" ? "accent" : tint

    focusPolicy: Qt.NoFocus
    leftPadding: mini ? 6 : 9
    rightPadding: mini ? 6 : 9
    topPadding: mini ? 2 : 4
    bottomPadding: mini ? 2 : 4
    implicitHeight: (mini ? 18 : 24)
    opacity: enabled ? 1.0 : 0.45
    hoverEnabled: true

    contentItem: Item {
        implicitWidth: label.implicitWidth
        implicitHeight: label.implicitHeight
        clip: label.implicitWidth > width
        Row {
            id: label
            spacing: 4
            anchors.centerIn: parent
            SymbolIcon {
                anchors.verticalCenter: parent.verticalCenter
                symbol: control.symbol
                size: Math.round(control.labelSize) + 1
                color: control.labelColor
                visible: control.symbol !== ""
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: control.text
                color: control.labelColor
                font.pixelSize: Math.round(control.labelSize)
                font.weight: control.labelWeight
                maximumLineCount: 1
            }
        }
    }

    background: Rectangle {
        implicitHeight: control.mini ? 18 : 24
        radius: control.mini ? 4 : 6
        color: control.prominent
               ? Qt.darker(PebblerPalette.tint(control.tintName), control.down ? 1.25 : (control.hovered ? 1.08 : 1.0))
               : PebblerPalette.tint(control.tintName, control.down ? 0.34 : (control.hovered ? 0.26 : 0.18))
        border.width: control.prominent ? 0 : 1
        border.color: PebblerPalette.tint(control.tintName, 0.22)
    }
}
