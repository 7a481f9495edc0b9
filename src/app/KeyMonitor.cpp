#include "KeyMonitor.h"

#include "PebblerAppDelegate.h"
#include "PebblerStore.h"

#include <QKeyEvent>
#include <QWindow>

using Kind = KeyCommand::Kind;

KeyMonitor::KeyMonitor(PebblerAppDelegate* owner) : QObject(owner), delegate(owner) {}

std::optional<KeyCommand> KeyMonitor::commandFor(const QKeyEvent& event) const
{
    const PebblerStore& store = PebblerStore::shared();
    const Qt::KeyboardModifiers mods = event.modifiers();
    const bool command = mods & Qt::ControlModifier;
    const bool option = mods & Qt::AltModifier;
    const bool control = mods & Qt::MetaModifier;
    const int key = event.key();

    // The key follows the layout with Shift applied, as the design's "characters ignoring modifiers"
    // do: Ctrl+Shift+1 arrives as "!" and goes on to the control.
    if (command && key >= Qt::Key_1 && key <= Qt::Key_9) {
        const qsizetype n = key - Qt::Key_0;
        const QList<ClipItem> listed = store.filteredItems();
        if (listed.size() < n)
            return KeyCommand{};
        return KeyCommand{Kind::Paste, listed.at(n - 1).id, option, 0};
    }
    const std::optional<ClipItem> selected = store.selectedItem();
    const QString selectedId = selected ? selected->id : QString();
    if (option && selected && key == Qt::Key_P)
        return KeyCommand{Kind::TogglePin, selectedId, false, 0};
    if (option && selected && key == Qt::Key_Q)
        return KeyCommand{Kind::ToggleQueue, selectedId, false, 0};
    if (option && key == Qt::Key_Backspace)
        return selected ? KeyCommand{Kind::Delete, selectedId, false, 0} : KeyCommand{};
    switch (key) {
    case Qt::Key_Escape:
        return KeyCommand{Kind::Hide, {}, false, 0};
    case Qt::Key_Down:
        return KeyCommand{Kind::MoveSelection, {}, false, 1};
    case Qt::Key_Up:
        return KeyCommand{Kind::MoveSelection, {}, false, -1};
    case Qt::Key_Tab:
    case Qt::Key_Backtab:  // Shift+Tab arrives as a key of its own in Qt
        return KeyCommand{Kind::ToggleMode, {}, false, 0};
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return selected ? KeyCommand{Kind::Paste, selectedId, option || control, 0} : KeyCommand{};
    default:
        return std::nullopt;
    }
}

void KeyMonitor::run(const KeyCommand& command)
{
    PebblerStore& store = PebblerStore::shared();
    const std::optional<ClipItem> item = command.itemId.isEmpty() ? std::nullopt : store.itemWithId(command.itemId);
    switch (command.kind) {
    case Kind::Swallow:
        break;
    case Kind::Paste:
        if (item)
            store.pasteItem(*item, command.cleanFirst);
        break;
    case Kind::TogglePin:
        if (item)
            store.togglePin(*item);
        break;
    case Kind::ToggleQueue:
        if (item)
            store.toggleQueue(*item);
        break;
    case Kind::Delete:
        if (item)
            store.deleteItem(*item);
        break;
    case Kind::Hide:
        if (delegate)
            delegate->hideStudioWindow();
        break;
    case Kind::MoveSelection:
        store.moveSelection(command.delta);
        break;
    case Kind::ToggleMode:
        store.toggleStudioCompactMode();
        break;
    }
    emit commandRan(command);
}

bool KeyMonitor::isForPanel(QObject* watched) const
{
    const QWindow* panel = delegate ? delegate->panel() : nullptr;
    if (!panel || !panel->isVisible())
        return false;
    // Key presses go to the window, shortcut overrides to the control with the focus in it.
    return watched == panel || watched == panel->focusObject();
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
    const std::optional<KeyCommand> command = commandFor(*keyEvent);
    if (!command)
        return false;
    // Claiming the override keeps window shortcuts from taking a key the monitor owns.
    keyEvent->accept();
    if (type == QEvent::KeyPress)
        run(*command);
    return true;
}
