#pragma once

#include "model/ClipItem.h"
#include "platform/Platform.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantList>
#include <QVariantMap>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class DataFolder;
class HistoryWriter;
class QSettings;
class QThreadPool;
class SearchIndex;

// The clipboard engine: the one long-lived object that owns the clip history and every piece of
// state the shell and the window show or change. It talks back to the shell only through its four
// callbacks, and reaches the desktop only through the platform bundle it was built with.
//
// How C++ and QML see it:
// - Every published property is a Q_PROPERTY. Each setter emits objectWillChange() before and the
//   property's NOTIFY signal after the assignment, also when the value does not change; operations
//   that must stay quiet compare before they assign.
// - `items` is a QList<ClipItem> for C++ (items() / setItems()). QML sees the same property as a
//   QVariantList of QVariantMaps, one map per clip keyed by the ClipItem field names; optional fields
//   that hold nothing are absent from the map. The list is converted once per change and cached.
//   Assigning a QVariantList from QML replaces the whole history.
// - `selectedId` is a QString; the empty string stands for "nothing selected" (clip ids never are
//   empty).
// - Read-only derived properties for binding: `filteredItems` (QVariantList like `items`),
//   `selectedItem` (QVariantMap, empty when none) and `statusBarPillText`. Their NOTIFY signals fire
//   whenever a published property they depend on is assigned.
// - Operations QML calls are Q_INVOKABLE and take the clip id; the C++ overloads take a ClipItem.
//   Operations that use only the id (pin, queue, delete) behave the same either way; the others look
//   the id up in `items` and do nothing when no clip has it.
//
// All state is read and written on the main thread. Background work posts its result back and
// reaches the store through live() (nothing when the store is gone).
class PebblerStore final : public QObject {
    Q_OBJECT

    Q_PROPERTY(QVariantList items READ itemsVariant WRITE setItemsVariant NOTIFY itemsChanged)
    Q_PROPERTY(QStringList pasteQueueIds READ pasteQueueIds WRITE setPasteQueueIds NOTIFY pasteQueueIdsChanged)
    Q_PROPERTY(QString selectedId READ selectedId WRITE setSelectedId NOTIFY selectedIdChanged)
    Q_PROPERTY(QString activeFilter READ activeFilter WRITE setActiveFilter NOTIFY activeFilterChanged)
    Q_PROPERTY(QString searchQuery READ searchQuery WRITE setSearchQuery NOTIFY searchQueryChanged)
    Q_PROPERTY(bool autoScrubOnCopy READ autoScrubOnCopy WRITE setAutoScrubOnCopy NOTIFY autoScrubOnCopyChanged)
    Q_PROPERTY(bool autoUnwrapOnCopy READ autoUnwrapOnCopy WRITE setAutoUnwrapOnCopy NOTIFY autoUnwrapOnCopyChanged)
    Q_PROPERTY(bool spaceLatchActive READ spaceLatchActive WRITE setSpaceLatchActive NOTIFY spaceLatchActiveChanged)
    Q_PROPERTY(bool isCompactPopupMode READ isCompactPopupMode WRITE setIsCompactPopupMode NOTIFY
                   isCompactPopupModeChanged)
    Q_PROPERTY(qint64 focusTrigger READ focusTrigger WRITE setFocusTrigger NOTIFY focusTriggerChanged)
    Q_PROPERTY(bool hasAccessibilityPermission READ hasAccessibilityPermission WRITE setHasAccessibilityPermission
                   NOTIFY hasAccessibilityPermissionChanged)
    Q_PROPERTY(bool hasScreenRecordingPermission READ hasScreenRecordingPermission WRITE
                   setHasScreenRecordingPermission NOTIFY hasScreenRecordingPermissionChanged)
    Q_PROPERTY(QString statusBanner READ statusBanner WRITE setStatusBanner NOTIFY statusBannerChanged)

