/*
 * Drives a PebblerStore over fake key events, toasts, permissions and workspace, and checks the
 * actions that reach outside the program: holding the space bar, running a recording script,
 * asking for accessibility, opening files. A test calls start(), triggers an action by hot key
 * number or direct call, then compares what the fakes recorded with the status banner. Script
 * results and key repeats arrive through the event loop, so tests spin until they show up, or spin
 * for 100 ms to show that nothing more comes.
 */
#include "EngineFixture.h"

#include <QDir>
#include <QFileInfo>
#include <QThreadPool>
#include <QTimer>

#include <csignal>

namespace {

using Key = FakeKeyEvents::Key;
using Posted = FakeKeyEvents::Posted;

} // namespace

class SystemActions : public EngineTest {
protected:
    // Filters the fake's log into a copy in posting order. The copy doesn't grow, so call this
    // again after spinning.
    QList<Posted> spaceEvents() const
    {
        QList<Posted> result;
        for (const Posted& p : fake.keyEvents.posted) {
            if (p.key == Key::Space)
                result.append(p);
        }
        return result;
    }

    // Writes ~/bin/obs-rec with the given shell body.
    void writeScript(const QByteArray& body, bool executable = true)
    {
        // QFile::open creates no folders, so without this the first write would fail.
        QDir().mkpath(home.filePath("bin"));
        QFile script(home.filePath("bin/obs-rec"));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
        script.write("#!/bin/sh\n" + body);
        script.close();
        // setPermissions replaces the whole set, so rewriting the script with executable false
        // also clears an execute bit left from before.
        QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner;
        if (executable)
            permissions |= QFile::ExeOwner;
        script.setPermissions(permissions);
    }
};

TEST_F(SystemActions, SpaceLatchHoldsTheKeyWithMarkedRepeatsUntilReleased)
{
    PebblerStore& s = start();
    int statusCalls = 0;
    // Runs inside the store's notification, so the pill text must already agree with the latch
    // state when listeners are told.
    s.onStatusChanged = [&] {
        ++statusCalls;
        EXPECT_EQ(s.statusBarPillText(), s.spaceLatchActive() ? "␣ LATCHED" : "");
    };

    // Hot key 5 is a toggle: it latches here and releases in the timer handler below.
    s.handleHotKey(5);
    EXPECT_TRUE(s.spaceLatchActive());
    EXPECT_EQ(spaceEvents(), QList<Posted>({{Key::Space, true, false}}));
    EXPECT_EQ(s.statusBanner(), "␣ Space LATCHED (33Hz) · Press F3 or Cmd+Shift+F3 to release");
    EXPECT_EQ(fake.toasts.shown.last(), (FakeToasts::Shown{"␣ Space LATCHED (Tap F3 to Release)", "space", ToastTint::Orange, 1.4}));

    // Repeats follow, every one marked as an auto-repeat.
    ASSERT_TRUE(spinUntil([&] { return spaceEvents().size() >= 5; }, 5000));
    // Entry 0 is the real press, so the check for the repeat mark starts at 1.
    const QList<Posted> held = spaceEvents();
    for (qsizetype i = 1; i < held.size(); ++i)
        EXPECT_EQ(held[i], (Posted{Key::Space, true, true}));

    // Released right after a repeat firing, while its key-down waits on the main loop: nothing may
    // come after the key-up.
    QTimer* repeat = s.findChild<QTimer*>(QStringLiteral("spaceLatchRepeat"));
    ASSERT_TRUE(repeat);
    ASSERT_TRUE(repeat->isActive());
    // The guard matters because the key toggles: a further timeout after the release would
    // otherwise latch the key again.
    QObject::connect(repeat, &QTimer::timeout, &s, [&s] {
        if (s.spaceLatchActive())
            s.handleHotKey(5);
    });
    ASSERT_TRUE(spinUntil([&] { return !s.spaceLatchActive(); }, 5000));
    EXPECT_FALSE(s.spaceLatchActive());
    EXPECT_EQ(spaceEvents().last(), (Posted{Key::Space, false, false}));
    EXPECT_EQ(s.statusBanner(), "␣ Space released");
    EXPECT_EQ(fake.toasts.shown.last(), (FakeToasts::Shown{"␣ Space Released", "space", ToastTint::Green, 1.0}));
    const qsizetype afterRelease = spaceEvents().size();
    // At 33 Hz a repeat is due about every 30 ms, so 100 ms leaves room for three stray ones.
    spinUntil([] { return false; }, 100);
    EXPECT_EQ(spaceEvents().size(), afterRelease) << "no repeat after the release";
    // One call for the latch and one for the release; repeats don't count as status changes.
    EXPECT_EQ(statusCalls, 2);
}

