#include "PebblerStore.h"

#include "platform/files/DataFolder.h"
#include "GlobalHotkeyCenter.h"
#include "HelperTextRecognizer.h"
#include "HistoryWriter.h"
#include "PebblerHUD.h"
#include "platform/x11/X11Platform.h"
#include "platform/xdg/XdgAutostartLoginItem.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QImageReader>
#include <QPointer>
#include <QSettings>
#include <QThreadPool>
#include <QStandardPaths>
#include <QUuid>

#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

namespace {

PebblerStore* liveStore = nullptr;
// What shared() builds, ended by endShared(): the store first, then the services it uses.
PebblerStore* sharedStore = nullptr;
X11Platform* sharedPlatform = nullptr;
QSettings* sharedSettings = nullptr;
// keepHistoryInMemory(): for the rest of the process.
bool historyInMemoryAtStart = false;

QVariant optionalVariant(const std::optional<QString>& value)
{
    return value ? QVariant(*value) : QVariant();
}

std::optional<QString> optionalString(const QVariantMap& map, const QString& key)
{
    const auto it = map.constFind(key);
    if (it == map.cend() || !it->isValid() || it->isNull())
        return std::nullopt;
    return it->toString();
}

} // namespace

PebblerStore* PebblerStore::live()
{
    return liveStore;
}

PebblerStore::PebblerStore(const Platform& platform, const QString& homeFolder, QSettings* settings, QObject* parent)
    : QObject(parent), platform_(platform), settings_(settings), homeFolder_(homeFolder)
{
    if (liveStore) {
        std::fprintf(stderr, "PebblerStore: a second store was constructed while one is alive\n");
        std::abort();
    }
    liveStore = this;
    // The toast draws through this store's platform, so a test's fake records every notice.
    PebblerHUD::shared().bind(&platform_.toasts);

    // Start values, in declaration order.
    setItems({});
    setPasteQueueIds({});
    setSelectedId({});
    setActiveFilter(QStringLiteral("all"));
    setSearchQuery({});
    autoScrubOnCopy_ = false;
    autoUnwrapOnCopy_ = false;
    setSpaceLatchActive(false);
    setIsCompactPopupMode(true);
    setFocusTrigger(0);
    setHasAccessibilityPermission(platform_.permissions.isAccessibilityTrusted());
    setHasScreenRecordingPermission(platform_.permissions.preflightScreenCaptureAccess());
    setStatusBanner(QString::fromUtf8(readyBanner));

    // Qt 6.4 refuses images that decode to more than 128 MB, so a 50-megapixel photo (200 MB) would be
    // no image at all; above this bound a huge or hostile image still fails cleanly, before any memory
    // is taken for it.
    QImageReader::setAllocationLimit(imageAllocationLimitMB);

    // Whatever is on the clipboard at start is not captured; only later changes are.
    lastChangeCount = platform_.pasteboard.changeCount();
    ignoreNextChangeCount = -1;

    historyInMemory_ = historyInMemoryAtStart;
    DataFolder::Outcome outcome = DataFolder::Outcome::Missing;
    dataFolder_ = DataFolder::open(storageFolder(), &outcome);
    // Another user who controls the folder could swap history.json for a link to any file of ours, or
    // hand us a history of theirs: such a folder is neither read nor written. A folder that cannot be
    // made at all is left unreported, as ever: the history then simply lives in memory.
    if (outcome == DataFolder::Outcome::NotOwn) {
        DataFolder::sayOnce("Pebbler: " + QFile::encodeName(storageFolder())
                            + " is a link or not a folder of this user's own; the history is kept in memory and "
                              "nothing is written there.");
    }
    storageURL_ = storageFolder() + QStringLiteral("/history.json");

    setAutoScrubOnCopy(settings_ && settings_->value(QString::fromUtf8(autoScrubKey), false).toBool());
    setAutoUnwrapOnCopy(settings_ && settings_->value(QString::fromUtf8(autoUnwrapKey), false).toBool());

    loadFromDiskOrImportMaccy();
    // A folder that can be read but not written (a read-only file system): the history is there, and
    // the user learns now that nothing will be saved, not at the first lost copy.
    if (const std::shared_ptr<const DataFolder> folder = writableDataFolder(); folder && !historyFileBlocked_)
        historyWriteFinished(folder->unwritableReason());
    setSelectedId(items_.isEmpty() ? QString() : items_.first().id);
    backfillUnanalyzedImages();

    QPointer<PebblerStore> self(this);
    platform_.workspace.observeActivations([self](const RunningApp& app) {
        if (!self || app.bundleId == QLatin1String(ownBundleId))
            return;
        QMetaObject::invokeMethod(
            self.data(), [self, app] {
                if (self)
                    self->previousActiveApp = app;
            },
            Qt::QueuedConnection);
    });

    // Each firing is a main-loop task of its own that runs the poll or the sweep right there: a hop
    // through a posted event would only cost every idle wake-up a second turn of the loop.
    pasteboardTimer = new QTimer(this);
    pasteboardTimer->setInterval(pollIntervalMs);
    connect(pasteboardTimer, &QTimer::timeout, this, &PebblerStore::pollPasteboard);
    pasteboardTimer->start();
    // A copy the platform reports at once is polled at once, by the same poll; the timer stays.
    platform_.pasteboard.setChangeHandler([self] {
        if (self)
            QMetaObject::invokeMethod(self.data(), &PebblerStore::pollPasteboard, Qt::QueuedConnection);
    });

    expiryTimer = new QTimer(this);
    expiryTimer->setInterval(expiryIntervalMs);
    connect(expiryTimer, &QTimer::timeout, this, &PebblerStore::expiryTick);
    expiryTimer->start();

    // Saves are written behind; the last one is on disk before the application ends, with the copies
    // that were ready by then.
    if (QCoreApplication* app = QCoreApplication::instance()) {
        connect(app, &QCoreApplication::aboutToQuit, this, [this] {
            settleCapturesBeforeQuit();
            stopRecognitionsBeforeQuit();
            stopScriptsBeforeQuit();
            flushHistory();
        });
    }

    installHotKeys();
}

