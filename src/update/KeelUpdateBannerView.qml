import QtQuick
import Pebbler.Update
import QtQuick.Controls
import QtQuick.Layouts

Item {
    id: banner

    property KeelUpdateStore store
    property bool compact: false
    // The text colour of the window around the banner; the desktop's own by default.
    property color textColor: palette.windowText

    readonly property bool present: store !== null
        && KeelUpdatePresenter.bannerPresent(store.isOutOfDate, store.availableVersion)
    readonly property color orange: "#ff9500"

    visible: present
    implicitWidth: row.implicitWidth + 20
    implicitHeight: row.implicitHeight + 10

    SystemPalette { id: palette }

    Rectangle {
        anchors.fill: parent
        radius: 7
        color: Qt.rgba(banner.orange.r, banner.orange.g, banner.orange.b, 0.09)
        border.color: Qt.rgba(banner.orange.r, banner.orange.g, banner.orange.b, 0.35)
        border.width: 1
    }

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 10
        anchors.rightMargin: 10
        anchors.topMargin: 5
        anchors.bottomMargin: 5
        spacing: 8

        Rectangle {
            radius: 4
            color: Qt.rgba(banner.orange.r, banner.orange.g, banner.orange.b, 0.22)
            implicitWidth: badge.implicitWidth + 12
            implicitHeight: badge.implicitHeight + 4

            Text {
                id: badge
                objectName: "badgeText"
                anchors.centerIn: parent
                text: banner.present
                    ? KeelUpdatePresenter.badgeText(banner.store.currentVersion, banner.store.availableVersion) : ""
                textFormat: Text.PlainText
                font.pixelSize: Math.round(9.5)
                font.bold: true
                color: banner.orange
            }
        }

        Text {
            objectName: "messageText"
            text: banner.present ? KeelUpdatePresenter.message(banner.store.productName, banner.store.availableVersion,
                                                               banner.store.updateNotes, banner.compact) : ""
            textFormat: Text.PlainText
            font.pixelSize: Math.round(KeelUpdatePresenter.messageFontSize(banner.compact))
            font.weight: Font.Medium
            color: banner.textColor
            elide: Text.ElideRight
            maximumLineCount: 1
            wrapMode: Text.NoWrap
            Layout.fillWidth: true
            // Whole pixels: a layout rounds a fractional width down, which would cut the last letter
            // of a message that fits.
            Layout.maximumWidth: Math.ceil(implicitWidth)
        }

        Item {
            Layout.fillWidth: true
            Layout.minimumWidth: 4
        }

        Button {
            objectName: "updateNowButton"
            visible: banner.present && !banner.store.installingUpdate
            text: "Update Now"
            font.pixelSize: 9
            padding: 2
            leftPadding: 7
            rightPadding: 7
            contentItem: Text {
                text: parent.text
                font: parent.font
                color: "white"
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
            background: Rectangle {
                radius: 4
                color: parent.down ? Qt.darker(banner.orange, 1.15) : banner.orange
            }
            onClicked: Qt.callLater(() => banner.store.downloadAndInstallUpdate())
        }

        Button {
            objectName: "whatsNewButton"
            visible: banner.present && !banner.store.installingUpdate
            text: "What's New"
            font.pixelSize: 9
            padding: 2
            leftPadding: 7
            rightPadding: 7
            onClicked: banner.store.openWhatsNew()
        }

        BusyIndicator {
            objectName: "updatingIndicator"
            visible: banner.present && banner.store.installingUpdate
            running: visible
            implicitWidth: 16
            implicitHeight: 16
        }

        Text {
            objectName: "updatingText"
            visible: banner.present && banner.store.installingUpdate
            text: "Updating..."
            font.pixelSize: 10
            color: Qt.rgba(banner.textColor.r, banner.textColor.g, banner.textColor.b, 0.5)
        }
    }
}
