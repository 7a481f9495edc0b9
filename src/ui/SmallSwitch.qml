import QtQuick
import QtQuick.Controls.Basic
import Pebbler.UI

// A switch in checkbox style, small control size.
CheckBox {
    id: control
    property real labelSize: 11
    property int labelWeight: Font.Normal

    focusPolicy: Qt.NoFocus
    spacing: 6
    padding: 0
    font.pixelSize: Math.round(labelSize)
    font.weight: labelWeight

    indicator: Rectangle {
        x: control.leftPadding
        anchors.verticalCenter: parent.verticalCenter
        implicitWidth: 14
        implicitHeight: 14
        radius: 4
        color: control.checked ? PebblerPalette.tint("accent") : PebblerPalette.tint("white", 0.08)
        border.width: 1
        border.color: control.checked ? PebblerPalette.tint("accent") : PebblerPalette.tint("white", 0.3)
        Text {
            anchors.centerIn: parent
            visible: control.checked
            text: "✓"
            color: "white"
            font.pixelSize: 11
            font.bold: true
        }
    }

    contentItem: Text {
        leftPadding: control.indicator.width + control.spacing
        verticalAlignment: Text.AlignVCenter
        text: control.text
        font: control.font
        color: PebblerPalette.tint("primary")
    }
}