PebblerStore::~PebblerStore()
{
    // Every worker ends before what it uses goes away: the capture thread, the recognitions and the
    // recording script (all stopped when the application quits), then the history writer, once its
    // last write is on disk.
    endCaptures();
    delete recognitionPool_;
    recognitionPool_ = nullptr;
    scriptsStopping_->store(true);
    delete scriptPool_;
    scriptPool_ = nullptr;
    historyWriter_.reset();
    if (liveStore == this) {
        liveStore = nullptr;
        PebblerHUD::shared().bind(nullptr);
    }
}

QString PebblerStore::storageFolder() const
{
    return storageFolderIn(homeFolder_);
}

QString PebblerStore::storageFolderIn(const QString& homeFolder)
{
    return homeFolder + QStringLiteral("/.local/share/pebbler");
}

void PebblerStore::keepHistoryInMemory()
{
    historyInMemoryAtStart = true;
    if (liveStore)
        liveStore->historyInMemory_ = true;
}

std::shared_ptr<const DataFolder> PebblerStore::writableDataFolder() const
{
    return historyInMemory_ ? nullptr : dataFolder_;
}

void PebblerStore::expiryTick()
{
    const bool trusted = platform_.permissions.isAccessibilityTrusted();
    if (trusted != hasAccessibilityPermission_)
        setHasAccessibilityPermission(trusted);
    const bool capture = platform_.permissions.preflightScreenCaptureAccess();
    if (capture != hasScreenRecordingPermission_)
        setHasScreenRecordingPermission(capture);
    purgeExpiredSecrets();
}

void PebblerStore::handleHotKey(quint32 id)
{
    switch (id) {
    case 1:
    case 8:
    case 9:
        if (onToggleWindowRequested)
            onToggleWindowRequested();
        break;
    case 2: performCleanPasteHotkey(true); break;
    case 3: performCleanPasteHotkey(false); break;
    case 4: pasteNextFromQueue(); break;
    case 5: toggleSpaceLatch(); break;
    case 6: forceReleaseSpaceLatch(true); break;
    case 7: toggleOBSRecording(); break;
    default: break;
    }
}

void PebblerStore::installHotKeys()
{
    GlobalHotkeyCenter& center = GlobalHotkeyCenter::shared();
    QPointer<PebblerStore> self(this);
    center.onHotKey = [self](quint32 id) {
        if (self)
            self->handleHotKey(id);
    };
    center.install(platform_.hotKeys);
}

void PebblerStore::recordOwnWrite()
{
    lastChangeCount = platform_.pasteboard.changeCount();
    ignoreNextChangeCount = lastChangeCount;
}

std::optional<ClipItem> PebblerStore::itemWithId(const QString& id) const
{
    for (const ClipItem& item : items_) {
        if (item.id == id)
            return item;
    }
    return std::nullopt;
}

QString PebblerStore::newClipId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

