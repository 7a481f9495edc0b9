#include "ChildProcess.h"
#include "EventLoop.h"
#include "GlobalHotkeyCenter.h"
#include "PebblerFloatingPanel.h"
#include "ScreenReader.h"
#include "XvfbServer.h"
#include "platform/SymbolIcons.h"
#include "platform/x11/X11Connection.h"
#include "platform/x11/X11HotKeys.h"
#include "platform/x11/X11Pasteboard.h"
#include "platform/x11/X11Platform.h"
#include "platform/x11/X11Toasts.h"
#include "platform/x11/X11Workspace.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QClipboard>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRasterWindow>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScreen>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <span>

void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

XvfbServer* server = nullptr;

ChildResult xclip(const QStringList& args, const QByteArray& input = {})
{
    // xclip forks a copy that serves the selection until another client takes it.
    const bool copying = args.contains("-i");
    return runChild(QStringList{"xclip", "-selection", "clipboard"} + args, 10000, input, copying);
}

ChildResult xdotool(const QStringList& args)
{
    return runChild(QStringList{"xdotool"} + args, 10000);
}

QImage sampleImage()
{
    QImage image(7, 5, QImage::Format_RGB32);
    image.fill(QColor(10, 200, 30));
    image.setPixel(3, 2, qRgb(255, 0, 0));
    return image;
}

// Another application: a window of its own process that logs the focus and key presses it gets.
class Probe {
public:
    explicit Probe(const QString& wmClass, const QString& title = "Probe")
        : log(dir.filePath("probe.log"))
    {
        ChildGroup::Options options;
        options.stdoutPath = log;
        options.stderrPath = log + ".err";
        process = ChildGroup({PEBBLER_KEY_PROBE, "--class", wmClass, "--title", title}, options);
    }

    QStringList lines() const
    {
        QFile file(log);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    }

    bool waitFor(const QString& line, int timeoutMs = 10000) const
    {
        return spinUntil([&] { return lines().contains(line); }, timeoutMs);
    }

    xcb_window_t window() const
    {
        spinUntil([&] { return !lines().filter("mapped ").isEmpty(); });
        const QStringList mapped = lines().filter("mapped ");
        return mapped.isEmpty() ? 0 : mapped.first().section(' ', 1).toUInt();
    }

    // Focused and named active by the window manager (which follows a moment later).
    bool waitActive(X11Connection& x11) const
    {
        const bool ok = waitFor("focus") && spinUntil([&] { return x11.activeWindow() == window(); });
        if (!ok)
            std::fprintf(stderr, "probe: %s active=%u running=%d\n", qPrintable(lines().join(" | ")), x11.activeWindow(), const_cast<ChildGroup&>(process).isRunning());
        return ok;
    }

    QStringList presses() const { return lines().filter(QRegularExpression("^press ")); }
    QStringList releases() const { return lines().filter(QRegularExpression("^release ")); }
    pid_t pid() const { return process.pid(); }
    void stop() { process.stop(); }

private:
    QTemporaryDir dir;
    QString log;
    ChildGroup process;
};

class X11Test : public testing::Test {
protected:
    X11Platform x11;
    Platform platform = x11.platform();
};

} // namespace

// Pasteboard ------------------------------------------------------------------------------------

TEST_F(X11Test, ForeignCopiesAreReadAndEachRaisesTheCountOnce)
{
    Pasteboard& board = platform.pasteboard;
    const qint64 start = board.changeCount();
    auto copy = [&](const QStringList& args, const QByteArray& data) {
        const qint64 before = board.changeCount();
        ASSERT_EQ(xclip(args, data).exitCode, 0);
        ASSERT_TRUE(spinUntil([&] { return board.changeCount() != before; }));
    };

    copy({"-i"}, "héllo from xclip ✓");
    EXPECT_EQ(board.string(), QString("héllo from xclip ✓"));
    EXPECT_EQ(board.imageData(), std::nullopt);

    const QByteArray png = encoded(sampleImage(), "PNG");
    copy({"-t", "image/png", "-i"}, png);
    EXPECT_EQ(board.imageData(), png);
    EXPECT_EQ(board.string(), std::nullopt);

    copy({"-t", "text/uri-list", "-i"}, "# comment\r\nhttps://example.com/\r\nfile:///tmp/a%20b.txt\r\n");
    EXPECT_EQ(board.firstFileURL(), QUrl::fromLocalFile("/tmp/a b.txt"));

    spin(300); // late notices must not count again
    EXPECT_EQ(board.changeCount(), start + 3);
}

TEST_F(X11Test, ACopyStaysReadableAfterItsOwnerExits)
{
    QTemporaryDir dir;
    QFile input(dir.filePath("in"));
    ASSERT_TRUE(input.open(QIODevice::WriteOnly));
    input.write("short-lived owner");
    input.close();
    ChildGroup::Options options;
    options.stdinPath = input.fileName();
    const qint64 before = platform.pasteboard.changeCount();
    ChildGroup owner({"xclip", "-quiet", "-selection", "clipboard", "-i"}, options);
    ASSERT_TRUE(spinUntil([&] { return platform.pasteboard.changeCount() == before + 1; }));
    spin(100);
    owner.stop();
    spin(100);
    EXPECT_EQ(platform.pasteboard.string(), QString("short-lived owner"));
}

