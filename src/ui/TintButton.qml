import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Pebbler.UI

// A bordered (tinted fill under tinted text) or prominent (solid tint) button in the small or mini
// control size, labelled with its symbol and title. Fill and label colours come from the palette,
// which keeps every label readable on its fill.
Button {
    id: control
    property string tint: ""           // palette name; empty means the accent colour
    property bool prominent: false
    property bool mini: false
    property string symbol: ""
    property real labelSize: mini ? 10 : 11
    property int labelWeight: Font.Medium
    property color labelColor: PebblerPalette.label(tintName, prominent)
    readonly property string tintName: tint === "" ? "accent" : tint
    // Letter spacing in pixels, for a label that must share a tight row; where a layout gives the
    // button less than its own width, the letters close up further (by up to 1 px each) rather
    // than the label being cut.
    property real labelTracking: 0
    readonly property real fittedTracking: {
        const room = contentItem.width - (symbolIcon.visible ? symbolIcon.width + label.spacing : 0)
        const natural = measure.implicitWidth
        const letters = Math.max(1, [...control.text].length)
        if (natural <= 0 || room >= natural)
            return labelTracking
        // A pixel to spare: the text's own width is rounded up.
        return Math.max(labelTracking - 1, labelTracking + (room - 1 - natural) / letters)
    }
    // True while the label does not fit the button even so.
    readonly property bool labelCut: label.implicitWidth > contentItem.width + 0.5

    focusPolicy: Qt.NoFocus
    leftPadding: mini ? 6 : 8
    rightPadding: mini ? 6 : 8
    topPadding: mini ? 2 : 4
    bottomPadding: mini ? 2 : 4
    implicitHeight: (mini ? 18 : 24)
    // A button row squeezed by its column keeps its height; the flexible parts give way instead.
    Layout.minimumHeight: implicitHeight
    opacity: enabled ? 1.0 : 0.45
    hoverEnabled: true

    // The title at the button's own stretch: the button's own width never follows the fitting.
    Text {
        id: measure
        visible: false
        text: control.text
        font.pixelSize: Math.round(control.labelSize)
        font.weight: control.labelWeight
        font.letterSpacing: control.labelTracking
    }

    contentItem: Item {
        implicitWidth: Math.ceil((control.symbol !== "" ? symbolIcon.width + label.spacing : 0) + measure.implicitWidth)
        implicitHeight: label.implicitHeight
        clip: control.labelCut
        Row {
            id: label
            spacing: 4
            anchors.centerIn: parent
            SymbolIcon {
                id: symbolIcon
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
                font.letterSpacing: control.fittedTracking
                maximumLineCount: 1
            }
        }
    }

    background: Rectangle {
        implicitHeight: control.mini ? 18 : 24
        radius: control.mini ? 4 : 6
        color: PebblerPalette.fill(control.tintName, control.prominent,
                                   control.down ? PebblerPalette.Down : (control.hovered ? PebblerPalette.Hovered : PebblerPalette.Normal))
        border.width: control.prominent ? 0 : 1
        border.color: PebblerPalette.tint(control.tintName, 0.22)
    }
}
