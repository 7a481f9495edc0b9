import QtQuick
import QtQuick.Layouts
import Pebbler.Engine
import Pebbler.UI

// The studio's strip of six actions, each the mouse form of a global key or an engine action.
Rectangle {
    implicitHeight: strip.implicitHeight + 12
    implicitWidth: strip.implicitWidth + 20
    radius: 8
    color: PebblerPalette.tint("cyan", 0.08)
    border.width: 1
    border.color: PebblerPalette.tint("cyan", 0.28)

    RowLayout {
        id: strip
        anchors.fill: parent
        anchors.leftMargin: 10
        anchors.rightMargin: 10
        anchors.topMargin: 6
        anchors.bottomMargin: 6
        spacing: 8

        // The five buttons keep their own widths; where the desktop's font is wider than the strip
        // allows, they scroll sideways instead of pushing "Purge Secrets" out of the window.
        Flickable {
            objectName: "toolButtons"
            Layout.fillWidth: true
            Layout.preferredWidth: actions.implicitWidth
            implicitHeight: actions.implicitHeight
            contentWidth: actions.implicitWidth
            contentHeight: actions.implicitHeight
            flickableDirection: Flickable.HorizontalFlick
            boundsBehavior: Flickable.StopAtBounds
            interactive: contentWidth > width
            clip: true

            Row {
                id: actions
                spacing: 8
                TintButton {
                    text: "✨ Clean Paste Now (⌃⌘V)"
                    symbol: "sparkles"
                    labelWeight: Font.Bold
                    prominent: true
                    tint: "cyan"
                    onClicked: PebblerStore.performCleanPasteHotkey(true)
                }
                TintButton {
                    text: "🧹 Scrub Clipboard In-Place (⌃⇧⌘V)"
                    symbol: "wand.and.stars"
                    labelWeight: Font.DemiBold
                    tint: "mint"
                    onClicked: PebblerStore.performCleanPasteHotkey(false)
                }
                TintButton {
                    objectName: "queueButton"
                    text: WindowModel.queueButtonTitle
                    symbol: "list.number"
                    labelWeight: Font.DemiBold
                    prominent: true
                    tint: WindowModel.queueButtonTint
                    enabled: WindowModel.queueButtonEnabled
                    onClicked: PebblerStore.pasteNextFromQueue()
                }
                TintButton {
                    objectName: "latchButton"
                    text: WindowModel.latchButtonTitle
                    symbol: "space"
                    labelWeight: Font.DemiBold
                    tint: WindowModel.latchButtonTint
                    onClicked: PebblerStore.toggleSpaceLatch()
                }
                TintButton {
                    text: "🎥 OBS Toggle (⌃⌥⇧⌘R)"
                    symbol: "record.circle"
                    labelWeight: Font.Medium
                    onClicked: PebblerStore.toggleOBSRecording()
                }
            }
        }
        TintButton {
            text: "🔒 Purge Secrets"
            symbol: "lock.shield"
            labelWeight: Font.DemiBold
            tint: "pink"
            onClicked: PebblerStore.purgeAllSecretsNow()
        }
    }
}
