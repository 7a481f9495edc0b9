/*
 * Turns the signals of PebblerStore into values QML can bind to, and passes the window's actions
 * back to the store. Changes to rows, pills, queue or selection first go through
 * laterWhileHidden(): a shown window is synced at once, a hidden one gathers bits in `behind`
 * until setWindowShown() runs catchUp(). Button titles and status are computed from the store when
 * read, so for them a signal is enough. syncClips() ends in syncSelection(), which keeps rows and
 * inspector on the same clip. The store is held weakly, so methods test it before use.
 */
#include "ui/WindowModel.h"

#include "engine/PebblerHUD.h"
#include "engine/PebblerStore.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QScopedValueRollback>

#include <utility>

WindowModel::WindowModel(PebblerStore& store, const Platform& platform, QObject* parent)
    : QObject(parent)
    , store(&store)
    , platform(platform)
    , clipRows(cache)
    , inspectorState(cache)
{
    // The constructor parameter hides the member of the same name, hence `this->`.
    loginEnabled = this->platform.loginItem.isEnabled();

    // Pills are synced along with the rows because their counts come from the items; a search or
    // filter change below leaves those counts alone and skips them.
    connect(&store, &PebblerStore::itemsChanged, this, [this] {
        if (laterWhileHidden(ClipsBehind | PillsBehind))
            return;
        syncClips();
        syncPills();
    });
    // A new search or filter gives the list new content: it starts at its top, not at the old offset.
    for (auto changed : {&PebblerStore::activeFilterChanged, &PebblerStore::searchQueryChanged}) {
        connect(&store, changed, this, [this] {
            if (laterWhileHidden(ClipsBehind | RestartBehind))
                return;
            syncClips();
            emit listRestarted();
        });
    }
    connect(&store, &PebblerStore::selectedIdChanged, this, [this] {
        // Read now, because select() resets the flag as soon as it returns. A change by key while
        // hidden stores 16 | 32 = 48, so the later catch-up still knows that it has to scroll.
        const bool scroll = !selectingByPointer;
        if (laterWhileHidden(SelectionBehind | (scroll ? ScrollBehind : 0)))
            return;
        syncSelection(scroll);
    });
    connect(&store, &PebblerStore::pasteQueueIdsChanged, this, [this] {
        if (laterWhileHidden(QueueBehind | PillsBehind))
            return;
        syncQueue();
        syncPills();
    });
    // These go out even while the window is hidden: there is no stored copy to update, since the
    // getters ask the store.
    connect(&store, &PebblerStore::spaceLatchActiveChanged, this, &WindowModel::statusChanged);
    connect(&store, &PebblerStore::hasAccessibilityPermissionChanged, this, &WindowModel::statusChanged);

    // Set directly rather than through syncQueue(), as nothing can be connected to queueChanged
    // yet.
    clipRows.setPasteQueueIds(store.pasteQueueIds());
    syncClips();
    syncPills();
}

WindowModel* WindowModel::create(QQmlEngine* qmlEngine, QJSEngine*)
{
    auto* model = qobject_cast<WindowModel*>(qmlEngine->property("pebblerWindowModel").value<QObject*>());
    Q_ASSERT_X(model, "WindowModel", "registerPebblerQml() was not called for this engine");
    // Without this the QML engine could take ownership of the singleton and delete an object that
    // C++ still holds.
    QJSEngine::setObjectOwnership(model, QJSEngine::CppOwnership);
    return model;
}

// Bits are merged, so a hundred copies made while hidden cost one sync at the next showing. A
// caller must return when this gives true, or the work is done now and again later.
bool WindowModel::laterWhileHidden(int work)
{
    if (shown)
        return false;
    behind |= work;
    return true;
}

void WindowModel::setWindowShown(bool windowShown)
{
    // Set before catchUp(), so a store change that arrives during the catch-up is handled at once
    // instead of being noted for a showing that has already begun. The signal comes last, when the
    // values are current.
    shown = windowShown;
    if (shown)
        catchUp();
    emit windowShownChanged();
}

// The order matters: rows are renewed before the selection is looked up in them, and the restart
// goes out before a pending scroll, so that the scroll has the last word on the list's position.
void WindowModel::catchUp()
{
    // Taken and cleared in one step, which makes a second call without new changes do nothing.
    const int work = std::exchange(behind, 0);
    if (work & QueueBehind)
        syncQueue();
    if (work & ClipsBehind)
        syncClips();
    if (work & PillsBehind)
        syncPills();
    if (work & RestartBehind)
        emit listRestarted();
    if (work & SelectionBehind)
        syncSelection(work & ScrollBehind);
}

