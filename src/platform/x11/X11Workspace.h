#pragma once

#include "platform/Platform.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>

#include <xcb/xcb.h>

class X11Connection;

// Running applications as EWMH describes them: the active window's WM_CLASS, _NET_WM_PID and the
// desktop entry that claims that class. Pebbler's own windows (the panel, the toast) count as
// non-activating: while one of them is active, the frontmost application is still the one the user
// came from, and their activation is not reported.
class X11Workspace final : public QObject, public Workspace {
    Q_OBJECT
public:
    explicit X11Workspace(X11Connection& x11);

    std::optional<RunningApp> frontmostApplication() override;
    void observeActivations(std::function<void(const RunningApp&)> handler) override;
    bool isTerminated(const RunningApp& app) override;
    void activate(const RunningApp& app) override;
    void openURL(const QUrl& url) override;
    void openFilesWithApplication(const QList<QUrl>& files, const QString& applicationPath) override;
    void revealInFileViewer(const QString& path) override;
    QIcon iconForFile(const QString& path) override;

    std::optional<RunningApp> applicationForWindow(xcb_window_t window);
    // The window of the last activation request while it is recent enough to still be on its way.
    xcb_window_t pendingActivation(int withinMs = activationRecentMs) const;
    static constexpr int activationRecentMs = 1000;
    // A window this process made (on Qt's connection or the private one).
    bool isOwnWindow(xcb_window_t window) const;
    // While one of this process's windows is active and no activation is on its way: activates the
    // application the user came from, so that keys posted next reach it. True when it asked for that.
    bool reactivateCameFromApplication();

private:
    bool onEvent(xcb_generic_event_t* event);
    QString desktopEntryName(const QString& windowClass);

    X11Connection& x11;
    QList<std::function<void(const RunningApp&)>> observers;
    xcb_window_t lastActive = XCB_NONE;
    // The last active window of another program: the application the user came from.
    xcb_window_t lastForeignActive = XCB_NONE;
    struct ResourceRange {
        uint32_t base = 0;
        uint32_t mask = 0;
    };
    QList<ResourceRange> ownRanges;
    xcb_window_t activationTarget = XCB_NONE;
    QElapsedTimer activationClock;
    QHash<QString, QString> namesByClass; // lower-case class -> Name; filled on first use
    bool namesLoaded = false;
};
