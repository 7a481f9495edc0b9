#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QStringList>

#include <functional>

class ClickMonitor;
class PebblerStore;
class KeyMonitor;
class QMenu;
class QWindow;
class SingleInstance;
class StatusItem;
class StudioWindow;

// Starts Pebbler and owns the shell: the tray item, the floating panel and the two monitors. It keeps
// no reference to the engine and reaches it through PebblerStore::shared() every time.
class PebblerAppDelegate final : public QObject {
    Q_OBJECT
public:
    // The engine is PebblerStore::shared(), built at its step of the start-up unless one already
    // exists (tests build theirs over the fake platform first).
    explicit PebblerAppDelegate(QStringList arguments, QObject* parent = nullptr);
    ~PebblerAppDelegate() override;

    // Everything after the probe flags, which main() answers before a window system is up:
    // single instance, tray item, engine, callbacks, status title, monitors and "--open-window".
    void applicationDidFinishLaunching();

    // Makes the panel, its QML engine and its content ready without showing them; the release checks
    // still wait for the first showing. Start-up calls it once the tray icon is up and the program idle.
    void preloadStudioWindow();
    void showStudioWindow();
    void hideStudioWindow();
    void toggleStudioWindow();
    bool windowShouldClose();

    void updateStatusButton();
    void statusItemClicked();
    void installKeyboardAndClickMonitors();

    // What the key monitor and the tests look at; nothing until the window was first shown.
    QWindow* panel() const;
    StatusItem* status() const { return statusItem; }
    KeyMonitor* keyMonitor() const { return localKeyMonitor; }

private:
    friend class KeyMonitor;

    // The panel, made on the first call; nullptr when its module cannot be loaded.
    QWindow* ensureStudioWindow();
    void resizePanel(bool compact);
    // Where a mode switch to `compact` takes the panel from where it is now.
    QRect switchFrame(const QWindow* window, bool compact) const;
    bool storeIsCompactAndClickedOutside(const QWindow* panel) const;
    void buildQuickMenu(QMenu* menu);
    void preloadOnceTheTrayIsUp();
    // A showing's fresh start: no search, the first listed clip selected.
    void selectAsAtShowing();
    void handleGlobalClick();

    QStringList arguments;
    StatusItem* statusItem = nullptr;
    StudioWindow* studioPanel = nullptr;
    KeyMonitor* localKeyMonitor = nullptr;
    ClickMonitor* globalClickMonitor = nullptr;
    SingleInstance* singleInstance = nullptr;
};
