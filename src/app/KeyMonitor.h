#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

class PebblerAppDelegate;
class QKeyEvent;

// One window command the key monitor carries out.
struct KeyCommand {
    enum class Kind { Swallow, Paste, TogglePin, ToggleQueue, Delete, Hide, MoveSelection, ToggleMode };
    Kind kind = Kind::Swallow;
    QString itemId;          // Paste, TogglePin, ToggleQueue, Delete
    bool cleanFirst = false; // Paste
    int delta = 0;           // MoveSelection
    friend bool operator==(const KeyCommand&, const KeyCommand&) = default;
};

// The window's keyboard commands. Watches the application's events and takes the key presses meant
// for the panel before any control sees them. The design's modifiers map as Qt's own cross-platform
// convention does: Command -> Ctrl, Option -> Alt, Control -> Meta (Super).
class KeyMonitor final : public QObject {
    Q_OBJECT
public:
    explicit KeyMonitor(PebblerAppDelegate* delegate);

    // What a key press means while the panel is shown; nothing when it goes on to the focused control.
    std::optional<KeyCommand> commandFor(const QKeyEvent& event) const;

signals:
    // After each command has run (a swallowed key included).
    void commandRan(const KeyCommand& command);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool isForPanel(QObject* watched) const;
    void run(const KeyCommand& command);

    QPointer<PebblerAppDelegate> delegate;
};
