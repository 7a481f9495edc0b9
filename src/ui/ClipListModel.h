#pragma once

#include "ui/ClipDisplayCache.h"

#include <QAbstractListModel>
#include <QStringList>

// The rows of the clip list: the engine's filtered clips with what each row shows. Updated in place
// (insert, move, remove, change) so that the list keeps its scroll position and the rows that did not
// change are not rebuilt.
class ClipListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        ClipIdRole = Qt::UserRole + 1,
        TitleRole,
        CategoryRole,
        IsPinnedRole,
        IsSecretRole,
        WasCleanedRole,
        IsCodeRole,
        IsImageRole,
        ShowsCleanRole,
        ThumbnailRole, // image source of the thumbnail, empty when the clip has none
        QuickPasteRole,
        QueuePositionRole,
        QueueBadgeRole,
        QueueButtonRole,
        SelectedRole,
        SourceAppRole,
        AgeRole,
        SizeTextRole, // "· 120 chars · 3 ln" or the recognised-text note of an image clip
    };

    explicit ClipListModel(ClipDisplayCache& cache, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Brings the rows to the given list with the fewest row changes.
    void setClips(const QList<ClipItem>& clips);
    void setSelectedId(const QString& id);
    void setPasteQueueIds(const QStringList& ids);
    // Re-reads the ages (they follow the clock, not the clip).
    void refreshAges();

    const QList<ClipItem>& clips() const { return rows; }
    Q_INVOKABLE int indexOfClip(const QString& id) const;

private:
    int rowOf(const QString& id, int from = 0) const;
    void emitRowChanged(int row, const QList<int>& roles = {});

    ClipDisplayCache& cache;
    QList<ClipItem> rows;
    QString selectedId;
    QStringList queueIds;
};