TEST_F(X11Test, OwnWritesReachOtherClientsAndCountOnce)
{
    Pasteboard& board = platform.pasteboard;
    qint64 count = board.changeCount();

    board.writeString("own ✓ text");
    EXPECT_EQ(board.changeCount(), ++count);
    EXPECT_EQ(xclip({"-o"}).out, QByteArray("own ✓ text"));

    const QByteArray tiff = encoded(sampleImage(), "TIFF");
    ASSERT_FALSE(tiff.isEmpty());
    board.writeTIFF(tiff);
    EXPECT_EQ(board.changeCount(), ++count);
    EXPECT_EQ(xclip({"-o", "-t", "image/tiff"}).out, tiff);
    EXPECT_EQ(QImage::fromData(xclip({"-o", "-t", "image/png"}).out).pixel(3, 2), qRgb(255, 0, 0));
    const QByteArray targets = xclip({"-o", "-t", "TARGETS"}).out;
    EXPECT_FALSE(targets.contains("UTF8_STRING")) << targets.toStdString(); // the text is gone

    board.writeFileURL(QUrl::fromLocalFile("/tmp/some file.png"));
    EXPECT_EQ(board.changeCount(), ++count);
    EXPECT_TRUE(xclip({"-o", "-t", "text/uri-list"}).out.startsWith("file:///tmp/some%20file.png"));
    EXPECT_EQ(board.firstFileURL(), QUrl::fromLocalFile("/tmp/some file.png"));

    // The owner-change notices of our own writes arrive later and must not count.
    spin(300);
    EXPECT_EQ(board.changeCount(), count);
}

TEST_F(X11Test, AFileOnTheClipboardPastesIntoFileManagersAndAsItsPathIntoText)
{
    Pasteboard& board = platform.pasteboard;
    board.writeFileURL(QUrl::fromLocalFile("/tmp/report final ✓.txt"));
    const QByteArray uri = "file:///tmp/report%20final%20%E2%9C%93.txt";
    EXPECT_EQ(xclip({"-o", "-t", "x-special/gnome-copied-files"}).out, "copy\n" + uri);
    EXPECT_EQ(xclip({"-o", "-t", "x-special/mate-copied-files"}).out, "copy\n" + uri);
    EXPECT_EQ(xclip({"-o", "-t", "UTF8_STRING"}).out, QByteArray("/tmp/report final ✓.txt"));
    EXPECT_TRUE(xclip({"-o", "-t", "text/uri-list"}).out.startsWith(uri));
    // Read back, it is the same file, not a text.
    spin(300);
    EXPECT_EQ(board.firstFileURL(), QUrl::fromLocalFile("/tmp/report final ✓.txt"));
}

TEST_F(X11Test, AnOwnerThatNeverAnswersDoesNotFreezeReads)
{
    // Another client takes the clipboard and then ignores every request.
    xcb_connection_t* silent = xcb_connect(server->display().toLocal8Bit().constData(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(silent));
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(silent)).data;
    const xcb_window_t window = xcb_generate_id(silent);
    xcb_create_window(silent, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    const qint64 before = platform.pasteboard.changeCount();
    xcb_set_selection_owner(silent, window, x11.connection().atom("CLIPBOARD"), XCB_CURRENT_TIME);
    xcb_flush(silent);

    ASSERT_TRUE(spinUntil([&] { return platform.pasteboard.changeCount() == before + 1; }));
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(platform.pasteboard.string(), std::nullopt);
    EXPECT_EQ(platform.pasteboard.imageData(), std::nullopt);
    EXPECT_LT(clock.elapsed(), 5000); // bounded, not Qt's five seconds per format
    xcb_disconnect(silent);
}

namespace {

// A clipboard owner on a connection of the test's own, so the test decides when it takes the clipboard
// and whether it answers.
class RawOwner {
public:
    explicit RawOwner(const QByteArray& text = {}) : text(text)
    {
        c = xcb_connect(server->display().toLocal8Bit().constData(), nullptr);
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        window = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        clipboard = atom("CLIPBOARD");
        targets = atom("TARGETS");
        utf8 = atom("UTF8_STRING");
    }
    ~RawOwner() { xcb_disconnect(c); }

    void take()
    {
        xcb_set_selection_owner(c, window, clipboard, XCB_CURRENT_TIME);
        xcb_flush(c);
    }

    // Handles the requests that came so far: answers them when it has a text, else only notes them.
    void serve()
    {
        while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
            if ((e->response_type & 0x7f) == XCB_SELECTION_REQUEST) {
                ++requests;
                if (!text.isEmpty())
                    answer(*reinterpret_cast<xcb_selection_request_event_t*>(e));
            }
            std::free(e);
        }
    }

    int requests = 0;

private:
    xcb_atom_t atom(const char* name)
    {
        auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(r);
        return a;
    }

    void answer(const xcb_selection_request_event_t& request)
    {
        xcb_selection_notify_event_t event{};
        event.response_type = XCB_SELECTION_NOTIFY;
        event.time = request.time;
        event.requestor = request.requestor;
        event.selection = request.selection;
        event.target = request.target;
        event.property = request.property;
        if (request.target == targets) {
            const xcb_atom_t offered[] = {targets, utf8};
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, request.property, XCB_ATOM_ATOM, 32, 2,
                                offered);
        } else if (request.target == utf8) {
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, request.property, utf8, 8,
                                uint32_t(text.size()), text.constData());
        } else {
            event.property = XCB_NONE;
        }
        xcb_send_event(c, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
        xcb_flush(c);
    }

    xcb_connection_t* c = nullptr;
    xcb_window_t window = XCB_NONE;
    xcb_atom_t clipboard = XCB_NONE;
    xcb_atom_t targets = XCB_NONE;
    xcb_atom_t utf8 = XCB_NONE;
    QByteArray text;
};

} // namespace

