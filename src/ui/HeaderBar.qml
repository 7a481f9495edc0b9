import QtQuick
import QtQuick.Layouts
import Pebbler.Engine
import Pebbler.UI

// The header of the full studio: logo, name, tag line, description and the two capture switches.
RowLayout {
    spacing: 12

    Item {
        implicitWidth: 34
        implicitHeight: 34
        DiagonalGradient {
            anchors.fill: parent
            radius: 9
            fromColor: PebblerPalette.tint("cyan", 0.38)
            toColor: PebblerPalette.tint("mint", 0.38)
        }
        SymbolIcon {
            anchors.centerIn: parent
            symbol: "doc.on.clipboard.fill"
            size: 16
            color: PebblerPalette.tint("cyan")
        }
    }

    ColumnLayout {
        spacing: 1
        Layout.fillWidth: true
        Layout.minimumWidth: 0
        RowLayout {
            spacing: 8
            Text {
                text: "Pebbler"
                font.pixelSize: 17
                font.bold: true
                color: PebblerPalette.tint("primary")
            }
            Rectangle {
                implicitWidth: chip.implicitWidth + 12
                implicitHeight: chip.implicitHeight + 4
                radius: 4
                color: PebblerPalette.tint("cyan", 0.18)
                Text {
                    id: chip
                    anchors.centerIn: parent
                    text: "PRO CLIPBOARD · VISION OCR · AI/TERMINAL CLEAN PASTE · SECRET SHIELD"
                    font.pixelSize: 10
                    font.bold: true
                    color: PebblerPalette.tint("cyan")
                }
            }
        }
        Text {
            objectName: "headerDescription"
            Layout.fillWidth: true
            Layout.minimumWidth: 0
            text: "A native clipboard manager with automatic Vision text recognition on screenshots, 72-column line unwrapping, an ASCII scrubber and the F3 space latch."
            font.pixelSize: 11
            color: PebblerPalette.tint("secondary")
            elide: Text.ElideRight
            maximumLineCount: 1
        }
    }

    SmallSwitch {
        text: "Auto-Scrub Watermarks/Emdashes"
        labelWeight: Font.Medium
        checked: PebblerStore.autoScrubOnCopy
        onToggled: {
            PebblerStore.autoScrubOnCopy = checked
            checked = Qt.binding(() => PebblerStore.autoScrubOnCopy)
        }
    }
    SmallSwitch {
        text: "Auto-Unwrap 72-Col Lines"
        labelWeight: Font.Medium
        checked: PebblerStore.autoUnwrapOnCopy
        onToggled: {
            PebblerStore.autoUnwrapOnCopy = checked
            checked = Qt.binding(() => PebblerStore.autoUnwrapOnCopy)
        }
    }
}
