import QtQuick

// A rounded rectangle filled with a linear gradient from its top-left to its bottom-right corner.
Canvas {
    id: canvas
    property color fromColor: "black"
    property color toColor: "black"
    property real radius: 0

    onFromColorChanged: requestPaint()
    onToColorChanged: requestPaint()
    onWidthChanged: requestPaint()
    onHeightChanged: requestPaint()

    onPaint: {
        const ctx = getContext("2d")
        ctx.reset()
        const gradient = ctx.createLinearGradient(0, 0, width, height)
        gradient.addColorStop(0, fromColor)
        gradient.addColorStop(1, toColor)
        ctx.fillStyle = gradient
        ctx.beginPath()
        ctx.roundedRect(0, 0, width, height, radius, radius)
        ctx.fill()
    }
}