TEST_F(X11Test, ANewerCopyEndsTheReadOfAnOwnerThatNeverAnswers)
{
    Pasteboard& board = platform.pasteboard;
    int reports = 0;
    board.setChangeHandler([&] { ++reports; });
    const qint64 before = board.changeCount();

    RawOwner silent;
    silent.take();
    // The reader is waiting for the silent owner's answer when the next copy comes.
    ASSERT_TRUE(spinUntil([&] {
        silent.serve();
        return silent.requests > 0;
    }));
    RawOwner next("the next copy");
    next.take();
    ASSERT_TRUE(spinUntil([&] {
        next.serve();
        return board.changeCount() != before;
    }));
    EXPECT_EQ(board.string(), QString("the next copy"));
    // The silent owner's copy is never counted, not even once its wait has run out.
    spin(1500);
    EXPECT_EQ(board.changeCount(), before + 1);
    EXPECT_EQ(reports, 1);
    board.setChangeHandler({});
}

TEST_F(X11Test, ACopyMadeInThisProcessIsReadFromQtAndCountedOnce)
{
    Pasteboard& board = platform.pasteboard;
    int reports = 0;
    board.setChangeHandler([&] { ++reports; });
    const qint64 before = board.changeCount();

    // What a text field's Ctrl+C does.
    QGuiApplication::clipboard()->setText("copied in our own window");
    ASSERT_TRUE(spinUntil([&] { return board.changeCount() == before + 1; }));
    EXPECT_EQ(board.string(), QString("copied in our own window"));
    EXPECT_EQ(xclip({"-o"}).out, QByteArray("copied in our own window"));

    // An own write right after it counts once and is not reported as a copy.
    board.writeString("written by the engine");
    EXPECT_EQ(board.changeCount(), before + 2);
    QGuiApplication::clipboard()->setText("copied again");
    ASSERT_TRUE(spinUntil([&] { return board.changeCount() == before + 3; }));
    EXPECT_EQ(board.string(), QString("copied again"));

    // Then another client's copy, which takes the clipboard from this process.
    ASSERT_EQ(xclip({"-i"}, "from another client").exitCode, 0);
    ASSERT_TRUE(spinUntil([&] { return board.changeCount() == before + 4; }));
    EXPECT_EQ(board.string(), QString("from another client"));
    spin(300);
    EXPECT_EQ(board.changeCount(), before + 4);
    EXPECT_EQ(reports, 3);
    board.setChangeHandler({});
}

TEST_F(X11Test, TheCopyThereAtStartIsReadableButNoNewCopy)
{
    ASSERT_EQ(xclip({"-i"}, "there before the start").exitCode, 0);
    ASSERT_TRUE(spinUntil([&] { return xclip({"-o"}).out == "there before the start"; }));
    X11Connection connection;
    X11Pasteboard board(connection);
    const qint64 start = board.changeCount();
    EXPECT_TRUE(spinUntil([&] { return board.string() == QString("there before the start"); }));
    EXPECT_EQ(board.changeCount(), start);
}

// Key events, workspace, window list, permissions -------------------------------------------------

TEST_F(X11Test, PasteChordArrivesInTheActiveWindowWithoutHeldModifiers)
{
    Probe editor("PebblerProbe");
    ASSERT_TRUE(editor.waitActive(x11.connection()));
    // The user still holds Super and Shift from the hot key.
    ASSERT_EQ(xdotool({"keydown", "super+shift"}).exitCode, 0);
    ASSERT_TRUE(platform.keyEvents.postPasteChord());
    ASSERT_TRUE(spinUntil([&] { return !editor.presses().filter("press v").isEmpty(); }));
    EXPECT_EQ(editor.presses().filter("press v"), QStringList{"press v 4"}); // Control alone
    xdotool({"keyup", "super+shift"});
}

// The user holds the whole hot key, its V too, when the chord goes out (a hold of 40 ms or more):
// the server delivers no press of a key that is already down, so every held key is let go first,
// and the user's own releases afterwards reach no window.
TEST_F(X11Test, PasteChordArrivesWhileTheUserStillHoldsTheHotKeyAndTheirReleasesReachNoWindow)
{
    Probe editor("PebblerProbe");
    ASSERT_TRUE(editor.waitActive(x11.connection()));
    ASSERT_EQ(xdotool({"keydown", "super+ctrl+v"}).exitCode, 0);
    ASSERT_TRUE(editor.waitFor("press v 68")); // no hot key is grabbed here: Control + Super
    ASSERT_TRUE(platform.keyEvents.postPasteChord());
    ASSERT_TRUE(spinUntil([&] { return editor.presses().filter("press v").size() == 2; }))
        << editor.lines().join(" | ").toStdString();
    EXPECT_EQ(editor.presses().filter("press v").last(), "press v 4"); // Control alone
    spin(100);
    const qsizetype seen = editor.lines().size();
    ASSERT_EQ(xdotool({"keyup", "super+ctrl+v"}).exitCode, 0);
    spin(300);
    EXPECT_EQ(editor.lines().mid(seen), QStringList{});
    EXPECT_EQ(editor.presses().filter("press v").size(), 2);
}