    Q_PROPERTY(QVariantList filteredItems READ filteredItemsVariant NOTIFY filteredItemsChanged)
    Q_PROPERTY(QVariantMap selectedItem READ selectedItemVariant NOTIFY selectedItemChanged)
    Q_PROPERTY(QString statusBarPillText READ statusBarPillText NOTIFY statusBarPillTextChanged)

public:
    static constexpr auto ownBundleId = "com.orvane.pebbler";
    static constexpr auto productName = "Pebbler";
    static constexpr auto readyBanner =
        "Ready · Cmd+Shift+V or Cmd+Shift+C Popup · Ctrl+Cmd+V Clean Paste · F3 Space Latch";
    static constexpr auto saveFailedBanner = "Could not save the history: ";
    static constexpr auto autoScrubKey = "Pebbler.autoScrubOnCopy";
    static constexpr auto autoUnwrapKey = "Pebbler.autoUnwrapOnCopy";
    static constexpr int historyLimit = 400;
    // A history.json larger than this is damaged, and is set aside at start without being read.
    static constexpr qint64 historyFileLimitBytes = qint64(1) << 30;
    static constexpr int pollIntervalMs = 250;
    static constexpr int expiryIntervalMs = 2500;
    // The largest decoded image (in MB) that a capture or a recognition will read.
    static constexpr int imageAllocationLimitMB = 256;
    // A copied text longer than this (UTF-16 units) is tested, cleaned and classified off the main
    // thread: the full clean alone of a text this long takes a few milliseconds.
    static constexpr qsizetype inlineTextLimit = 64 * 1024;
    // How long quitting waits for a copy that is still being prepared before it is dropped.
    static constexpr int quitCaptureWaitMs = 500;
    // How long quitting then waits for the capture thread to give up a dropped copy.
    static constexpr int quitCaptureStopMs = 2000;
    // How long quitting waits for a recording script (~/bin/obs-rec) still running before ending it.
    static constexpr int quitScriptWaitMs = 1000;

    // The one live store. Builds it over the X11 platform, the real home folder and the user's
    // settings file when none exists yet; otherwise returns whichever store is alive.
    static PebblerStore& shared();
    // Ends the store that shared() built, and the services and settings it was built over, each after
    // its workers are joined; the history's last write is on disk by then. Called once the event loop
    // has returned, before the application object goes. Does nothing to a store built elsewhere.
    static void endShared();
    // The live store, or nullptr: for work that finishes after the store may be gone.
    static PebblerStore* live();

    // Builds the store over the given services, home folder and settings (not owned; must outlive
    // the store). Runs the whole start-up sequence. Constructing a second live store is a
    // programming error and aborts.
    PebblerStore(const Platform& platform, const QString& homeFolder, QSettings* settings, QObject* parent = nullptr);
    ~PebblerStore() override;

    PebblerStore(const PebblerStore&) = delete;
    PebblerStore& operator=(const PebblerStore&) = delete;

    // ---- Published properties ----
    const QList<ClipItem>& items() const { return items_; }
    void setItems(QList<ClipItem> items);
    QVariantList itemsVariant() const;
    void setItemsVariant(const QVariantList& items);

    const QStringList& pasteQueueIds() const { return pasteQueueIds_; }
    void setPasteQueueIds(QStringList ids);

    const QString& selectedId() const { return selectedId_; }
    void setSelectedId(const QString& id);

    const QString& activeFilter() const { return activeFilter_; }
    void setActiveFilter(const QString& filter);

    const QString& searchQuery() const { return searchQuery_; }
    void setSearchQuery(const QString& query);

    bool autoScrubOnCopy() const { return autoScrubOnCopy_; }
    void setAutoScrubOnCopy(bool on);

    bool autoUnwrapOnCopy() const { return autoUnwrapOnCopy_; }
    void setAutoUnwrapOnCopy(bool on);

    bool spaceLatchActive() const { return spaceLatchActive_; }
    void setSpaceLatchActive(bool on);

    bool isCompactPopupMode() const { return isCompactPopupMode_; }
    void setIsCompactPopupMode(bool compact);

    qint64 focusTrigger() const { return focusTrigger_; }
    void setFocusTrigger(qint64 value);

