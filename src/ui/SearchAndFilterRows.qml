import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Pebbler.Engine
import Pebbler.UI

// The search box with its two buttons above the strip of nine filter pills.
ColumnLayout {
    id: rows
    property alias searchField: field
    spacing: 6

    // Placed by anchors rather than a row layout: a layout that is told of the mode button's change
    // of visibility while it rearranges can keep ignoring the button, which then sits over the
    // field. Anchors follow the button at once, at any width and in either mode.
    Item {
        id: searchRow
        Layout.fillWidth: true
        implicitHeight: Math.max(field.implicitHeight, clearUnpinned.implicitHeight)

        TextField {
            id: field
            objectName: "searchField"
            anchors.left: parent.left
            anchors.right: compactMode.visible ? compactMode.left : clearUnpinned.left
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            leftPadding: 10 + 12 + 6
            rightPadding: 10 + (clearSearch.visible ? clearSearch.width + 6 : 0)
            topPadding: 6
            bottomPadding: 6
            font.pixelSize: 13
            color: PebblerPalette.tint("primary")
            placeholderText: "Search clips, source app, or screenshot Vision OCR text... (↑/↓ select, ⏎ paste, ⌥⏎ clean paste)"
            placeholderTextColor: PebblerPalette.tint("secondary", 0.8)
            selectByMouse: true
            selectionColor: PebblerPalette.tint("cyan", 0.4)
            text: PebblerStore.searchQuery
            onTextEdited: PebblerStore.searchQuery = text
            // Paste takes the text the clipboard reader already has: the field's own paste would wait
            // on the clipboard's owner, however long it hangs.
            Component.onCompleted: WindowModel.ignoreClipboard(field)
            Keys.onPressed: (event) => {
                if (!event.matches(StandardKey.Paste))
                    return
                event.accepted = true
                WindowModel.withClipboardText(pasted => {
                    if (pasted === "" && field.selectedText === "")
                        return
                    field.remove(field.selectionStart, field.selectionEnd)
                    field.insert(field.cursorPosition, pasted)
                    PebblerStore.searchQuery = field.text
                })
            }
            // A middle click would paste the primary selection, read from its owner in the same way.
            MouseArea {
                anchors.fill: parent
                acceptedButtons: Qt.MiddleButton
            }
            onAccepted: {
                if (WindowModel.inspector.hasClip)
                    PebblerStore.pasteItem(WindowModel.inspector.clipId, false)
            }
            background: Rectangle {
                objectName: "searchBox"
                radius: 7
                color: PebblerPalette.tint("black", 0.38)
                border.width: 1
                border.color: PebblerPalette.tint("cyan", 0.35)
            }

            SymbolIcon {
                x: 10
                anchors.verticalCenter: parent.verticalCenter
                symbol: "magnifyingglass"
                size: 12
                color: PebblerPalette.tint("cyan")
            }
            AbstractButton {
                id: clearSearch
                objectName: "clearSearchButton"
                anchors.right: parent.right
                anchors.rightMargin: 10
                anchors.verticalCenter: parent.verticalCenter
                visible: PebblerStore.searchQuery !== ""
                focusPolicy: Qt.NoFocus
                implicitWidth: 14
                implicitHeight: 14
                contentItem: SymbolIcon {
                    symbol: "xmark.circle.fill"
                    size: 13
                    color: PebblerPalette.tint("secondary")
                }
                onClicked: PebblerStore.searchQuery = ""
            }
        }

        TintButton {
            id: compactMode
            objectName: "compactModeButton"
            anchors.right: clearUnpinned.left
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            visible: !PebblerStore.isCompactPopupMode
            text: "↙ Compact Popup"
            symbol: "arrow.down.right.and.arrow.up.left"
            onClicked: PebblerStore.toggleStudioCompactMode()
        }
        TintButton {
            id: clearUnpinned
            objectName: "clearUnpinnedButton"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            text: "Clear Unpinned"
            onClicked: PebblerStore.clearAllUnpinned()
        }
    }

    Flickable {
        objectName: "filterPills"
        Layout.fillWidth: true
        implicitHeight: pills.implicitHeight
        contentWidth: pills.implicitWidth
        contentHeight: pills.implicitHeight
        flickableDirection: Flickable.HorizontalFlick
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        Row {
            id: pills
            spacing: 6
            Repeater {
                model: WindowModel.filterPills
                FilterPill {
                    key: modelData.key
                    label: modelData.text
                    pillColor: modelData.color
                }
            }
        }
    }
}