// Pebbler's own window counts as non-activating: while it is active, the frontmost application is the
// one the user came from, and keys posted from a click in the window go there.
TEST_F(X11Test, WhileAWindowOfThisProcessIsActiveTheFrontmostApplicationIsTheOneTheUserCameFrom)
{
    Probe editor("CameFrom", "Came from");
    ASSERT_TRUE(editor.waitActive(x11.connection()));
    QList<RunningApp> activations;
    platform.workspace.observeActivations([&](const RunningApp& app) { activations.append(app); });

    QRasterWindow own; // stands in for the panel: a window of this process
    own.setTitle("own window");
    own.resize(300, 200);
    own.show();
    own.requestActivate();
    ASSERT_TRUE(spinUntil([&] { return x11.connection().activeWindow() == own.winId(); }));
    const std::optional<RunningApp> front = platform.workspace.frontmostApplication();
    ASSERT_TRUE(front);
    EXPECT_EQ(front->bundleId, "CameFrom");
    EXPECT_EQ(front->window, editor.window());
    spin(100);
    // On a loaded machine the editor's own activation can still arrive after the observer is set;
    // the activation of this process's window is never reported.
    for (const RunningApp& app : activations)
        EXPECT_EQ(app.window, editor.window()) << app.bundleId.toStdString();

    // The paste chord of a click in the window: the application the user came from is active again
    // and gets it; the window stays shown.
    ASSERT_TRUE(platform.keyEvents.postPasteChord());
    ASSERT_TRUE(spinUntil([&] { return !editor.presses().filter("press v").isEmpty(); }));
    EXPECT_EQ(editor.presses().filter("press v"), QStringList{"press v 4"});
    EXPECT_EQ(x11.connection().activeWindow(), editor.window());
    EXPECT_TRUE(own.isVisible());

    // So does the space latch's space.
    own.requestActivate();
    ASSERT_TRUE(spinUntil([&] { return x11.connection().activeWindow() == own.winId(); }));
    spin(1100); // the first activation request is no longer on its way
    ASSERT_TRUE(platform.keyEvents.postSpace(true));
    ASSERT_TRUE(platform.keyEvents.postSpace(false));
    ASSERT_TRUE(spinUntil([&] { return editor.releases().contains("release space 0"); }));
    EXPECT_EQ(editor.presses().filter("press space"), QStringList{"press space 0"});
    EXPECT_EQ(x11.connection().activeWindow(), editor.window());
}

TEST_F(X11Test, TerminalsGetTheirOwnChord)
{
    // Known as a terminal by LXTerminal's own desktop entry (lxterminal.desktop says
    // TerminalEmulator), which the class matches in any case.
    Probe terminal("Lxterminal");
    ASSERT_TRUE(terminal.waitActive(x11.connection()));
    ASSERT_TRUE(platform.keyEvents.postPasteChord());
    ASSERT_TRUE(spinUntil([&] { return !terminal.presses().filter("press v").isEmpty(); }));
    EXPECT_EQ(terminal.presses().filter("press v"), QStringList{"press v 5"}); // Shift + Control
}

TEST_F(X11Test, ActivationThenPasteGoesToTheReactivatedApplication)
{
    Probe first("FirstApp", "First window");
    ASSERT_TRUE(first.waitActive(x11.connection()));
    const auto firstApp = platform.workspace.frontmostApplication();
    ASSERT_TRUE(firstApp);
    EXPECT_EQ(firstApp->bundleId, "FirstApp");
    EXPECT_EQ(firstApp->pid, first.pid());
    EXPECT_EQ(firstApp->window, first.window());

    QList<RunningApp> activations;
    platform.workspace.observeActivations([&](const RunningApp& app) { activations.append(app); });
    Probe second("SecondApp", "Second window");
    ASSERT_TRUE(second.waitActive(x11.connection()));
    ASSERT_TRUE(spinUntil([&] { return !activations.isEmpty() && activations.last().bundleId == "SecondApp"; }));

    // Re-activate the first application and paste at once, as the engine does.
    platform.workspace.activate(*firstApp);
    ASSERT_TRUE(platform.keyEvents.postPasteChord());
    ASSERT_TRUE(spinUntil([&] { return !first.presses().isEmpty(); }));
    EXPECT_TRUE(second.presses().isEmpty());
    EXPECT_TRUE(platform.workspace.frontmostApplication() == firstApp);

    EXPECT_FALSE(platform.workspace.isTerminated(*firstApp));
    first.stop();
    ASSERT_TRUE(spinUntil([&] { return platform.workspace.isTerminated(*firstApp); }));
}

