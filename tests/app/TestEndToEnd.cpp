#include "ChildProcess.h"
#include "EventLoop.h"
#include "ProgramFixture.h"
#include "ScreenReader.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QJsonArray>
#include <QPainter>
#include <QJsonDocument>
#include <QJsonValue>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>


// The real program under a private X server with a window manager and a tray host, driven the way a
// user drives it: through xdotool and xclip.
namespace {

const QString kPebbler = QStringLiteral(PEBBLER_EXECUTABLE);
const QString kPasteTarget = QStringLiteral(PASTE_TARGET_EXECUTABLE);

QString readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QStringList lines(const QString& path)
{
    return readFile(path).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The processor time a process has used so far, user and system, in milliseconds.
qint64 cpuMs(qint64 pid)
{
    const QString stat = readFile(QStringLiteral("/proc/%1/stat").arg(pid));
    // After the name in parentheses: state is the first field, utime the twelfth, stime the thirteenth.
    const QStringList fields = stat.mid(stat.lastIndexOf(QLatin1Char(')')) + 2).split(QLatin1Char(' '));
    if (fields.size() < 13)
        return -1;
    return (fields[11].toLongLong() + fields[12].toLongLong()) * 1000 / ::sysconf(_SC_CLK_TCK);
}

struct Geometry {
    int x = 0, y = 0, w = 0, h = 0;
};

// `argv` run against the X server at `display` rather than this process's own.
ChildResult runOnDisplay(const QString& display, const QStringList& argv)
{
    return runChild(QStringList{QStringLiteral("env"), QStringLiteral("DISPLAY=") + display} + argv);
}

// On this process's display, or on `display` when one is given.
Geometry windowGeometry(const QString& id, const QString& display = {})
{
    const QStringList args{QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), id};
    const QString out = display.isEmpty()
        ? xdotool(args)
        : QString::fromUtf8(runOnDisplay(display, QStringList{QStringLiteral("xdotool")} + args).out);
    Geometry g;
    for (const QString& line : out.split(QLatin1Char('\n'))) {
        const QString value = line.section(QLatin1Char('='), 1);
        if (line.startsWith(QLatin1String("X=")))
            g.x = value.toInt();
        else if (line.startsWith(QLatin1String("Y=")))
            g.y = value.toInt();
        else if (line.startsWith(QLatin1String("WIDTH=")))
            g.w = value.toInt();
        else if (line.startsWith(QLatin1String("HEIGHT=")))
            g.h = value.toInt();
    }
    return g;
}

// The panel is the visible window of Pebbler's class with the compact popup's or the studio's size
// (the tray icon shares the class).
QString visiblePanel()
{
    const QString ids = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--class"),
                                 QStringLiteral("^com\\.orvane\\.pebbler$")});
    for (const QString& id : ids.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const Geometry g = windowGeometry(id);
        if ((g.w == 960 && g.h == 580) || (g.w == 1180 && g.h == 720))
            return id;
    }
    return {};
}

// The tray icon: the small window of Pebbler's class that the tray host embeds.
QString trayIcon()
{
    const QString ids = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--class"),
                                 QStringLiteral("^com\\.orvane\\.pebbler$")});
    for (const QString& id : ids.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const Geometry g = windowGeometry(id);
        if (g.w > 0 && g.w <= 48 && g.h > 0 && g.h <= 48)
            return id;
    }
    return {};
}

void copyText(const QString& text)
{
    runChild({QStringLiteral("xclip"), QStringLiteral("-selection"), QStringLiteral("clipboard")}, 10000,
             text.toUtf8(), true);
}

// The window named `title`, once it is mapped, or nothing.
QString windowNamed(const QString& title)
{
    return xdotool({QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--name"),
                    QLatin1Char('^') + QRegularExpression::escape(title) + QLatin1Char('$')})
        .section(QLatin1Char('\n'), 0, 0);
}

bool activateWindow(const QString& id)
{
    xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), id});
    return waitUntil([&] { return xdotool({QStringLiteral("getactivewindow")}) == id; });
}

// Another application to paste into: a Qt line edit that writes its text to `pasted` at every change.
ChildGroup startPasteTarget(const QString& pasted)
{
    ChildGroup::Options onX;
    onX.environment = {QStringLiteral("QT_QPA_PLATFORM=xcb")};  // the tests' own environment says offscreen
    return ChildGroup(QStringList{kPasteTarget, pasted}, onX);
}

const QStringList kRegistrationLines{
    "[Pebbler] Registered hotkey ID=1 keyCode=8 mods=768 -> status=0",
    "[Pebbler] Registered hotkey ID=8 keyCode=9 mods=768 -> status=0",
    "[Pebbler] Registered hotkey ID=9 keyCode=8 mods=2304 -> status=0",
    "[Pebbler] Registered hotkey ID=2 keyCode=9 mods=4352 -> status=0",
    "[Pebbler] Registered hotkey ID=3 keyCode=9 mods=4864 -> status=0",
    "[Pebbler] Registered hotkey ID=4 keyCode=9 mods=6144 -> status=0",
    "[Pebbler] Registered hotkey ID=5 keyCode=99 mods=0 -> status=0",
    "[Pebbler] Registered hotkey ID=6 keyCode=99 mods=768 -> status=0",
    "[Pebbler] Registered hotkey ID=7 keyCode=15 mods=6912 -> status=0",
};

class EndToEnd : public ProgramFixture {
protected:
    std::unique_ptr<ChildGroup> startPebbler(const QString& name, const QStringList& extra = {},
                                             const QString& program = kPebbler, const QStringList& envOptions = {})
    {
        return std::make_unique<ChildGroup>(launchPebbler(program, name, environment(), extra, envOptions));
    }
};

TEST_F(EndToEnd, StartsWithNineHotKeysAnswersProbesAloneAndTheLastCopyStays)
{
    auto first = startPebbler(QStringLiteral("first"));
    ASSERT_TRUE(waitForRegistrations(QStringLiteral("first"))) << readFile(home.filePath("first.err")).toStdString();
    EXPECT_EQ(lines(home.filePath(QStringLiteral("first.out"))), kRegistrationLines);
    // Text recognition lives in its helper program: the program neither links nor loads Tesseract and
    // what it brings, and runs as it was started, without a second process image. (Debian's Qt Core
    // brings libgomp through its BLAKE2 library, libb2, whatever the program links.)
    const QString maps = readFile(QStringLiteral("/proc/%1/maps").arg(first->pid()));
    ASSERT_FALSE(maps.isEmpty());
    for (const char* library : {"libtesseract", "liblept"})
        EXPECT_FALSE(maps.contains(QLatin1String(library))) << library;
    if (maps.contains(QLatin1String("libgomp"))) {
        EXPECT_TRUE(maps.contains(QLatin1String("libb2"))) << "libgomp comes only with Qt Core's libb2";
    }
    // The window, its QML engine and the updater are a module that start-up does not wait for: it is
    // made ready once the tray icon is up, without showing anything.
    const ChildResult needed = runChild({QStringLiteral("readelf"), QStringLiteral("--dynamic"), kPebbler});
    ASSERT_EQ(needed.exitCode, 0);
    for (const char* library : {"libtesseract", "liblept", "libgomp", "libQt6Quick", "libQt6Qml", "libQt6Network",
                                "libarchive", "libsodium"})
        EXPECT_FALSE(needed.out.contains(library)) << library;

    EXPECT_FALSE(readFile(QStringLiteral("/proc/%1/environ").arg(first->pid())).contains(QStringLiteral("OMP_THREAD_LIMIT")));

    // A probe prints its one line and leaves the running copy alone.
    const ChildResult probe = runChild(QStringList{QStringLiteral("env")} + environment()
                                       + QStringList{kPebbler, QStringLiteral("--prompt-accessibility"),
                                                     QStringLiteral("--check-permissions")});
    EXPECT_EQ(probe.exitCode, 0);
    EXPECT_EQ(probe.out, QByteArray(R"({"bundleId":"com.orvane.pebbler","accessibility":true,)"
                                    R"("screenRecording":true,"inputMonitoring":true})"
                                    "\n"));
    EXPECT_TRUE(first->isRunning());

    auto second = startPebbler(QStringLiteral("second"));
    EXPECT_TRUE(first->wait(15000).has_value()) << "the first copy did not quit";
    ASSERT_TRUE(waitForRegistrations(QStringLiteral("second")));
    EXPECT_EQ(lines(home.filePath(QStringLiteral("second.out"))), kRegistrationLines);
    EXPECT_TRUE(second->isRunning());
    EXPECT_TRUE(waitUntil(
        [&] {
            return readFile(QStringLiteral("/proc/%1/maps").arg(second->pid())).contains(QStringLiteral("pebbler-window.so"));
        },
        30000))
        << "the window was not made ready in the background";
    EXPECT_TRUE(visiblePanel().isEmpty());
    // It drew its first frame with the colour emoji font, and mapped no font it does not draw with:
    // fontconfig would draw "🚫" and "➕" from a Japanese font (VL Gothic) listed before the emoji font.
    QString maps2;
    EXPECT_TRUE(waitUntil([&] {
        maps2 = readFile(QStringLiteral("/proc/%1/maps").arg(second->pid()));
        return maps2.contains(QStringLiteral("NotoColorEmoji"));
    }, 30000));
    EXPECT_FALSE(maps2.contains(QStringLiteral("VL-Gothic"))) << "a fallback font the window does not need is mapped";

    // The session ending quits it as the menu's "Quit Pebbler" does (which writes the history's
    // last state), rather than killing it where it stands.
    ::kill(second->pid(), SIGTERM);
    EXPECT_EQ(second->wait(15000), std::optional<int>(0));
}

