#include "PebblerStore.h"

// filled by the operations

void PebblerStore::toggleSpaceLatch() {}

void PebblerStore::forceReleaseSpaceLatch(bool isPanic)
{
    Q_UNUSED(isPanic);
}

void PebblerStore::postSpaceKeyEvent(bool keyDown, bool isRepeat)
{
    Q_UNUSED(keyDown);
    Q_UNUSED(isRepeat);
}

void PebblerStore::toggleOBSRecording() {}

void PebblerStore::requestAccessibilityPermission() {}

void PebblerStore::openFileItem(const ClipItem& item, bool inSonarill)
{
    Q_UNUSED(item);
    Q_UNUSED(inSonarill);
}

void PebblerStore::revealFileItemInFinder(const ClipItem& item)
{
    Q_UNUSED(item);
}