TEST_F(SystemActions, ForceReleaseAlwaysSendsTheKeyUp)
{
    PebblerStore& s = start();
    int statusCalls = 0;
    s.onStatusChanged = [&] { ++statusCalls; };

    // Nothing is latched yet, and the key-up is still posted.
    s.handleHotKey(6);
    EXPECT_EQ(spaceEvents(), QList<Posted>({{Key::Space, false, false}}));
    EXPECT_EQ(fake.toasts.shown.last(), (FakeToasts::Shown{"␣ Space Force-Released", "space", ToastTint::Green, 1.0}));
    EXPECT_EQ(s.statusBanner(), "␣ Space released");
    EXPECT_EQ(statusCalls, 1);

    s.toggleSpaceLatch();
    s.forceReleaseSpaceLatch();
    EXPECT_FALSE(s.spaceLatchActive());
    EXPECT_EQ(fake.toasts.shown.last().message, "␣ Space Force-Released");
    const qsizetype count = spaceEvents().size();
    spinUntil([] { return false; }, 100);
    EXPECT_EQ(spaceEvents().size(), count);
}

TEST_F(SystemActions, RecordingToggleReportsTheScriptsLastLine)
{
    PebblerStore& s = start();
    struct Case {
        QByteArray body;
        QString report;
    };
    // The cases pin these rules: the script gets the single argument "toggle", stderr counts as
    // output, blank output gives an empty report, a carriage return is trimmed, exit code 3
    // changes nothing, and a last line with invalid UTF-8 falls back to "Toggled".
    const Case cases[] = {
        {"echo \"starting $1\"\necho 'Recording started'\n", "Recording started"},
        {"echo \"ran $# $1\" >&2\n", "ran 1 toggle"},
        {"printf ' \\n\\t\\n'\n", ""},
        {"printf 'one\\r\\ntwo\\r\\n'\nexit 3\n", "two"},
        {"printf '\\377\\376 bad bytes\\n'\n", "Toggled"},
    };
    for (const Case& c : cases) {
        writeScript(c.body);
        // A known banner makes the script's report visible as a change, even if two cases reported
        // the same text.
        s.setStatusBanner("before");
        s.handleHotKey(7);
        // Checked before the event loop runs again, so this toast must come from the key press
        // itself, not from the script.
        EXPECT_EQ(fake.toasts.shown.last(),
                  (FakeToasts::Shown{"🎥 Toggling OBS Recording...", "record.circle.fill", ToastTint::Red, 1.15}));
        ASSERT_TRUE(spinUntil([&] { return s.statusBanner() != "before"; }, 10000)) << c.body.toStdString();
        EXPECT_EQ(s.statusBanner(), QStringLiteral("🎥 OBS: ") + c.report);
        EXPECT_EQ(fake.toasts.shown.last(), (FakeToasts::Shown{QStringLiteral("🎥 OBS: ") + c.report, "video.fill", ToastTint::Red, 1.6}));
    }
}