// Follows `pid` and all its threads with strace until it ends, recording how each thread ended into
// `log`; returns once every thread is followed.
std::unique_ptr<ChildGroup> traceThreadEnds(qint64 pid, const QString& log)
{
    auto strace = std::make_unique<ChildGroup>(QStringList{QStringLiteral("strace"), QStringLiteral("-f"), QStringLiteral("-q"),
                                                           QStringLiteral("-e"), QStringLiteral("trace=exit,exit_group"),
                                                           QStringLiteral("-o"), log, QStringLiteral("-p"),
                                                           QString::number(pid)});
    const bool followed = waitUntil([&] {
        const QStringList tasks = QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        return !tasks.isEmpty() && std::all_of(tasks.begin(), tasks.end(), [&](const QString& task) {
            return readFile(QStringLiteral("/proc/%1/task/%2/status").arg(pid).arg(task))
                .contains(QRegularExpression(QStringLiteral("TracerPid:\\s*[1-9]")));
        });
    });
    EXPECT_TRUE(followed) << "strace did not attach";
    return strace;
}

// The threads of `pid` that were still there when the process ended: each one that ended by itself
// made its own exit call first, the rest were ended with the process.
QStringList threadsLeftRunning(qint64 pid, const QString& log)
{
    QStringList ended, left;
    const QRegularExpression line(QStringLiteral("^(\\d+)\\s+(exit\\(|\\+\\+\\+ exited)"));
    for (const QString& entry : lines(log)) {
        const QRegularExpressionMatch match = line.match(entry);
        if (!match.hasMatch() || match.captured(1).toLongLong() == pid)
            continue;
        if (match.captured(2).startsWith(QLatin1String("exit(")))
            ended.append(match.captured(1));
        else if (!ended.contains(match.captured(1)))
            left.append(match.captured(1));
    }
    return left;
}

// A session that ends while a huge image is being stored ends the program at once, with the history
// written: the capture works off the main thread, so the signal is seen, and quitting waits only a
// moment for the image. What was copied before it, and after it while it was encoded, is kept. The
// encoding is given up and every thread of the program (capture, clipboard reader, history writer and
// the rest) is joined before the program ends; threads left at work through the teardown were what
// made a quit crash now and then.
TEST_F(EndToEnd, ASessionEndingWhileAHugeImageIsStoredEndsItAtOnceWithTheHistoryWrittenAndNoThreadLeft)
{
    // Noise stored without compression: quick to write and to offer, seconds to encode as a capture does.
    const QString picture = home.filePath(QStringLiteral("noise.png"));
    QImageWriter writer(picture, "png");
    writer.setQuality(100);
    ASSERT_TRUE(writer.write(noiseImage(QSize(5000, 4000))));

    int storedImages = 0;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const QString name = QStringLiteral("term%1").arg(round);
        auto pebbler = startPebbler(name);
        ASSERT_TRUE(waitForRegistrations(name));
        const QString before = QStringLiteral("before the image %1").arg(round);
        const QString after = QStringLiteral("after the image %1").arg(round);
        copyText(before);
        ASSERT_TRUE(waitUntil([&] { return readFile(historyFile()).contains(before); }, 30000));

        const qint64 cpuBefore = cpuMs(pebbler->pid());
        runChild({QStringLiteral("xclip"), QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-t"),
                  QStringLiteral("image/png"), QStringLiteral("-i"), picture},
                 10000, {}, true);
        // A second and a half of Pebbler's processor time: the copy is read and its encoding under way.
        ASSERT_TRUE(waitUntil([&] { return cpuMs(pebbler->pid()) - cpuBefore >= 1500; }, 60000));
        copyText(after);
        QThread::msleep(700);

        const QString log = home.filePath(name + QStringLiteral(".threads"));
        const std::unique_ptr<ChildGroup> strace = traceThreadEnds(pebbler->pid(), log);
        QElapsedTimer clock;
        clock.start();
        ::kill(pebbler->pid(), SIGTERM);
        EXPECT_EQ(pebbler->wait(30000), std::optional<int>(0)) << readFile(home.filePath(name + QStringLiteral(".err"))).toStdString();
        std::printf("[ term     ] ended %lld ms after SIGTERM\n", static_cast<long long>(clock.elapsed()));
        // Generous: with the capture on the main thread the end waited for the whole encoding (4.4 s here).
        EXPECT_LT(clock.elapsed(), 2500);
        ASSERT_TRUE(strace->wait(10000).has_value());
        EXPECT_EQ(threadsLeftRunning(pebbler->pid(), log).join(u' ').toStdString(), "") << readFile(log).toStdString();
        // Giving the encoding up is no error to report.
        const QString err = readFile(home.filePath(name + QStringLiteral(".err")));
        EXPECT_FALSE(err.contains(QStringLiteral("libpng"))) << err.toStdString();

        QStringList texts;
        for (const QJsonValue& clip : QJsonDocument::fromJson(readFile(historyFile()).toUtf8()).array())
            texts.append(clip[QStringLiteral("text")].toString());
        ASSERT_GE(texts.size(), 2) << readFile(historyFile()).left(500).toStdString();
        EXPECT_EQ(texts[0], after);
        // The image is there whole, when its encoding was done in time, or not at all.
        const bool imageStored = texts[1].startsWith(QStringLiteral("🖼 Screenshot / Image (5000×4000 px"));
        EXPECT_EQ(texts.value(imageStored ? 2 : 1), before);
        // No file of a given-up image, whole or in part, is left in the images folder.
        const QDir images(QFileInfo(historyFile()).dir().filePath(QStringLiteral("images")));
        const QStringList files = images.entryList({QStringLiteral("*.png")}, QDir::Files);
        storedImages += imageStored ? 1 : 0;
        EXPECT_EQ(files.size(), storedImages) << files.join(u' ').toStdString();
        for (const QString& file : files)
            EXPECT_EQ(QImage(images.filePath(file)).size(), QSize(5000, 4000)) << file.toStdString();
    }
}

