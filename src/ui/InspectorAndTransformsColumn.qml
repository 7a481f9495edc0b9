import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Pebbler.Engine
import Pebbler.UI

// The selected clip: its header, the transform grid, a view by kind and the copy and paste buttons.
Rectangle {
    id: column
    readonly property var inspector: WindowModel.inspector

    implicitWidth: PebblerStore.isCompactPopupMode ? 440 : 510
    radius: 10
    color: PebblerPalette.tint("black", 0.28)
    border.width: 1
    border.color: PebblerPalette.tint("mint", 0.25)
    clip: true

    Text {
        objectName: "inspectorEmpty"
        anchors.fill: parent
        anchors.margins: 12
        visible: !column.inspector.hasClip
        text: "Select any clip on the left to inspect or transform."
        color: PebblerPalette.tint("secondary")
        font.pixelSize: 13
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.Wrap
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 12
        spacing: 8
        visible: column.inspector.hasClip

        // Header.
        RowLayout {
            id: inspectorHeader
            Layout.fillWidth: true
            ColumnLayout {
                spacing: 2
                Layout.fillWidth: true
                Layout.minimumWidth: 0
                Text {
                    text: "CLIP INSPECTOR & 1-CLICK TRANSFORMS"
                    font.pixelSize: 11
                    font.bold: true
                    color: PebblerPalette.tint("mint")
                }
                Text {
                    objectName: "inspectorInfoLine"
                    Layout.fillWidth: true
                    text: column.inspector.infoLine
                    textFormat: Text.PlainText
                    font.pixelSize: 11
                    color: PebblerPalette.tint("secondary")
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
            }
            TintButton {
                objectName: "inspectorDeleteButton"
                text: "🗑 Delete"
                mini: true
                tint: "red"
                onClicked: PebblerStore.deleteItem(column.inspector.clipId)
            }
        }

        // Transform grid.
        Rectangle {
            objectName: "transformGrid"
            visible: column.inspector.showsTransformGrid
            Layout.fillWidth: true
            implicitHeight: grid.implicitHeight + 14
            radius: 8
            color: PebblerPalette.tint("white", 0.04)
            GridLayout {
                id: grid
                anchors.fill: parent
                anchors.margins: 7
                columns: 3
                columnSpacing: 6
                rowSpacing: 6
                TransformGridButton { text: "✨ Clean & Reflow"; symbol: "sparkles"; kind: "clean-full"; prominent: true; tint: "cyan"; clipId: column.inspector.clipId }
                TransformGridButton { text: "📐 Unwrap 72-Col"; symbol: "text.alignleft"; kind: "unwrap"; tint: "mint"; clipId: column.inspector.clipId }
                TransformGridButton { text: "🚫 No Emdashes"; symbol: "character"; kind: "ascii"; tint: "orange"; clipId: column.inspector.clipId }
                TransformGridButton { text: "📝 Strip Markdown"; symbol: "doc.plaintext"; kind: "strip-md"; tint: "secondary"; clipId: column.inspector.clipId }
                TransformGridButton { text: "💻 Extract Code"; symbol: "chevron.left.forwardslash.chevron.right"; kind: "extract-code"; tint: "secondary"; clipId: column.inspector.clipId }
                TransformGridButton { text: "🔗 Extract URLs"; symbol: "link"; kind: "extract-urls"; tint: "secondary"; clipId: column.inspector.clipId }
            }
        }

        // Image view. When the column is short the preview gives way first, down to a strip; the
        // recognised text keeps at least two whole lines and the buttons keep their height.
        ColumnLayout {
            id: imageView
            objectName: "imageView"
            visible: column.inspector.kind === "image"
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 8

            // The image drawn: the preview, or while it decodes the same image again, the last decode.
            readonly property Image shownPreview: previewHeld.visible ? previewHeld : preview
            // From the decoded image's own size, not its painted size, which follows the frame.
            readonly property real previewNaturalHeight: shownPreview.implicitWidth > 0
                ? Math.min(175, shownPreview.implicitHeight * Math.min(1, (width - 10) / shownPreview.implicitWidth)) + 10
                : 185
            // Worked out from the column's own height and the fixed parts' own heights, never from
            // what a layout has made of them, so the preview cannot push the buttons out.
            readonly property real previewRoom: column.height - 24 - inspectorHeader.implicitHeight - bottomRow.implicitHeight
                                                - 2 * 8 - ocrPanel.Layout.minimumHeight - imageButtons.implicitHeight - 2 * spacing
            readonly property real previewHeight: Math.max(24, Math.min(previewNaturalHeight, previewRoom))

            Rectangle {
                objectName: "imagePreview"
                Layout.fillWidth: true
                // As wide as the image is at the frame's height: from the decoded size, not the
                // painted one, which follows the frame.
                Layout.maximumWidth: imageView.shownPreview.implicitHeight > 0
                    ? (imageView.previewHeight - 10) * imageView.shownPreview.implicitWidth
                      / imageView.shownPreview.implicitHeight + 10 : -1
                Layout.minimumHeight: imageView.previewHeight
                Layout.preferredHeight: imageView.previewHeight
                Layout.maximumHeight: imageView.previewHeight
                radius: 8
                color: PebblerPalette.tint("black", 0.45)
                Image {
                    id: preview
                    anchors.fill: parent
                    anchors.margins: 5
                    source: column.inspector.previewSource
                    sourceSize: Qt.size(Math.max(1, column.width - 34), 175)
                    fillMode: Image.PreserveAspectFit
                    asynchronous: true
                    onStatusChanged: if (status === Image.Ready) previewHeld.hold()
                }
                // The preview's last decode. A new width (a mode switch, a resize) has the same image
                // decoded again at the new size, and Qt shows nothing while it loads: this one stands in,
                // scaled to the frame, so the frame never shows an empty box where the image was.
                Image {
                    id: previewHeld
                    anchors.fill: preview
                    visible: preview.status === Image.Loading && String(source) === String(preview.source)
                    fillMode: Image.PreserveAspectFit
                    asynchronous: true
                    // Takes the preview's decode from Qt's pixmap cache, where the preview holds it: no
                    // decode of its own. Emptied first, so no load starts at a half-set size.
                    function hold() {
                        source = "";
                        sourceSize = preview.sourceSize;
                        source = preview.source;
                    }
                }
            }

            ColumnLayout {
                id: ocrPanel
                spacing: 4
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.minimumHeight: ocrHeader.implicitHeight + spacing + 2 * ocrText.lineHeight + 16
                RowLayout {
                    id: ocrHeader
                    Layout.fillWidth: true
                    SymbolIcon { symbol: "doc.text.viewfinder"; size: 10; color: PebblerPalette.tint("purple") }
                    Text {
                        text: "AUTO-EXTRACTED VISION OCR & SCREEN CONTEXT"
                        font.pixelSize: 10
                        font.bold: true
                        color: PebblerPalette.tint("purple")
                    }
                    Text {
                        objectName: "imagePathLabel"
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignRight
                        text: column.inspector.imagePath
                        textFormat: Text.PlainText
                        font.pixelSize: 10
                        font.family: "monospace"
                        color: PebblerPalette.tint("secondary")
                        elide: Text.ElideMiddle
                        maximumLineCount: 1
                    }
                }
                Rectangle {
                    objectName: "recognisedTextPanel"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    radius: 6
                    color: PebblerPalette.tint("black", 0.38)
                    Flickable {
                        id: ocrFlick
                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.top: parent.top
                        anchors.margins: 8
                        // Whole lines only: a line cut in half reads as a rendering fault.
                        height: Math.max(ocrText.lineHeight,
                                         Math.floor((parent.height - 16) / ocrText.lineHeight) * ocrText.lineHeight)
                        clip: true
                        contentHeight: ocrText.implicitHeight
                        boundsBehavior: Flickable.StopAtBounds
                        ScrollBar.vertical: ScrollBar { }
                        TextEdit {
                            id: ocrText
                            objectName: "recognisedText"
                            readonly property real lineHeight: Math.max(1, Math.ceil(ocrMetrics.height))
                            width: ocrFlick.width
                            readOnly: true
                            selectByMouse: true
                            wrapMode: TextEdit.Wrap
                            textFormat: TextEdit.PlainText
                            text: column.inspector.recognisedText
                            font.pixelSize: 11
                            font.family: "monospace"
                            color: PebblerPalette.tint("primary")
                            selectionColor: PebblerPalette.tint("cyan", 0.4)
                            FontMetrics { id: ocrMetrics; font: ocrText.font }
                        }
                    }
                }
            }

            RowLayout {
                id: imageButtons
                spacing: 6
                TintButton {
                    text: "🤖 Copy Ref for Chat"
                    symbol: "sparkles.rectangle.stack"
                    labelWeight: Font.Bold
                    prominent: true
                    tint: "purple"
                    onClicked: PebblerStore.copyAgentReferenceForImageItem(column.inspector.clipId)
                }
                TintButton {
                    text: "📋 Copy OCR Text"
                    symbol: "doc.text.viewfinder"
                    labelWeight: Font.DemiBold
                    tint: "cyan"
                    onClicked: WindowModel.copyRecognisedText()
                }
                TintButton {
                    text: "📂 PNG"
                    symbol: "folder"
                    onClicked: WindowModel.revealImage()
                }
            }
        }

        // File view.
        ColumnLayout {
            objectName: "fileView"
            visible: column.inspector.kind === "file"
            Layout.fillWidth: true
            spacing: 8

            Rectangle {
                Layout.fillWidth: true
                implicitHeight: card.implicitHeight + 20
                radius: 8
                color: PebblerPalette.tint("black", 0.35)
                RowLayout {
                    id: card
                    anchors.fill: parent
                    anchors.margins: 10
                    spacing: 10
                    Image {
                        Layout.preferredWidth: 42
                        Layout.preferredHeight: 42
                        source: column.inspector.fileIconSource
                        sourceSize: Qt.size(42, 42)
                        fillMode: Image.PreserveAspectFit
                    }
                    ColumnLayout {
                        spacing: 3
                        Layout.fillWidth: true
                        Text {
                            Layout.fillWidth: true
                            text: column.inspector.fileName
                            textFormat: Text.PlainText
                            font.pixelSize: 13
                            font.bold: true
                            color: PebblerPalette.tint("primary")
                            elide: Text.ElideRight
                        }
                        // A long path scrolls within a few lines, so the buttons below keep their place.
                        Flickable {
                            id: pathView
                            readonly property real lineHeight: Math.max(1, Math.ceil(pathMetrics.height))
                            Layout.fillWidth: true
                            implicitHeight: Math.min(filePathText.implicitHeight, 4 * lineHeight)
                            contentHeight: filePathText.implicitHeight
                            clip: true
                            boundsBehavior: Flickable.StopAtBounds
                            ScrollBar.vertical: ScrollBar { }
                            TextEdit {
                                id: filePathText
                                objectName: "inspectorFilePath"
                                width: pathView.width
                                readOnly: true
                                selectByMouse: true
                                wrapMode: TextEdit.WrapAnywhere
                                textFormat: TextEdit.PlainText
                                text: column.inspector.filePath
                                font.pixelSize: 11
                                font.family: "monospace"
                                color: PebblerPalette.tint("secondary")
                                FontMetrics { id: pathMetrics; font: filePathText.font }
                            }
                        }
                    }
                }
            }

            RowLayout {
                spacing: 8
                Layout.fillWidth: true
                TintButton {
                    Layout.fillWidth: true
                    text: "🎵 Audition / Open File"
                    symbol: "waveform"
                    labelWeight: Font.Bold
                    prominent: true
                    tint: "cyan"
                    onClicked: WindowModel.perform("openFile", column.inspector.clipId)
                }
                TintButton {
                    Layout.fillWidth: true
                    text: "📂 Reveal in Finder"
                    symbol: "folder"
                    onClicked: WindowModel.perform("revealFile", column.inspector.clipId)
                }
                TintButton {
                    Layout.fillWidth: true
                    text: "📋 Copy POSIX Path"
                    symbol: "terminal"
                    onClicked: WindowModel.copyFilePath()
                }
            }
        }
        Item {
            visible: column.inspector.kind === "file"
            Layout.fillHeight: true
        }

        // Text view: the clip in pieces, so only what is on screen is laid out.
        Rectangle {
            objectName: "textView"
            visible: column.inspector.kind === "text"
            Layout.fillWidth: true
            Layout.fillHeight: true
            radius: 8
            color: PebblerPalette.tint("black", 0.35)
            ListView {
                id: chunks
                objectName: "textChunks"
                anchors.fill: parent
                anchors.margins: 10
                clip: true
                model: column.inspector.textChunks
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar { }
                delegate: TextEdit {
                    required property string chunk
                    width: ListView.view.width
                    readOnly: true
                    selectByMouse: true
                    // At word boundaries; anywhere only inside a word longer than the line.
                    wrapMode: TextEdit.Wrap
                    textFormat: TextEdit.PlainText
                    text: chunk
                    font.pixelSize: 12
                    font.family: "monospace"
                    color: column.inspector.isSecret ? PebblerPalette.tint("pink") : PebblerPalette.tint("primary")
                    selectionColor: PebblerPalette.tint("cyan", 0.4)
                }
            }
        }

        // Bottom row: equal buttons side by side. A plain Row, because Qt 6.4's RowLayout kept the
        // two-button layout when "Clean & Paste" appeared (a text selected after an image), and drew
        // that button over the first.
        Item {
            Layout.fillWidth: true
            implicitHeight: bottomRow.implicitHeight
            Row {
                id: bottomRow
                readonly property int shown: column.inspector.showsTransformGrid ? 3 : 2
                readonly property real buttonWidth: (width - spacing * (shown - 1)) / shown
                width: parent.width
                spacing: 6
                TintButton {
                    objectName: "copyButton"
                    width: bottomRow.buttonWidth
                    text: column.inspector.copyButtonTitle
                    symbol: "doc.on.doc"
                    labelWeight: Font.DemiBold
                    onClicked: WindowModel.copyInspectedClip()
                }
                TintButton {
                    objectName: "cleanPasteButton"
                    visible: column.inspector.showsTransformGrid
                    width: bottomRow.buttonWidth
                    text: "✨ Clean & Paste"
                    symbol: "sparkles"
                    labelWeight: Font.Bold
                    prominent: true
                    tint: "mint"
                    onClicked: PebblerStore.pasteItem(column.inspector.clipId, true)
                }
                TintButton {
                    objectName: "pasteButton"
                    width: bottomRow.buttonWidth
                    text: "⏎ Paste to App"
                    symbol: "arrow.uturn.forward"
                    labelWeight: Font.Bold
                    prominent: true
                    tint: "cyan"
                    onClicked: PebblerStore.pasteItem(column.inspector.clipId, false)
                }
            }
        }
    }
}
