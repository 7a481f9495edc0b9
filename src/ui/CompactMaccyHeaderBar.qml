import QtQuick
import QtQuick.Layouts
import Pebbler.Engine
import Pebbler.UI

// The one-line header of the compact popup.
RowLayout {
    spacing: 10

    SymbolIcon {
        symbol: "doc.on.clipboard.fill"
        size: 13.5
        color: PebblerPalette.tint("cyan")
    }
    Text {
        text: "Pebbler"
        font.pixelSize: 14
        font.bold: true
        color: PebblerPalette.tint("primary")
    }
    Text {
        objectName: "compactLegend"
        Layout.fillWidth: true
        Layout.minimumWidth: 0
        text: "⇧⌘V / ⇧⌘C Popup · ↑/↓ Select · ⏎ Paste · ⌥⏎ Clean Paste · ⌘1..9 Quick Paste · Tab Full Studio · Esc Close"
        font.pixelSize: 11
        font.weight: Font.Medium
        color: PebblerPalette.tint("secondary")
        elide: Text.ElideRight
        maximumLineCount: 1
    }
    TintButton {
        text: "✨ Clean Paste (⌃⌘V)"
        symbol: "sparkles"
        labelWeight: Font.Bold
        prominent: true
        tint: "cyan"
        onClicked: PebblerStore.performCleanPasteHotkey(true)
    }
    TintButton {
        text: "⤢ Full Studio (Tab)"
        symbol: "arrow.up.left.and.arrow.down.right"
        labelWeight: Font.DemiBold
        onClicked: PebblerStore.toggleStudioCompactMode()
    }
}