void WindowModel::syncClips()
{
    if (!store)
        return;
    clipRows.setClips(store->filteredItems());
    // Given the whole history, not the filtered rows, so that narrowing a search is no reason to
    // drop a clip's computed values.
    cache.retainOnly(store->items());
    clipRows.refreshAges();
    // New rows can move or remove the selected clip. This must follow setClips(), and it does not
    // scroll.
    syncSelection(false);
}

void WindowModel::syncSelection(bool scroll)
{
    if (!store)
        return;
    // The engine's selected clip: the one named by selectedId when the filtered list has it, else the first.
    const QList<ClipItem>& rows = clipRows.clips();
    // With rows A and B and a selectedId of C, `named` is -1 and `row` is 0: A is selected and
    // shown in the inspector, without a scroll. With no rows both are -1 and the inspector gets
    // nullopt.
    const int named = clipRows.indexOfClip(store->selectedId());
    const int row = named >= 0 ? named : (rows.isEmpty() ? -1 : 0);
    const std::optional<ClipItem> selected = row >= 0 ? std::optional<ClipItem>(rows.at(row)) : std::nullopt;
    selectedClipId = selected ? selected->id : QString();
    clipRows.setSelectedId(selectedClipId);
    inspectorState.setClip(selected);
    // Scroll only to a clip the new value names; a fallback to the first row does not move the list.
    if (scroll && named >= 0)
        emit scrollToRow(named);
}

void WindowModel::syncQueue()
{
    if (!store)
        return;
    clipRows.setPasteQueueIds(store->pasteQueueIds());
    emit queueChanged();
}

// Rebuilds the whole list on each call. Each pill becomes a map because QML reads its fields by
// key; "text" is the finished caption.
void WindowModel::syncPills()
{
    if (!store)
        return;
    QVariantList list;
    for (const FilterPill& pill : WindowPresenter::filterPills(store->items(), store->pasteQueueIds())) {
        list.append(QVariantMap{
            {QStringLiteral("key"), pill.key},
            {QStringLiteral("label"), pill.label},
            {QStringLiteral("color"), pill.color},
            {QStringLiteral("count"), pill.count},
            {QStringLiteral("text"), pill.text()},
        });
    }
    pills = list;
    emit filterPillsChanged();
}

QString WindowModel::queueButtonTitle() const
{
    return WindowPresenter::queueButtonTitle(store ? store->pasteQueueIds().size() : 0);
}

QString WindowModel::queueButtonTint() const
{
    return WindowPresenter::queueButtonTint(store ? store->pasteQueueIds().size() : 0);
}

bool WindowModel::queueButtonEnabled() const
{
    return WindowPresenter::queueButtonEnabled(store ? store->pasteQueueIds().size() : 0);
}

QString WindowModel::latchButtonTitle() const
{
    return WindowPresenter::latchButtonTitle(store && store->spaceLatchActive());
}

QString WindowModel::latchButtonTint() const
{
    return WindowPresenter::latchButtonTint(store && store->spaceLatchActive());
}

QString WindowModel::statusDotColor() const
{
    // Without a store the dot looks the same as with a missing accessibility permission.
    return store ? WindowPresenter::statusDotColor(store->spaceLatchActive(), store->hasAccessibilityPermission())
                 : QStringLiteral("yellow");
}

// The new value is shown before the system is asked. If turning it on is refused, listeners see
// true, then whatever isEnabled() reports. The early return also stops a binding that writes the
// same value back.
void WindowModel::setLaunchAtLogin(bool enabled)
{
    if (enabled == loginEnabled)
        return;
    loginEnabled = enabled;
    emit launchAtLoginChanged();
    // A refused change shows the system's real state again, silently.
    if (!platform.loginItem.setEnabled(enabled)) {
        loginEnabled = platform.loginItem.isEnabled();
        emit launchAtLoginChanged();
    }
}

void WindowModel::select(const QString& clipId)
{
    if (!store)
        return;
    // The row was clicked where it stands: the list stays put under the pointer.
    const QScopedValueRollback pointing(selectingByPointer, true);
    // The selectedIdChanged handler has to run inside this call to see the flag; a queued delivery
    // would find it reset and scroll.
    store->setSelectedId(clipId);
}