TEST_F(X11Test, WindowListIsFrontToBackWithTitlesAndPids)
{
    Probe back("BackApp", "Back ✓ window");
    ASSERT_TRUE(back.waitActive(x11.connection()));
    Probe front("FrontApp", "Front window");
    ASSERT_TRUE(front.waitActive(x11.connection()));
    spin(200);
    const auto windows = platform.windowList.onScreenWindows();
    ASSERT_TRUE(windows);
    QStringList titles;
    for (const WindowInfo& w : *windows) {
        titles.append(w.name.value_or("?"));
        if (w.name == QString("Front window")) {
            EXPECT_EQ(w.ownerPid, front.pid());
            EXPECT_EQ(w.layer, 0);
        }
    }
    const qsizetype f = titles.indexOf("Front window");
    const qsizetype b = titles.indexOf("Back ✓ window");
    ASSERT_GE(f, 0) << titles.join(", ").toStdString();
    ASSERT_GE(b, 0) << titles.join(", ").toStdString();
    EXPECT_LT(f, b);
}

TEST_F(X11Test, PermissionsFollowTheServersExtensions)
{
    EXPECT_TRUE(platform.permissions.isAccessibilityTrusted());
    EXPECT_TRUE(platform.permissions.isAccessibilityTrustedWithPrompt());
    EXPECT_TRUE(platform.permissions.preflightScreenCaptureAccess());
    EXPECT_TRUE(platform.permissions.preflightListenEventAccess());
}

// Hot keys ----------------------------------------------------------------------------------------

namespace {

// Wraps the real service to see whether a delivery happens inside its event dispatch.
class WatchedHotKeys final : public HotKeys {
public:
    explicit WatchedHotKeys(HotKeys& inner) : inner(inner) { }
    int registerHotKey(int id, quint32 keyCode, quint32 modifiers) override
    {
        return inner.registerHotKey(id, keyCode, modifiers);
    }
    void setPressedHandler(std::function<void(int)> handler) override
    {
        inner.setPressedHandler([this, handler](int id) {
            inDispatch = true;
            handler(id);
            inDispatch = false;
        });
    }
    HotKeys& inner;
    bool inDispatch = false;
};

struct Delivery {
    quint32 id;
    bool duringDispatch;
};

} // namespace

TEST_F(X11Test, HotKeysRegisterAndDeliverAfterTheDispatchReturned)
{
    WatchedHotKeys keys(platform.hotKeys);
    QList<Delivery> delivered;
    GlobalHotkeyCenter& center = GlobalHotkeyCenter::shared();
    center.onHotKey = [&](quint32 id) { delivered.append({id, keys.inDispatch}); };
    testing::internal::CaptureStdout();
    center.install(keys);
    const QString log = QString::fromStdString(testing::internal::GetCapturedStdout());
    EXPECT_EQ(center.statuses(), QList<int>(9, 0));
    EXPECT_TRUE(log.startsWith("[Pebbler] Registered hotkey ID=1 keyCode=8 mods=768 -> status=0\n"));
    EXPECT_EQ(log.count('\n'), 9);

    struct Case {
        QStringList keys;
        quint32 id;
    };
    const Case cases[] = {
        {{"key", "super+shift+v"}, 8}, {{"key", "super+shift+c"}, 1}, {{"key", "super+alt+c"}, 9},
        {{"key", "super+ctrl+v"}, 2},  {{"key", "super+shift+ctrl+v"}, 3}, {{"key", "alt+ctrl+v"}, 4},
        {{"key", "F3"}, 5},            {{"key", "super+shift+F3"}, 6},    {{"key", "super+shift+alt+ctrl+r"}, 7},
    };
    for (const Case& c : cases) {
        delivered.clear();
        ASSERT_EQ(xdotool(c.keys).exitCode, 0);
        ASSERT_TRUE(spinUntil([&] { return !delivered.isEmpty(); })) << c.keys.join(' ').toStdString();
        spin(50);
        ASSERT_EQ(delivered.size(), 1) << c.keys.join(' ').toStdString();
        EXPECT_EQ(delivered[0].id, c.id);
        EXPECT_FALSE(delivered[0].duringDispatch);
    }

    // A long hold (long enough for auto-repeat) is one press; Caps Lock, Num Lock or both on change
    // nothing.
    const QStringList lockCases[] = {{"Caps_Lock"}, {"Num_Lock"}, {"Caps_Lock", "Num_Lock"}};
    for (const QStringList& locks : lockCases) {
        SCOPED_TRACE(locks.join('+').toStdString());
        delivered.clear();
        for (const QString& lock : locks)
            xdotool({"key", lock});
        xdotool({"keydown", "super+shift+v"});
        spin(900);
        xdotool({"keyup", "super+shift+v"});
        for (const QString& lock : locks)
            xdotool({"key", lock});
        ASSERT_TRUE(spinUntil([&] { return !delivered.isEmpty(); }));
        spin(200);
        ASSERT_EQ(delivered.size(), 1);
        EXPECT_EQ(delivered[0].id, 8u);
    }

    // No keyboard grab is left behind: ordinary typing reaches the focused window.
    Probe editor("PebblerProbe");
    ASSERT_TRUE(editor.waitActive(x11.connection()));
    xdotool({"key", "super+shift+v"});
    xdotool({"key", "x"});
    EXPECT_TRUE(editor.waitFor("press x 0"));
}

