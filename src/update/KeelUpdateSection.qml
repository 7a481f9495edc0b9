import QtQuick
import Pebbler.Update
import QtQuick.Layouts

// The updater's part of the window: the banner (only while a newer release is known) above the status
// strip. A hidden banner takes neither room nor spacing.
ColumnLayout {
    id: section

    property KeelUpdateStore store
    property bool compact: false
    // The window's text colour: the window draws its own dark background whatever the desktop's palette.
    property color textColor: sectionPalette.windowText

    SystemPalette { id: sectionPalette }

    spacing: 6

    KeelUpdateBannerView {
        objectName: "updateBanner"
        store: section.store
        compact: section.compact
        textColor: section.textColor
        Layout.fillWidth: true
    }

    KeelUpdateStatusStrip {
        objectName: "updateStatusStrip"
        store: section.store
        textColor: section.textColor
        Layout.fillWidth: true
    }
}
