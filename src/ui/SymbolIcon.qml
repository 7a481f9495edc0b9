import QtQuick

// A symbol of the window's look, drawn from the icon theme in one colour.
Image {
    id: icon
    property string symbol
    property color color: "white"
    property real size: 12

    width: Math.round(size)
    height: Math.round(size)
    sourceSize: Qt.size(Math.round(size), Math.round(size))
    // The colour travels in the path; its leading "#" would start a URL fragment.
    source: symbol === "" ? "" : "image://symbol/" + symbol + "/" + icon.color.toString().substring(1)
    fillMode: Image.PreserveAspectFit
    smooth: true
}
