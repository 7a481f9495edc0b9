import QtQuick
import QtQuick.Layouts
import Pebbler.Engine
import Pebbler.UI

// Shown while the process cannot post key events: pasting and the space latch need them.
Rectangle {
    implicitHeight: row.implicitHeight + 14
    implicitWidth: row.implicitWidth + 20
    radius: 8
    color: PebblerPalette.tint("yellow", 0.14)
    border.width: 1
    border.color: PebblerPalette.tint("yellow", 0.55)

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 10
        anchors.rightMargin: 10
        anchors.topMargin: 7
        anchors.bottomMargin: 7
        spacing: 10

        SymbolIcon {
            symbol: "exclamationmark.shield.fill"
            size: 14
            color: PebblerPalette.tint("yellow")
        }
        ColumnLayout {
            spacing: 1
            Layout.fillWidth: true
            Layout.minimumWidth: 0
            Text {
                objectName: "bannerHeadline"
                Layout.fillWidth: true
                text: "Accessibility Permission Needed for Auto-Paste (⌘V) & F3 Space Latch"
                font.pixelSize: 12
                font.bold: true
                color: PebblerPalette.tint("yellow")
                elide: Text.ElideRight
            }
            Text {
                objectName: "bannerExplanation"
                Layout.fillWidth: true
                text: "Clipboard history, ⇧⌘V popup, and Vision OCR already work. Enable Accessibility so pressing Return automatically pastes into the active app."
                font.pixelSize: 11
                color: PebblerPalette.tint("white", 0.85)
                elide: Text.ElideRight
                maximumLineCount: 1
            }
        }
        TintButton {
            text: "⚡ Grant Accessibility Permission"
            symbol: "lock.open.fill"
            labelWeight: Font.Bold
            prominent: true
            tint: "yellow"
            labelColor: "black"
            onClicked: PebblerStore.requestAccessibilityPermission()
        }
    }
}
