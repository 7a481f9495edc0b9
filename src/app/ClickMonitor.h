#pragma once

#include <QList>
#include <QObject>

#include <functional>

class QSocketNotifier;
struct xcb_connection_t;

// Global mouse-down monitor: XInput2 raw button presses (left and right) selected on the root window
// through a connection of its own, so clicks in every other client are seen without grabbing them.
class ClickMonitor : public QObject {
    Q_OBJECT
public:
    explicit ClickMonitor(QObject* parent = nullptr);
    ~ClickMonitor() override;

    // False without a display or without XInput 2; the monitor then never fires.
    bool isActive() const { return connection != nullptr; }

    // True when the deepest window under the pointer is one of `ownWindows` or inside one of them.
    // Raw events also report clicks on Pebbler's own windows (the tray icon among them), which
    // are not clicks "in another application".
    bool pointerIsOverOwnWindow(const QList<quintptr>& ownWindows) const;

signals:
    void mouseDown();

private:
    void drain();

    xcb_connection_t* connection = nullptr;
    quint32 root = 0;
    quint8 xinputOpcode = 0;
    QSocketNotifier* notifier = nullptr;
};