// A logout right after browsing screenshots: the window opened over 400 image clips, the studio's list
// walked with Down held (every row and preview asks for a decode), the window hidden, and SIGTERM two
// seconds later while decodes were still waiting. Decode threads still at work while the application
// was torn down crashed it (SIGSEGV, exit 139) about every other time.
TEST_F(EndToEnd, QuittingRightAfterBrowsingManyScreenshotsEndsCleanlyWithTheHistoryWritten)
{
    const QString images = home.filePath(QStringLiteral(".local/share/pebbler/images"));
    ASSERT_TRUE(QDir().mkpath(images));
    // One large screenshot under 400 names: each is decoded on its own, a tenth of a second or more.
    const QString picture = home.filePath(QStringLiteral("screenshot.png"));
    ASSERT_TRUE(noiseImage(QSize(3600, 2400)).save(picture));
    QByteArray history = "[";
    constexpr int kClips = 400;
    for (int i = 0; i < kClips; ++i) {
        const QString path = images + QStringLiteral("/IMG-%1.png").arg(i, 4, 10, QLatin1Char('0'));
        ASSERT_EQ(::link(QFile::encodeName(picture).constData(), QFile::encodeName(path).constData()), 0);
        if (i > 0)
            history += ',';
        history += QStringLiteral(R"({"id":"00000000-0000-0000-0000-%1","text":"Screenshot %2","sourceApp":"Test",)"
                                  R"("sourceBundleId":"test","createdAt":%3,"lastCopiedAt":%3,"copyCount":1,"isPinned":false,)"
                                  R"("isSecret":false,"wasCleaned":false,"category":"image","imagePath":"%4","ocrText":"",)"
                                  R"("imageDimensions":"2400×1600"})")
                       .arg(i, 12, 10, QLatin1Char('0'))
                       .arg(i)
                       .arg(1.7e9 - i, 0, 'f', 0)
                       .arg(path)
                       .toUtf8();
    }
    history += ']';
    {
        QFile file(historyFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(history);
    }

    ScreenReader screen(server->display());
    ASSERT_TRUE(screen.isReady());
    const QSize studio(1180, 720);
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        const QString name = QStringLiteral("browse%1").arg(round);
        auto pebbler = startPebbler(name);
        ASSERT_TRUE(waitForRegistrations(name));
        screen.movePointer({800, 400});
        screen.pressKeys({QStringLiteral("Super_L"), QStringLiteral("Shift_L"), QStringLiteral("v")});
        unsigned long panel = 0;
        ASSERT_TRUE(waitUntil([&] { return (panel = screen.findWindow("com.orvane.pebbler", QSize(960, 580))) != 0; }, 20000));
        ASSERT_TRUE(waitUntil([&] { return xdotool({QStringLiteral("getactivewindow")}).toULong() == panel; }));
        // The studio, where the list and the preview both decode.
        if (!waitUntil([&] { return screen.findWindow("com.orvane.pebbler", studio) == panel; }, 1500))
            screen.pressKeys({QStringLiteral("Tab")});
        ASSERT_TRUE(waitUntil([&] { return screen.findWindow("com.orvane.pebbler", studio) == panel; }, 20000));
        QThread::msleep(500);
        screen.keyDown(QStringLiteral("Down"));
        QThread::msleep(4000);
        screen.keyUp(QStringLiteral("Down"));
        screen.pressKeys({QStringLiteral("Super_L"), QStringLiteral("Shift_L"), QStringLiteral("v")});
        ASSERT_TRUE(waitUntil([&] { return visiblePanel().isEmpty(); }));
        const QString copied = QStringLiteral("copied before logout %1").arg(round);
        copyText(copied);
        QThread::msleep(2000);

        ::kill(pebbler->pid(), SIGTERM);
        EXPECT_EQ(pebbler->wait(30000), std::optional<int>(0)) << readFile(home.filePath(name + QStringLiteral(".err"))).toStdString();
        const QJsonArray clips = QJsonDocument::fromJson(readFile(historyFile()).toUtf8()).array();
        ASSERT_EQ(clips.size(), kClips); // the new copy pushes the oldest out
        EXPECT_EQ(clips.first()[QStringLiteral("text")].toString(), copied);
    }
}

TEST_F(EndToEnd, HotKeyOpensThePanelAtTheMouseReturnPastesEscapeAndOutsideClicksHideIt)
{
    const QString pasted = home.filePath(QStringLiteral("pasted.txt"));
    ChildGroup target = startPasteTarget(pasted);
    const QString targetId = windowNamed(QStringLiteral("Pebbler paste target"));
    ASSERT_FALSE(targetId.isEmpty());
    ASSERT_TRUE(activateWindow(targetId));

    auto pebbler = startPebbler(QStringLiteral("pebbler"));
    ASSERT_TRUE(waitForRegistrations(QStringLiteral("pebbler")));

    // A copy in another client lands in the history file.
    runChild({QStringLiteral("xclip"), QStringLiteral("-selection"), QStringLiteral("clipboard")}, 10000,
             "hello from xclip", true);
    ASSERT_TRUE(waitUntil([&] { return readFile(historyFile()).contains(QStringLiteral("hello from xclip")); }))
        << readFile(historyFile()).toStdString();

    xdotool({QStringLiteral("mousemove"), QStringLiteral("800"), QStringLiteral("400")});
    xdotool({QStringLiteral("key"), QStringLiteral("super+shift+v")});
    QString panel;
    ASSERT_TRUE(waitUntil([&] { return !(panel = visiblePanel()).isEmpty(); }));
    const Geometry g = windowGeometry(panel);
    EXPECT_EQ(g.x, 800 - 336);
    EXPECT_EQ(g.y, 400 - 42);
    EXPECT_TRUE(readFile(QStringLiteral("/proc/%1/maps").arg(pebbler->pid())).contains(QStringLiteral("pebbler-window.so")));
    EXPECT_TRUE(waitUntil([&] { return xdotool({QStringLiteral("getactivewindow")}) == panel; }));

    xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
    EXPECT_TRUE(waitUntil([&] { return visiblePanel().isEmpty(); }));
    EXPECT_TRUE(waitUntil([&] { return xdotool({QStringLiteral("getactivewindow")}) == targetId; }));

    xdotool({QStringLiteral("key"), QStringLiteral("super+shift+v")});
    ASSERT_TRUE(waitUntil([&] { return !visiblePanel().isEmpty(); }));
    ASSERT_TRUE(waitUntil([&] { return xdotool({QStringLiteral("getactivewindow")}) == visiblePanel(); }));
    xdotool({QStringLiteral("key"), QStringLiteral("Return")});
    EXPECT_TRUE(waitUntil([&] { return readFile(pasted) == QStringLiteral("hello from xclip"); }))
        << readFile(pasted).toStdString();
    EXPECT_TRUE(visiblePanel().isEmpty());
    EXPECT_EQ(xdotool({QStringLiteral("getactivewindow")}), targetId);

    // A click in another window hides the compact popup, but never the studio window.
    const QStringList clickOnTarget{QStringLiteral("mousemove"), QStringLiteral("150"), QStringLiteral("630"),
                                    QStringLiteral("click"), QStringLiteral("1")};
    xdotool({QStringLiteral("key"), QStringLiteral("super+shift+v")});
    ASSERT_TRUE(waitUntil([&] { return !visiblePanel().isEmpty(); }));
    xdotool(clickOnTarget);
    EXPECT_TRUE(waitUntil([&] { return visiblePanel().isEmpty(); }));

    xdotool({QStringLiteral("mousemove"), QStringLiteral("800"), QStringLiteral("400")});
    xdotool({QStringLiteral("key"), QStringLiteral("super+shift+v")});
    ASSERT_TRUE(waitUntil([&] { return !(panel = visiblePanel()).isEmpty(); }));
    ASSERT_TRUE(waitUntil([&] { return xdotool({QStringLiteral("getactivewindow")}) == panel; }));
    xdotool({QStringLiteral("key"), QStringLiteral("Tab")});
    ASSERT_TRUE(waitUntil([&] { return windowGeometry(panel).w == 1180; }));
    xdotool(clickOnTarget);
    QThread::msleep(1000);
    EXPECT_EQ(visiblePanel(), panel);
}

// The most of a frame the X server `pid` has read, in bytes: the pages it has mapped in of the shared
// memory segments its clients hand frames over in.
qint64 largestSharedFrameRead(qint64 pid)
{
    static const QRegularExpression mapping(QStringLiteral("^[0-9a-f]+-[0-9a-f]+ "));
    static const QRegularExpression resident(QStringLiteral("^Rss:\\s+(\\d+) kB"));
    qint64 largest = 0;
    bool shared = false;
    for (const QString& line : readFile(QStringLiteral("/proc/%1/smaps").arg(pid)).split(QLatin1Char('\n'))) {
        if (mapping.match(line).hasMatch())
            shared = line.contains(QLatin1String("/memfd:")) || line.contains(QLatin1String("/SYSV"));
        else if (const QRegularExpressionMatch rss = resident.match(line); shared && rss.hasMatch())
            largest = std::max(largest, rss.captured(1).toLongLong() * 1024);
    }
    return largest;
}

// The window prepared after the start has been read by the X server, as the hot key's showing hands
// it over: the showing does not wait for the server to map in the memory of a frame it never read.
TEST_F(EndToEnd, TheServerHasReadTheWindowsFrameBeforeTheFirstShowing)
{
    const qint64 xserver = server->processGroups().front();
    const qint64 before = largestSharedFrameRead(xserver);
    auto pebbler = startPebbler(QStringLiteral("pebbler"));
    ASSERT_TRUE(waitForRegistrations(QStringLiteral("pebbler")));
    // The compact popup's frame, 960 x 580 at 4 bytes a pixel.
    const qint64 frame = 960 * 580 * 4;
    EXPECT_LT(before, frame);
    EXPECT_TRUE(waitUntil([&] { return largestSharedFrameRead(xserver) >= frame; }, 20000))
        << "the server has read " << largestSharedFrameRead(xserver) << " bytes of the largest frame it holds";
    EXPECT_TRUE(visiblePanel().isEmpty());

    xdotool({QStringLiteral("mousemove"), QStringLiteral("800"), QStringLiteral("400")});
    xdotool({QStringLiteral("key"), QStringLiteral("super+shift+v")});
    EXPECT_TRUE(waitUntil([&] { return !visiblePanel().isEmpty(); }));
}