TEST_F(X11Test, AHotKeyHeldByAnotherClientFailsAndTheOthersStillWork)
{
    xcb_connection_t* other = xcb_connect(server->display().toLocal8Bit().constData(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(other));
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other)).data->root;
    // Super+Shift+C on the standard evdev keymap Xvfb loads: key code 54, Mod4 | Shift.
    xcb_generic_error_t* error = xcb_request_check(
        other, xcb_grab_key_checked(other, 1, root, XCB_MOD_MASK_4 | XCB_MOD_MASK_SHIFT, 54, XCB_GRAB_MODE_ASYNC,
                                    XCB_GRAB_MODE_ASYNC));
    ASSERT_EQ(error, nullptr);

    QList<quint32> delivered;
    GlobalHotkeyCenter& center = GlobalHotkeyCenter::shared();
    center.onHotKey = [&](quint32 id) { delivered.append(id); };
    testing::internal::CaptureStdout();
    center.install(platform.hotKeys);
    const QString log = QString::fromStdString(testing::internal::GetCapturedStdout());
    const QList<int> statuses = center.statuses();
    ASSERT_EQ(statuses.size(), 9);
    EXPECT_NE(statuses[0], 0);
    EXPECT_EQ(statuses.mid(1), QList<int>(8, 0));
    EXPECT_TRUE(log.startsWith(QString("[Pebbler] Registered hotkey ID=1 keyCode=8 mods=768 -> status=%1\n")
                                   .arg(statuses[0])));
    EXPECT_EQ(log.count('\n'), 9);

    xdotool({"key", "super+shift+c"});
    xdotool({"key", "super+shift+v"});
    ASSERT_TRUE(spinUntil([&] { return !delivered.isEmpty(); }));
    spin(100);
    EXPECT_EQ(delivered, QList<quint32>{8});
    xcb_disconnect(other);
}

// Toast -------------------------------------------------------------------------------------------

TEST(X11ToastsGeometry, WidthIsFittingPlusEightClampedAndPlacedTopRight)
{
    struct Case {
        double fitting;
        int width;
    };
    for (const Case& c : {Case{40, 180}, Case{171.5, 180}, Case{172, 180}, Case{300, 308}, Case{511.2, 520},
                          Case{900, 520}})
        EXPECT_EQ(X11Toasts::plateWidth(c.fitting), c.width) << c.fitting;
    EXPECT_EQ(X11Toasts::plateFrame(200, QRect(0, 30, 1280, 770)), QRect(1280 - 200 - 22, 30 + 14, 200, 40));
}

TEST(X11ToastsPlate, ClearCornersTintedEdgeAndSymbolAndTheMessageCentredWithinThePadding)
{
    struct Case {
        QString message;
        ToastTint tint;
    };
    // A message that fits and one cut short at the widest plate.
    for (const Case& c : {Case{"✨ Clean Paste (Reflowed & ASCII-Safe)", ToastTint::Cyan},
                          Case{QString(300, 'W'), ToastTint::Red}}) {
        SCOPED_TRACE(c.message.left(12).toStdString());
        const QColor tint = toastTintColor(c.tint);
        const X11Toasts::Plate plate{c.message, SymbolIcons::tinted("sparkles", QSize(16, 16), tint), tint};
        const int width = X11Toasts::plateWidth(plate.fittingWidth());
        const int height = X11Toasts::plateHeight;
        QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            plate.paint(painter, width);
        }
        const auto tinted = [&](const QColor& colour) {
            const int apart = std::abs(colour.hsvHue() - tint.hsvHue());
            return colour.hsvSaturation() > 100 && std::min(apart, 360 - apart) <= 8;
        };

        for (const QPoint corner : {QPoint(0, 0), QPoint(width - 1, 0), QPoint(0, height - 1),
                                    QPoint(width - 1, height - 1)})
            EXPECT_EQ(image.pixelColor(corner).alpha(), 0) << corner.x() << "," << corner.y();
        const QColor inside = image.pixelColor(8, height / 2);
        EXPECT_NEAR(inside.alpha(), 219, 2); // black at 0.86
        EXPECT_LT(inside.value(), 8);
        const QColor edge = image.pixelColor(width / 2, 0);
        EXPECT_TRUE(tinted(edge)) << edge.name().toStdString();
        EXPECT_GT(edge.alpha(), 230);

        bool symbolShown = false;
        for (int y = 12; y < 28; ++y)
            for (int x = 14; x < 30; ++x)
                symbolShown = symbolShown || tinted(image.pixelColor(x, y));
        EXPECT_TRUE(symbolShown);

        // The white message: after the symbol, up to within a letter of the right padding and never
        // into it, centred on the plate's height.
        QRect ink;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const QColor colour = image.pixelColor(x, y);
                if (colour.alpha() > 200 && colour.red() > 200 && colour.green() > 200 && colour.blue() > 200)
                    ink |= QRect(x, y, 1, 1);
            }
        ASSERT_FALSE(ink.isEmpty());
        EXPECT_GE(ink.left(), 14 + 16 + 8);
        EXPECT_LT(ink.right(), width - 14);
        EXPECT_GT(ink.right(), width - 14 - 16); // less than a W (13 here) short of it
        EXPECT_NEAR(ink.center().y(), height / 2, 2);
    }
}

