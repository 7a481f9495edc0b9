import QtQuick
import QtQuick.Layouts
import Pebbler.Engine
import Pebbler.UI

// The engine's status line, the command-line hint, launch at login and Quit.
RowLayout {
    spacing: 12

    RowLayout {
        spacing: 6
        Layout.fillWidth: true
        Layout.minimumWidth: 0
        Rectangle {
            objectName: "statusDot"
            implicitWidth: 7
            implicitHeight: 7
            radius: 3.5
            color: PebblerPalette.tint(WindowModel.statusDotColor)
        }
        Text {
            objectName: "footerStatusText"
            Layout.fillWidth: true
            Layout.minimumWidth: 0
            text: PebblerStore.statusBanner
            textFormat: Text.PlainText
            font.pixelSize: 11
            font.weight: Font.Medium
            color: PebblerPalette.tint("secondary")
            elide: Text.ElideRight
            maximumLineCount: 1
        }
    }
    Text {
        text: "CLI: pebbler latest · pebbler screen"
        font.pixelSize: 11
        font.family: "monospace"
        color: PebblerPalette.tint("cyan", 0.8)
    }
    SmallSwitch {
        objectName: "launchAtLoginSwitch"
        text: "Launch at login"
        labelSize: 11.5
        checked: WindowModel.launchAtLogin
        onToggled: {
            WindowModel.launchAtLogin = checked
            checked = Qt.binding(() => WindowModel.launchAtLogin)
        }
    }
    TintButton {
        objectName: "quitButton"
        text: "Quit Pebbler"
        onClicked: WindowModel.quit()
    }
}
