#include "ChildProcess.h"
#include "KeyMonitor.h"
#include "PebblerAppDelegate.h"
#include "PebblerStore.h"
#include "SoftwareItemGrab.h"
#include "StatusItem.h"
#include "TwiceTheScale.h"
#include "platform/fake/FakePlatform.h"

#include <QCursor>
#include <QDeadlineTimer>
#include <QGlyphRun>
#include <QKeyEvent>
#include <QMenu>
#include <QQuickItem>
#include <QQuickView>
#include <QRawFont>
#include <QScreen>
#include <QScopeGuard>
#include <QSettings>
#include <QStyleHints>
#include <QTemporaryDir>
#include <QTextLayout>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>

namespace {

using Kind = KeyCommand::Kind;

ClipItem clip(const QString& id, const QString& text)
{
    return ClipItem(id, text, QStringLiteral("Editor"), QStringLiteral("editor"), 1000, 1000, 1, false, false, false,
                    QStringLiteral("text"));
}

// Key presses that got past the monitor and on into the window's own delivery.
class PassedKeys : public QObject {
public:
    QList<int> keys;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        // QTest presses the modifier keys themselves first; those are not what a case is about.
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key != Qt::Key_Control && key != Qt::Key_Alt && key != Qt::Key_Meta && key != Qt::Key_Shift)
            keys.append(key);
        return false;
    }
};

// One store over the fake platform and one delegate for the whole suite: the store is registered
// with QML once per process, as in the program.
class ShellWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        home = std::make_unique<QTemporaryDir>();
        qputenv("XDG_RUNTIME_DIR", home->path().toUtf8());
        fake = std::make_unique<FakePlatform>();
        settings = std::make_unique<QSettings>(home->filePath(QStringLiteral("pebbler.conf")), QSettings::IniFormat);
        store = std::make_unique<PebblerStore>(fake->platform(), home->path(), settings.get());
        delegate = std::make_unique<PebblerAppDelegate>(QStringList{QStringLiteral("pebbler")});
        delegate->applicationDidFinishLaunching();
    }
    static void TearDownTestSuite()
    {
        delegate.reset();
        store.reset();
        settings.reset();
        fake.reset();
        home.reset();
    }

    void SetUp() override
    {
        store->setItems({clip("A", "alpha"), clip("B", "beta"), clip("C", "gamma")});
        store->setActiveFilter(QStringLiteral("all"));
        if (!store->isCompactPopupMode())
            store->setIsCompactPopupMode(true);
        fake->workspace.setFrontmostApplication(editor);
        store->previousActiveApp.reset();
    }

    static inline std::unique_ptr<QTemporaryDir> home;
    static inline std::unique_ptr<FakePlatform> fake;
    static inline std::unique_ptr<QSettings> settings;
    static inline std::unique_ptr<PebblerStore> store;
    static inline std::unique_ptr<PebblerAppDelegate> delegate;
    const RunningApp editor{QStringLiteral("Editor"), QStringLiteral("editor"), 4242, 77};
};

