// The engine over the real X11 backend: copies made by another X client (xclip) or by a text field
// of this process on a private X server end up in the history file.
#include "ChildProcess.h"
#include "EventLoop.h"
#include "PebblerStore.h"
#include "XvfbServer.h"

#include <QBuffer>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>

namespace {

// xclip forks a copy that keeps serving the clipboard until another client takes it over.
void xclipCopy(const QString& target, const QByteArray& data)
{
    const ChildResult result =
        runChild({"xclip", "-selection", "clipboard", "-t", target, "-i"}, 10000, data, /*leaveRunning=*/true);
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
}

std::vector<ClipItem> historyIn(const QString& home)
{
    QFile file(home + "/.local/share/pebbler/history.json");
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return ClipJson::decodeArray(file.readAll().toStdString()).value_or(std::vector<ClipItem>{});
}

// The shared store builds itself over X11, the home folder and the settings file of this user; every
// test here works on that one store, as the program does.
QTemporaryDir& home()
{
    static QTemporaryDir dir;
    return dir;
}

PebblerStore& sharedStore()
{
    static const bool homeSet = [] {
        qputenv("HOME", home().path().toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", (home().path() + "/.config").toLocal8Bit());
        qputenv("XDG_DATA_HOME", (home().path() + "/.local/share").toLocal8Bit());
        return true;
    }();
    (void)homeSet;
    return PebblerStore::shared();
}

// The stand-in owner takes the clipboard; this waits until it holds it without running the event loop,
// so nothing of the claim reaches the main thread before the caller acts. A group that is not running
// when the owner did not get there.
ChildGroup claimUnheard(const QStringList& arguments, const QTemporaryDir& dir)
{
    const QString out = dir.filePath("owner.out");
    QFile::remove(out);
    ChildGroup::Options options;
    options.stdoutPath = out;
    ChildGroup owner(QStringList{PEBBLER_STAND_IN_OWNER} + arguments, options);
    const auto claimed = [&] {
        QFile file(out);
        return file.open(QIODevice::ReadOnly) && file.readAll() == "owner\n";
    };
    QDeadlineTimer deadline(10000);
    while (!claimed() && !deadline.hasExpired())
        QThread::msleep(5);
    if (!claimed())
        owner.stop();
    return owner;
}

void press(QWindow* window, int key, Qt::KeyboardModifiers modifiers)
{
    QKeyEvent down(QEvent::KeyPress, key, modifiers);
    QKeyEvent up(QEvent::KeyRelease, key, modifiers);
    QGuiApplication::sendEvent(window, &down);
    QGuiApplication::sendEvent(window, &up);
}

} // namespace

TEST(CaptureX11, TextImageAndFileCopiedByAnotherClientReachTheHistoryFile)
{
    ASSERT_TRUE(home().isValid());
    PebblerStore& store = sharedStore();
    ASSERT_EQ(store.homeFolder(), home().path());
    store.setAutoScrubOnCopy(false);

    xclipCopy("UTF8_STRING", "copied by another X client");
    ASSERT_TRUE(spinUntil([&] { return !store.items().isEmpty(); }));
    EXPECT_EQ(store.items().first().text, "copied by another X client");
    EXPECT_EQ(store.items().first().category, "text");

    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    xclipCopy("image/png", png);
    ASSERT_TRUE(spinUntil([&] { return store.items().size() == 2; }));
    const ClipItem imageClip = store.items().first();
    EXPECT_EQ(imageClip.category, "image");
    ASSERT_TRUE(imageClip.imagePath.has_value());
    EXPECT_EQ(QImage(*imageClip.imagePath).size(), QSize(40, 30));

    const QString file = home().path() + "/Documents/report final.pdf";
    xclipCopy("text/uri-list", QUrl::fromLocalFile(file).toEncoded() + "\r\n");
    ASSERT_TRUE(spinUntil([&] { return store.items().size() == 3; }));
    EXPECT_EQ(store.items().first().category, "file");
    EXPECT_EQ(store.items().first().filePath, file);

    // Text that starts with U+FEFF keeps it, in the store and in the file.
    const QString withMark = QChar(0xFEFF) + QStringLiteral("starts with a byte order mark");
    xclipCopy("UTF8_STRING", withMark.toUtf8());
    ASSERT_TRUE(spinUntil([&] { return store.items().size() == 4; }));
    EXPECT_EQ(store.items().first().text, withMark);

    store.flushHistory();
    const std::vector<ClipItem> onDisk = historyIn(home().path());
    ASSERT_EQ(onDisk.size(), 4u);
    EXPECT_EQ(onDisk[0].text, withMark);
    EXPECT_EQ(onDisk[1].filePath, file);
    EXPECT_EQ(onDisk[2].id, imageClip.id);
    EXPECT_EQ(onDisk[3].text, "copied by another X client");

    // The engine's own write (the automatic clean putting the plain form back) is not captured again.
    store.setAutoScrubOnCopy(true);
    xclipCopy("UTF8_STRING", "“curly”");
    ASSERT_TRUE(spinUntil([&] { return store.items().size() == 5; }));
    EXPECT_EQ(store.items().first().text, "\"curly\"");
    EXPECT_TRUE(store.items().first().wasCleaned);
    const ChildResult pasted = runChild({"xclip", "-selection", "clipboard", "-o"}, 10000);
    EXPECT_EQ(pasted.out, "\"curly\"");
    spinUntil([] { return false; }, 800);
    EXPECT_EQ(store.items().size(), 5);
    EXPECT_EQ(store.items().first().copyCount, 1);
    store.setAutoScrubOnCopy(false);
}

TEST(CaptureX11, ACopyIsPolledAsSoonAsItIsReadNotOnlyByTheTimer)
{
    PebblerStore& store = sharedStore();
    // With the poll and expiry timers stopped, only the platform's report of the copy can start a poll.
    const QList<QTimer*> timers = store.findChildren<QTimer*>();
    ASSERT_FALSE(timers.isEmpty());
    for (QTimer* timer : timers)
        timer->stop();

    xclipCopy("UTF8_STRING", "polled at once");
    EXPECT_TRUE(spinUntil([&] { return !store.items().isEmpty() && store.items().first().text == "polled at once"; }));
    // The own-write rule still holds for a poll started this way.
    store.setAutoScrubOnCopy(true);
    xclipCopy("UTF8_STRING", "“polled” at once");
    ASSERT_TRUE(spinUntil([&] { return store.items().first().text == "\"polled\" at once"; }));
    const qsizetype size = store.items().size();
    spin(300);
    EXPECT_EQ(store.items().size(), size);
    EXPECT_EQ(store.items().first().copyCount, 1);
    store.setAutoScrubOnCopy(false);

    for (QTimer* timer : timers)
        timer->start();
}

TEST(CaptureX11, ACopyMadeInAFieldOfThisProcessBecomesAClipWithoutFreezing)
{
    PebblerStore& store = sharedStore();
    // A text field in a window of this process, as the search field is.
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData("import QtQuick\n"
                      "Window { width: 300; height: 60; visible: true\n"
                      "  TextInput { objectName: \"field\"; anchors.fill: parent; focus: true; text: \"typed in the search field\" } }",
                      QUrl());
    std::unique_ptr<QObject> root(component.create());
    ASSERT_TRUE(root) << component.errorString().toStdString();
    auto* window = qobject_cast<QQuickWindow*>(root.get());
    ASSERT_NE(window, nullptr);
    window->requestActivate();
    ASSERT_TRUE(spinUntil([&] { return window->isExposed() && window->activeFocusItem() != nullptr; }));

    const qsizetype before = store.items().size();
    Heartbeat heartbeat;
    press(window, Qt::Key_A, Qt::ControlModifier);
    press(window, Qt::Key_C, Qt::ControlModifier);
    ASSERT_TRUE(spinUntil([&] { return store.items().size() == before + 1; }));
    EXPECT_EQ(store.items().first().text, "typed in the search field");
    store.flushHistory();
    EXPECT_EQ(historyIn(home().path()).front().text, "typed in the search field");
    // Other clients get the copy too.
    EXPECT_EQ(runChild({"xclip", "-selection", "clipboard", "-o"}, 10000).out, "typed in the search field");
    // Reading the copy never asked this process over X: that wait ran out only after a second.
    spin(100);
    std::printf("[ field    ] longest main-thread gap %lld ms\n", static_cast<long long>(heartbeat.longestMs()));
    EXPECT_LT(heartbeat.longestMs(), 500);

    // A second copy in the field after an own write of the engine is the user's copy as well.
    store.copyTextToPasteboard(QStringLiteral("written by the engine"), false);
    ASSERT_EQ(store.items().first().text, "written by the engine");
    const qsizetype afterOwnWrite = store.items().size();
    window->findChild<QQuickItem*>("field")->setProperty("text", "typed again");
    press(window, Qt::Key_A, Qt::ControlModifier);
    press(window, Qt::Key_C, Qt::ControlModifier);
    ASSERT_TRUE(spinUntil([&] { return store.items().size() == afterOwnWrite + 1; }));
    EXPECT_EQ(store.items().first().text, "typed again");
    spin(300);
    EXPECT_EQ(store.items().size(), afterOwnWrite + 1);
}

// A file manager's text/uri-list as each one ends it: each gives one file clip of the clean path.
TEST(CaptureX11, AUriListEndingInANulOrCarryingACommentGivesOneCleanPath)
{
    PebblerStore& store = sharedStore();
    const QString folder = home().path() + "/uri list";
    struct Case {
        const char* what;
        QByteArray list;
        QString path;
    };
    const auto url = [](const QString& path) { return QUrl::fromLocalFile(path).toEncoded(); };
    const Case cases[] = {
        {"ending in a NUL (PCManFM)", url(folder + "/report 2025.txt") + QByteArray("\0", 1), folder + "/report 2025.txt"},
        {"ending in CR LF NUL", url(folder + "/b.txt") + QByteArray("\r\n\0", 3), folder + "/b.txt"},
        {"with a comment line", "# copied by a file manager\r\n" + url(folder + "/c.txt") + "\r\n", folder + "/c.txt"},
        {"lines ending in LF, a control character after the first", url(folder + "/d.txt") + "\n" + url(folder + "/e.txt") + "\x01\n",
         folder + "/d.txt"},
        {"a NUL inside the list", url(folder + "/f.txt") + QByteArray("\0", 1) + "file:///etc/passwd\r\n", folder + "/f.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const qsizetype before = store.items().size();
        xclipCopy("text/uri-list", c.list);
        ASSERT_TRUE(spinUntil([&] { return store.items().size() == before + 1; }));
        const ClipItem clip = store.items().first();
        EXPECT_EQ(clip.category, "file");
        EXPECT_EQ(clip.filePath, c.path);
        EXPECT_EQ(clip.text, "📁 " + QFileInfo(c.path).fileName() + " (" + c.path + ")");
    }
    // The same file copied again, by a program that ends its list without the NUL, is the same clip.
    const qsizetype before = store.items().size();
    xclipCopy("text/uri-list", url(folder + "/report 2025.txt") + "\r\n");
    ASSERT_TRUE(spinUntil([&] { return store.items().first().filePath == folder + "/report 2025.txt"; }));
    EXPECT_EQ(store.items().size(), before);
    EXPECT_EQ(store.items().first().copyCount, 2);
    // A path that would hold a control character is no file.
    xclipCopy("text/uri-list", "file:///tmp/evil%00name\r\n");
    spin(500);
    EXPECT_EQ(store.items().size(), before);
}

// A password manager marks its copies (KeePassXC and KDE's tools): x-kde-passwordManagerHint "secret".
TEST(CaptureX11, ACopyMarkedAsAPasswordManagersIsASecretClip)
{
    PebblerStore& store = sharedStore();
    QTemporaryDir dir;
    const auto offer = [&](const QStringList& pairs) {
        ChildGroup::Options options;
        options.stdoutPath = dir.filePath("owner.out");
        QFile::remove(options.stdoutPath);
        auto owner = std::make_unique<ChildGroup>(QStringList{PEBBLER_STAND_IN_OWNER, "offer"} + pairs, options);
        EXPECT_TRUE(spinUntil([&] {
            QFile out(options.stdoutPath);
            return out.open(QIODevice::ReadOnly) && out.readAll() == "owner\n";
        }));
        return owner;
    };

    auto secret = offer({"UTF8_STRING=Tr0ub4dor&3x", "x-kde-passwordManagerHint=secret"});
    ASSERT_TRUE(spinUntil([&] { return !store.items().isEmpty() && store.items().first().text == "Tr0ub4dor&3x"; }));
    ClipItem clip = store.items().first();
    EXPECT_TRUE(clip.isSecret);
    EXPECT_EQ(clip.category, "secret");
    EXPECT_EQ(clip.previewTitle(), "🔒 ••••••••");
    store.flushHistory();
    for (const ClipItem& stored : historyIn(home().path()))
        EXPECT_NE(stored.text, "Tr0ub4dor&3x");

    auto plain = offer({"UTF8_STRING=a public note", "x-kde-passwordManagerHint=public"});
    ASSERT_TRUE(spinUntil([&] { return store.items().first().text == "a public note"; }));
    clip = store.items().first();
    EXPECT_FALSE(clip.isSecret);
    EXPECT_EQ(clip.category, "text");
}

// A password manager's copy of a generated password with two blanks inside: scrubbing and clean
// pasting it make a cleaned clip, which is a secret as well, kept out of the history file (also after
// the original's clip has expired), and which Pebbler offers with the mark of a password manager's
// copy, so that another clipboard manager leaves it out too.
TEST(CaptureX11, APasswordManagersCopyStaysOutOfTheFileThroughScrubAndCleanPaste)
{
    PebblerStore& store = sharedStore();
    QTemporaryDir dir;
    const QByteArray password = "Kx9  vT4  qW2";
    const auto offerMarked = [&] {
        ChildGroup::Options options;
        options.stdoutPath = dir.filePath("owner.out");
        QFile::remove(options.stdoutPath);
        auto owner = std::make_unique<ChildGroup>(
            QStringList{PEBBLER_STAND_IN_OWNER, "offer", "UTF8_STRING=" + password, "x-kde-passwordManagerHint=secret"},
            options);
        EXPECT_TRUE(spinUntil([&] { return !store.items().isEmpty() && store.items().first().text == password; }));
        return owner;
    };
    const auto fileHoldsIt = [&] {
        store.flushHistory();
        QFile file(home().path() + "/.local/share/pebbler/history.json");
        return !file.open(QIODevice::ReadOnly) || file.readAll().contains("Kx9");
    };
    const auto expireAll = [&] {
        QList<ClipItem> items = store.items();
        for (ClipItem& clip : items)
            clip.lastCopiedAt -= 61;
        store.setItems(items);
        store.purgeExpiredSecrets();
    };
    const auto clipboard = [](const QString& target) {
        return runChild({"xclip", "-selection", "clipboard", "-o", "-t", target}, 10000).out;
    };

    struct Step {
        const char* what;
        bool expireFirst;
        int hotKey; // 3 scrubs in place, 2 cleans and pastes
    };
    const Step steps[] = {
        {"scrub", false, 3},
        {"clean paste", false, 2},
        {"scrub after the copy's clip expired", true, 3},
        {"clean paste after the copy's clip expired", true, 2},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        auto owner = offerMarked();
        ASSERT_TRUE(store.items().first().isSecret);
        if (step.expireFirst)
            expireAll();
        // A moment passes before a person presses the keys: Qt has taken in the new owner's takeover
        // of its own copy, and with it the X server's time its own claim must not be older than.
        spin(250);
        store.handleHotKey(step.hotKey);
        EXPECT_EQ(store.items().first().text, "Kx9 vT4 qW2");
        EXPECT_TRUE(store.items().first().isSecret);
        EXPECT_FALSE(fileHoldsIt());
        // Pebbler owns the clipboard now, with the cleaned password marked as a secret.
        EXPECT_EQ(clipboard("UTF8_STRING"), "Kx9 vT4 qW2");
        EXPECT_TRUE(clipboard("TARGETS").contains("x-kde-passwordManagerHint"));
        EXPECT_EQ(clipboard("x-kde-passwordManagerHint"), "secret");
        // Its own copy cleaned again once its clip has expired: cleaning changes nothing, still a secret.
        expireAll();
        store.handleHotKey(2);
        EXPECT_TRUE(store.items().first().isSecret);
        EXPECT_FALSE(fileHoldsIt());
        expireAll();
    }

    // An ordinary text of Pebbler's own carries no mark.
    store.copyTextToPasteboard(QStringLiteral("an ordinary note"));
    EXPECT_FALSE(clipboard("TARGETS").contains("x-kde-passwordManagerHint"));
}

// Another program takes the clipboard, and Pebbler writes before this process has taken in any news
// from the X server (a hot key or the reader's report handled first, a busy main thread): the write
// takes the clipboard every time. X ignores a claim older than the current owner's, and Qt claims with
// the time of the last event it took in.
TEST(CaptureX11, AnOwnWriteRightAfterAnotherProgramTookTheClipboardTakesIt)
{
    PebblerStore& store = sharedStore();
    QTemporaryDir dir;
    const auto clipboard = [] { return runChild({"xclip", "-selection", "clipboard", "-o"}, 10000).out; };
    for (int round = 0; round < 6; ++round) {
        const bool scrubKey = round % 2 == 1;
        SCOPED_TRACE(scrubKey ? "scrub hot key" : "copy");
        const QByteArray theirs = "their copy " + QByteArray::number(round);
        ChildGroup owner = claimUnheard({"offer", "UTF8_STRING=" + theirs}, dir);
        ASSERT_TRUE(owner.started());
        if (scrubKey)
            store.handleHotKey(3); // cleans what the reader last read and writes it
        else
            store.copyTextToPasteboard(QStringLiteral("our copy %1").arg(round));
        const QByteArray ours = store.items().first().text.toUtf8();
        EXPECT_EQ(clipboard(), ours);
        // Still Pebbler's once the owner's claim has been taken in.
        spin(200);
        EXPECT_EQ(clipboard(), ours);
    }
}

// Ctrl+V in the search field a moment after a copy, while the copy is still on its way from its owner
// to the reader: the paste waits for it, without holding up the main thread, and gets that copy. A
// copy whose owner never answers holds the paste up only so long.
TEST(CaptureX11, APasteRightAfterACopyGetsThatCopyAndAMuteOwnerHoldsItUpOnlySoLong)
{
    PebblerStore& store = sharedStore();
    Pasteboard& pasteboard = store.platform().pasteboard;
    store.copyTextToPasteboard(QStringLiteral("the copy before"));
    QTemporaryDir dir;
    struct Case {
        const char* what;
        QStringList owner;
        std::optional<QString> pasted; // nothing: any outcome, as long as the paste comes
    };
    const Case cases[] = {
        {"a well-behaved owner", {"offer", "UTF8_STRING=copied just now"}, QStringLiteral("copied just now")},
        {"an owner that never answers", {"mute"}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The copy is made; the key comes before the main thread has heard anything of it.
        ChildGroup owner = claimUnheard(c.owner, dir);
        ASSERT_TRUE(owner.started());

        Heartbeat heartbeat;
        std::optional<QString> pasted;
        pasteboard.whenRead([&] { pasted = pasteboard.string().value_or(QString()); });
        ASSERT_TRUE(spinUntil([&] { return pasted.has_value(); }));
        if (c.pasted) {
            EXPECT_EQ(pasted, c.pasted);
        }
        spin(50);
        EXPECT_LT(heartbeat.longestMs(), 500);
    }
}

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();
    const auto x = XvfbServer::startForQt();
    if (!x)
        return 1;
    qputenv("QT_QUICK_BACKEND", "software");
    QGuiApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