    bool hasAccessibilityPermission() const { return hasAccessibilityPermission_; }
    void setHasAccessibilityPermission(bool granted);

    bool hasScreenRecordingPermission() const { return hasScreenRecordingPermission_; }
    void setHasScreenRecordingPermission(bool granted);

    const QString& statusBanner() const { return statusBanner_; }
    void setStatusBanner(const QString& text);

    // ---- Plain fields, read and written directly by the shell ----
    std::optional<RunningApp> previousActiveApp;
    std::function<void()> onStatusChanged;
    std::function<void()> onToggleWindowRequested;
    std::function<void()> onHideWindowRequested;
    std::function<void(bool isCompactPopupMode)> onResizeModeRequested;

    // ---- Storage ----
    const QString& homeFolder() const { return homeFolder_; }
    // <home>/.local/share/pebbler: history.json, images/, latest-image.png. Used only when it is a real
    // folder (not a link) owned by this user, made 0700 and held open for every write; otherwise the
    // store says so once on standard error, reads nothing from it and keeps the history in memory.
    QString storageFolder() const;
    static QString storageFolderIn(const QString& homeFolder);
    const QString& storageURL() const { return storageURL_; }
    // For a copy that runs without the single-instance rule, beside any other: the store built next
    // (and the live one) keeps its history in memory and writes nothing into the storage folder.
    static void keepHistoryInMemory();
    // The storage folder for writing; nothing when the store writes nothing.
    std::shared_ptr<const DataFolder> writableDataFolder() const;

    // ---- Capture ----
    // One poll tick's work. The timer drives it; tests and benchmarks call it directly. A copy whose
    // work may take longer than a frame (an image, a huge text) is prepared on the capture thread and
    // filed later, from the event loop; copies made meanwhile are filed after it, in copy order.
    void pollPasteboard();
    // Whether a copy is still on its way into the history.
    bool hasCapturesInFlight() const { return !captures_.empty(); }
    static QString classifyCategory(const QString& text, bool isSecret);

    // ---- History file and import ----
    // Writes every clip except unpinned secrets, whole and atomically. The write runs behind, on the
    // history writer's thread: this returns at once. A write that fails ("Could not save the history:
    // No space left on device") shows once in the banner and as a toast, leaves the file as it was and
    // is tried again at the next change; the next write that succeeds clears the banner.
    void saveToDisk();
    // The same for a list about to become `items`.
    void saveToDisk(const QList<ClipItem>& items);
    // Waits until the history file holds the last saved list. Runs when the application quits.
    void flushHistory();
    void loadFromDiskOrImportMaccy();
    void importFromMaccySQLiteIfAvailable();
    static std::optional<QString> decodeHexUTF8(const QString& hex);
    // <home>/Library/Containers/org.p0deje.Maccy/Data/Library/Application Support/Maccy/Storage.sqlite
    QString maccyDatabasePath() const;

    // ---- Hot keys ----
    // What a pressed global hot key does: 1, 8, 9 toggle the window; 2-7 run their operations.
    void handleHotKey(quint32 id);

    // ---- Copy, paste and transforms ----
    // `fromSecret`: the text was made from a secret (a secret clip, a marked copy); the clip it
    // gives is a secret too, and the clipboard marks it as one for other clipboard managers.
    Q_INVOKABLE void copyTextToPasteboard(const QString& text, bool markCleaned = false, bool fromSecret = false);
    void pasteItem(const ClipItem& item, bool cleanFirst = false);
    Q_INVOKABLE void pasteItem(const QString& id, bool cleanFirst = false);
    void synthesizeCommandVToActiveApp(double delay = 0.05);
    Q_INVOKABLE void performCleanPasteHotkey(bool pasteAfter);
    void applyTransformToItem(const ClipItem& item, const QString& kind, bool pasteImmediately = false);
    Q_INVOKABLE void applyTransformToItem(const QString& id, const QString& kind, bool pasteImmediately = false);
    Q_INVOKABLE void pasteNextFromQueue();