TEST_F(ShellWindow, KeyMonitorRunsTheWindowCommandsAndPassesEveryOtherKeyOn)
{
    const auto none = std::optional<KeyCommand>();
    auto paste = [](const char* id, bool clean) { return KeyCommand{Kind::Paste, QString::fromLatin1(id), clean, 0}; };
    struct Case {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        bool listed;  // false: the list is empty, so no clip counts as selected
        std::optional<KeyCommand> expected;  // nothing: the key goes on to the controls
    };
    const Case cases[] = {
        {"Ctrl+1 pastes the first listed clip", Qt::Key_1, Qt::ControlModifier, true, paste("A", false)},
        {"Ctrl+Alt+1 pastes it cleaned", Qt::Key_1, Qt::ControlModifier | Qt::AltModifier, true, paste("A", true)},
        {"Ctrl+3 pastes the third", Qt::Key_3, Qt::ControlModifier, true, paste("C", false)},
        {"Ctrl+1 with an empty list is swallowed", Qt::Key_1, Qt::ControlModifier, false, KeyCommand{}},
        {"Ctrl+9 beyond the list is swallowed", Qt::Key_9, Qt::ControlModifier, true, KeyCommand{}},
        {"Ctrl+0 goes on", Qt::Key_0, Qt::ControlModifier, true, none},
        {"Ctrl+Shift+1 (\"!\") goes on", Qt::Key_Exclam, Qt::ControlModifier | Qt::ShiftModifier, true, none},
        {"Alt+P pins the selection", Qt::Key_P, Qt::AltModifier, true, KeyCommand{Kind::TogglePin, "A", false, 0}},
        {"Alt+P without selection types", Qt::Key_P, Qt::AltModifier, false, none},
        {"Alt+Q queues the selection", Qt::Key_Q, Qt::AltModifier, true, KeyCommand{Kind::ToggleQueue, "A", false, 0}},
        {"Alt+Q without selection types", Qt::Key_Q, Qt::AltModifier, false, none},
        {"Alt+Backspace deletes", Qt::Key_Backspace, Qt::AltModifier, true, KeyCommand{Kind::Delete, "A", false, 0}},
        {"Alt+Backspace without selection is swallowed", Qt::Key_Backspace, Qt::AltModifier, false, KeyCommand{}},
        {"plain Backspace edits the search", Qt::Key_Backspace, Qt::NoModifier, true, none},
        {"Escape hides", Qt::Key_Escape, Qt::NoModifier, true, KeyCommand{Kind::Hide, {}, false, 0}},
        {"Super+Escape hides", Qt::Key_Escape, Qt::MetaModifier, true, KeyCommand{Kind::Hide, {}, false, 0}},
        {"Down moves on", Qt::Key_Down, Qt::NoModifier, true, KeyCommand{Kind::MoveSelection, {}, false, 1}},
        {"Ctrl+Up moves back", Qt::Key_Up, Qt::ControlModifier, true, KeyCommand{Kind::MoveSelection, {}, false, -1}},
        {"Tab switches the mode", Qt::Key_Tab, Qt::NoModifier, true, KeyCommand{Kind::ToggleMode, {}, false, 0}},
        {"Shift+Tab too", Qt::Key_Backtab, Qt::ShiftModifier, true, KeyCommand{Kind::ToggleMode, {}, false, 0}},
        {"Return pastes the selection", Qt::Key_Return, Qt::NoModifier, true, paste("A", false)},
        {"Alt+Return pastes cleaned", Qt::Key_Return, Qt::AltModifier, true, paste("A", true)},
        {"Super+Return pastes cleaned", Qt::Key_Return, Qt::MetaModifier, true, paste("A", true)},
        {"Ctrl+Return pastes as it is", Qt::Key_Return, Qt::ControlModifier, true, paste("A", false)},
        {"keypad Enter pastes", Qt::Key_Enter, Qt::KeypadModifier, true, paste("A", false)},
        {"Return without selection is swallowed", Qt::Key_Return, Qt::NoModifier, false, KeyCommand{}},
        {"a letter goes on", Qt::Key_A, Qt::NoModifier, true, none},
        {"Ctrl+A goes on", Qt::Key_A, Qt::ControlModifier, true, none},
    };

    PassedKeys passed;
    QList<KeyCommand> ran;
    delegate->showStudioWindow();
    QWindow* panel = delegate->panel();
    ASSERT_NE(panel, nullptr);
    panel->installEventFilter(&passed);
    QObject::connect(delegate->keyMonitor(), &KeyMonitor::commandRan, &passed,
                     [&ran](const KeyCommand& c) { ran.append(c); });

    for (const Case& c : cases) {
        store->setItems(c.listed ? QList<ClipItem>{clip("A", "alpha"), clip("B", "beta"), clip("C", "gamma")}
                                 : QList<ClipItem>{});
        delegate->showStudioWindow();
        passed.keys.clear();
        ran.clear();
        QTest::keyClick(panel, c.key, c.mods);
        if (c.expected) {
            EXPECT_EQ(ran, QList<KeyCommand>{*c.expected}) << c.name;
            EXPECT_TRUE(passed.keys.isEmpty()) << c.name << ": reached the controls";
        } else {
            EXPECT_TRUE(ran.isEmpty()) << c.name;
            EXPECT_EQ(passed.keys, QList<int>{c.key}) << c.name << ": did not reach the controls";
        }
    }

    // With the window's content loaded, the keys that go on land in the search field (Return never does).
    if (qobject_cast<QQuickView*>(panel)->rootObject()) {
        delegate->showStudioWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(panel));
        QTest::keyClick(panel, 'b');
        QTest::keyClick(panel, 'e');
        QTest::keyClick(panel, Qt::Key_P, Qt::AltModifier);
        EXPECT_EQ(store->searchQuery(), QStringLiteral("be"));
        QTest::keyClick(panel, Qt::Key_Backspace);
        EXPECT_EQ(store->searchQuery(), QStringLiteral("b"));
    }

    // While the panel is hidden the monitor stays out of the way.
    delegate->hideStudioWindow();
    ran.clear();
    QTest::keyClick(panel, Qt::Key_Escape);
    EXPECT_TRUE(ran.isEmpty());
    panel->removeEventFilter(&passed);
}

