/*
 * Derives the inspector's state from one clip: setClip() stores it, picks the kind, then builds
 * the info line and text chunks before a single changed() signal. The getters read that stored
 * state.
 */
#include "ui/InspectorModel.h"

#include "ui/ClipImageProvider.h"
#include "ui/FileIconImageProvider.h"

InspectorModel::InspectorModel(ClipDisplayCache& cache, QObject* parent)
    : QObject(parent)
    , cache(cache)
{
}

void InspectorModel::setClip(const std::optional<ClipItem>& clip)
{
    // Equal has_value() results mean both are empty or both are set, so *shown is valid when
    // sameClip() runs.
    if (clip.has_value() == shown.has_value() && (!clip || ClipDisplayCache::sameClip(*clip, *shown)))
        return;
    // Compared before shown is overwritten. With path and category unchanged, shownKind still
    // holds the previous outcome and replaces the disk check, for instance when only other fields
    // of the clip differ.
    const bool sameImage = clip && shown && clip->imagePath == shown->imagePath && clip->category == shown->category;
    shown = clip;
    if (!shown) {
        info.clear();
        shownKind = WindowPresenter::InspectorKind::Text;
        chunks.setText({});
        emit changed();
        return;
    }
    // Reading the image header touches the disk: only when the path changed.
    const bool imageLoads = shown->category == QLatin1String("image") && shown->imagePath
        && (sameImage ? shownKind == WindowPresenter::InspectorKind::Image
                      : ClipImageProvider::isReadableImage(*shown->imagePath));
    shownKind = WindowPresenter::inspectorKind(*shown, imageLoads);
    info = WindowPresenter::inspectorInfoLine(*shown, cache.displayFor(*shown));
    // Needs the kind chosen above; image and file clips empty the chunks so the previous clip's
    // text does not linger.
    chunks.setText(shownKind == WindowPresenter::InspectorKind::Text ? WindowPresenter::textViewText(*shown) : QString());
    emit changed();
}

QString InspectorModel::kind() const
{
    switch (shownKind) {
    case WindowPresenter::InspectorKind::Image:
        return QStringLiteral("image");
    case WindowPresenter::InspectorKind::File:
        return QStringLiteral("file");
    case WindowPresenter::InspectorKind::Text:
        break;
    }
    // Also the answer when no clip is shown, since setClip() resets the kind to Text.
    return QStringLiteral("text");
}

QString InspectorModel::previewSource() const
{
    return shownKind == WindowPresenter::InspectorKind::Image ? ClipImageProvider::previewSource(imagePath()) : QString();
}

QString InspectorModel::fileIconSource() const
{
    return shownKind == WindowPresenter::InspectorKind::File ? FileIconImageProvider::sourceFor(fullFilePath()) : QString();
}
