#include "PebblerAppDelegate.h"

#include "ClickMonitor.h"
#include "KeyMonitor.h"
#include "PanelPlacement.h"
#include "PebblerStore.h"
#include "SingleInstance.h"
#include "StatusItem.h"
#include "StudioWindow.h"
#include "StudioWindowModule.h"

#include <QAction>
#include <QCoreApplication>
#include <QCursor>
#include <QDir>
#include <QFont>
#include <QFontInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <functional>
#include <utility>

using namespace PanelPlacement;

namespace {

// Fontconfig's fallback order puts a Japanese font (VL Gothic on Debian) before the colour emoji font
// for the symbols both have, such as "🚫" and "➕": the window would map a 2.3 MB font only to draw
// those as outlines among colour emoji. For the families the window draws with, the emoji font is the
// first fallback; a glyph it lacks still comes from fontconfig's list. Set before anything lays out text
// (the tray icon's badge, the quick menu): a font already in use keeps the fallbacks it was made with.
void emojiFirstAmongFallbacks()
{
    // A generic name ("Sans Serif", "monospace") is no family of its own: the family it stands for
    // comes first, or the emoji font would draw the spaces and digits it also has. It is looked up
    // without fallbacks, so that no font with the old fallbacks is made and kept for the text to come.
    for (const QString& family : {QGuiApplication::font().family(), QStringLiteral("monospace")}) {
        QFont probe(family);
        probe.setStyleStrategy(QFont::NoFontMerging);
        QFont::insertSubstitutions(family, {QFontInfo(probe).family(), QStringLiteral("Noto Color Emoji")});
    }
}

DesignSpace designSpace()
{
    const QScreen* primary = QGuiApplication::primaryScreen();
    return DesignSpace(primary ? primary->geometry().y() + primary->geometry().height() : 0);
}

Screen toScreen(const DesignSpace& space, const QScreen* screen)
{
    return {space.fromQt(QRectF(screen->geometry())), space.fromQt(QRectF(screen->availableGeometry()))};
}

// Calls `then` once, a while after the first exposure of any window: at start-up the only window
// that can be exposed is the tray icon's, which the tray host shows once it has embedded it.
class FirstExposure final : public QObject {
public:
    FirstExposure(std::function<void()> then, QObject* parent) : QObject(parent), then(std::move(then)) { }

    void fire()
    {
        qApp->removeEventFilter(this);
        deleteLater();
        if (then)
            std::exchange(then, {})();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Expose && watched->isWindowType() && static_cast<QWindow*>(watched)->isExposed()
            && !waiting) {
            waiting = true;
            QTimer::singleShot(kQuietAfterTrayMs, this, &FirstExposure::fire);
        }
        return false;
    }

private:
    // Making the window holds the event loop for a moment. Right after start-up a copy started after
    // this one may be asking it to quit and to give up the hot keys; it answers first.
    static constexpr int kQuietAfterTrayMs = 2000;
    std::function<void()> then;
    bool waiting = false;
};

// A tray reached over D-Bus, or none at all, shows no window of ours; the panel is then made this long
// after the start.
constexpr int kPreloadWithoutTrayWindowMs = 4000;

}  // namespace

PebblerAppDelegate::PebblerAppDelegate(QStringList args, QObject* parent)
    : QObject(parent), arguments(std::move(args))
{
}

PebblerAppDelegate::~PebblerAppDelegate()
{
    delete studioPanel;
}

void PebblerAppDelegate::applicationDidFinishLaunching()
{
    // The copy that starts last stays: the running one is asked to quit, and waited for (a few seconds
    // at most) until it has written its last state, before the engine reads the history. A copy that
    // cannot hold the rule might run beside another, both writing the same history: it says so and
    // keeps its history in memory.
    singleInstance = new SingleInstance;
    singleInstance->setParent(this);
    connect(singleInstance, &SingleInstance::quitRequested, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    if (!singleInstance->claim(SingleInstance::socketPath(PebblerStore::storageFolderIn(QDir::homePath())))) {
        std::fputs("Pebbler: no single-instance socket could be made (in $XDG_RUNTIME_DIR, else in /tmp/pebbler-<uid>, "
                   "else in ~/.local/share/pebbler, which must be a real folder of this user's that only this user "
                   "may write); this copy may run beside another and keeps its history in memory.\n",
                   stderr);
        std::fflush(stderr);
        PebblerStore::keepHistoryInMemory();
    }

    // No taskbar entry is a property of each window (the panel skips the taskbar and the pager), and
    // closing the last window must not end a tray program.
    qGuiApp->setQuitOnLastWindowClosed(false);

    emojiFirstAmongFallbacks();
    statusItem = new StatusItem(this);
    connect(statusItem, &StatusItem::leftClicked, this, &PebblerAppDelegate::statusItemClicked);
    connect(statusItem->menu(), &QMenu::aboutToShow, this, [this] { buildQuickMenu(statusItem->menu()); });

    // The engine's construction loads or imports the history and registers the hot keys; the tray
    // item is already up while it runs.
    PebblerStore& store = PebblerStore::shared();

    QPointer<PebblerAppDelegate> self = this;
    store.onStatusChanged = [self] {
        if (self)
            self->updateStatusButton();
    };
    store.onToggleWindowRequested = [self] {
        if (self)
            self->toggleStudioWindow();
    };
    store.onHideWindowRequested = [self] {
        if (self)
            self->hideStudioWindow();
    };
    store.onResizeModeRequested = [self](bool compact) {
        if (self)
            self->resizePanel(compact);
    };

    updateStatusButton();
    installKeyboardAndClickMonitors();
    if (arguments.contains(QStringLiteral("--open-window")))
        showStudioWindow();
    else
        preloadOnceTheTrayIsUp();
}

void PebblerAppDelegate::preloadOnceTheTrayIsUp()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    QPointer<PebblerAppDelegate> self = this;
    auto preload = [self] {
        if (self)
            self->preloadStudioWindow();
    };
    auto* exposure = new FirstExposure(preload, this);
    qApp->installEventFilter(exposure);
    QTimer::singleShot(kPreloadWithoutTrayWindowMs, exposure, &FirstExposure::fire);
}

