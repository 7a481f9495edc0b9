import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Pebbler.Engine
import Pebbler.UI

// The scrolling list of the engine's filtered clips; keeps the selected clip in view.
Rectangle {
    id: column
    property alias listView: list
    implicitWidth: 460
    radius: 10
    color: PebblerPalette.tint("black", 0.28)
    border.width: 1
    border.color: PebblerPalette.tint("cyan", 0.25)
    clip: true

    ListView {
        id: list
        objectName: "clipList"
        anchors.fill: parent
        anchors.margins: 8
        spacing: 4
        model: WindowModel.clips
        reuseItems: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
        delegate: ClipRow {
            width: ListView.view.width
            quickPasteWidth: numberRoom.implicitWidth
            onContextMenuRequested: (clipId) => column.openMenu(clipId)
        }
    }

    // The widest number badge (the digits are monospaced), measured once for every row.
    ClipRow.QuickPasteBadge {
        id: numberRoom
        visible: false
        text: "⌘9"
    }

    NumberAnimation {
        id: scrollAnimation
        objectName: "scrollAnimation"
        target: list
        property: "contentY"
        duration: 80
        easing.type: Easing.OutQuad
    }

    Connections {
        target: WindowModel
        function onListRestarted() {
            scrollAnimation.stop()
            list.positionViewAtBeginning()
        }
        function onScrollToRow(row) {
            const from = list.contentY
            list.positionViewAtIndex(row, ListView.Center)
            const to = list.contentY
            if (from === to)
                return
            list.contentY = from
            scrollAnimation.from = from
            scrollAnimation.to = to
            scrollAnimation.restart()
        }
    }

    function openMenu(clipId) {
        rowMenu.clipId = clipId
        rowMenu.entries = WindowModel.rowMenu(clipId)
        rowMenu.popup()
    }

    Menu {
        id: rowMenu
        objectName: "rowMenu"
        property string clipId
        property var entries: []

        Instantiator {
            model: rowMenu.entries
            delegate: MenuItem {
                readonly property bool separator: modelData.title === ""
                text: modelData.title
                enabled: !separator
                height: separator ? 9 : implicitHeight
                font.pixelSize: 12
                contentItem: Item {
                    implicitWidth: entryText.implicitWidth
                    implicitHeight: entryText.implicitHeight
                    Text {
                        id: entryText
                        anchors.verticalCenter: parent.verticalCenter
                        visible: !separator
                        text: modelData.title
                        font.pixelSize: 12
                        color: PebblerPalette.tint("primary")
                    }
                    Rectangle {
                        visible: separator
                        anchors.verticalCenter: parent.verticalCenter
                        width: parent.width
                        height: 1
                        color: PebblerPalette.tint("white", 0.15)
                    }
                }
                background: Rectangle {
                    radius: 4
                    color: parent.highlighted && !separator ? PebblerPalette.tint("accent", 0.7) : "transparent"
                }
                onTriggered: WindowModel.perform(modelData.action, rowMenu.clipId)
            }
            onObjectAdded: (index, object) => rowMenu.insertItem(index, object)
            onObjectRemoved: (index, object) => rowMenu.removeItem(object)
        }

        background: Rectangle {
            implicitWidth: 280
            radius: 8
            color: "#2a2d33"
            border.width: 1
            border.color: PebblerPalette.tint("white", 0.12)
        }
    }
}