// The clean paste (⌃⌘V) and the queue paste (⌃⌥V), each held 150 ms and 400 ms as people hold a
// chord, paste exactly once into a Qt line edit and into a GTK entry (yad's).
TEST_F(EndToEnd, HeldPasteHotKeysPasteOnceIntoQtAndGtkFields)
{
    auto pebbler = startPebbler(QStringLiteral("held"));
    ASSERT_TRUE(waitForRegistrations(QStringLiteral("held")));

    int copies = 0;
    // A new copy, captured before the hot key reads it.
    auto copy = [&](const QString& text) {
        copyText(text);
        return waitUntil([&] { return readFile(historyFile()).contains(text); });
    };
    // The queue holds the newest clip: opened over the target, ⌥Q on the selected clip, Escape.
    auto queueNewest = [&](const QString& targetId) {
        xdotool({QStringLiteral("mousemove"), QStringLiteral("800"), QStringLiteral("400")});
        xdotool({QStringLiteral("key"), QStringLiteral("super+shift+v")});
        QString panel;
        if (!waitUntil([&] { return !(panel = visiblePanel()).isEmpty(); })
            || !waitUntil([&] { return xdotool({QStringLiteral("getactivewindow")}) == panel; }))
            return false;
        xdotool({QStringLiteral("key"), QStringLiteral("alt+q")});
        QThread::msleep(200);
        xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
        return waitUntil([&] { return visiblePanel().isEmpty(); })
            && waitUntil([&] { return xdotool({QStringLiteral("getactivewindow")}) == targetId; });
    };

    struct Case {
        QString hotKey;
        int holdMs;
    };
    const Case cases[] = {{QStringLiteral("super+ctrl+v"), 150}, {QStringLiteral("super+ctrl+v"), 400},
                          {QStringLiteral("ctrl+alt+v"), 150},   {QStringLiteral("ctrl+alt+v"), 400}};

    // Qt: one line edit for every case, emptied before each.
    const QString pasted = home.filePath(QStringLiteral("pasted.txt"));
    ChildGroup qtTarget = startPasteTarget(pasted);
    const QString qtId = windowNamed(QStringLiteral("Pebbler paste target"));
    ASSERT_FALSE(qtId.isEmpty());
    for (const Case& c : cases) {
        SCOPED_TRACE((QStringLiteral("Qt line edit, ") + c.hotKey + QStringLiteral(" held ") + QString::number(c.holdMs)
                      + QStringLiteral(" ms")).toStdString());
        ASSERT_TRUE(activateWindow(qtId));
        const QString text = QStringLiteral("Qt paste %1").arg(++copies);
        ASSERT_TRUE(copy(text));
        if (c.hotKey == QStringLiteral("ctrl+alt+v")) {
            ASSERT_TRUE(queueNewest(qtId));
        }
        xdotool({QStringLiteral("key"), QStringLiteral("ctrl+a"), QStringLiteral("BackSpace")});
        ASSERT_TRUE(waitUntil([&] { return readFile(pasted).isEmpty(); }));
        holdKeys(c.hotKey, c.holdMs);
        EXPECT_TRUE(waitUntil([&] { return readFile(pasted) == text; })) << readFile(pasted).toStdString();
        QThread::msleep(700);
        EXPECT_EQ(readFile(pasted), text);
    }
    qtTarget.stop();

    // GTK: a fresh yad entry for every case; it prints its text when Return closes it.
    for (const Case& c : cases) {
        SCOPED_TRACE((QStringLiteral("GTK entry, ") + c.hotKey + QStringLiteral(" held ") + QString::number(c.holdMs)
                      + QStringLiteral(" ms")).toStdString());
        const QString out = home.filePath(QStringLiteral("yad-%1.out").arg(copies));
        ChildGroup::Options options;
        options.stdoutPath = out;
        ChildGroup yad({QStringLiteral("yad"), QStringLiteral("--entry"), QStringLiteral("--title=GTK paste target")},
                       options);
        const QString gtkId = windowNamed(QStringLiteral("GTK paste target"));
        ASSERT_FALSE(gtkId.isEmpty());
        ASSERT_TRUE(activateWindow(gtkId));
        const QString text = QStringLiteral("GTK paste %1").arg(++copies);
        ASSERT_TRUE(copy(text));
        if (c.hotKey == QStringLiteral("ctrl+alt+v")) {
            ASSERT_TRUE(queueNewest(gtkId));
        }
        holdKeys(c.hotKey, c.holdMs);
        QThread::msleep(1000);
        xdotool({QStringLiteral("key"), QStringLiteral("Return")});
        ASSERT_TRUE(yad.wait(10000).has_value());
        EXPECT_EQ(readFile(out), text + QLatin1Char('\n'));
    }
}

// Pebbler's window does not take the place of the application the user came from: a copy made while
// it is focused is that application's, and its compact "✨ Clean Paste" button pastes there.
TEST_F(EndToEnd, TheWindowsCleanPasteButtonPastesIntoTheApplicationTheUserCameFrom)
{
    const QString pasted = home.filePath(QStringLiteral("pasted.txt"));
    ChildGroup target = startPasteTarget(pasted);
    const QString targetId = windowNamed(QStringLiteral("Pebbler paste target"));
    ASSERT_FALSE(targetId.isEmpty());
    ASSERT_TRUE(activateWindow(targetId));
    const QString targetClass = windowClass(targetId);
    ASSERT_FALSE(targetClass.isEmpty());

    auto pebbler = startPebbler(QStringLiteral("button"));
    ASSERT_TRUE(waitForRegistrations(QStringLiteral("button")));
    xdotool({QStringLiteral("mousemove"), QStringLiteral("800"), QStringLiteral("400")});
    xdotool({QStringLiteral("key"), QStringLiteral("super+shift+v")});
    QString panel;
    ASSERT_TRUE(waitUntil([&] { return !(panel = visiblePanel()).isEmpty(); }));
    ASSERT_TRUE(waitUntil([&] { return xdotool({QStringLiteral("getactivewindow")}) == panel; }));

    copyText(QStringLiteral("copied while the window is focused"));
    ASSERT_TRUE(waitUntil([&] { return readFile(historyFile()).contains(QStringLiteral("copied while the window is focused")); }));
    const QString history = readFile(historyFile());
    EXPECT_TRUE(history.contains(QStringLiteral("\"sourceBundleId\":\"") + targetClass + QLatin1Char('"')))
        << history.toStdString();
    EXPECT_FALSE(history.contains(QStringLiteral("com.orvane.pebbler"))) << history.toStdString();

    copyText(QStringLiteral("“curly” words"));
    ASSERT_TRUE(waitUntil([&] { return readFile(historyFile()).contains(QStringLiteral("“curly” words")); }));
    // The compact header's "✨ Clean Paste (⌃⌘V)" button: left of "Full Studio", 23 px below the top.
    const Geometry g = windowGeometry(panel);
    ASSERT_EQ(g.w, 960);
    xdotool({QStringLiteral("mousemove"), QString::number(g.x + 710), QString::number(g.y + 23),
             QStringLiteral("click"), QStringLiteral("1")});
    EXPECT_TRUE(waitUntil([&] { return readFile(pasted) == QStringLiteral("\"curly\" words"); }))
        << readFile(pasted).toStdString();
    QThread::msleep(700);
    EXPECT_EQ(readFile(pasted), QStringLiteral("\"curly\" words"));
    // The clean paste does not hide the window.
    EXPECT_EQ(visiblePanel(), panel);
}