TEST_F(ShellWindow, ShowingResetsTheSearchSelectsTheFirstClipAndRaisesTheFocusTrigger)
{
    store->setSearchQuery(QStringLiteral("beta"));
    store->setSelectedId(QStringLiteral("C"));
    const qint64 trigger = store->focusTrigger();
    fake->permissions.accessibility = false;
    store->setHasAccessibilityPermission(true);

    delegate->showStudioWindow();
    EXPECT_EQ(store->searchQuery(), QString());
    EXPECT_EQ(store->selectedId(), QStringLiteral("A"));
    EXPECT_EQ(store->focusTrigger(), trigger + 1);
    EXPECT_FALSE(store->hasAccessibilityPermission());
    EXPECT_EQ(store->previousActiveApp, editor);
    EXPECT_TRUE(delegate->panel()->isVisible());
    fake->permissions.accessibility = true;

    // Pebbler itself in front leaves the previous application as it was.
    fake->workspace.setFrontmostApplication(
        RunningApp{QStringLiteral("Pebbler"), QStringLiteral("com.orvane.pebbler"), 1, 2});
    delegate->showStudioWindow();
    EXPECT_EQ(store->previousActiveApp, editor);

    // An empty list selects nothing.
    store->setItems({});
    delegate->showStudioWindow();
    EXPECT_EQ(store->selectedId(), QString());
    delegate->hideStudioWindow();
}

TEST_F(ShellWindow, ThePanelOpensAtTheMouseInsideTheScreenInQtCoordinates)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect available = screen->availableGeometry();
    ASSERT_LT(available.width(), 940) << "expects the offscreen platform's narrow screen";
    ASSERT_GE(available.height(), 580 + 28);
    // Narrower than the panel's content: shrunk to that width, at the screen's left edge; the pointer
    // 42 points below the top edge, as on any screen.
    QCursor::setPos(available.center().x(), available.top() + 100);
    delegate->showStudioWindow();
    EXPECT_EQ(delegate->panel()->geometry(), QRect(available.left(), available.top() + 100 - 42, 940, 580));
    delegate->hideStudioWindow();
}

TEST_F(ShellWindow, HidingAndClosingReturnTheFocusToThePreviousApplication)
{
    delegate->showStudioWindow();
    fake->workspace.activations.clear();
    delegate->panel()->close();  // what the window manager's close button asks
    EXPECT_FALSE(delegate->panel()->isVisible());
    EXPECT_EQ(fake->workspace.activations, QList<RunningApp>{editor});

    // An application that has quit since is not activated.
    delegate->showStudioWindow();
    fake->workspace.setTerminated(editor);
    fake->workspace.activations.clear();
    delegate->hideStudioWindow();
    EXPECT_TRUE(fake->workspace.activations.isEmpty());
    fake->workspace.setTerminated(editor, false);
}

}  // namespace