void PebblerAppDelegate::preloadStudioWindow()
{
    if (studioPanel || !ensureStudioWindow())
        return;
    // The first frame is prepared as the showing will draw it, with the first clip in the inspector;
    // the other mode's first, so that the first Tab costs what later ones do.
    selectAsAtShowing();
    PebblerStore& store = PebblerStore::shared();
    const bool compact = store.isCompactPopupMode();
    QWindow* window = studioPanel->window();
    for (const bool mode : {!compact, compact}) {
        store.setIsCompactPopupMode(mode);
        // The size the mode has on this screen, which a small one makes smaller.
        const QSize size = switchFrame(window, mode).size();
        window->setMinimumSize(minimumSizeAt(mode, size));
        window->resize(size);
        studioPanel->prepareFirstFrame();
    }
}

void PebblerAppDelegate::selectAsAtShowing()
{
    PebblerStore& store = PebblerStore::shared();
    store.setSearchQuery(QString());
    const QList<ClipItem> listed = store.filteredItems();
    store.setSelectedId(listed.isEmpty() ? QString() : listed.first().id);
}

QWindow* PebblerAppDelegate::panel() const
{
    return studioPanel ? studioPanel->window() : nullptr;
}

QWindow* PebblerAppDelegate::ensureStudioWindow()
{
    if (studioPanel)
        return studioPanel->window();
    // Every window from here on shows the icon to the window manager. The tray item's own window
    // needs none, so the start does not draw the picture in every size for it.
    QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/pebbler/com.orvane.pebbler.svg")));
    const bool compact = PebblerStore::shared().isCompactPopupMode();
    studioPanel = StudioWindowModule::create(panelSize(compact).toSize());
    if (!studioPanel)
        return nullptr;
    QWindow* window = studioPanel->window();
    window->setMinimumSize(contentMinimumSize(compact).toSize());
    window->setPosition(0, 0);
    QPointer<PebblerAppDelegate> self = this;
    studioPanel->shouldClose = [self] { return self ? self->windowShouldClose() : false; };
    return window;
}

void PebblerAppDelegate::showStudioWindow()
{
    PebblerStore& store = PebblerStore::shared();
    const Platform& platform = store.platform();

    if (const std::optional<RunningApp> front = platform.workspace.frontmostApplication();
        front && front->bundleId != QLatin1String(PebblerStore::ownBundleId)) {
        store.previousActiveApp = front;
    }
    store.setHasAccessibilityPermission(platform.permissions.isAccessibilityTrusted());
    store.setHasScreenRecordingPermission(platform.permissions.preflightScreenCaptureAccess());
    selectAsAtShowing();
    store.setFocusTrigger(store.focusTrigger() + 1);

    QWindow* panel = ensureStudioWindow();
    if (!panel)
        return;

    const bool compact = store.isCompactPopupMode();
    const DesignSpace space = designSpace();
    const DesignPoint mouse = space.fromQt(QPointF(QCursor::pos()));
    QList<Screen> screens;
    for (const QScreen* screen : QGuiApplication::screens())
        screens.append(toScreen(space, screen));
    std::optional<Screen> mainScreen;
    if (const QScreen* primary = QGuiApplication::primaryScreen())
        mainScreen = toScreen(space, primary);
    if (const std::optional<Screen> screen = screenUnderMouse(mouse, screens, mainScreen)) {
        const QRect frame = space.toQt(showFrame(mouse, compact, screen->visibleFrame)).toRect();
        // Lowered first where the screen made the panel smaller, or the window manager would enlarge it.
        panel->setMinimumSize(minimumSizeAt(compact, frame.size()));
        panel->setGeometry(frame);
    } else {
        panel->setMinimumSize(contentMinimumSize(compact).toSize());
        panel->resize(panelSize(compact).toSize());
    }

    studioPanel->present(switchFrame(panel, !compact).size().expandedTo(panel->size()));
}