TEST_F(EndToEnd, ALeftClickOnTheTrayIconTogglesTheWindowAndCloseMeansClosed)
{
    auto pebbler = startPebbler(QStringLiteral("tray"));
    ASSERT_TRUE(waitForRegistrations(QStringLiteral("tray")));
    QString icon;
    ASSERT_TRUE(waitUntil([&] { return !(icon = trayIcon()).isEmpty(); })) << "no tray icon";
    auto clickIcon = [&] {
        const Geometry g = windowGeometry(icon);
        xdotool({QStringLiteral("mousemove"), QString::number(g.x + g.w / 2), QString::number(g.y + g.h / 2),
                 QStringLiteral("click"), QStringLiteral("1")});
    };

    clickIcon();
    QString panel;
    ASSERT_TRUE(waitUntil([&] { return !(panel = visiblePanel()).isEmpty(); }));
    ASSERT_TRUE(waitUntil([&] { return xdotool({QStringLiteral("getactivewindow")}) == panel; }));
    // With the compact popup open, a click on the icon closes it, and it stays closed.
    clickIcon();
    EXPECT_TRUE(waitUntil([&] { return visiblePanel().isEmpty(); }));
    QThread::msleep(1000);
    EXPECT_TRUE(visiblePanel().isEmpty()) << "the popup was closed and opened again";

    clickIcon();
    EXPECT_TRUE(waitUntil([&] { return !visiblePanel().isEmpty(); }));
}

TEST_F(EndToEnd, TheInstalledBundleMovedElsewhereReadsTheTextOfACopiedScreenshotAndOpensItsWindow)
{
    const QString installed = home.filePath(QStringLiteral("Pebbler.app"));
    const ChildResult install = runChild({QStringLiteral(CMAKE_COMMAND), QStringLiteral("--install"), QStringLiteral(BUILD_DIR),
                                          QStringLiteral("--prefix"), installed},
                                         120000);
    ASSERT_EQ(install.exitCode, 0) << install.err.toStdString();
    ASSERT_TRUE(QFileInfo(installed + QStringLiteral("/bin/pebbler-ocr")).isExecutable());
    const QString moved = home.filePath(QStringLiteral("Applications/Pebbler.app"));
    ASSERT_TRUE(QDir().mkpath(home.filePath(QStringLiteral("Applications"))));
    ASSERT_TRUE(QDir().rename(installed, moved));

    auto pebbler = startPebbler(QStringLiteral("moved"), {}, moved + QStringLiteral("/bin/pebbler"));
    ASSERT_TRUE(waitForRegistrations(QStringLiteral("moved"))) << readFile(home.filePath("moved.err")).toStdString();
    const QString shot = home.filePath(QStringLiteral("shot.png"));
    ASSERT_TRUE(textPage({QStringLiteral("Screenshots become searchable text")}, {1400, 200}).save(shot, "PNG"));
    runChild({QStringLiteral("xclip"), QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-t"),
              QStringLiteral("image/png"), QStringLiteral("-i"), shot},
             10000, {}, true);
    EXPECT_TRUE(waitUntil([&] { return readFile(historyFile()).contains(QStringLiteral("\"ocrText\":\"Screenshots become searchable text\"")); },
                          60000))
        << readFile(historyFile()).left(2000).toStdString();

    // The window comes from the bundle's own module, found relative to the moved program.
    xdotool({QStringLiteral("key"), QStringLiteral("super+shift+v")});
    EXPECT_TRUE(waitUntil([&] { return !visiblePanel().isEmpty(); }))
        << readFile(home.filePath("moved.err")).toStdString();
}

// How many pixels of two pictures of the same size differ (any channel by more than a little).
qsizetype differingPixels(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return std::max(a.width() * a.height(), b.width() * b.height());
    qsizetype count = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto* p = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* q = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            if (std::abs(qRed(p[x]) - qRed(q[x])) > 8 || std::abs(qGreen(p[x]) - qGreen(q[x])) > 8
                || std::abs(qBlue(p[x]) - qBlue(q[x])) > 8)
                ++count;
        }
    }
    return count;
}

// How many pixels of `seen` no picture like `expected` could show: those whose colour lies outside
// the range of the pixels around the same place in `expected` (by more than a little in any channel).
// An edge drawn with other anti-aliasing stays inside that range; a strip of another layout, an
// unpainted area or what another window left behind does not.
qsizetype pixelsNotFrom(const QImage& seen, const QImage& expected)
{
    if (seen.size() != expected.size())
        return std::max(seen.width() * seen.height(), expected.width() * expected.height());
    qsizetype count = 0;
    const int w = seen.width(), h = seen.height();
    for (int y = 0; y < h; ++y) {
        const auto* p = reinterpret_cast<const QRgb*>(seen.constScanLine(y));
        const auto* q = reinterpret_cast<const QRgb*>(expected.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            if (p[x] == q[x])
                continue;
            int low[3] = {255, 255, 255}, high[3] = {0, 0, 0};
            for (int dy = std::max(0, y - 1); dy <= std::min(h - 1, y + 1); ++dy) {
                const auto* r = reinterpret_cast<const QRgb*>(expected.constScanLine(dy));
                for (int dx = std::max(0, x - 1); dx <= std::min(w - 1, x + 1); ++dx) {
                    const int c[3] = {qRed(r[dx]), qGreen(r[dx]), qBlue(r[dx])};
                    for (int k = 0; k < 3; ++k) {
                        low[k] = std::min(low[k], c[k]);
                        high[k] = std::max(high[k], c[k]);
                    }
                }
            }
            const int v[3] = {qRed(p[x]), qGreen(p[x]), qBlue(p[x])};
            for (int k = 0; k < 3; ++k) {
                if (v[k] < low[k] - 8 || v[k] > high[k] + 8) {
                    ++count;
                    break;
                }
            }
        }
    }
    return count;
}

// The mode switch at 1× and at 2× (QT_SCALE_FACTOR=2 on a 3840×2160 screen): every frame read while
// Tab switches the mode, both ways, the first switch after the start included, also while the window
// manager is halfway through its resize, is the old mode's final frame or the new one's, and the part
// of the screen the window leaves shows the desktop again. Tab tapped twice, also while the window
// manager is slow to apply a size, ends in the mode it started in.
class ModeSwitchFrames : public EndToEnd, public ::testing::WithParamInterface<int> { };

