import QtQuick
import Pebbler.Update
import QtQuick.Controls
import QtQuick.Layouts

Item {
    id: strip

    property KeelUpdateStore store
    // The text colour of the window around the strip; the desktop's own by default.
    property color textColor: palette.windowText

    readonly property color green: "#34c759"
    readonly property color secondary: Qt.rgba(textColor.r, textColor.g, textColor.b, 0.5)

    implicitWidth: row.implicitWidth + 20
    implicitHeight: row.implicitHeight + 10

    SystemPalette { id: palette }

    Rectangle {
        anchors.fill: parent
        radius: 7
        color: Qt.rgba(strip.green.r, strip.green.g, strip.green.b, 0.03)
        border.color: Qt.rgba(strip.green.r, strip.green.g, strip.green.b, 0.15)
        border.width: 1
    }

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 10
        anchors.rightMargin: 10
        anchors.topMargin: 5
        anchors.bottomMargin: 5
        spacing: 6

        Item { Layout.fillWidth: true }

        Text {
            objectName: "statusText"
            visible: strip.store !== null
                && KeelUpdatePresenter.statusTextPresent(strip.store.updateStatusText, strip.store.isOutOfDate)
            text: strip.store ? strip.store.updateStatusText : ""
            textFormat: Text.PlainText
            font.pixelSize: Math.round(9.5)
            color: strip.secondary
        }

        Button {
            objectName: "checkButton"
            flat: true
            padding: 0
            text: KeelUpdatePresenter.checkButtonTitle(strip.store !== null && strip.store.checkingForUpdates)
            font.pixelSize: Math.round(9.5)
            font.weight: Font.Medium
            background: null
            contentItem: Text {
                text: parent.text
                font: parent.font
                color: strip.secondary
            }
            // Never disabled: a second click while checking starts a second check alongside the first.
            onClicked: Qt.callLater(() => strip.store.checkForUpdates(false))
        }
    }
}
