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

    RowLayout {
        id: searchRow
        spacing: 8
        Layout.fillWidth: true


        Rectangle {
            objectName: "searchBox"
            Layout.fillWidth: true
            implicitHeight: box.implicitHeight + 12
            radius: 7
            color: PebblerPalette.tint("black", 0.38)
            border.width: 1
            border.color: PebblerPalette.tint("cyan", 0.35)

            RowLayout {
                id: box
                anchors.fill: parent
                anchors.leftMargin: 10
                anchors.rightMargin: 10
                anchors.topMargin: 6
                anchors.bottomMargin: 6
                spacing: 6

                SymbolIcon {
                    symbol: "magnifyingglass"
                    size: 12
                    color: PebblerPalette.tint("cyan")
                }
                TextField {
                    id: field
                    objectName: "searchField"
                    Layout.fillWidth: true
                    padding: 0
                    background: null
                    font.pixelSize: 13
                    color: PebblerPalette.tint("primary")
                    placeholderText: "Search clips, source app, or screenshot Vision OCR text... (↑/↓ select, ⏎ paste, ⌥⏎ clean paste)"
                    placeholderTextColor: PebblerPalette.tint("secondary", 0.8)
                    selectByMouse: true
                    selectionColor: PebblerPalette.tint("cyan", 0.4)
                    text: PebblerStore.searchQuery
                    onTextEdited: PebblerStore.searchQuery = text
                    onAccepted: {
                        if (WindowModel.inspector.hasClip)
                            PebblerStore.pasteItem(WindowModel.inspector.clipId, false)
                    }
                }
                AbstractButton {
                    objectName: "clearSearchButton"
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
        }

        TintButton {
            objectName: "compactModeButton"
            visible: !PebblerStore.isCompactPopupMode
            text: "↙ Compact Popup"
            symbol: "arrow.down.right.and.arrow.up.left"
            onClicked: PebblerStore.toggleStudioCompactMode()
        }
        TintButton {
            objectName: "clearUnpinnedButton"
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
