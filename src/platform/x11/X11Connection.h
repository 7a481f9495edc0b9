#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <xcb/xcb.h>

#include <deque>
#include <functional>
#include <optional>

class QSocketNotifier;

// Atoms and their names on one connection, each asked of the server once.
class X11Atoms {
public:
    explicit X11Atoms(xcb_connection_t* c = nullptr) : c(c) { }
    xcb_atom_t atom(const QByteArray& name);
    QByteArray name(xcb_atom_t atom);
    // The names of `list` in its order, asked of the server all at once (one round trip however many);
    // ends early, with the names known by then, when `stop` says so between replies.
    QList<QByteArray> names(const QList<xcb_atom_t>& list, const std::function<bool()>& stop = {});

private:
    xcb_connection_t* c;
    QHash<QByteArray, xcb_atom_t> atoms;
    QHash<xcb_atom_t, QByteArray> knownNames;
};

// The X11 services' link to the display. Qt's own connection (through QNativeInterface::QX11Application)
// carries what Qt must see itself: hot-key grabs, so it keeps the server time of each press. A second,
// private connection carries everything whose replies or events the services wait for themselves:
// Qt reads its connection's events on another thread, so waiting for a SelectionNotify there would race it.
class X11Connection : public QObject {
    Q_OBJECT
public:
    X11Connection();
    ~X11Connection() override;

    bool isValid() const { return own != nullptr; }
    xcb_connection_t* qtConnection() const { return qt; }
    xcb_connection_t* connection() const { return own; }
    xcb_window_t root() const { return rootWindow; }

    xcb_atom_t atom(const QByteArray& name);
    QByteArray atomName(xcb_atom_t atom);

    struct Property {
        xcb_atom_t type = XCB_ATOM_NONE;
        int format = 0;
        QByteArray data;
    };
    // The whole property, or nothing when the window or the property does not exist.
    std::optional<Property> property(xcb_window_t window, xcb_atom_t name, bool remove = false);
    // The same over any connection, from any thread that alone uses that connection.
    static std::optional<Property> readProperty(xcb_connection_t* c, xcb_window_t window, xcb_atom_t name,
                                                bool remove = false);
    // The display Qt opened (every connection here goes to the same one).
    static QByteArray displayName();
    std::optional<quint32> cardinal(xcb_window_t window, const QByteArray& name);
    QList<quint32> cardinals(xcb_window_t window, const QByteArray& name);
    // _NET_WM_NAME (UTF-8), else WM_NAME.
    std::optional<QString> windowTitle(xcb_window_t window);
    bool windowExists(xcb_window_t window);
    // An EWMH window manager is running (it names its check window on the root).
    bool hasWindowManager();
    // The active top-level window: _NET_ACTIVE_WINDOW with a window manager, else the focused
    // window's top-level ancestor.
    xcb_window_t activeWindow();
    bool hasExtension(const char* name);

    // Every event that arrives on the private connection goes to each listener until one takes it.
    void addEventListener(std::function<bool(xcb_generic_event_t*)> listener);
    // Waits up to `timeoutMs` for an event `match` accepts and returns it (free() it); the events
    // passed over meanwhile reach the listeners on a later turn of the event loop.
    xcb_generic_event_t* waitForEvent(const std::function<bool(xcb_generic_event_t*)>& match, int timeoutMs);
    // Shows `look` every event that has arrived and not yet reached the listeners; they still get them.
    void peekEvents(const std::function<void(xcb_generic_event_t*)>& look);
    void flush() { xcb_flush(own); }
    // For a caller that reads replies on connection() itself: events xcb took in meanwhile wait in
    // its queue, where the socket notifier does not see them, until the next turn of the event loop
    // hands them to the listeners.
    void scheduleDispatch();

private:
    void dispatch();

    xcb_connection_t* qt = nullptr;
    xcb_connection_t* own = nullptr;
    xcb_window_t rootWindow = XCB_NONE;
    X11Atoms atoms;
    QHash<QByteArray, bool> extensions;
    QList<std::function<bool(xcb_generic_event_t*)>> listeners;
    std::deque<xcb_generic_event_t*> pending;
    QSocketNotifier* notifier = nullptr;
    bool dispatchScheduled = false;
};