TEST_P(ModeSwitchFrames, TabSwitchesTheModeWithoutAnUnpaintedOrHalfLaidOutFrame)
{
    const int scale = GetParam();
    XvfbServer::Options options;
    options.windowManager = true;
    options.trayHost = true;
    options.width = 1920 * scale;
    options.height = 1080 * scale;
    // So that the window manager's steps between two of its requests reach the screen, as they do on
    // a busy desktop.
    options.interleaved = true;
    XvfbServer ownServer(options);
    ASSERT_TRUE(ownServer.isReady()) << ownServer.errorString().toStdString();
    const QString display = ownServer.display();
    // A tap is held 40 ms; on a busy machine its release may reach the server late, which must not
    // make it a second tap.
    runOnDisplay(display, {QStringLiteral("xset"), QStringLiteral("r"), QStringLiteral("off")});
    ScreenReader screen(display);
    ASSERT_TRUE(screen.isReady());
    const QImage desktop = [&] {
        QImage picture;
        screen.grabArea(QRect(QPoint(0, 0), screen.screenSize()), picture);
        return picture;
    }();

    // A few clips, so that the inspector of the first clip has its text to show.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(historyFile()).path()));
    QFile history(historyFile());
    ASSERT_TRUE(history.open(QIODevice::WriteOnly));
    history.write("[");
    for (int i = 0; i < 12; ++i) {
        history.write((i ? ",{\"id\":\"CLIP-" : "{\"id\":\"CLIP-") + QByteArray::number(i)
                      + "\",\"text\":\"Note " + QByteArray::number(i)
                      + ": the release meeting moved to Thursday\\nbring the draft\",\"sourceApp\":\"Editor\","
                        "\"sourceBundleId\":\"org.example.editor\",\"createdAt\":1797500000,\"lastCopiedAt\":1797500000,"
                        "\"copyCount\":1,\"isPinned\":false,\"isSecret\":false,\"wasCleaned\":false,\"category\":\"text\"}");
    }
    history.write("]");
    history.close();

    auto pebbler = startPebbler(QStringLiteral("modes"), {}, kPebbler,
                                {QStringLiteral("DISPLAY=") + display, QStringLiteral("QT_SCALE_FACTOR=%1").arg(scale)});
    ASSERT_TRUE(waitForRegistrations(QStringLiteral("modes")));
    const QSize compact = QSize(960, 580) * scale, studio = QSize(1180, 720) * scale;
    // The caret blinks in the search field; a frame of the other layout, or an unpainted strip of the
    // window, differs in thousands of pixels.
    const qsizetype tolerance = 600 * scale * scale;

    // A user opens the window once the tray icon has been up a while (the window is made ready then).
    ASSERT_TRUE(waitUntil([&] { return readFile(QStringLiteral("/proc/%1/maps").arg(pebbler->pid())).contains(QStringLiteral("pebbler-window.so")); }, 30000));
    screen.movePointer(QPoint(800, 400) * scale);
    screen.pressKeys({QStringLiteral("Super_L"), QStringLiteral("Shift_L"), QStringLiteral("v")});
    unsigned long panel = 0;
    ASSERT_TRUE(waitUntil([&] { return (panel = screen.findWindow("com.orvane.pebbler", compact)) != 0; }));
    ASSERT_TRUE(waitUntil([&] {
        const ChildResult active = runOnDisplay(display, {QStringLiteral("xdotool"), QStringLiteral("getactivewindow")});
        return active.out.trimmed().toULong() == panel;
    }));
    // Out of the way, so that no control under it lights up in one mode and not in the other.
    screen.movePointer(QPoint(2, screen.screenSize().height() - 2));

    // The window as it stays in `size`: the same picture for half a second.
    const auto settled = [&](QSize size) {
        ScreenReader::Frame last;
        QDeadlineTimer deadline(20000);
        while (!deadline.hasExpired()) {
            QThread::msleep(250);
            ScreenReader::Frame frame = screen.grabWindow(panel);
            if (frame.geometry.size() == size && last.geometry == frame.geometry
                && differingPixels(frame.image, last.image) <= tolerance)
                return frame;
            last = frame;
        }
        return ScreenReader::Frame();
    };

    const ScreenReader::Frame compactFrame = settled(compact);
    ASSERT_FALSE(compactFrame.image.isNull());

    // Tab held as a user holds it, `taps` times; every frame is read until the window has shown the
    // `target` mode for 300 ms after the last tap. The frames that differ from the one before are
    // kept, and checked once the final frames are known.
    // openbox resizes its frame first, fills it with its own colour and only then resizes the window:
    // the server shows that state from the moment it turns from the window manager's requests to
    // another program's until it turns back. A second reader asks again and again whether the window
    // manager is halfway, so that it is the one the server turns to then, and reads the screen if so.
    struct Seen {
        qint64 ms;
        ScreenReader::Frame frame;
        bool halfway = false;
    };
    ScreenReader watcher(display);
    ASSERT_TRUE(watcher.isReady());
    const QSize border = compactFrame.framed - compactFrame.geometry.size();
    const auto switchMode = [&](QSize target, const QRect& surrounding, int& frames, int taps = 1) {
        std::vector<Seen> seen;
        std::vector<Seen> halfway;
        std::atomic<bool> over = false;
        QElapsedTimer clock;
        clock.start();
        std::thread watch([&] {
            while (!over) {
                ScreenReader::Frame frame = watcher.grabWindowWhileReframed(panel, surrounding, border);
                if (!frame.surrounding.isNull() && halfway.size() < 50
                    && (halfway.empty() || halfway.back().frame.surrounding != frame.surrounding))
                    halfway.push_back({clock.elapsed(), std::move(frame), true});
            }
        });
        // Each tap is down for 40 ms, the next one 20 ms after.
        int pressed = 0, released = 0;
        qint64 finalSince = -1;
        while (clock.elapsed() < 10000 && (finalSince < 0 || clock.elapsed() - finalSince < 300)) {
            if (released < pressed && clock.elapsed() >= released * 60 + 40) {
                screen.keyUp(QStringLiteral("Tab"));
                ++released;
            }
            if (pressed == released && pressed < taps && clock.elapsed() >= pressed * 60) {
                screen.keyDown(QStringLiteral("Tab"));
                ++pressed;
            }
            ScreenReader::Frame frame = screen.grabWindow(panel, surrounding);
            ++frames;
            if (frame.geometry.size() != target || released < taps)
                finalSince = -1;
            else if (finalSince < 0)
                finalSince = clock.elapsed();
            if (seen.empty() || seen.back().frame.geometry != frame.geometry || seen.back().frame.framed != frame.framed
                || seen.back().frame.surrounding != frame.surrounding) {
                const bool reframed = frame.framed - frame.geometry.size() != border;
                seen.push_back({clock.elapsed(), std::move(frame), reframed});
            }
        }
        over = true;
        watch.join();
        for (; released < pressed; ++released)
            screen.keyUp(QStringLiteral("Tab"));
        EXPECT_GE(finalSince, 0) << "the mode did not switch";
        frames += int(halfway.size());
        // In the order they were read; the last frame is the main reader's.
        const qint64 last = seen.empty() ? 0 : seen.back().ms;
        for (Seen& h : halfway)
            seen.push_back({std::min(h.ms, last), std::move(h.frame), true});
        std::stable_sort(seen.begin(), seen.end(), [](const Seen& x, const Seen& y) { return x.ms < y.ms; });
        return seen;
    };
    // Every frame is the screen as it is with one of the modes' final frames where that mode's window
    // is or goes, over the desktop: inside the window as closely as a blinking caret allows, around it
    // exactly.
    struct Shown {
        const ScreenReader::Frame& final;
        QPoint at;
    };
    int halfwayInTheWindowManager = 0;
    const auto check = [&](const std::vector<Seen>& seen, const std::vector<Shown>& candidates, const QRect& area,
                           const char* what) {
        const auto matches = [&](const QImage& shown, const Shown& candidate) {
            const QRect place(candidate.at - area.topLeft(), candidate.final.image.size());
            QImage expected = desktop.copy(area);
            QPainter(&expected).drawImage(place.topLeft(), candidate.final.image);
            if (pixelsNotFrom(shown.copy(place), candidate.final.image) > tolerance)
                return false;
            QImage outside = shown.copy();
            QPainter(&outside).fillRect(place, Qt::black);
            QPainter(&expected).fillRect(place, Qt::black);
            return differingPixels(outside, expected) == 0;
        };
        for (const Seen& s : seen) {
            halfwayInTheWindowManager += s.halfway;
            const QSize size = s.frame.geometry.size();
            ASSERT_TRUE(s.halfway || size == compact || size == studio)
                << what << ", " << s.ms << " ms after Tab: the window is " << size.width() << "x" << size.height();
            if (std::any_of(candidates.begin(), candidates.end(),
                            [&](const Shown& c) { return matches(s.frame.surrounding, c); }))
                continue;
            s.frame.surrounding.save(home.filePath(QStringLiteral("unfinished-frame.png")));
            const auto* pixels = reinterpret_cast<const QRgb*>(s.frame.surrounding.constBits());
            const qsizetype white = std::count_if(pixels, pixels + s.frame.surrounding.sizeInBytes() / 4,
                                                  [](QRgb p) { return (p & 0xffffff) == 0xffffff; });
            FAIL() << what << ", " << s.ms << " ms after Tab"
                   << (s.halfway ? ", halfway through the window manager's resize" : "")
                   << ": the screen shows no mode's final frame over the desktop (" << white << " white pixels)";
        }
    };

    // The first switch after the start draws the studio's parts for the first time. Its screen is read
    // wherever the studio may go: down and right of the compact popup's corner, or pulled up and left
    // by as much as it grows.
    int frames = 0;
    const QRect compactPlace = compactFrame.geometry;
    const QPoint grows(studio.width() - compact.width(), studio.height() - compact.height());
    const QRect firstArea = QRect(compactPlace.topLeft() - grows, compactPlace.bottomRight() + grows)
                                .intersected(QRect(QPoint(0, 0), screen.screenSize()));
    const std::vector<Seen> first = switchMode(studio, firstArea, frames);
    const ScreenReader::Frame studioFrame = settled(studio);
    ASSERT_FALSE(studioFrame.image.isNull());
    check(first, {{compactFrame, compactPlace.topLeft()}, {studioFrame, studioFrame.geometry.topLeft()}}, firstArea,
          "the first switch to the studio");
    if (HasFatalFailure())
        return;
    const QRect surrounding = compactPlace.united(studioFrame.geometry);

    QPoint compactAt = compactPlace.topLeft();
    for (int round = 0; round < 6; ++round) {
        const bool toStudio = round % 2 == 1;
        // Studio to compact: the part the window leaves shows the desktop again at once.
        const std::vector<Seen> seen = switchMode(toStudio ? studio : compact, surrounding, frames);
        if (!toStudio && !seen.empty())
            compactAt = seen.back().frame.geometry.topLeft();
        check(seen, {{compactFrame, compactAt}, {studioFrame, studioFrame.geometry.topLeft()}}, surrounding,
              toStudio ? "to the studio" : "to compact");
        if (HasFatalFailure())
            return;
    }
    // Tab tapped twice, the second time while the first switch is under way: the window ends in the
    // studio again, as it stays, and shows nothing but the two modes on the way.
    const std::vector<Seen> twice = switchMode(studio, surrounding, frames, 2);
    const ScreenReader::Frame afterTwice = settled(studio);
    ASSERT_FALSE(afterTwice.image.isNull()) << "the window did not end in the studio at its size";
    EXPECT_LE(pixelsNotFrom(afterTwice.image, studioFrame.image), tolerance)
        << "the window did not end with the studio's frame";
    check(twice, {{compactFrame, compactAt}, {studioFrame, studioFrame.geometry.topLeft()}}, surrounding,
          "Tab twice in the studio");
    // A window manager that takes its time (stopped a moment, as on a busy machine): Tab twice, the second
    // time while it has yet to apply the first switch's size. The window ends in the studio again.
    const ChildResult property
        = runOnDisplay(display, {QStringLiteral("xprop"), QStringLiteral("-root"), QStringLiteral("_OPENBOX_PID")});
    const pid_t windowManager = QString::fromUtf8(property.out).section(QLatin1Char('='), 1).trimmed().toInt();
    ASSERT_GT(windowManager, 0) << property.out.toStdString();
    {
        ::kill(windowManager, SIGSTOP);
        const auto resume = qScopeGuard([&] { ::kill(windowManager, SIGCONT); });
        for (int tap = 0; tap < 2; ++tap) {
            screen.pressKeys({QStringLiteral("Tab")});
            QThread::msleep(400);
        }
    }
    const ScreenReader::Frame afterSlowManager = settled(studio);
    ASSERT_FALSE(afterSlowManager.image.isNull()) << "the window did not end in the studio at its size";
    EXPECT_LE(pixelsNotFrom(afterSlowManager.image, studioFrame.image), tolerance)
        << "the window did not end with the studio's frame";
    std::printf("%d frames read during 7 switches and a double tap at %d×, %d of them halfway through the window manager's resize\n",
                frames, scale, halfwayInTheWindowManager);
}

