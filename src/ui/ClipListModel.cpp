/*
 * Serves clips as rows to a Qt view and turns each new clip list into row-level signals instead of
 * a reset. data() works out a role on demand from the stored clip, the display cache, the selected
 * id and the paste queue, so a new selection or queue alters no stored row and only needs
 * dataChanged for the roles that depend on it. setClips() inserts, moves and removes rows strictly
 * between matching begin and end calls, because attached views follow the indices from those.
 */
#include "ui/ClipListModel.h"

#include "ui/ClipImageProvider.h"

#include <QSet>

ClipListModel::ClipListModel(ClipDisplayCache& cache, QObject* parent)
    : QAbstractListModel(parent)
    , cache(cache)
{
}

int ClipListModel::rowCount(const QModelIndex& parent) const
{
    // The list is flat: a valid parent is a row, and a row has no children.
    return parent.isValid() ? 0 : int(rows.size());
}

QVariant ClipListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rows.size())
        return {};
    const ClipItem& clip = rows.at(index.row());
    const bool isImage = clip.category == QLatin1String("image");
    switch (role) {
    case ClipIdRole:
        return clip.id;
    case TitleRole:
        return const_cast<ClipDisplayCache&>(cache).displayFor(clip).previewTitle;
    case CategoryRole:
        return clip.category;
    case IsPinnedRole:
        return clip.isPinned;
    case IsSecretRole:
        return clip.isSecret;
    case WasCleanedRole:
        return clip.wasCleaned;
    case IsCodeRole:
        return clip.category == QLatin1String("code");
    case IsImageRole:
        return isImage;
    case ShowsCleanRole:
        return WindowPresenter::showsRowCleanButton(clip.category);
    case ThumbnailRole:
        // imagePath is optional, so it is dereferenced only after the check; a clip of another
        // category gets the empty string even if it has a path.
        return isImage && clip.imagePath ? ClipImageProvider::thumbnailSource(*clip.imagePath) : QString();
    case QuickPasteRole:
        return WindowPresenter::quickPasteBadge(index.row());
    case QueuePositionRole:
        return WindowPresenter::queuePosition(clip.id, queueIds);
    case QueueBadgeRole:
        return WindowPresenter::queueBadge(WindowPresenter::queuePosition(clip.id, queueIds));
    case QueueButtonRole:
        return WindowPresenter::queueButtonLabel(WindowPresenter::queuePosition(clip.id, queueIds));
    case SelectedRole:
        return clip.id == selectedId;
    case SourceAppRole:
        return clip.sourceApp;
    case AgeRole:
        return WindowPresenter::rowAge(clip.relativeTimeString());
    case SizeTextRole: {
        const ClipDisplay& display = const_cast<ClipDisplayCache&>(cache).displayFor(clip);
        return isImage ? WindowPresenter::rowRecognisedText(display.ocrCharCount)
                       : WindowPresenter::rowSizeText(display.charCount, display.lineCount);
    }
    default:
        return {};
    }
}

QHash<int, QByteArray> ClipListModel::roleNames() const
{
    return {
        {ClipIdRole, "clipId"},
        {TitleRole, "title"},
        {CategoryRole, "category"},
        {IsPinnedRole, "isPinned"},
        {IsSecretRole, "isSecret"},
        {WasCleanedRole, "wasCleaned"},
        {IsCodeRole, "isCode"},
        {IsImageRole, "isImage"},
        {ShowsCleanRole, "showsClean"},
        {ThumbnailRole, "thumbnail"},
        {QuickPasteRole, "quickPaste"},
        {QueuePositionRole, "queuePosition"},
        {QueueBadgeRole, "queueBadge"},
        {QueueButtonRole, "queueButton"},
        {SelectedRole, "selected"},
        {SourceAppRole, "sourceApp"},
        {AgeRole, "age"},
        {SizeTextRole, "sizeText"},
    };
}

// Linear scan from the given row on; among duplicate ids the first match wins, and -1 means none.
int ClipListModel::rowOf(const QString& id, int from) const
{
    for (int i = from; i < rows.size(); ++i) {
        if (rows.at(i).id == id)
            return i;
    }
    return -1;
}

