/*
 * Follows which application is in front, switches back to it, and hands files and URLs to the
 * desktop. The constructor records the id ranges of this process's connections and subscribes to
 * property changes on the root; from then on onEvent keeps lastActive and lastForeignActive
 * current and calls the observers. While an own window is active, frontmostApplication answers
 * from lastForeignActive, and reactivateCameFromApplication builds on that answer. activate notes
 * its target and the time, from which pendingActivation tells whether a request may still be under
 * way.
 */
#include "platform/x11/X11Workspace.h"

#include "platform/x11/X11Connection.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QProcess>
#include <QStandardPaths>
#include <QUuid>

#include <cerrno>
#include <csignal>

X11Workspace::X11Workspace(X11Connection& connection) : x11(connection)
{
    xcb_connection_t* c = x11.connection();
    // Without a connection ownRanges stays empty and no listener is added, so isOwnWindow is false
    // for every window.
    if (!c)
        return;
    // Every window carries the resource-id base of the connection that made it.
    for (xcb_connection_t* made : {x11.qtConnection(), c}) {
        if (made) {
            const xcb_setup_t* setup = xcb_get_setup(made);
            ownRanges.append({setup->resource_id_base, setup->resource_id_mask});
        }
    }
    // Our own connection's mask on the root: Qt's connection keeps the mask it chose.
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(c, x11.root(), XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c);
    // Read after the event mask is requested, so a change that follows this reading arrives as an
    // event instead of being missed.
    lastActive = x11.activeWindow();
    if (!isOwnWindow(lastActive))
        lastForeignActive = lastActive;
    x11.addEventListener([this](xcb_generic_event_t* e) { return onEvent(e); });
}

// Returns true for each change of the active window, even one that is not reported to observers,
// and false for other events.
bool X11Workspace::onEvent(xcb_generic_event_t* event)
{
    if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
        return false;
    auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(event);
    if (notify->window != x11.root() || notify->atom != x11.atom("_NET_ACTIVE_WINDOW"))
        return false;
    const auto active = x11.cardinal(x11.root(), "_NET_ACTIVE_WINDOW");
    const xcb_window_t window = active ? *active : xcb_window_t(XCB_NONE);
    // lastActive survives a moment without an active window: the sequence A, none, A does not
    // report A again.
    if (window == XCB_NONE || window == lastActive)
        return true;
    // Updated before the own-window check, so going from A to an own window and back to A does
    // report A a second time.
    lastActive = window;
    if (isOwnWindow(window))
        return true;
    lastForeignActive = window;
    if (const auto app = applicationForWindow(window)) {
        // The loop runs over a copy, so an observer may register another one meanwhile; the new
        // one is first called at the next change.
        const auto current = observers;
        for (const auto& observer : current)
            observer(*app);
    }
    return true;
}

std::optional<RunningApp> X11Workspace::frontmostApplication()
{
    const xcb_window_t active = x11.activeWindow();
    if (isOwnWindow(active))
        return applicationForWindow(lastForeignActive);
    // Refreshes the fallback even if the event is not handled yet. lastActive is left alone, so
    // onEvent can still report the change.
    if (active != XCB_NONE)
        lastForeignActive = active;
    return applicationForWindow(active);
}

bool X11Workspace::isOwnWindow(xcb_window_t window) const
{
    if (window == XCB_NONE)
        return false;
    for (const ResourceRange& range : ownRanges) {
        // Clearing the mask bits leaves the base of the connection that made the window. With base
        // 0x2a00000 and mask 0x1fffff, window 0x2a00007 gives 0x2a00000 and matches, while
        // 0x2c00007 gives 0x2c00000 and does not.
        if ((window & ~range.mask) == range.base)
            return true;
    }
    return false;
}

bool X11Workspace::reactivateCameFromApplication()
{
    // A request sent within the last second also ends the call here, so it is not repeated while
    // the window manager may still be acting on it.
    if (!isOwnWindow(x11.activeWindow()) || pendingActivation() != XCB_NONE)
        return false;
    const std::optional<RunningApp> app = frontmostApplication();
    if (!app || isTerminated(*app))
        return false;
    activate(*app);
    return true;
}

std::optional<RunningApp> X11Workspace::applicationForWindow(xcb_window_t window)
{
    // A remembered window such as lastForeignActive may have closed since, so its existence is
    // checked before its properties are read.
    if (window == XCB_NONE || !x11.windowExists(window))
        return std::nullopt;
    RunningApp app;
    app.window = window;
    if (const auto pid = x11.cardinal(window, "_NET_WM_PID"))
        app.pid = *pid;
    // WM_CLASS holds "instance\0class\0"; the class names the application.
    if (const auto wmClass = x11.property(window, XCB_ATOM_WM_CLASS)) {
        // "editor\0Editor\0" splits into "editor", "Editor" and an empty part, so index 1 is the
        // class. Data without a zero byte gives one part and leaves bundleId unset.
        const QList<QByteArray> parts = wmClass->data.split('\0');
        if (parts.size() >= 2)
            app.bundleId = QString::fromLocal8Bit(parts.at(1));
    }
    if (!app.bundleId.isEmpty()) {
        const QString name = desktopEntryName(app.bundleId);
        app.name = name.isEmpty() ? app.bundleId : name;
    }
    return app;
}

