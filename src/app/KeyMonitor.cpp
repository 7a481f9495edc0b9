#include "KeyMonitor.h"

#include "PebblerAppDelegate.h"
#include "PebblerFloatingPanel.h"
#include "PebblerStore.h"

#include <QKeyEvent>
#include <QQuickItem>

KeyMonitor::KeyMonitor(PebblerAppDelegate* owner) : QObject(owner), delegate(owner) {}

std::optional<std::function<void()>> KeyMonitor::commandFor(const QKeyEvent& event) const
{
    PebblerStore& store = PebblerStore::shared();
    const Qt::KeyboardModifiers mods = event.modifiers();
    const bool command = mods & Qt::ControlModifier;
    const bool option = mods & Qt::AltModifier;
    const bool control = mods & Qt::MetaModifier;
    const int key = event.key();

    // The key code follows the layout with Shift applied, as the design's "characters ignoring
    // modifiers" does: Ctrl+Shift+1 is "!" and goes on to the control.
    if (command && key >= Qt::Key_1 && key <= Qt::Key_9) {
        const qsizetype n = key - Qt::Key_0;
        const QList<ClipItem> listed = store.filteredItems();
        if (listed.size() < n)
            return std::function<void()>{};
        const ClipItem item = listed.at(n - 1);
        return [item, option] { PebblerStore::shared().pasteItem(item, option); };
    }
    const std::optional<ClipItem> selected = store.selectedItem();
    if (option && selected && key == Qt::Key_P)
        return [item = *selected] { PebblerStore::shared().togglePin(item); };
    if (option && selected && key == Qt::Key_Q)
        return [item = *selected] { PebblerStore::shared().toggleQueue(item); };
    if (option && key == Qt::Key_Backspace) {
        if (!selected)
            return std::function<void()>{};
        return [item = *selected] { PebblerStore::shared().deleteItem(item); };
    }
    QPointer<PebblerAppDelegate> owner = delegate;
    switch (key) {
    case Qt::Key_Escape:
        return [owner] {
            if (owner)
                owner->hideStudioWindow();
        };
    case Qt::Key_Down:
        return [] { PebblerStore::shared().moveSelection(1); };
    case Qt::Key_Up:
        return [] { PebblerStore::shared().moveSelection(-1); };
    case Qt::Key_Tab:
    case Qt::Key_Backtab:  // Shift+Tab arrives as its own key in Qt
        return [] { PebblerStore::shared().toggleStudioCompactMode(); };
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (!selected)
            return std::function<void()>{};
        return [item = *selected, clean = option || control] { PebblerStore::shared().pasteItem(item, clean); };
    default:
        return std::nullopt;
    }
}

bool KeyMonitor::isForPanel(QObject* watched) const
{
    PebblerFloatingPanel* panel = delegate ? delegate->panel() : nullptr;
    if (!panel || !panel->isVisible())
        return false;
    if (watched == panel)
        return true;
    auto* item = qobject_cast<QQuickItem*>(watched);
    return item && item->window() == panel;
}

bool KeyMonitor::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride)
        return false;
    // A key press reaches the window before its items (so only the window's copy counts);
    // shortcut overrides go straight to the focused item.
    if (!isForPanel(watched) || (type == QEvent::KeyPress && watched != delegate->panel()))
        return false;
    auto* keyEvent = static_cast<QKeyEvent*>(event);
    std::optional<std::function<void()>> command = commandFor(*keyEvent);
    if (!command)
        return false;
    keyEvent->accept();
    // Claiming the override keeps window shortcuts from taking a key the monitor owns.
    if (type == QEvent::KeyPress && *command)
        (*command)();
    return true;
}