    // ---- Clip list operations ----
    QList<ClipItem> filteredItems() const;
    QVariantList filteredItemsVariant() const;
    std::optional<ClipItem> selectedItem() const;
    QVariantMap selectedItemVariant() const;
    Q_INVOKABLE void moveSelection(int delta);
    Q_INVOKABLE void toggleStudioCompactMode();
    QString statusBarPillText() const;
    void togglePin(const ClipItem& item);
    Q_INVOKABLE void togglePin(const QString& id);
    void toggleQueue(const ClipItem& item);
    Q_INVOKABLE void toggleQueue(const QString& id);
    void deleteItem(const ClipItem& item);
    Q_INVOKABLE void deleteItem(const QString& id);
    Q_INVOKABLE void clearAllUnpinned();
    Q_INVOKABLE void purgeAllSecretsNow();
    void purgeExpiredSecrets();

    // ---- Image text recognition and references ----
    // Title of the front on-screen window of the process (of any process when pid is nothing).
    std::optional<QString> frontmostWindowTitle(std::optional<qint64> pid);
    void autoAnalyzeImageClip(const QString& id, const QString& imagePath, const QString& sourceApp,
                              const std::optional<QString>& windowTitle, const std::optional<QString>& dimensions);
    void backfillUnanalyzedImages();
    void extractOCRFromImageItem(const ClipItem& item);
    Q_INVOKABLE void extractOCRFromImageItem(const QString& id);
    void copyAgentReferenceForImageItem(const ClipItem& item);
    Q_INVOKABLE void copyAgentReferenceForImageItem(const QString& id);

    // ---- System actions ----
    Q_INVOKABLE void toggleSpaceLatch();
    Q_INVOKABLE void forceReleaseSpaceLatch(bool isPanic = true);
    void postSpaceKeyEvent(bool keyDown, bool isRepeat);
    Q_INVOKABLE void toggleOBSRecording();
    Q_INVOKABLE void requestAccessibilityPermission();
    void openFileItem(const ClipItem& item, bool inSonarill = false);
    Q_INVOKABLE void openFileItem(const QString& id, bool inSonarill = false);
    void revealFileItemInFinder(const ClipItem& item);
    Q_INVOKABLE void revealFileItemInFinder(const QString& id);

    // ---- Shared helpers ----
    // The clip of `items` with this id, or nothing.
    std::optional<ClipItem> itemWithId(const QString& id) const;
    static QVariantMap toVariantMap(const ClipItem& item);
    static ClipItem fromVariantMap(const QVariantMap& map);
    static QString newClipId();
    static double currentTime();

    const Platform& platform() const { return platform_; }

signals:
    // Fires before every assignment of a published property.
    void objectWillChange();

    void itemsChanged();
    void pasteQueueIdsChanged();
    void selectedIdChanged();
    void activeFilterChanged();
    void searchQueryChanged();
    void autoScrubOnCopyChanged();
    void autoUnwrapOnCopyChanged();
    void spaceLatchActiveChanged();
    void isCompactPopupModeChanged();
    void focusTriggerChanged();
    void hasAccessibilityPermissionChanged();
    void hasScreenRecordingPermissionChanged();
    void statusBannerChanged();

    void filteredItemsChanged();
    void selectedItemChanged();
    void statusBarPillTextChanged();

private:
    // Puts a switch into the settings unless they already hold that value.
    void writeSwitch(const char* key, bool on);
    // Every published assignment: announce, assign, notify; also when the value does not change.
    template <typename T, typename U>
    void publish(T& field, U&& value, void (PebblerStore::*changed)())
    {
        emit objectWillChange();
        field = std::forward<U>(value);
        emit(this->*changed)();
    }