QString X11Workspace::desktopEntryName(const QString& windowClass)
{
    // The folders are scanned once, on the first lookup; entries installed later are not picked up
    // by this object.
    if (!namesLoaded) {
        namesLoaded = true;
        const QStringList dirs = QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation);
        // Earlier folders override later ones, as in the XDG search order.
        for (auto dir = dirs.crbegin(); dir != dirs.crend(); ++dir) {
            QDirIterator it(*dir, {"*.desktop"}, QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString path = it.next();
                QFile file(path);
                if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
                    continue;
                QString name;
                QString wmClass;
                bool inEntry = false;
                while (!file.atEnd()) {
                    const QString line = QString::fromUtf8(file.readLine()).trimmed();
                    // Other groups, such as those for desktop actions, have a Name= of their own,
                    // which would replace the application's if the group were not tracked.
                    if (line.startsWith('['))
                        inEntry = line == "[Desktop Entry]";
                    else if (inEntry && line.startsWith("Name="))
                        name = line.mid(5);
                    else if (inEntry && line.startsWith("StartupWMClass="))
                        wmClass = line.mid(15);
                }
                if (name.isEmpty())
                    continue;
                // An entry is found by its file name as well as by its declared class:
                // org.example.Editor.desktop with StartupWMClass=Edit answers to
                // "org.example.editor" and "edit". A later insert replaces an earlier one, which
                // is why the folders are walked in reverse.
                namesByClass.insert(QFileInfo(path).completeBaseName().toLower(), name);
                if (!wmClass.isEmpty())
                    namesByClass.insert(wmClass.toLower(), name);
            }
        }
    }
    return namesByClass.value(windowClass.toLower());
}

void X11Workspace::observeActivations(std::function<void(const RunningApp&)> handler)
{
    observers.append(std::move(handler));
}

bool X11Workspace::isTerminated(const RunningApp& app)
{
    // The pid alone misleads (absent for some clients, the sandbox's for Flatpak), so the window decides.
    if (app.window != 0)
        return !x11.windowExists(app.window);
    // Signal 0 delivers nothing and only tests the pid. Failing with EPERM means the process
    // exists under another user, so only ESRCH counts as terminated.
    if (app.pid > 0)
        return ::kill(static_cast<pid_t>(app.pid), 0) != 0 && errno == ESRCH;
    return true;
}

void X11Workspace::activate(const RunningApp& app)
{
    xcb_connection_t* c = x11.connection();
    if (!c || app.window == 0 || !x11.windowExists(app.window))
        return;
    // Set only once the window is known to exist; a call that returned above leaves the previous
    // target and its clock untouched.
    activationTarget = app.window;
    activationClock.start();
    if (x11.hasWindowManager()) {
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = app.window;
        message.type = x11.atom("_NET_ACTIVE_WINDOW");
        message.data.data32[0] = 2; // source indication: a pager, which window managers obey at once
        message.data.data32[1] = XCB_CURRENT_TIME;
        message.data.data32[2] = x11.activeWindow();
        // The request goes to the root with both substructure masks, because that is where a
        // window manager listens for it.
        xcb_send_event(c, 0, x11.root(),
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&message));
    } else {
        // With no window manager to act on a message, the window is raised and given the focus
        // directly.
        const uint32_t above = XCB_STACK_MODE_ABOVE;
        xcb_configure_window(c, app.window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
        xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, app.window, XCB_CURRENT_TIME);
    }
    xcb_flush(c);
}

xcb_window_t X11Workspace::pendingActivation(int withinMs) const
{
    // Time alone ends a pending activation, not the window becoming active: by default it still
    // counts at 1000 ms and no longer at 1001.
    if (activationTarget == XCB_NONE || !activationClock.isValid() || activationClock.elapsed() > withinMs)
        return XCB_NONE;
    return activationTarget;
}

void X11Workspace::openURL(const QUrl& url)
{
    QDesktopServices::openUrl(url);
}

void X11Workspace::openFilesWithApplication(const QList<QUrl>& files, const QString& applicationPath)
{
    QStringList arguments;
    for (const QUrl& file : files)
        arguments.append(file.isLocalFile() ? file.toLocalFile() : file.toString());
    QProcess::startDetached(applicationPath, arguments);
}

void X11Workspace::revealInFileViewer(const QString& path)
{
    const QUrl file = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
    const QUrl parent = QUrl::fromLocalFile(QFileInfo(path).absolutePath());
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                       "org.freedesktop.FileManager1", "ShowItems");
    call << QStringList{file.toString()} << QString();
    // Asynchronous: a file manager started by D-Bus activation can take seconds to answer.
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, 5000), this);
    // An error, including no answer within 5000 ms, opens the parent folder instead. With this
    // object as context, the handler does not run once it is destroyed.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [parent](QDBusPendingCallWatcher* w) {
        if (w->isError())
            QDesktopServices::openUrl(parent);
        w->deleteLater();
    });
}

QIcon X11Workspace::iconForFile(const QString& path)
{
    const QMimeType type = QMimeDatabase().mimeTypeForFile(path);
    // The generic icon steps in when the theme lacks the exact one, for example text-x-generic for
    // text-x-csrc.
    return QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName()));
}
