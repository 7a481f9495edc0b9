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

        // The five buttons keep their own widths where the strip has room. Where it is narrower (the
        // latch's longer title, a wider desktop font) each closes up its letters, in proportion to how
        // many it has and by less than a pixel each, so all stay whole; what that cannot make up
        // scrolls sideways instead of pushing "Purge Secrets" out of the window, and an arrow at the
        // cut edge says so.
        Item {
            Layout.fillWidth: true
            Layout.preferredWidth: actions.naturalWidth
            implicitHeight: actions.implicitHeight

            Flickable {
                id: toolButtons
                objectName: "toolButtons"
                anchors.fill: parent
                contentWidth: actions.width
                contentHeight: actions.implicitHeight
                flickableDirection: Flickable.HorizontalFlick
                boundsBehavior: Flickable.StopAtBounds
                interactive: contentWidth > width + 0.5
                clip: true

                Row {
                    id: actions
                    spacing: 8
                    readonly property var buttons: [cleanPasteButton, scrubButton, queueButton, latchButton, obsButton]
                    readonly property real naturalWidth: buttons.reduce((sum, b) => sum + b.implicitWidth, 0)
                                                         + spacing * (buttons.length - 1)
                    readonly property int letters: buttons.reduce((sum, b) => sum + b.letters, 0)
                    // A button closes up by at most this much a letter, and its label still fits.
                    readonly property real closing: letters > 0
                        ? Math.min(0.9, Math.max(0, naturalWidth - toolButtons.width) / letters) : 0

                    component StripButton: TintButton {
                        readonly property int letters: [...text].length
                        // In the row of actions (an inline component does not see the file's ids).
                        width: implicitWidth - (parent ? parent.closing : 0) * letters
                        // Closer set than elsewhere, so the five fit the studio's default width.
                        leftPadding: 6
                        rightPadding: 6
                        labelTracking: -0.3
                    }

                    StripButton {
                        id: cleanPasteButton
                        text: "✨ Clean Paste Now (⌃⌘V)"
                        symbol: "sparkles"
                        labelWeight: Font.Bold
                        prominent: true
                        tint: "cyan"
                        onClicked: PebblerStore.performCleanPasteHotkey(true)
                    }
                    StripButton {
                        id: scrubButton
                        text: "🧹 Scrub Clipboard In-Place (⌃⇧⌘V)"
                        symbol: "wand.and.stars"
                        labelWeight: Font.DemiBold
                        tint: "mint"
                        onClicked: PebblerStore.performCleanPasteHotkey(false)
                    }
                    StripButton {
                        id: queueButton
                        objectName: "queueButton"
                        text: WindowModel.queueButtonTitle
                        symbol: "list.number"
                        labelWeight: Font.DemiBold
                        prominent: true
                        tint: WindowModel.queueButtonTint
                        enabled: WindowModel.queueButtonEnabled
                        onClicked: PebblerStore.pasteNextFromQueue()
                    }
                    StripButton {
                        id: latchButton
                        objectName: "latchButton"
                        text: WindowModel.latchButtonTitle
                        symbol: "space"
                        labelWeight: Font.DemiBold
                        tint: WindowModel.latchButtonTint
                        onClicked: PebblerStore.toggleSpaceLatch()
                    }
                    StripButton {
                        id: obsButton
                        text: "🎥 OBS Toggle (⌃⌥⇧⌘R)"
                        symbol: "record.circle"
                        labelWeight: Font.Medium
                        onClicked: PebblerStore.toggleOBSRecording()
                    }
                }
            }
            ScrollMark {
                objectName: "toolsScrollLeft"
                anchors.left: parent.left
                pointsRight: false
                visible: toolButtons.contentX > 0.5
                onClicked: toolButtons.contentX = Math.max(0, toolButtons.contentX - toolButtons.width / 2)
            }
            ScrollMark {
                objectName: "toolsScrollRight"
                anchors.right: parent.right
                pointsRight: true
                visible: toolButtons.contentX + toolButtons.width < toolButtons.contentWidth - 0.5
                onClicked: toolButtons.contentX = Math.min(toolButtons.contentWidth - toolButtons.width,
                                                           toolButtons.contentX + toolButtons.width / 2)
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
