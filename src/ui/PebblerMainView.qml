import QtQuick
import QtQuick.Layouts
import Pebbler.Engine
import Pebbler.UI
import Pebbler.Update

// The whole content of the floating panel: the sections stacked in the order and sizes of the mode.
Item {
    id: root
    objectName: "pebblerMainView"

    readonly property bool compact: PebblerStore.isCompactPopupMode
    readonly property real inset: compact ? 12 : 14
    readonly property real sectionSpacing: compact ? 8 : 10
    readonly property alias searchField: searchAndFilterRows.searchField
    readonly property alias sections: stack
    // Whether the search field should hold the keyboard focus; set on first display and on every
    // raise of the engine's focus trigger (each showing of the window).
    property bool searchFocused: false

    implicitWidth: compact ? 940 : 1160
    implicitHeight: compact ? 560 : 700

    DiagonalGradient {
        anchors.fill: parent
        fromColor: PebblerPalette.backgroundTop()
        toColor: PebblerPalette.backgroundBottom()
    }

    ColumnLayout {
        id: stack
        objectName: "sections"
        anchors.fill: parent
        anchors.margins: root.inset
        spacing: root.sectionSpacing

        CompactMaccyHeaderBar {
            id: compactMaccyHeaderBar
            objectName: "compactMaccyHeaderBar"
            visible: root.compact
            Layout.fillWidth: true
        }
        HeaderBar {
            id: headerBar
            objectName: "headerBar"
            visible: !root.compact
            Layout.fillWidth: true
        }
        HotkeyAndToolsStrip {
            id: hotkeyAndToolsStrip
            objectName: "hotkeyAndToolsStrip"
            visible: !root.compact
            Layout.fillWidth: true
        }
        AccessibilityPermissionBanner {
            id: accessibilityPermissionBanner
            objectName: "accessibilityPermissionBanner"
            visible: !PebblerStore.hasAccessibilityPermission
            Layout.fillWidth: true
        }
        SearchAndFilterRows {
            id: searchAndFilterRows
            objectName: "searchAndFilterRows"
            Layout.fillWidth: true
        }
        RowLayout {
            objectName: "listAndInspector"
            spacing: 12
            Layout.fillWidth: true
            Layout.fillHeight: true
            ClipListColumn {
                id: clipListColumn
                objectName: "clipListColumn"
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.minimumWidth: 460
                Layout.alignment: Qt.AlignTop
            }
            InspectorAndTransformsColumn {
                id: inspectorAndTransformsColumn
                objectName: "inspectorAndTransformsColumn"
                Layout.preferredWidth: implicitWidth
                Layout.fillHeight: true
                Layout.alignment: Qt.AlignTop
            }
        }
        KeelUpdateSection {
            id: keelUpdateSection
            objectName: "keelUpdateSection"
            Layout.fillWidth: true
            // The update store, and with it the release checks, comes with the first showing, once its
            // first frame is on the screen; the content itself may be made earlier, hidden, so that the
            // first showing is as quick as later ones.
            store: root.updatesStarted ? UpdateStore : null
            compact: PebblerStore.isCompactPopupMode
            textColor: PebblerPalette.tint("primary")
        }
        FooterBar {
            id: footerBar
            objectName: "footerBar"
            Layout.fillWidth: true
        }
    }

    function focusSearch() {
        searchFocused = true
        searchAndFilterRows.searchField.forceActiveFocus()
    }

    onSearchFocusedChanged: if (searchFocused) searchAndFilterRows.searchField.forceActiveFocus()

    Connections {
        target: searchAndFilterRows.searchField
        function onActiveFocusChanged() {
            if (!searchAndFilterRows.searchField.activeFocus)
                root.searchFocused = false
        }
    }

    Connections {
        target: PebblerStore
        function onFocusTriggerChanged() { root.focusSearch() }
    }

    // The first display: the window may appear after this item is complete.
    property bool displayedOnce: false
    Connections {
        target: root.Window.window
        ignoreUnknownSignals: true
        function onVisibleChanged() {
            if (root.Window.window && root.Window.window.visible && !root.displayedOnce) {
                root.displayedOnce = true
                root.focusSearch()
            }
        }
    }

    // The window's model follows the engine only while the window is on screen.
    Binding {
        target: WindowModel
        property: "windowShown"
        value: !root.Window.window || root.Window.window.visible
    }

    property bool updatesStarted: false
    Connections {
        target: root.Window.window
        enabled: root.displayedOnce && !root.updatesStarted
        ignoreUnknownSignals: true
        function onFrameSwapped() { root.updatesStarted = true }
    }

    Component.onCompleted: focusSearch()
}