TEST_F(X11Test, ToastIsClickThroughFocuslessStickyAndHidesWhenItsTimeIsUp)
{
    Probe editor("PebblerProbe");
    ASSERT_TRUE(editor.waitActive(x11.connection()));
    const xcb_window_t focused = editor.window();

    X11Toasts& toasts = x11.toasts();
    toasts.show("Hi", "sparkles", ToastTint::Cyan, 1.5);
    QWindow* panel = toasts.window();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());
    const Qt::WindowFlags flags = panel->flags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowTransparentForInput));
    EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(panel->width(), 180);
    EXPECT_EQ(panel->height(), 40);
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(panel->x(), available.right() + 1 - 180 - 22);
    EXPECT_EQ(panel->y(), available.top() + 14);

    // Not managed by the window manager, so on every workspace and never given the focus.
    const auto window = static_cast<xcb_window_t>(panel->winId());
    X11Connection& connection = x11.connection();
    auto* attributes = xcb_get_window_attributes_reply(
        connection.connection(), xcb_get_window_attributes(connection.connection(), window), nullptr);
    ASSERT_NE(attributes, nullptr);
    EXPECT_TRUE(attributes->override_redirect);
    std::free(attributes);
    EXPECT_EQ(connection.cardinals(window, "_NET_WM_WINDOW_TYPE"),
              QList<quint32>{connection.atom("_NET_WM_WINDOW_TYPE_NOTIFICATION")});
    spin(200);
    EXPECT_EQ(x11.connection().activeWindow(), focused); // the editor keeps the keyboard

    // A second notice replaces the first, is as wide as it needs, and restarts the time: had the
    // first hide stayed pending, the panel would go about 1 s after the second notice.
    spin(300);
    const QString longer = "✨ Clean Paste (Reflowed & ASCII-Safe)";
    QElapsedTimer sinceSecond;
    sinceSecond.start();
    toasts.show(longer, "list.number", ToastTint::Green, 1.5);
    EXPECT_GT(panel->width(), 180);
    EXPECT_LT(panel->width(), 520);
    ASSERT_TRUE(spinUntil([&] { return !panel->isVisible(); }, 10000));
    EXPECT_GE(sinceSecond.elapsed(), 1450);

    toasts.show(QString(300, 'W'), "sparkles", ToastTint::Red, 1.15);
    EXPECT_EQ(panel->width(), 520);
    EXPECT_EQ(toasts.window(), panel); // one window for every notice
}

// Without a compositing manager the server would show the toast's clear corners as black: the window
// is cut to its plate, so they show the desktop. With one (xcompmgr, a real compositor) the window keeps
// its alpha: the corners show the desktop too, and the plate's edge is blended with it.
TEST_F(X11Test, ToastCornersShowTheDesktopWithAndWithoutACompositor)
{
    ASSERT_EQ(runChild({"xsetroot", "-solid", "#ff0000"}).exitCode, 0);
    const auto restoreDesktop = qScopeGuard([] { runChild({"xsetroot", "-solid", "#000000"}); });
    ScreenReader screen(server->display());
    ASSERT_TRUE(screen.isReady());
    X11Toasts& toasts = x11.toasts();
    xcb_connection_t* c = x11.connection().connection();
    const auto compositing = [&] {
        auto* reply = xcb_get_selection_owner_reply(
            c, xcb_get_selection_owner(c, x11.connection().atom("_NET_WM_CM_S0")), nullptr);
        const bool owned = reply && reply->owner != XCB_NONE;
        std::free(reply);
        return owned;
    };
    // The plate's top left corner as the screen shows it once the toast is drawn, 14 × 12 pixels left
    // of and above its symbol, and the desktop beside it.
    QRgb desktop = 0;
    const auto corner = [&] {
        QImage image;
        spinUntil([&] {
            QWindow* panel = toasts.window();
            screen.grabArea(QRect(panel->position() - QPoint(30, 0), QSize(30 + 14, 24)), image);
            return !image.isNull() && qRed(image.pixel(30 + 8, 20)) < 50;
        });
        desktop = image.pixel(0, 0);
        return image.copy(30, 0, 14, 12);
    };
    const auto shaped = [&] {
        auto* extents = xcb_shape_query_extents_reply(
            c, xcb_shape_query_extents(c, static_cast<xcb_window_t>(toasts.window()->winId())), nullptr);
        const bool bounded = extents && extents->bounding_shaped;
        std::free(extents);
        return bounded;
    };
    const auto isDesktop = [&](QRgb p) {
        return std::abs(qRed(p) - qRed(desktop)) < 12 && std::abs(qGreen(p) - qGreen(desktop)) < 12
            && std::abs(qBlue(p) - qBlue(desktop)) < 12;
    };

    ASSERT_FALSE(compositing());
    toasts.show("Copied", "sparkles", ToastTint::Cyan, 30);
    const QImage plain = corner();
    ASSERT_FALSE(plain.isNull());
    EXPECT_EQ(qRed(desktop), 255);
    EXPECT_TRUE(isDesktop(plain.pixel(1, 1))) << "the corner is not the desktop";
    EXPECT_TRUE(shaped());
    // Cut to the plate: each pixel is the red desktop or the plate (black, edged in cyan), no mix.
    for (int y = 0; y < plain.height(); ++y)
        for (int x = 0; x < plain.width(); ++x)
            EXPECT_TRUE(isDesktop(plain.pixel(x, y)) || qRed(plain.pixel(x, y)) < 50) << x << "," << y;

    // xcompmgr draws a desktop of its own (grey) where the root has no background picture.
    ChildGroup compositor({"xcompmgr"});
    ASSERT_TRUE(spinUntil([&] { return compositing(); }, 10000)) << "xcompmgr did not start";
    toasts.show("Pasted", "sparkles", ToastTint::Cyan, 30);
    spin(300);
    const QImage blended = corner();
    ASSERT_FALSE(blended.isNull());
    EXPECT_TRUE(isDesktop(blended.pixel(1, 1))) << "the corner is not the desktop";
    // The edge: pixels between the desktop's grey and the black plate.
    int mixed = 0;
    for (int y = 0; y < blended.height(); ++y)
        for (int x = 0; x < blended.width(); ++x) {
            const QRgb p = blended.pixel(x, y);
            const auto between = [](int value, int of) { return value > of / 5 && value < of * 4 / 5; };
            mixed += between(qRed(p), qRed(desktop)) && between(qGreen(p), qGreen(desktop))
                && between(qBlue(p), qBlue(desktop));
        }
    EXPECT_GT(mixed, 4) << "the plate's edge is not blended with the desktop";
    // The compositor draws the whole window with its alpha, soft edge and all.
    EXPECT_FALSE(shaped());
    toasts.show("Done", "sparkles", ToastTint::Cyan, 0.1);
    compositor.stop();
    spinUntil([&] { return !compositing(); });
}