INSTANTIATE_TEST_SUITE_P(Scales, ModeSwitchFrames, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& info) { return QStringLiteral("%1x").arg(info.param).toStdString(); });

// A 1920×1080 screen with a panel across its bottom, at 1× and at 2× (QT_SCALE_FACTOR=2: 960×540
// points, less than either mode's size): opened with the pointer in each corner and in the middle, and
// after Tab both ways, the window lies inside the area the panel leaves; the studio at 2×, wider and
// taller than that area even at its smallest, keeps its top-left corner, with the search field, in it.
class WindowPlacement : public EndToEnd, public ::testing::WithParamInterface<int> { };

TEST_P(WindowPlacement, TheWindowOpensAndSwitchesInsideTheAreaThePanelLeaves)
{
    const int scale = GetParam();
    XvfbServer::Options options;
    options.windowManager = true;
    options.trayHost = true;
    options.trayAsPanel = true;
    options.trayHeight = 24 * scale;
    options.width = 1920;
    options.height = 1080;
    XvfbServer x(options);
    ASSERT_TRUE(x.isReady()) << x.errorString().toStdString();
    const QString display = x.display();
    // The window manager's usable area, once it has taken the panel's strip off.
    QRect usable;
    ASSERT_TRUE(waitUntil([&] {
        const QString out = QString::fromUtf8(
            runOnDisplay(display, {QStringLiteral("xprop"), QStringLiteral("-root"), QStringLiteral("_NET_WORKAREA")}).out);
        const QStringList n = out.section(QLatin1Char('='), 1).split(QLatin1Char(','));
        if (n.size() >= 4)
            usable = QRect(n[0].toInt(), n[1].toInt(), n[2].toInt(), n[3].toInt());
        return usable.height() == 1080 - 24 * scale;
    })) << "usable area " << usable.width() << "x" << usable.height();

    auto pebbler = startPebbler(QStringLiteral("placed"), {}, kPebbler,
                                {QStringLiteral("DISPLAY=") + display, QStringLiteral("QT_SCALE_FACTOR=%1").arg(scale)});
    ASSERT_TRUE(waitForRegistrations(QStringLiteral("placed")));
    ScreenReader screen(display);
    ASSERT_TRUE(screen.isReady());
    // At 2× the screen is too small for the window: the compact popup shrinks to 940×500 points.
    const QSize compact = scale == 1 ? QSize(960, 580) : QSize(940, 500) * 2;
    const QSize studio = scale == 1 ? QSize(1180, 720) : QSize(1160, 640) * 2;

    unsigned long panel = 0;
    // Where the window is once it has had `size` in the same place for a quarter of a second (the
    // whole window, also where it reaches past the screen).
    const auto placed = [&](QSize size) {
        QRect last;
        QDeadlineTimer deadline(20000);
        while (!deadline.hasExpired()) {
            QThread::msleep(250);
            if (!panel)
                panel = screen.findWindow("com.orvane.pebbler", QSize(400, 300));
            const Geometry g = panel ? windowGeometry(QString::number(panel), display) : Geometry();
            const QRect now(g.x, g.y, g.w, g.h);
            if (now.size() == size && now == last)
                return now;
            last = now;
        }
        ADD_FAILURE() << "the window is " << last.width() << "x" << last.height() << " at " << last.x() << ","
                      << last.y() << ", not " << size.width() << "x" << size.height();
        return QRect();
    };
    const auto inside = [&](const QRect& window) { return usable.contains(window); };
    for (const QPoint pointer : {QPoint(2, 2), QPoint(1917, 2), QPoint(2, 1077), QPoint(1917, 1077), QPoint(960, 540)}) {
        SCOPED_TRACE(QStringLiteral("pointer at %1,%2").arg(pointer.x()).arg(pointer.y()).toStdString());
        screen.movePointer(pointer);
        screen.pressKeys({QStringLiteral("Super_L"), QStringLiteral("Shift_L"), QStringLiteral("v")}, 100);
        const QRect shown = placed(compact);
        ASSERT_FALSE(shown.isNull());
        EXPECT_TRUE(inside(shown)) << "shown at " << shown.x() << "," << shown.y();

        screen.pressKeys({QStringLiteral("Tab")}, 100);
        const QRect switched = placed(studio);
        ASSERT_FALSE(switched.isNull());
        if (scale == 1)
            EXPECT_TRUE(inside(switched)) << "studio at " << switched.x() << "," << switched.y();
        else
            EXPECT_EQ(switched.topLeft(), usable.topLeft());

        screen.pressKeys({QStringLiteral("Tab")}, 100);
        const QRect back = placed(compact);
        EXPECT_TRUE(inside(back)) << "back at " << back.x() << "," << back.y();

        screen.pressKeys({QStringLiteral("Escape")}, 100);
        ASSERT_TRUE(waitUntil([&] { return screen.grabWindow(panel).geometry.isEmpty(); }));
    }
}

INSTANTIATE_TEST_SUITE_P(Scales, WindowPlacement, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& info) { return QStringLiteral("%1x").arg(info.param).toStdString(); });

TEST_F(EndToEnd, ASecondCopyStartedWhileTheFirstWritesItsLastClipKeepsThatClip)
{
    // A history of 100 MB: the first copy takes a while to write it after the last copy.
    QFile history(historyFile());
    ASSERT_TRUE(QDir().mkpath(QFileInfo(historyFile()).path()));
    ASSERT_TRUE(history.open(QIODevice::WriteOnly));
    const QByteArray text(2500 * 1000, 'h');
    history.write("[");
    for (int i = 0; i < 40; ++i) {
        history.write((i ? ",{\"id\":\"BIG-" : "{\"id\":\"BIG-") + QByteArray::number(i) + "\",\"text\":\"" + text
                      + "\",\"sourceApp\":\"Editor\",\"sourceBundleId\":\"editor\",\"createdAt\":1000,"
                        "\"lastCopiedAt\":1000,\"copyCount\":1,\"isPinned\":false,\"isSecret\":false,"
                        "\"wasCleaned\":false,\"category\":\"text\"}");
    }
    history.write("]");
    history.close();

    auto first = startPebbler(QStringLiteral("first"));
    ASSERT_TRUE(waitForRegistrations(QStringLiteral("first"))) << readFile(home.filePath("first.err")).toStdString();
    runChild({QStringLiteral("xclip"), QStringLiteral("-selection"), QStringLiteral("clipboard")}, 10000,
             "the last clip before the restart", true);
    // The second copy starts while the first writes the history with that clip, which takes it a
    // while: once its temporary file shows, else a second after the copy (Qt's own writer keeps the
    // file nameless).
    const QDir folder(QFileInfo(historyFile()).path());
    waitUntil([&] { return !folder.entryList({QStringLiteral("history.json.??????")}, QDir::Files | QDir::Hidden).isEmpty(); },
              1000);
    QElapsedTimer quitting;
    quitting.start();
    auto second = startPebbler(QStringLiteral("second"));
    EXPECT_TRUE(first->wait(30000).has_value()) << "the first copy did not quit";
    const qint64 quitMs = quitting.elapsed();
    ASSERT_TRUE(waitForRegistrations(QStringLiteral("second"))) << readFile(home.filePath("second.err")).toStdString();

    // The second copy's next write holds its whole history: the first copy's last clip is in it.
    runChild({QStringLiteral("xclip"), QStringLiteral("-selection"), QStringLiteral("clipboard")}, 10000,
             "the first clip after the restart", true);
    ASSERT_TRUE(waitUntil([&] { return readFile(historyFile()).contains(QStringLiteral("the first clip after the restart")); },
                          60000));
    const QString written = readFile(historyFile());
    EXPECT_TRUE(written.contains(QStringLiteral("the last clip before the restart")))
        << "the first copy ended " << quitMs << " ms after the second started";
    EXPECT_TRUE(written.contains(QStringLiteral("BIG-39")));
}