// A logout while the recording script hangs: the quit gives it a moment, then ends it, and no thread
// is left waiting on it while the application goes.
TEST_F(SystemActions, AScriptStillRunningAtQuitIsEndedAndItsThreadJoined)
{
    PebblerStore& s = start();
    const QString pidFile = home.filePath("script.pid");
    // exec keeps the shell's process id, so the number in the file is that of the sleep itself.
    writeScript("echo $$ > '" + pidFile.toUtf8() + "'\nexec sleep 600\n");
    s.toggleOBSRecording();
    // The redirection creates the file before echo fills it, so existence alone could yield an
    // empty read.
    ASSERT_TRUE(spinUntil([&] { return QFileInfo(pidFile).size() > 0; }, 10000));
    QFile file(pidFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const pid_t script = file.readAll().trimmed().toInt();
    ASSERT_GT(script, 0);

    // Queued because quit() has no effect before exec() is running.
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    QCoreApplication::exec();
    const auto* pool = s.findChild<QThreadPool*>(QStringLiteral("scriptPool"));
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(pool->activeThreadCount(), 0);
    // Signal 0 only probes. An ended child that nobody has waited for still answers 0, so this
    // also demands that it was reaped.
    EXPECT_NE(::kill(script, 0), 0) << "the script still runs";
}

TEST_F(SystemActions, MissingOrNonExecutableScriptIsReportedAsNotFound)
{
    PebblerStore& s = start();
    s.setStatusBanner("before");
    s.toggleOBSRecording();
    writeScript("echo hi\n", false);
    s.toggleOBSRecording();
    // Exactly two toasts, one for the absent file and one for the non-executable one, so no
    // "Toggling" toast came first.
    ASSERT_EQ(fake.toasts.shown.size(), 2);
    for (const FakeToasts::Shown& shown : fake.toasts.shown)
        EXPECT_EQ(shown, (FakeToasts::Shown{"obs-rec not found at ~/bin/obs-rec", "video.slash.fill", ToastTint::Red, 1.15}));
    spinUntil([] { return false; }, 100);
    EXPECT_EQ(s.statusBanner(), "before");
}

TEST_F(SystemActions, AccessibilityRequestSetsTheFlagAndTheBanner)
{
    PebblerStore& s = start();
    fake.permissions.accessibility = true;
    s.requestAccessibilityPermission();
    EXPECT_TRUE(s.hasAccessibilityPermission());
    EXPECT_EQ(s.statusBanner(), "✓ Accessibility Permission Active · Auto-Paste (⌘V) & F3 Space Latch ready");

    fake.permissions.accessibility = false;
    s.requestAccessibilityPermission();
    EXPECT_FALSE(s.hasAccessibilityPermission());
    EXPECT_EQ(s.statusBanner(),
              "Opened System Settings -> Accessibility · Toggle ON 'Pebbler' for auto-paste (⌘V) & F3 Space Latch");
    // The prompt is requested on both calls, even when permission is already granted.
    EXPECT_EQ(fake.permissions.accessibilityPrompts, 2);
    EXPECT_TRUE(fake.workspace.openedURLs.isEmpty());
}

TEST_F(SystemActions, FileClipsOpenWithTheirDefaultApplicationOrAreRevealed)
{
    // The expectations below hold only when files go to their default application.
    if (QFileInfo::exists("/Applications/Sonarill.app"))
        GTEST_SKIP() << "this machine has the audio player installed";
    PebblerStore& s = start();
    ClipItem file(QStringLiteral("F"), QStringLiteral("song.flac\n/music/song.flac"), "Files", "files", 1, 1, 1, false,
                  false, false, QStringLiteral("file"), std::nullopt, QStringLiteral("/music/song.flac"));

    s.openFileItem(file, true);
    s.openFileItem(file);
    EXPECT_EQ(fake.workspace.openedURLs, QList<QUrl>(2, QUrl::fromLocalFile("/music/song.flac")));
    EXPECT_TRUE(fake.workspace.openedWith.isEmpty());
    s.revealFileItemInFinder(file);
    EXPECT_EQ(fake.workspace.revealedPaths, QStringList({"/music/song.flac"}));

    // Without a file behind the clip both calls do nothing, so the counts stay at 2 and 1.
    const ClipItem text = textClip("T", "no file");
    s.openFileItem(text, true);
    s.revealFileItemInFinder(text);
    EXPECT_EQ(fake.workspace.openedURLs.size(), 2);
    EXPECT_EQ(fake.workspace.revealedPaths.size(), 1);
}