namespace {

QStringList menuTexts(QMenu* menu)
{
    emit menu->aboutToShow();
    QStringList texts;
    for (const QAction* action : menu->actions())
        texts.append(action->isSeparator() ? QStringLiteral("---") : action->text());
    return texts;
}

TEST_F(ShellWindow, TrayTitleFollowsTheQueueAndTheLatchWhenTheEngineReportsIt)
{
    StatusItem* status = delegate->status();
    ASSERT_NE(status, nullptr);
    store->setPasteQueueIds({});
    store->setSpaceLatchActive(false);
    store->onStatusChanged();
    EXPECT_EQ(status->title(), QString());

    store->toggleQueue(QStringLiteral("A"));
    store->toggleQueue(QStringLiteral("B"));
    EXPECT_EQ(status->title(), QStringLiteral(" Q:2"));

    // The item does not watch the engine: a change it is not told about shows at the next report.
    store->setSpaceLatchActive(true);
    EXPECT_EQ(status->title(), QStringLiteral(" Q:2"));
    store->onStatusChanged();
    EXPECT_EQ(status->title(), QStringLiteral(" ␣ LATCHED"));
    store->setSpaceLatchActive(false);
    store->setPasteQueueIds({});
    store->onStatusChanged();
}

TEST_F(ShellWindow, QuickMenuIsRebuiltFromTheEngineEachTimeItOpens)
{
    QMenu* menu = delegate->status()->menu();
    store->setPasteQueueIds({});
    store->setSpaceLatchActive(false);
    const QStringList idle{
        "Open Pebbler Studio (⇧⌘C)",
        "---",
        "✨ Clean Paste Current Clipboard (⌃⌘V)",
        "🧹 Scrub Clipboard In-Place (⌃⇧⌘V)",
        "📋 Paste Next from Queue (0 queued) (⌃⌥V)",
        "---",
        "␣ Toggle F3 Space Latch (33Hz Hold)",
        "🎥 Toggle OBS Recording (⌃⌥⇧⌘R)",
        "---",
        "Quit Pebbler",
    };
    EXPECT_EQ(menuTexts(menu), idle);
    EXPECT_FALSE(menu->actions().at(4)->isEnabled());
    EXPECT_EQ(menu->actions().at(9)->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));

