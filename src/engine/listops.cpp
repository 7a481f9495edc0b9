#include "PebblerStore.h"

// filled by the operations

QList<ClipItem> PebblerStore::filteredItems() const
{
    return items_;
}

std::optional<ClipItem> PebblerStore::selectedItem() const
{
    return std::nullopt;
}

void PebblerStore::moveSelection(int delta)
{
    Q_UNUSED(delta);
}

void PebblerStore::toggleStudioCompactMode() {}

QString PebblerStore::statusBarPillText() const
{
    return {};
}

void PebblerStore::togglePin(const QString& id)
{
    Q_UNUSED(id);
}

void PebblerStore::toggleQueue(const QString& id)
{
    Q_UNUSED(id);
}

void PebblerStore::deleteItem(const QString& id)
{
    Q_UNUSED(id);
}

void PebblerStore::clearAllUnpinned() {}

void PebblerStore::purgeAllSecretsNow() {}

void PebblerStore::purgeExpiredSecrets() {}