namespace {

// Where a window stands among the root's children, bottom to top; a managed window counts as the
// window manager's frame around it.
int stackingIndex(X11Connection& x11, xcb_window_t window)
{
    xcb_connection_t* c = x11.connection();
    for (;;) {
        auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr);
        if (!tree)
            return -1;
        const xcb_window_t parent = tree->parent;
        std::free(tree);
        if (parent == x11.root())
            break;
        window = parent;
    }
    auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, x11.root()), nullptr);
    const std::span<const xcb_window_t> children(xcb_query_tree_children(tree),
                                                 static_cast<size_t>(xcb_query_tree_children_length(tree)));
    const auto found = std::find(children.begin(), children.end(), window);
    const int index = found == children.end() ? -1 : static_cast<int>(found - children.begin());
    std::free(tree);
    return index;
}

void setFullScreen(X11Connection& x11, xcb_window_t window)
{
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = x11.atom("_NET_WM_STATE");
    event.data.data32[0] = 1; // add
    event.data.data32[1] = x11.atom("_NET_WM_STATE_FULLSCREEN");
    event.data.data32[3] = 1; // asked by the application
    xcb_send_event(x11.connection(), 0, x11.root(),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    x11.flush();
}

} // namespace

TEST_F(X11Test, ToastStaysAboveAFocusedFullScreenWindowAndBelowTheStudioPanel)
{
    X11Connection& c = x11.connection();
    Probe game("PebblerFullScreen", "Game");
    ASSERT_TRUE(game.waitActive(c));
    const xcb_window_t gameWindow = game.window();
    setFullScreen(c, gameWindow);
    ASSERT_TRUE(spinUntil([&] {
        return c.cardinals(gameWindow, "_NET_WM_STATE").contains(c.atom("_NET_WM_STATE_FULLSCREEN"));
    }));
    const auto above = [&](xcb_window_t upper, xcb_window_t lower) {
        return stackingIndex(c, upper) > stackingIndex(c, lower);
    };

    X11Toasts& toasts = x11.toasts();
    toasts.show("Copied", "sparkles", ToastTint::Cyan, 30);
    const auto toast = static_cast<xcb_window_t>(toasts.window()->winId());
    EXPECT_TRUE(spinUntil([&] { return above(toast, gameWindow); }));
    EXPECT_EQ(c.activeWindow(), gameWindow);

    // The studio panel opened over the game while the toast stands there covers it, also when the
    // next toast comes.
    PebblerFloatingPanel studio(QSize(420, 300));
    studio.setPosition(QGuiApplication::primaryScreen()->geometry().right() + 1 - 420, 0);
    studio.present(QSize(420, 300));
    const auto studioWindow = static_cast<xcb_window_t>(studio.winId());
    ASSERT_TRUE(spinUntil([&] { return c.activeWindow() == studioWindow; }));
    const auto panelOverToastOverGame = [&] { return above(studioWindow, toast) && above(toast, gameWindow); };
    EXPECT_TRUE(spinUntil(panelOverToastOverGame))
        << stackingIndex(c, gameWindow) << " " << stackingIndex(c, toast) << " " << stackingIndex(c, studioWindow);
    toasts.show("Pasted", "sparkles", ToastTint::Green, 30);
    spin(100);
    EXPECT_TRUE(spinUntil(panelOverToastOverGame));

    // The game taken up again goes above the panel, and the shown toast follows it up.
    xdotool({"windowactivate", QString::number(gameWindow)});
    ASSERT_TRUE(spinUntil([&] { return c.activeWindow() == gameWindow; }));
    EXPECT_TRUE(spinUntil([&] { return above(toast, gameWindow); }))
        << stackingIndex(c, gameWindow) << " " << stackingIndex(c, toast) << " " << stackingIndex(c, studioWindow);
    studio.hide();
}

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();
    const auto x = XvfbServer::startForQt({.windowManager = true});
    if (!x)
        return 1;
    server = x.get();
    qputenv("QT_QUICK_BACKEND", "software");
    QGuiApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
