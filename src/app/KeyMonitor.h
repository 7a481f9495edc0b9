#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

class PebblerAppDelegate;
class QKeyEvent;

// The window's keyboard commands. Watches the application's events and takes the key presses meant
// for the panel before any control sees them. The design's modifiers map as Qt's own cross-platform
// convention does: Command -> Ctrl, Option -> Alt, Control -> Meta (Super).
class KeyMonitor final : public QObject {
    Q_OBJECT
public:
    explicit KeyMonitor(PebblerAppDelegate* delegate);

    // What a key press does: nothing set means the key goes on to the focused control; an empty
    // action still swallows the key.
    std::optional<std::function<void()>> commandFor(const QKeyEvent& event) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool isForPanel(QObject* watched) const;

    QPointer<PebblerAppDelegate> delegate;
};