TEST_F(EndToEnd, AHistoryFileThatIsAFifoOrFarTooLargeIsSetAsideUnreadAndTheStartGoesOn)
{
    const QString folder = QFileInfo(historyFile()).path();
    for (const char* kind : {"fifo", "sparse"}) {
        SCOPED_TRACE(kind);
        const QString name = QLatin1String(kind);
        ASSERT_TRUE(QDir(folder).removeRecursively());
        ASSERT_TRUE(QDir().mkpath(folder));
        const QStringList make = QByteArray(kind) == "fifo"
                                     ? QStringList{QStringLiteral("mkfifo"), historyFile()}
                                     : QStringList{QStringLiteral("truncate"), QStringLiteral("-s"), QStringLiteral("40G"), historyFile()};
        ASSERT_EQ(runChild(make).exitCode, 0);
        struct stat before {};
        ASSERT_EQ(::stat(QFile::encodeName(historyFile()).constData(), &before), 0);

        // The start neither waits on the FIFO nor reads 40 GB: the hot keys are up, the file is kept
        // aside as it was (the same inode, unread), the user is told, and copies are saved afresh.
        auto pebbler = startPebbler(name);
        const QString err = home.filePath(name + QStringLiteral(".err"));
        ASSERT_TRUE(waitForRegistrations(name)) << readFile(err).toStdString();
        const QStringList aside = QDir(folder).entryList({QStringLiteral("history.json.unreadable-*")}, QDir::AllEntries | QDir::System);
        ASSERT_EQ(aside.size(), 1) << QDir(folder).entryList(QDir::AllEntries | QDir::System).join(QLatin1Char(' ')).toStdString();
        struct stat after {};
        ASSERT_EQ(::stat(QFile::encodeName(QDir(folder).filePath(aside.first())).constData(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_size, before.st_size);
        EXPECT_TRUE(readFile(err).contains(QStringLiteral("The history file could not be read (") + (QByteArray(kind) == "fifo"
                                  ? QStringLiteral("it is not a plain file") : QStringLiteral("it is larger than any history of 400 clips"))
                                  + QStringLiteral("); it was kept as ") + aside.first()))
            << readFile(err).toStdString();
        copyText(QStringLiteral("copied after the ") + QLatin1String(kind));
        EXPECT_TRUE(waitUntil([&] { return readFile(historyFile()).contains(QStringLiteral("copied after the ")); }, 30000));
        ::kill(pebbler->pid(), SIGTERM);
        EXPECT_EQ(pebbler->wait(30000), std::optional<int>(0));
    }
}

TEST_F(EndToEnd, AnotherUsersSingleInstanceFolderNeitherStopsTheHistoryNorLetsTwoCopiesRun)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "another user's folder needs root to set up";
    // Without a runtime folder the socket's folder is /tmp/pebbler-<uid>; another user made it first.
    const QString folder = QStringLiteral("/tmp/pebbler-%1").arg(::getuid());
    const auto removeFolder = [&] {
        QFileInfo(folder).isSymLink() ? QFile::remove(folder) : QDir(folder).removeRecursively();
    };
    removeFolder();
    const auto cleanUp = qScopeGuard(removeFolder);
    ASSERT_EQ(runChild({QStringLiteral("setpriv"), QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                        QStringLiteral("--clear-groups"), QStringLiteral("mkdir"), QStringLiteral("-m"), QStringLiteral("0777"),
                        folder})
                  .exitCode,
              0);

    // The socket goes into the user's own storage folder instead: the second copy still replaces the
    // first, and the one left running saves what is copied.
    const QStringList noRuntimeFolder{QStringLiteral("-u"), QStringLiteral("XDG_RUNTIME_DIR")};
    auto first = startPebbler(QStringLiteral("first"), {}, kPebbler, noRuntimeFolder);
    ASSERT_TRUE(waitForRegistrations(QStringLiteral("first"))) << readFile(home.filePath("first.err")).toStdString();
    auto second = startPebbler(QStringLiteral("second"), {}, kPebbler, noRuntimeFolder);
    EXPECT_TRUE(first->wait(30000).has_value()) << "the first copy was not asked to quit";
    ASSERT_TRUE(waitForRegistrations(QStringLiteral("second"))) << readFile(home.filePath("second.err")).toStdString();
    runChild({QStringLiteral("xclip"), QStringLiteral("-selection"), QStringLiteral("clipboard")}, 10000,
             "copied while the other user holds the folder", true);
    ASSERT_TRUE(waitUntil([&] { return readFile(historyFile()).contains(QStringLiteral("copied while the other user")); }, 30000))
        << readFile(home.filePath("second.err")).toStdString();
    ::kill(second->pid(), SIGTERM);
    EXPECT_TRUE(second->wait(30000).has_value());
    EXPECT_TRUE(readFile(historyFile()).contains(QStringLiteral("copied while the other user holds the folder")));

    for (const char* name : {"first", "second"}) {
        const QString said = readFile(home.filePath(QLatin1String(name) + QStringLiteral(".err")));
        EXPECT_FALSE(said.contains(QStringLiteral("no single-instance socket could be made"))) << name << said.toStdString();
    }
    // Nothing was put in the other user's folder.
    EXPECT_TRUE(QDir(folder).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System));
}

// Ctrl+Q in the open quick menu quits, tapped or held, as its "Quit Pebbler" entry does: the program
// ends with its history written.
TEST_F(EndToEnd, CtrlQInTheOpenQuickMenuQuitsWithTheHistoryWritten)
{
    ScreenReader screen(server->display());
    ASSERT_TRUE(screen.isReady());
    for (const int holdMs : {40, 400}) {
        SCOPED_TRACE(holdMs);
        const QString name = QStringLiteral("quit%1").arg(holdMs);
        auto pebbler = startPebbler(name);
        ASSERT_TRUE(waitForRegistrations(name)) << readFile(home.filePath(name + ".err")).toStdString();
        QString icon;
        ASSERT_TRUE(waitUntil([&] { return !(icon = trayIcon()).isEmpty(); })) << "no tray icon";
        const QString copied = QStringLiteral("copied just before quitting, %1").arg(holdMs);
        copyText(copied);
        QThread::msleep(800);

        const Geometry g = windowGeometry(icon);
        xdotool({QStringLiteral("mousemove"), QString::number(g.x + g.w / 2), QString::number(g.y + g.h / 2),
                 QStringLiteral("click"), QStringLiteral("3")});
        ASSERT_TRUE(waitUntil([&] { return screen.findWindow("com.orvane.pebbler", QSize(150, 100)) != 0; }))
            << "the quick menu did not open";
        screen.keyDown(QStringLiteral("Control_L"));
        screen.keyDown(QStringLiteral("q"));
        QThread::msleep(holdMs);
        screen.keyUp(QStringLiteral("q"));
        screen.keyUp(QStringLiteral("Control_L"));
        EXPECT_EQ(pebbler->wait(15000), std::optional<int>(0)) << "Pebbler did not quit";
        EXPECT_TRUE(readFile(historyFile()).contains(copied));
    }
}

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Fonts for the screenshots the tests draw; no display (the programs under test get the X server).
    QGuiApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