void PebblerAppDelegate::hideStudioWindow()
{
    if (studioPanel)
        studioPanel->window()->hide();
    PebblerStore& store = PebblerStore::shared();
    Workspace& workspace = store.platform().workspace;
    if (store.previousActiveApp && !workspace.isTerminated(*store.previousActiveApp))
        workspace.activate(*store.previousActiveApp);
}

void PebblerAppDelegate::toggleStudioWindow()
{
    QWindow* panel = ensureStudioWindow();
    if (!panel)
        return;
    if (panel->isVisible() && panel->isActive() && QGuiApplication::applicationState() == Qt::ApplicationActive)
        hideStudioWindow();
    else
        showStudioWindow();
}

void PebblerAppDelegate::resizePanel(bool compact)
{
    if (QWindow* window = panel()) {
        const QRect target = switchFrame(window, compact);
        studioPanel->switchGeometry(target, minimumSizeAt(compact, target.size()));
    }
}

QRect PebblerAppDelegate::switchFrame(const QWindow* window, bool compact) const
{
    const DesignSpace space = designSpace();
    const DesignRect current = space.fromQt(QRectF(window->geometry()));
    const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    std::optional<DesignRect> visible;
    if (screen)
        visible = space.fromQt(QRectF(screen->availableGeometry()));
    return space.toQt(resizeFrame(current, compact, visible)).toRect();
}

bool PebblerAppDelegate::windowShouldClose()
{
    hideStudioWindow();
    return false;
}

bool PebblerAppDelegate::storeIsCompactAndClickedOutside(const QWindow* panel) const
{
    if (!PebblerStore::shared().isCompactPopupMode())
        return false;
    const DesignSpace space = designSpace();
    return !pointInRect(space.fromQt(QPointF(QCursor::pos())), space.fromQt(QRectF(panel->geometry())));
}

void PebblerAppDelegate::installKeyboardAndClickMonitors()
{
    localKeyMonitor = new KeyMonitor(this);
    qApp->installEventFilter(localKeyMonitor);

    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    globalClickMonitor = new ClickMonitor(this);
    QPointer<PebblerAppDelegate> self = this;
    connect(globalClickMonitor, &ClickMonitor::mouseDown, this, [self] {
        // Hops through the event loop as the design's main-thread task does; the pointer is read then.
        QTimer::singleShot(0, self, [self] {
            if (self)
                self->handleGlobalClick();
        });
    });
}

void PebblerAppDelegate::handleGlobalClick()
{
    const QWindow* studio = panel();
    if (!studio || !studio->isVisible())
        return;
    QList<quintptr> own;
    for (const QWindow* window : QGuiApplication::allWindows()) {
        if (window->handle())
            own.append(window->winId());
    }
    if (globalClickMonitor->pointerIsOverOwnWindow(own))
        return;
    if (storeIsCompactAndClickedOutside(studio))
        hideStudioWindow();
}

void PebblerAppDelegate::updateStatusButton()
{
    if (!statusItem)
        return;
    const QString pill = PebblerStore::shared().statusBarPillText();
    statusItem->setTitle(pill.isEmpty() ? QString() : QLatin1Char(' ') + pill);
}

void PebblerAppDelegate::statusItemClicked()
{
    // Right clicks never get here: the tray opens the attached menu itself.
    toggleStudioWindow();
}

void PebblerAppDelegate::buildQuickMenu(QMenu* menu)
{
    PebblerStore& store = PebblerStore::shared();
    menu->clear();
    menu->addAction(QStringLiteral("Open Pebbler Studio (⇧⌘C)"), this, &PebblerAppDelegate::showStudioWindow);
    menu->addSeparator();
    menu->addAction(QStringLiteral("✨ Clean Paste Current Clipboard (⌃⌘V)"), this,
                    [] { PebblerStore::shared().performCleanPasteHotkey(true); });
    menu->addAction(QStringLiteral("🧹 Scrub Clipboard In-Place (⌃⇧⌘V)"), this,
                    [] { PebblerStore::shared().performCleanPasteHotkey(false); });
    const qsizetype queued = store.pasteQueueIds().size();
    QAction* queue = menu->addAction(QStringLiteral("📋 Paste Next from Queue (%1 queued) (⌃⌥V)").arg(queued));
    if (queued > 0)
        connect(queue, &QAction::triggered, this, [] { PebblerStore::shared().pasteNextFromQueue(); });
    queue->setEnabled(queued > 0);
    menu->addSeparator();
    menu->addAction(store.spaceLatchActive() ? QStringLiteral("␣ Release Space Latch (F3)")
                                             : QStringLiteral("␣ Toggle F3 Space Latch (33Hz Hold)"),
                    this, [] { PebblerStore::shared().toggleSpaceLatch(); });
    menu->addAction(QStringLiteral("🎥 Toggle OBS Recording (⌃⌥⇧⌘R)"), this,
                    [] { PebblerStore::shared().toggleOBSRecording(); });
    menu->addSeparator();
    QAction* quit = menu->addAction(QStringLiteral("Quit Pebbler"), qApp, &QCoreApplication::quit);
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
}
