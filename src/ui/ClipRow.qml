import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Pebbler.Engine
import Pebbler.UI

// One clip of the list: star, quick-paste number, thumbnail, title and meta line, and its buttons.
Rectangle {
    id: row
    // Roles of WindowModel.clips.
    required property int index
    required property string clipId
    required property string title
    required property bool isPinned
    required property bool isSecret
    required property bool wasCleaned
    required property bool isCode
    required property bool isImage
    required property bool showsClean
    required property string thumbnail
    required property string quickPaste
    required property int queuePosition
    required property string queueBadge
    required property string queueButton
    required property bool selected
    required property string sourceApp
    required property string age
    required property string sizeText

    // The width of a number badge; the list measures it once for all its rows.
    property real quickPasteWidth: 0

    signal contextMenuRequested(string clipId)

    component QuickPasteBadge: Badge {
        fontSize: 9.5
        monospaced: true
        horizontalPadding: 4
        verticalPadding: 2
        radius: 4
        color: PebblerPalette.tint("white", 0.08)
        textColor: PebblerPalette.tint("secondary")
    }

    objectName: "clipRow_" + clipId
    implicitHeight: content.implicitHeight + 12
    radius: 7
    color: selected ? PebblerPalette.tint("cyan", 0.18) : PebblerPalette.tint("white", 0.04)

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        onClicked: (mouse) => {
            if (mouse.button === Qt.RightButton)
                row.contextMenuRequested(row.clipId)
            else
                WindowModel.select(row.clipId)
        }
    }

    RowLayout {
        id: content
        anchors.fill: parent
        anchors.leftMargin: 9
        anchors.rightMargin: 9
        anchors.topMargin: 6
        anchors.bottomMargin: 6
        spacing: 8

        AbstractButton {
            objectName: "starButton"
            focusPolicy: Qt.NoFocus
            implicitWidth: 14
            implicitHeight: 14
            contentItem: SymbolIcon {
                symbol: row.isPinned ? "star.fill" : "star"
                size: 12.5
                color: row.isPinned ? PebblerPalette.tint("yellow") : PebblerPalette.tint("secondary", 0.5)
            }
            onClicked: PebblerStore.togglePin(row.clipId)
        }

        // Rows past the ninth have no number but keep its room, so every title starts at the same x.
        Item {
            objectName: "quickPasteSlot"
            implicitWidth: row.quickPasteWidth
            implicitHeight: quickPasteBadge.implicitHeight
            QuickPasteBadge {
                id: quickPasteBadge
                anchors.fill: parent
                visible: row.quickPaste !== ""
                text: row.quickPaste
            }
        }

        Item {
            visible: row.thumbnail !== "" && thumb.status !== Image.Error
            implicitWidth: 40
            implicitHeight: 28
            Image {
                id: thumb
                anchors.fill: parent
                source: row.thumbnail
                // The frame's size; Qt Quick asks the provider for it in device pixels.
                sourceSize: Qt.size(40, 28)
                fillMode: Image.PreserveAspectCrop
                asynchronous: true
                clip: true
            }
            Rectangle {
                anchors.fill: parent
                radius: 4
                color: "transparent"
                border.width: 1
                border.color: PebblerPalette.tint("purple", 0.5)
            }
        }

        ColumnLayout {
            spacing: 2
            Layout.fillWidth: true
            Layout.minimumWidth: 0

            RowLayout {
                spacing: 5
                Layout.fillWidth: true
                Text {
                    objectName: "rowTitle"
                    Layout.fillWidth: true
                    // Whole pixels: a layout rounds a fractional width down, which would cut the
                    // last letter of a title that fits.
                    Layout.maximumWidth: Math.ceil(implicitWidth)
                    Layout.minimumWidth: 0
                    text: row.title
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    font.weight: row.selected ? Font.Bold : Font.Medium
                    font.family: row.isCode ? "monospace" : Qt.application.font.family
                    color: row.isSecret ? PebblerPalette.tint("pink") : PebblerPalette.tint("primary")
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
                Badge {
                    visible: row.queueBadge !== ""
                    text: row.queueBadge
                }
                Text {
                    visible: row.wasCleaned
                    text: "✨"
                    font.pixelSize: 10
                }
                Badge {
                    visible: row.isSecret
                    text: "60s"
                    color: PebblerPalette.tint("pink", 0.25)
                    textColor: PebblerPalette.tint("pink")
                }
                Item { Layout.fillWidth: true }
            }

            // One line; the parts at its end give way first, and a part that is cut ends with "…".
            Item {
                id: metaLine
                Layout.fillWidth: true
                Layout.minimumWidth: 0
                implicitWidth: metaSource.implicitWidth + metaAge.implicitWidth + metaSize.implicitWidth + 2 * 5
                implicitHeight: Math.max(metaSource.implicitHeight, metaAge.implicitHeight, metaSize.implicitHeight)

                component MetaPart: Text {
                    // Less room than an ellipsis and a letter: the part is left out.
                    readonly property real room: metaLine.width - x
                    visible: room >= 12
                    width: Math.max(0, Math.min(Math.ceil(implicitWidth), room))
                    anchors.verticalCenter: parent.verticalCenter
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font.pixelSize: 10
                }
                MetaPart {
                    id: metaSource
                    objectName: "rowSource"
                    text: row.sourceApp
                    textFormat: Text.PlainText
                    font.weight: Font.DemiBold
                    color: PebblerPalette.tint("cyan")
                }
                MetaPart {
                    id: metaAge
                    objectName: "rowAge"
                    x: metaSource.x + metaSource.width + 5
                    text: row.age
                    color: PebblerPalette.tint("secondary")
                }
                MetaPart {
                    id: metaSize
                    objectName: "rowSize"
                    x: metaAge.x + metaAge.width + 5
                    text: row.sizeText
                    font.family: row.isImage ? Qt.application.font.family : "monospace"
                    font.weight: row.isImage ? Font.Medium : Font.Normal
                    color: row.isImage ? PebblerPalette.tint("purple") : PebblerPalette.tint("secondary")
                }
            }
        }

        RowLayout {
            spacing: 4
            TintButton {
                objectName: "queueRowButton"
                mini: true
                text: row.queueButton
                tint: row.queuePosition > 0 ? "green" : "secondary"
                ToolTip.visible: hovered
                ToolTip.delay: 600
                ToolTip.text: "Add/remove from Sequential Paste Queue (Ctrl+Opt+V)"
                onClicked: PebblerStore.toggleQueue(row.clipId)
            }
            TintButton {
                objectName: "cleanRowButton"
                visible: row.showsClean
                mini: true
                text: "✨ Clean"
                tint: "cyan"
                ToolTip.visible: hovered
                ToolTip.delay: 600
                ToolTip.text: "Clean & Reflow + Paste (Opt+Return)"
                onClicked: PebblerStore.pasteItem(row.clipId, true)
            }
            TintButton {
                objectName: "pasteRowButton"
                mini: true
                prominent: true
                text: "⏎ Paste"
                tint: "cyan"
                onClicked: PebblerStore.pasteItem(row.clipId, false)
            }
        }
    }
}