double PebblerStore::currentTime()
{
    return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

QVariantMap PebblerStore::toVariantMap(const ClipItem& item)
{
    QVariantMap map{
        {QStringLiteral("id"), item.id},
        {QStringLiteral("text"), item.text},
        {QStringLiteral("sourceApp"), item.sourceApp},
        {QStringLiteral("sourceBundleId"), item.sourceBundleId},
        {QStringLiteral("createdAt"), item.createdAt},
        {QStringLiteral("lastCopiedAt"), item.lastCopiedAt},
        {QStringLiteral("copyCount"), item.copyCount},
        {QStringLiteral("isPinned"), item.isPinned},
        {QStringLiteral("isSecret"), item.isSecret},
        {QStringLiteral("wasCleaned"), item.wasCleaned},
        {QStringLiteral("category"), item.category},
    };
    const std::pair<const char*, const std::optional<QString>*> optionals[] = {
        {"imagePath", &item.imagePath},     {"filePath", &item.filePath},   {"ocrText", &item.ocrText},
        {"windowTitle", &item.windowTitle}, {"aiSummary", &item.aiSummary}, {"imageDimensions", &item.imageDimensions},
    };
    for (const auto& [key, value] : optionals) {
        if (*value)
            map.insert(QString::fromLatin1(key), optionalVariant(*value));
    }
    return map;
}

ClipItem PebblerStore::fromVariantMap(const QVariantMap& map)
{
    ClipItem item;
    item.id = map.value(QStringLiteral("id")).toString();
    item.text = map.value(QStringLiteral("text")).toString();
    item.sourceApp = map.value(QStringLiteral("sourceApp")).toString();
    item.sourceBundleId = map.value(QStringLiteral("sourceBundleId")).toString();
    item.createdAt = map.value(QStringLiteral("createdAt")).toDouble();
    item.lastCopiedAt = map.value(QStringLiteral("lastCopiedAt")).toDouble();
    item.copyCount = map.value(QStringLiteral("copyCount")).toLongLong();
    item.isPinned = map.value(QStringLiteral("isPinned")).toBool();
    item.isSecret = map.value(QStringLiteral("isSecret")).toBool();
    item.wasCleaned = map.value(QStringLiteral("wasCleaned")).toBool();
    item.category = map.value(QStringLiteral("category")).toString();
    item.imagePath = optionalString(map, QStringLiteral("imagePath"));
    item.filePath = optionalString(map, QStringLiteral("filePath"));
    item.ocrText = optionalString(map, QStringLiteral("ocrText"));
    item.windowTitle = optionalString(map, QStringLiteral("windowTitle"));
    item.aiSummary = optionalString(map, QStringLiteral("aiSummary"));
    item.imageDimensions = optionalString(map, QStringLiteral("imageDimensions"));
    return item;
}

// ---- Published properties ----

void PebblerStore::setItems(QList<ClipItem> items)
{
    emit objectWillChange();
    items_ = std::move(items);
    itemsVariantCache_.reset();
    emit itemsChanged();
    emit filteredItemsChanged();
    emit selectedItemChanged();
}

QVariantList PebblerStore::itemsVariant() const
{
    if (!itemsVariantCache_) {
        QVariantList list;
        list.reserve(items_.size());
        for (const ClipItem& item : items_)
            list.append(toVariantMap(item));
        itemsVariantCache_ = std::move(list);
    }
    return *itemsVariantCache_;
}

void PebblerStore::setItemsVariant(const QVariantList& items)
{
    QList<ClipItem> list;
    list.reserve(items.size());
    for (const QVariant& value : items)
        list.append(fromVariantMap(value.toMap()));
    setItems(std::move(list));
}

void PebblerStore::setPasteQueueIds(QStringList ids)
{
    const bool emptied = !pasteQueueIds_.isEmpty() && ids.isEmpty();
    publish(pasteQueueIds_, std::move(ids), &PebblerStore::pasteQueueIdsChanged);
    emit filteredItemsChanged();
    emit selectedItemChanged();
    emit statusBarPillTextChanged();
    // "Added as #1 in Paste Queue" must not stay once the queue it speaks of is pasted out or
    // deleted: the line goes back to its resting text, unless another report has replaced it.
    if (emptied && !queueBanner_.isEmpty() && statusBanner_ == queueBanner_)
        setStatusBanner(QString::fromUtf8(readyBanner));
}

void PebblerStore::setSelectedId(const QString& id)
{
    publish(selectedId_, id, &PebblerStore::selectedIdChanged);
    emit selectedItemChanged();
}

void PebblerStore::setActiveFilter(const QString& filter)
{
    publish(activeFilter_, filter, &PebblerStore::activeFilterChanged);
    emit filteredItemsChanged();
    emit selectedItemChanged();
}

void PebblerStore::setSearchQuery(const QString& query)
{
    publish(searchQuery_, query, &PebblerStore::searchQueryChanged);
    emit filteredItemsChanged();
    emit selectedItemChanged();
}

// The two switches are written back to the settings after every assignment, also an unchanged one.
// The settings then hold the value; QSettings rewrites its whole file for any assignment, and every
// start assigns both, so a value the settings already hold is not assigned to them again.
void PebblerStore::writeSwitch(const char* key, bool on)
{
    if (!settings_)
        return;
    // Read back from the file a switch is the text "true" or "false".
    const QString name = QString::fromUtf8(key);
    if (settings_->value(name).toString() == QVariant(on).toString())
        return;
    // QSettings writes a new file and renames it over the name, but over a link it writes the link's
    // target instead: such a link is removed first, so the new file takes the name.
    const QByteArray file = QFile::encodeName(settings_->fileName());
    struct stat info {};
    if (::lstat(file.constData(), &info) == 0 && S_ISLNK(info.st_mode))
        ::unlink(file.constData());
    settings_->setValue(name, on);
    settings_->sync();
}

void PebblerStore::setAutoScrubOnCopy(bool on)
{
    publish(autoScrubOnCopy_, on, &PebblerStore::autoScrubOnCopyChanged);
    writeSwitch(autoScrubKey, on);
}

void PebblerStore::setAutoUnwrapOnCopy(bool on)
{
    publish(autoUnwrapOnCopy_, on, &PebblerStore::autoUnwrapOnCopyChanged);
    writeSwitch(autoUnwrapKey, on);
}

void PebblerStore::setSpaceLatchActive(bool on)
{
    publish(spaceLatchActive_, on, &PebblerStore::spaceLatchActiveChanged);
    emit statusBarPillTextChanged();
}

void PebblerStore::setIsCompactPopupMode(bool compact)
{
    publish(isCompactPopupMode_, compact, &PebblerStore::isCompactPopupModeChanged);
}

void PebblerStore::setFocusTrigger(qint64 value)
{
    publish(focusTrigger_, value, &PebblerStore::focusTriggerChanged);
}

void PebblerStore::setHasAccessibilityPermission(bool granted)
{
    publish(hasAccessibilityPermission_, granted, &PebblerStore::hasAccessibilityPermissionChanged);
}

void PebblerStore::setHasScreenRecordingPermission(bool granted)
{
    publish(hasScreenRecordingPermission_, granted, &PebblerStore::hasScreenRecordingPermissionChanged);
}

void PebblerStore::setStatusBanner(const QString& text)
{
    publish(statusBanner_, text, &PebblerStore::statusBannerChanged);
}

// ---- QML forms of the derived values ----

QVariantList PebblerStore::filteredItemsVariant() const
{
    QVariantList list;
    const QList<ClipItem> filtered = filteredItems();
    list.reserve(filtered.size());
    for (const ClipItem& item : filtered)
        list.append(toVariantMap(item));
    return list;
}

QVariantMap PebblerStore::selectedItemVariant() const
{
    const std::optional<ClipItem> item = selectedItem();
    return item ? toVariantMap(*item) : QVariantMap();
}

// ---- Id forms of the clip operations, for QML ----

void PebblerStore::pasteItem(const QString& id, bool cleanFirst)
{
    if (const auto item = itemWithId(id))
        pasteItem(*item, cleanFirst);
}

void PebblerStore::applyTransformToItem(const QString& id, const QString& kind, bool pasteImmediately)
{
    if (const auto item = itemWithId(id))
        applyTransformToItem(*item, kind, pasteImmediately);
}

void PebblerStore::togglePin(const ClipItem& item)
{
    togglePin(item.id);
}

void PebblerStore::toggleQueue(const ClipItem& item)
{
    toggleQueue(item.id);
}

void PebblerStore::deleteItem(const ClipItem& item)
{
    deleteItem(item.id);
}

void PebblerStore::extractOCRFromImageItem(const QString& id)
{
    if (const auto item = itemWithId(id))
        extractOCRFromImageItem(*item);
}

void PebblerStore::copyAgentReferenceForImageItem(const QString& id)
{
    if (const auto item = itemWithId(id))
        copyAgentReferenceForImageItem(*item);
}

void PebblerStore::openFileItem(const QString& id, bool inSonarill)
{
    if (const auto item = itemWithId(id))
        openFileItem(*item, inSonarill);
}

void PebblerStore::revealFileItemInFinder(const QString& id)
{
    if (const auto item = itemWithId(id))
        revealFileItemInFinder(*item);
}

PebblerStore& PebblerStore::shared()
{
    if (!liveStore) {
        // The services and the settings live as long as the store: to the end of the process.
        sharedPlatform = new X11Platform(HelperTextRecognizer::besideProgram(), std::make_unique<XdgAutostartLoginItem>());
        const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
        sharedSettings = new QSettings(config + QStringLiteral("/pebbler/pebbler.conf"), QSettings::IniFormat);
        sharedStore = new PebblerStore(sharedPlatform->platform(), QDir::homePath(), sharedSettings);
    }
    return *liveStore;
}

void PebblerStore::endShared()
{
    delete sharedStore;
    sharedStore = nullptr;
    // The clipboard reader, the applications reader and the recognition helpers end with their services.
    delete sharedPlatform;
    sharedPlatform = nullptr;
    delete sharedSettings;
    sharedSettings = nullptr;
}