int ClipListModel::indexOfClip(const QString& id) const
{
    return rowOf(id);
}

// An empty roles list tells views that every role may have changed, which fits a replaced clip.
void ClipListModel::emitRowChanged(int row, const QList<int>& roles)
{
    const QModelIndex at = index(row);
    emit dataChanged(at, at, roles);
}

// Drops rows whose id is no longer wanted, then settles one position after another, then cuts
// leftovers. From A B C D to D A C, B is removed, D moves from row 2 to row 0, and A and C then
// match where they stand.
void ClipListModel::setClips(const QList<ClipItem>& clips)
{
    QSet<QString> wanted;
    wanted.reserve(clips.size());
    for (const ClipItem& clip : clips)
        wanted.insert(clip.id);

    bool removedAny = false;
    // Removals first, from the bottom, so the indices above stay valid.
    for (int i = int(rows.size()) - 1; i >= 0; --i) {
        if (wanted.contains(rows.at(i).id))
            continue;
        // Extends the run over unwanted neighbours above so they leave in one removal: with rows 3
        // to 5 unwanted, first becomes 3 and the count is 5 - 3 + 1 = 3.
        int first = i;
        while (first > 0 && !wanted.contains(rows.at(first - 1).id))
            --first;
        beginRemoveRows({}, first, i);
        rows.remove(first, i - first + 1);
        endRemoveRows();
        i = first;
        removedAny = true;
    }

    bool positionsMoved = removedAny;
    for (int i = 0; i < clips.size(); ++i) {
        const ClipItem& clip = clips.at(i);
        if (i < rows.size() && rows.at(i).id == clip.id) {
            if (!ClipDisplayCache::sameClip(rows.at(i), clip)) {
                rows[i] = clip;
                emitRowChanged(i);
            }
            continue;
        }
        // Rows before i are settled and row i does not match, so the search starts at i + 1. This
        // keeps from greater than i, as beginMoveRows refuses a move of a row onto itself.
        const int from = rowOf(clip.id, i + 1);
        if (from >= 0) {
            beginMoveRows({}, from, from, {}, i);
            rows.move(from, i);
            endMoveRows();
            if (!ClipDisplayCache::sameClip(rows.at(i), clip)) {
                rows[i] = clip;
                emitRowChanged(i);
            }
        } else {
            beginInsertRows({}, i, i);
            rows.insert(i, clip);
            endInsertRows();
        }
        positionsMoved = true;
    }
    // Leftovers arise from duplicate ids: with rows A A and clips A, the removal pass keeps both
    // because A is wanted.
    if (rows.size() > clips.size()) {
        beginRemoveRows({}, int(clips.size()), int(rows.size()) - 1);
        rows.resize(clips.size());
        endRemoveRows();
    }
    // The quick-paste numbers belong to positions, not clips.
    if (positionsMoved && !rows.isEmpty())
        emit dataChanged(index(0), index(int(rows.size()) - 1), {QuickPasteRole});
}

void ClipListModel::setSelectedId(const QString& id)
{
    if (id == selectedId)
        return;
    // The old row has to be looked up before selectedId is replaced; either lookup may give -1
    // when that clip is not listed.
    const int before = rowOf(selectedId);
    selectedId = id;
    const int after = rowOf(selectedId);
    if (before >= 0)
        emitRowChanged(before, {SelectedRole});
    if (after >= 0)
        emitRowChanged(after, {SelectedRole});
}

void ClipListModel::setPasteQueueIds(const QStringList& ids)
{
    if (ids == queueIds)
        return;
    // One queue change can shift the position of several clips, so the queue roles are refreshed
    // on all rows.
    queueIds = ids;
    if (!rows.isEmpty())
        emit dataChanged(index(0), index(int(rows.size()) - 1), {QueuePositionRole, QueueBadgeRole, QueueButtonRole});
}

void ClipListModel::refreshAges()
{
    if (!rows.isEmpty())
        emit dataChanged(index(0), index(int(rows.size()) - 1), {AgeRole});
}
