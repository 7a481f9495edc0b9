import QtQuick
import QtQuick.Controls.Basic
import Pebbler.UI

// The edge of a sideways-scrolling row that hides more of it: a fade with an arrow; a click scrolls.
AbstractButton {
    id: mark
    property bool pointsRight: true

    focusPolicy: Qt.NoFocus
    anchors.top: parent.top
    anchors.bottom: parent.bottom
    implicitWidth: 26

    background: Rectangle {
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0.0; color: mark.pointsRight ? "transparent" : PebblerPalette.backgroundTop() }
            GradientStop { position: 0.7; color: mark.pointsRight ? PebblerPalette.backgroundTop() : "transparent" }
        }
    }
    contentItem: Text {
        text: mark.pointsRight ? "›" : "‹"
        horizontalAlignment: mark.pointsRight ? Text.AlignRight : Text.AlignLeft
        verticalAlignment: Text.AlignVCenter
        font.pixelSize: 16
        font.bold: true
        color: PebblerPalette.tint("cyan")
    }
}