// Built from the clip's state at the time of the call, so pin and queue titles are current.
// Separators are passed on as entries with empty strings.
QVariantList WindowModel::rowMenu(const QString& clipId) const
{
    QVariantList entries;
    if (!store)
        return entries;
    const std::optional<ClipItem> clip = store->itemWithId(clipId);
    if (!clip)
        return entries;
    const bool queued = store->pasteQueueIds().contains(clipId);
    for (const RowMenuEntry& entry : WindowPresenter::rowMenu(clip->category, clip->isPinned, queued))
        entries.append(QVariantMap{{QStringLiteral("title"), entry.title}, {QStringLiteral("action"), entry.action}});
    return entries;
}

// The strings must match the actions set in WindowPresenter::rowMenu(); "openFile" and
// "revealFile" are accepted as well, though that menu does not offer them. An unknown action, or a
// separator's empty one, does nothing.
void WindowModel::perform(const QString& action, const QString& clipId)
{
    if (!store)
        return;
    if (action == QLatin1String("paste"))
        store->pasteItem(clipId, false);
    else if (action == QLatin1String("cleanPaste"))
        store->pasteItem(clipId, true);
    else if (action == QLatin1String("copyReference"))
        store->copyAgentReferenceForImageItem(clipId);
    else if (action == QLatin1String("extractText"))
        store->extractOCRFromImageItem(clipId);
    else if (action == QLatin1String("pin"))
        store->togglePin(clipId);
    else if (action == QLatin1String("queue"))
        store->toggleQueue(clipId);
    else if (action == QLatin1String("delete"))
        store->deleteItem(clipId);
    else if (action == QLatin1String("openFile"))
        store->openFileItem(clipId, true);
    else if (action == QLatin1String("revealFile"))
        store->revealFileItemInFinder(clipId);
}

void WindowModel::applyTransform(const QString& clipId, const QString& kind)
{
    if (store)
        store->applyTransformToItem(clipId, kind, false);
}

void WindowModel::copyInspectedClip()
{
    // A secret is copied in full, not as the masked text of the inspector, and its isSecret flag
    // goes along.
    if (store && inspectorState.clip())
        store->copyTextToPasteboard(WindowPresenter::copyButtonText(*inspectorState.clip()), false,
                                    inspectorState.clip()->isSecret);
}

void WindowModel::copyRecognisedText()
{
    if (!store || !inspectorState.clip())
        return;
    // A copy, because the store calls below can lead to a sync that replaces the inspector's clip
    // while its id or text is still in use.
    const ClipItem clip = *inspectorState.clip();
    if (!WindowPresenter::canCopyRecognisedText(clip.ocrText)) {
        store->extractOCRFromImageItem(clip.id);
        return;
    }
    // Taken before the copy, so that a change of the clips which the copy brings about has no
    // effect on the number in the toast.
    const qint64 characters = cache.displayFor(clip).ocrCharCount;
    store->copyTextToPasteboard(*clip.ocrText, true);
    PebblerHUD::shared().show(WindowPresenter::recognisedTextCopiedToast(characters), QStringLiteral("doc.on.doc"),
                              ToastTint::Cyan, 1.15);
}

void WindowModel::copyFilePath()
{
    if (store && inspectorState.clip() && inspectorState.clip()->filePath)
        store->copyTextToPasteboard(*inspectorState.clip()->filePath, false);
}

void WindowModel::revealImage()
{
    if (inspectorState.clip() && inspectorState.clip()->imagePath)
        platform.workspace.revealInFileViewer(*inspectorState.clip()->imagePath);
}

void WindowModel::quit()
{
    QCoreApplication::quit();
}

void WindowModel::ignoreClipboard(QObject* textField) const
{
    // The string form finds the slot by name at run time, so `textField` can stay a plain QObject.
    if (textField && QGuiApplication::clipboard())
        QObject::disconnect(QGuiApplication::clipboard(), SIGNAL(dataChanged()), textField, SLOT(q_canPasteChanged()));
}

void WindowModel::withClipboardText(const QJSValue& then)
{
    // The read can finish after the model is gone; the weak pointer then turns the callback into a
    // no-op. The text is fetched when the callback runs, not when it was asked for, and a
    // clipboard without text gives an empty string.
    QPointer<WindowModel> self(this);
    platform.pasteboard.whenRead([self, then]() mutable {
        if (self && then.isCallable())
            then.call({QJSValue(self->platform.pasteboard.string().value_or(QString()))});
    });
}
