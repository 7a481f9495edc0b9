/*
 * Exposes one optional clip to QML as a set of read-only properties. setClip() is the single way
 * in, and changed() notifies for all properties except textChunks. Simple values are read straight
 * from the stored clip, while the kind, info line and text chunks are kept from the last
 * setClip().
 */
#pragma once

#include "ui/ClipDisplayCache.h"
#include "ui/TextChunkModel.h"

#include <QObject>

#include <optional>

// What the inspector column shows for the selected clip. Recomputed when the selection or the
// selected clip changes, not on every change of the engine.
class InspectorModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool hasClip READ hasClip NOTIFY changed)
    Q_PROPERTY(QString clipId READ clipId NOTIFY changed)
    Q_PROPERTY(QString category READ category NOTIFY changed)
    Q_PROPERTY(QString kind READ kind NOTIFY changed) // "text", "image" or "file"
    Q_PROPERTY(QString infoLine READ infoLine NOTIFY changed)
    Q_PROPERTY(bool showsTransformGrid READ showsTransformGrid NOTIFY changed)
    Q_PROPERTY(QString copyButtonTitle READ copyButtonTitle NOTIFY changed)
    Q_PROPERTY(bool isSecret READ isSecret NOTIFY changed)
    Q_PROPERTY(QString imagePath READ imagePath NOTIFY changed)
    Q_PROPERTY(QString previewSource READ previewSource NOTIFY changed)
    Q_PROPERTY(QString recognisedText READ recognisedText NOTIFY changed)
    Q_PROPERTY(QString filePath READ filePath NOTIFY changed)
    Q_PROPERTY(QString fileName READ fileName NOTIFY changed)
    Q_PROPERTY(QString fileIconSource READ fileIconSource NOTIFY changed)
    Q_PROPERTY(TextChunkModel* textChunks READ textChunks CONSTANT)

public:
    // The cache is held by reference and must outlive this model.
    InspectorModel(ClipDisplayCache& cache, QObject* parent = nullptr);

    // An empty optional clears the inspector; a clip equal to the shown one emits nothing.
    void setClip(const std::optional<ClipItem>& clip);
    const std::optional<ClipItem>& clip() const { return shown; }

    bool hasClip() const { return shown.has_value(); }
    QString clipId() const { return shown ? shown->id : QString(); }
    QString category() const { return shown ? shown->category : QString(); }
    QString kind() const;
    QString infoLine() const { return info; }
    bool showsTransformGrid() const { return shown && WindowPresenter::showsTransformGrid(shown->category); }
    QString copyButtonTitle() const { return WindowPresenter::copyButtonTitle(category()); }
    bool isSecret() const { return shown && shown->isSecret; }
    // Empty both when no clip is shown and when the clip has no image path, so QML needs no null
    // check.
    QString imagePath() const { return shown && shown->imagePath ? *shown->imagePath : QString(); }
    QString previewSource() const;
    QString recognisedText() const { return shown ? WindowPresenter::recognisedTextPanel(shown->ocrText) : QString(); }
    QString filePath() const { return WindowPresenter::shownPath(fullFilePath()); }
    QString fileName() const { return WindowPresenter::fileName(fullFilePath()); }
    QString fileIconSource() const;
    // The pointer stays the same for this model's whole life, which is why the property is
    // CONSTANT; a new clip replaces the text inside. The model keeps ownership.
    TextChunkModel* textChunks() { return &chunks; }

signals:
    void changed();

private:
    // The unshortened source for filePath(), fileName() and the icon URL; the icon lookup needs
    // this path, not the display form from shownPath().
    QString fullFilePath() const { return shown && shown->filePath ? *shown->filePath : QString(); }

    ClipDisplayCache& cache;
    std::optional<ClipItem> shown;
    // Set together with shown, info and chunks in setClip(). It also serves as the remembered
    // result of the image check, so changing it elsewhere would mislead the next setClip().
    WindowPresenter::InspectorKind shownKind = WindowPresenter::InspectorKind::Text;
    QString info;
    TextChunkModel chunks;
};