    // After every own pasteboard write: the new count is both the last seen and the one to skip.
    void recordOwnWrite();
    bool pasteboardHoldsSecret(const QString& text);
    // Points latest-image.png at the given PNG file; failures are ignored.
    void repointLatestImageLink(const QString& pngPath);
    // One copy from its poll to its clip; defined in capture.cpp.
    struct PendingCapture;
    void enqueueCapture(std::shared_ptr<PendingCapture> capture);
    // Files the captures at the head of the queue whose preparation is done, in copy order.
    void fileFinishedCaptures();
    void fileCapture(const PendingCapture& capture);
    // When the application quits: what is ready is filed, what still runs is dropped.
    void settleCapturesBeforeQuit();
    // When the store goes: nothing in flight is filed, a preparation under way stops at its next
    // chunk, and the capture thread is joined.
    void endCaptures();
    // Drops the recognitions still waiting, ends the ones under way without a result and waits for
    // their workers: none is at work while the application is torn down. A screenshot left without
    // text is recognized at the next start.
    void stopRecognitionsBeforeQuit();
    void stopScriptsBeforeQuit();
    void captureFile(const QString& path, const QString& sourceName, const QString& sourceId, double now);
    void captureImage(const PendingCapture& capture);
    void captureText(const PendingCapture& capture);
    // Moves a history file that exists but cannot be used out of the way, so no write replaces it, and
    // says where it went.
    void keepUnreadableHistoryAside(const QString& why);
    // After each history write (and at start, for a folder that cannot be written): a failure shows
    // once in the banner, the toast and on standard error; the next success clears it.
    void historyWriteFinished(const std::optional<QString>& failure);
    void expiryTick();
    void installHotKeys();

    Platform platform_;
    QSettings* settings_;
    QString homeFolder_;
    QString storageURL_;

    QList<ClipItem> items_;
    mutable std::optional<QVariantList> itemsVariantCache_;
    QStringList pasteQueueIds_;
    QString selectedId_;
    QString activeFilter_ = QStringLiteral("all");
    QString searchQuery_;
    bool autoScrubOnCopy_ = false;
    bool autoUnwrapOnCopy_ = false;
    bool spaceLatchActive_ = false;
    bool isCompactPopupMode_ = true;
    qint64 focusTrigger_ = 0;
    bool hasAccessibilityPermission_ = false;
    bool hasScreenRecordingPermission_ = false;
    QString statusBanner_;
    // The last report of toggleQueue, which the banner shows for as long as it equals statusBanner_.
    QString queueBanner_;

    QTimer* pasteboardTimer = nullptr;
    QTimer* expiryTimer = nullptr;
    QTimer* spaceLatchTimer = nullptr;
    qint64 lastChangeCount = 0;
    qint64 ignoreNextChangeCount = -1;
    // The change count of the last clipboard copy known to be a secret (captured as one, or written).
    qint64 secretChangeCount_ = -1;
    // Set when an unreadable history file could not be moved aside; nothing then writes over it.
    bool historyFileBlocked_ = false;
    // The storage folder, held open; nothing when it is missing or not this user's own.
    std::shared_ptr<const DataFolder> dataFolder_;
    // Set by keepHistoryInMemory(): nothing is written into the storage folder.
    bool historyInMemory_ = false;
    // Made at the first save.
    std::unique_ptr<HistoryWriter> historyWriter_;
    // Why the last history write failed; nothing after a success.
    std::optional<QString> historySaveFailure_;

    // Copies on their way into the history, oldest first.
    std::deque<std::shared_ptr<PendingCapture>> captures_;
    // One thread that prepares heavy copies in copy order, made on first use.
    QThreadPool& capturePool();
    QThreadPool* capturePool_ = nullptr;

    // The bounded pool that runs text recognition, made on first use; its destruction waits for the
    // recognitions still running.
    QThreadPool& recognitionPool();
    QThreadPool* recognitionPool_ = nullptr;
    // Runs the recording script, made on first use; the flag tells a script left running at quit to end.
    QThreadPool* scriptPool_ = nullptr;
    std::shared_ptr<std::atomic<bool>> scriptsStopping_ = std::make_shared<std::atomic<bool>>(false);
    // Search keys per clip for filteredItems; shared_ptr because SearchIndex is complete only in listops.cpp.
    mutable std::shared_ptr<SearchIndex> searchIndex_;
};
