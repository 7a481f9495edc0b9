import QtQuick
import QtQuick.Layouts
import Pebbler.UI

// One of the six text transforms: applies its kind to the shown clip without pasting.
TintButton {
    property string kind
    property string clipId
    Layout.fillWidth: true
    Layout.preferredWidth: 1
    labelSize: 10.5
    // Three to a row in the compact popup's 440-point column: little padding, so the letters
    // need close up little if at all.
    leftPadding: 5
    rightPadding: 5
    labelWeight: prominent ? Font.Bold : Font.DemiBold
    objectName: "transform_" + kind
    onClicked: WindowModel.applyTransform(clipId, kind)
}
