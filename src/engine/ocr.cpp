#include "PebblerStore.h"

// filled by the operations

std::optional<QString> PebblerStore::frontmostWindowTitle(std::optional<qint64> pid)
{
    Q_UNUSED(pid);
    return std::nullopt;
}

void PebblerStore::autoAnalyzeImageClip(const QString& id, const QString& imagePath, const QString& sourceApp,
                                        const std::optional<QString>& windowTitle,
                                        const std::optional<QString>& dimensions)
{
    Q_UNUSED(id);
    Q_UNUSED(imagePath);
    Q_UNUSED(sourceApp);
    Q_UNUSED(windowTitle);
    Q_UNUSED(dimensions);
}

void PebblerStore::backfillUnanalyzedImages() {}

void PebblerStore::extractOCRFromImageItem(const ClipItem& item)
{
    Q_UNUSED(item);
}

void PebblerStore::copyAgentReferenceForImageItem(const ClipItem& item)
{
    Q_UNUSED(item);
}