    store->setPasteQueueIds({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")});
    store->setSpaceLatchActive(true);
    const QStringList busy = menuTexts(menu);
    EXPECT_EQ(busy.at(4), QStringLiteral("📋 Paste Next from Queue (3 queued) (⌃⌥V)"));
    EXPECT_TRUE(menu->actions().at(4)->isEnabled());
    EXPECT_EQ(busy.at(6), QStringLiteral("␣ Release Space Latch (F3)"));
    EXPECT_EQ(menu->actions().size(), 10) << "entries are replaced, not added";

    // Choosing the latch entry runs the engine's toggle.
    menu->actions().at(6)->trigger();
    EXPECT_FALSE(store->spaceLatchActive());
    store->setPasteQueueIds({});
}

// Every entry of the quick menu, chosen as the menu chooses it, runs its engine operation.
TEST_F(ShellWindow, EveryQuickMenuEntryReachesTheEngine)
{
    QMenu* menu = delegate->status()->menu();
    auto entry = [&](const QString& title) -> QAction* {
        emit menu->aboutToShow();
        for (QAction* action : menu->actions()) {
            if (action->text() == title)
                return action;
        }
        ADD_FAILURE() << "no entry " << title.toStdString();
        return nullptr;
    };
    auto chordPosted = [&] {
        QDeadlineTimer deadline(1000);
        while (fake->keyEvents.posted.isEmpty() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return !fake->keyEvents.posted.isEmpty();
    };
    auto messyClipboard = [&] {
        FakePasteboard::Content content;
        content.text = QStringLiteral("“quoted” — text");
        fake->pasteboard.setContent(content);
    };
    struct Case {
        const char* title;
        std::function<void()> before;
        std::function<bool()> happened;
    };
    const Case cases[] = {
        {"Open Pebbler Studio (⇧⌘C)", [&] { delegate->hideStudioWindow(); },
         [&] { return delegate->panel()->isVisible(); }},
        {"✨ Clean Paste Current Clipboard (⌃⌘V)", messyClipboard,
         [&] { return fake->pasteboard.content().text == "\"quoted\" - text" && chordPosted(); }},
        {"🧹 Scrub Clipboard In-Place (⌃⇧⌘V)", messyClipboard,
         [&] { return fake->pasteboard.content().text == "\"quoted\" - text" && !chordPosted(); }},
        {"📋 Paste Next from Queue (2 queued) (⌃⌥V)", [&] { store->setPasteQueueIds({"B", "C"}); },
         [&] { return store->pasteQueueIds() == QStringList{"C"} && fake->pasteboard.content().text == "beta"; }},
        {"␣ Toggle F3 Space Latch (33Hz Hold)", [] {},
         [&] {
             const bool latched = store->spaceLatchActive();
             store->toggleSpaceLatch();
             return latched;
         }},
        {"🎥 Toggle OBS Recording (⌃⌥⇧⌘R)", [] {},
         [&] { return !fake->toasts.shown.isEmpty() && fake->toasts.shown.last().message.startsWith("obs-rec not found"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        store->setPasteQueueIds({});
        // A chord still on its way from an earlier paste lands before this case starts.
        QTest::qWait(150);
        fake->keyEvents.posted.clear();
        fake->toasts.shown.clear();
        c.before();
        QAction* action = entry(QString::fromUtf8(c.title));
        ASSERT_TRUE(action);
        action->trigger();
        EXPECT_TRUE(c.happened());
    }
    store->setPasteQueueIds({});
    delegate->hideStudioWindow();

    // "Quit Pebbler" ends the event loop.
    QAction* quit = entry(QStringLiteral("Quit Pebbler"));
    ASSERT_TRUE(quit);
    QTimer::singleShot(20, quit, &QAction::trigger);
    QTimer::singleShot(5000, qApp, [] { QCoreApplication::exit(7); });
    EXPECT_EQ(QCoreApplication::exec(), 0);
}

TEST_F(ShellWindow, ModeSwitchResizesThePanelKeepingItsTopLeftCorner)
{
    delegate->showStudioWindow();
    QWindow* panel = delegate->panel();
    const QRect available = panel->screen()->availableGeometry();
    ASSERT_LT(available.width(), 940) << "expects the offscreen platform's narrow screen";
    ASSERT_GE(available.height(), 720 + 24);
    panel->setGeometry(QRect(available.left(), available.top() + 10, 940, 580));
    store->toggleStudioCompactMode();
    ASSERT_FALSE(store->isCompactPopupMode());
    // Pulled 12 points inside at the top; no wider than the content needs on a screen too narrow for it.
    EXPECT_EQ(panel->geometry(), QRect(available.left(), available.top() + 12, 1160, 720));
    EXPECT_EQ(panel->minimumSize(), QSize(1160, 700));
    store->toggleStudioCompactMode();
    EXPECT_EQ(panel->geometry(), QRect(available.left(), available.top() + 12, 940, 580));
    EXPECT_EQ(panel->minimumSize(), QSize(940, 560));
    delegate->hideStudioWindow();
}

// A mode switch draws the new mode at its size while the window still has the old one, and shows that
// picture the moment the window takes the new size. The window's own first frame at that size must
// then change nothing: the picture drawn ahead is pixel for pixel the window's, in both directions
// and at the scale the window is drawn at (the run at twice the scale is below).
TEST_F(ShellWindow, TheNewModeDrawnAheadOfASwitchIsWhatTheWindowThenDraws)
{
    // A blinking caret would tell two pictures apart; it stays on instead.
    const int flashTime = QGuiApplication::styleHints()->cursorFlashTime();
    QGuiApplication::styleHints()->setCursorFlashTime(0);
    delegate->showStudioWindow();
    const auto restore = qScopeGuard([flashTime] {
        QGuiApplication::styleHints()->setCursorFlashTime(flashTime);
        delegate->hideStudioWindow();
    });
    auto* view = qobject_cast<QQuickView*>(delegate->panel());
    ASSERT_TRUE(view && view->rootObject());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
    std::printf("device pixel ratio %g\n", view->devicePixelRatio());
    if (view->rendererInterface()->graphicsApi() != QSGRendererInterface::Software)
        GTEST_SKIP() << "the window is not drawn by the software renderer";

    const auto drawAhead = [&view] {
        const std::unique_ptr<SoftwareItemGrab> grab = SoftwareItemGrab::start(*view->rootObject());
        if (!grab)
            return QImage();
        bool ready = false;
        QObject::connect(grab.get(), &SoftwareItemGrab::ready, [&ready] { ready = true; });
        return QTest::qWaitFor([&ready] { return ready; }, 10000) ? grab->image().convertToFormat(QImage::Format_RGB32)
                                                                  : QImage();
    };
    for (const bool compact : {false, true}) {
        SCOPED_TRACE(compact ? "studio to compact" : "compact to studio");
        const QSize size = compact ? QSize(960, 580) : QSize(1180, 720);
        // The content takes the new mode and size; the window keeps its old size. Drawn again until
        // the layout has settled (the list makes its newly shown rows over a few frames).
        store->setIsCompactPopupMode(compact);
        view->rootObject()->setSize(size);
        ASSERT_NE(view->size(), size);
        QImage ahead = drawAhead();
        for (int round = 0; round < 50; ++round) {
            QTest::qWait(20);
            const QImage again = drawAhead();
            if (std::exchange(ahead, again) == again)
                break;
        }
        ASSERT_EQ(ahead.size(), size * view->devicePixelRatio());

        view->resize(size);
        // The resize reaches the window through its event queue.
        QTest::qWait(50);
        ASSERT_EQ(view->rootObject()->size(), QSizeF(size));
        const QImage drawn = view->grabWindow().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(drawn.size(), ahead.size());
        int differing = 0;
        for (int y = 0; y < drawn.height(); ++y) {
            const auto* a = reinterpret_cast<const QRgb*>(ahead.constScanLine(y));
            const auto* b = reinterpret_cast<const QRgb*>(drawn.constScanLine(y));
            for (int x = 0; x < drawn.width(); ++x)
                differing += a[x] != b[x];
        }
        EXPECT_EQ(differing, 0) << "of " << drawn.width() * drawn.height() << " pixels";
    }
}

PEBBLER_TEST_AT_TWICE_THE_SCALE(PanelAtTwiceTheScale, TheNewModeDrawnAheadOfASwitchIsWhatTheWindowThenDraws,
                                "ShellWindow.TheNewModeDrawnAheadOfASwitchIsWhatTheWindowThenDraws")

TEST_F(ShellWindow, ToggleHidesAShownFocusedPanelAndShowsOtherwise)
{
    delegate->hideStudioWindow();
    delegate->toggleStudioWindow();
    QWindow* panel = delegate->panel();
    ASSERT_TRUE(panel->isVisible());
    ASSERT_TRUE(QTest::qWaitForWindowActive(panel));
    delegate->toggleStudioWindow();
    EXPECT_FALSE(panel->isVisible());
}

// The window puts the colour emoji font first among the fallbacks of the families it draws with, for
// symbols such as "🚫". Its digits, spaces and letters still come from those families: drawn by the
// emoji font they show as wide, odd glyphs. Like the program, the test must lay out no text before the
// delegate starts (ctest runs it in a process of its own): a font made earlier keeps its old fallbacks.
TEST_F(ShellWindow, TheWindowsDigitsAndLettersAreNotDrawnByTheEmojiFont)
{
    store->setItems({clip("A", "Order 4711 shipped at 12:45"), clip("B", "x = 0x1F; // 3 retries")});
    delegate->showStudioWindow();
    auto* view = qobject_cast<QQuickView*>(delegate->panel());
    ASSERT_NE(view, nullptr);
    ASSERT_NE(view->rootObject(), nullptr);

    auto isEmoji = [](const QGlyphRun& run) {
        return run.rawFont().familyName().compare(QStringLiteral("Noto Color Emoji"), Qt::CaseInsensitive) == 0;
    };
    auto runsOf = [](const QString& text, const QFont& font) {
        QTextLayout layout(text, font);
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        return layout.glyphRuns();
    };
    // Every font a text of the window uses: the plain text, the monospaced previews, the bold titles.
    QList<QFont> fonts;
    for (const QQuickItem* item : view->rootObject()->findChildren<QQuickItem*>()) {
        const QVariant font = item->property("font");
        if (font.metaType() == QMetaType::fromType<QFont>() && !fonts.contains(font.value<QFont>()))
            fonts.append(font.value<QFont>());
    }
    ASSERT_GE(fonts.size(), 2);
    for (const QFont& font : fonts) {
        const std::string name = font.toString().toStdString();
        const QList<QGlyphRun> symbol = runsOf(QStringLiteral("🚫"), font);
        ASSERT_EQ(symbol.size(), 1) << name;
        EXPECT_TRUE(isEmoji(symbol.first())) << name << ": " << symbol.first().rawFont().familyName().toStdString();
        for (const QGlyphRun& run : runsOf(QStringLiteral("Q:3 12:45 0123456789 abc XYZ"), font))
            EXPECT_FALSE(isEmoji(run)) << name << ": digits, spaces or letters drawn by the emoji font";
    }
    delegate->hideStudioWindow();
}

}  // namespace
