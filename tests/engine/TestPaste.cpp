/*
 * Runs a PebblerStore against fake system services and checks the ways it puts a clip on the
 * pasteboard: its own copies, pastes, hot keys, transforms and the paste queue. A test seeds the
 * clips, triggers one action, then compares the pasteboard, the clip list, the toast or banner and
 * the posted key events. Text and list changes are checked right after the call, but the paste
 * chord comes on a later turn of the event loop, so tests spin until it arrives. Chord counts add
 * up over a test, and so do the expected numbers.
 */
#include "EngineFixture.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QImageReader>

#include <functional>

namespace {

// Stands for the app the user was in before Pebbler: one test makes it the previous app that a
// paste returns to, another keeps it in front while secrets are handled.
const RunningApp kEditor{"Text Editor", "org.example.editor", 42, 7};

QString writePng(const QString& path, QColor color)
{
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(color);
    image.save(path, "PNG");
    return path;
}

// Keeps the order of the list, so a comparison with the result checks the order of the clips as
// well as their texts.
QStringList texts(const QList<ClipItem>& items)
{
    QStringList result;
    for (const ClipItem& item : items)
        result.append(item.text);
    return result;
}

} // namespace

class Paste : public EngineTest {
protected:
    // Counts the paste chords since the fake began recording, not since the last call, which is
    // why callers wait for a running total.
    int chords() const
    {
        return int(std::count_if(fake.keyEvents.posted.cbegin(), fake.keyEvents.posted.cend(), [](const auto& p) {
            return p.key == FakeKeyEvents::Key::PasteChord;
        }));
    }

    // Waits for the pending paste chord; returns the ms from `since` (started before the paste) to its
    // arrival, or -1 when it never came.
    qint64 waitForChord(const QElapsedTimer& since, int expected = 1)
    {
        // `expected` is a total: after one paste that has posted its chord, the next one waits for
        // 2. Comparing with >= lets the wait end even if a further chord slipped in between two
        // looks.
        if (!spinUntil([&] { return chords() >= expected; }, 2000))
            return -1;
        // The time is read after the spin has noticed the chord, so it can be later than the real
        // arrival but not earlier. Callers therefore test a lower bound, which holds on a slow
        // machine too.
        return since.elapsed();
    }

    static QElapsedTimer started()
    {
        QElapsedTimer clock;
        clock.start();
        return clock;
    }
};

TEST_F(Paste, OwnCopyRecordsTheTextOnceAndIsNotCapturedBack)
{
    PebblerStore& s = start();
    copyText("from another app");

    s.copyTextToPasteboard("made by Pebbler");
    EXPECT_EQ(fake.pasteboard.content().text, "made by Pebbler");
    // One clip comes from the other app's copy and one from the store's own call, which records
    // its clip without a poll.
    ASSERT_EQ(s.items().size(), 2);
    const ClipItem made = s.items().first();
    EXPECT_EQ(made.sourceApp, "Pebbler");
    EXPECT_EQ(made.sourceBundleId, "com.orvane.pebbler");
    EXPECT_EQ(made.copyCount, 1);
    EXPECT_EQ(s.selectedId(), made.id);
    EXPECT_EQ(historyOnDisk().front().text, "made by Pebbler");

    // An equal text refreshes the clip; a false markCleaned never clears an earlier true.
    s.copyTextToPasteboard("from another app", true);
    s.copyTextToPasteboard("from another app", false);
    EXPECT_EQ(texts(s.items()), QStringList({"from another app", "made by Pebbler"}));
    // One copy by the other app plus the two calls above make 3.
    EXPECT_EQ(s.items().first().copyCount, 3);
    EXPECT_TRUE(s.items().first().wasCleaned);
    // A refresh keeps the source from the first capture; the clip does not become one of Pebbler's
    // because Pebbler copied it again.
    EXPECT_EQ(s.items().first().sourceApp, "System");

    // The pasteboard still holds the store's own last write, and the poll must not make a third
    // clip of it.
    s.pollPasteboard();
    EXPECT_EQ(s.items().size(), 2);

    // Four characters and 36 letters make a token of 40. The call passes no secret flag, so the
    // clip has to be classed by its text alone.
    const QString token = QStringLiteral("ghp_") + QString(36, QLatin1Char('a'));
    s.copyTextToPasteboard(token);
    EXPECT_TRUE(s.items().first().isSecret);
    EXPECT_EQ(s.items().first().category, "secret");
}

TEST_F(Paste, TextPasteHidesReactivatesAndPostsTheChordAfterItsDelay)
{
    PebblerStore& s = start();
    s.setItems({textClip("A", "alpha"), textClip("B", "beta")});
    s.previousActiveApp = kEditor;
    // The activations seen at each hide: the window hides before the app is re-activated.
    QList<qsizetype> activationsAtHide;
    s.onHideWindowRequested = [&] { activationsAtHide.append(fake.workspace.activations.size()); };

    const QElapsedTimer clock = started();
    s.pasteItem(s.items()[1]);
    EXPECT_EQ(fake.pasteboard.content().text, "beta");
    EXPECT_EQ(texts(s.items()), QStringList({"beta", "alpha"}));
    EXPECT_EQ(s.items().first().copyCount, 2);
    // One entry means one hide, and its 0 means that nothing had been activated by then. With the
    // two steps swapped it would be 1.
    EXPECT_EQ(activationsAtHide, QList<qsizetype>({0}));
    ASSERT_EQ(fake.workspace.activations.size(), 1);
    EXPECT_EQ(fake.workspace.activations.first(), kEditor);
    EXPECT_EQ(chords(), 0) << "the chord waits for its delay";
    // The clock started before the paste, so the full delay lies inside the measured time.
    EXPECT_GE(waitForChord(clock), 60);
    EXPECT_TRUE(s.hasAccessibilityPermission());

    // A terminated previous app is not activated; the chord still comes.
    fake.workspace.setTerminated(kEditor);
    // The first paste moved beta to the front, so index 1 is now alpha.
    s.pasteItem(s.items()[1]);
    EXPECT_EQ(fake.workspace.activations.size(), 1);
    // The second hide sees the one activation left from the first paste. The window hides even
    // when there is no app to go back to.
    EXPECT_EQ(activationsAtHide, QList<qsizetype>({0, 1}));
    // This waits for the second chord of the test. The clock also covers the first paste, so the
    // result says that the chord came, not how long it took.
    EXPECT_GE(waitForChord(clock, 2), 0);
}

TEST_F(Paste, CleanFirstPastesTheCleanedTextAsANewClipAndLeavesTheOriginal)
{
    PebblerStore& s = start();
    const QString wrapped = QStringLiteral("“Smart quotes” — and a dash");
    s.setItems({textClip("A", "alpha"), textClip("W", wrapped)});

    s.pasteItem(s.items()[1], true);
    const QString cleaned = fake.pasteboard.content().text.value_or(QString());
    EXPECT_NE(cleaned, wrapped);
    EXPECT_FALSE(cleaned.contains(QChar(0x201C)));
    // The cleaned text equals neither stored text, so there is no clip to refresh and a third one
    // goes to the front.
    ASSERT_EQ(s.items().size(), 3);
    EXPECT_EQ(s.items().first().text, cleaned);
    EXPECT_EQ(s.items().first().sourceApp, "Pebbler");
    EXPECT_TRUE(s.items().first().wasCleaned);
    // Without the new clip the list is as before: pasting a cleaned copy neither rewrites the
    // original nor moves it up.
    EXPECT_EQ(texts(s.items()).mid(1), QStringList({"alpha", wrapped}));
}

TEST_F(Paste, ImagesGoAsTiffAndFilesAsOneUrlWithoutTouchingTheHistory)
{
    PebblerStore& s = start();
    const QString png = writePng(home.filePath("shot.png"), Qt::red);
    // The text of an image clip is just a label; the picture itself is read from the path in the
    // last argument.
    ClipItem image(QStringLiteral("IMG"), QStringLiteral("🖼 Screenshot / Image (40×30 px · 1 KB)"), "Viewer", "viewer",
                   1000, 1000, 1, false, false, false, QStringLiteral("image"), png);
    // The path does not exist, yet the paste below still has to deliver it as a file URL.
    ClipItem file(QStringLiteral("FILE"), QStringLiteral("gone.txt\n/nowhere/gone.txt"), "Files", "files", 1000, 1000, 1,
                  false, false, false, QStringLiteral("file"), std::nullopt, QStringLiteral("/nowhere/gone.txt"));
    s.setItems({textClip("A", "alpha"), image, file});
    const QList<ClipItem> before = s.items();

    s.pasteItem(image);
    ASSERT_TRUE(fake.pasteboard.content().tiff);
    EXPECT_FALSE(fake.pasteboard.content().text);
    // QBuffer wants a pointer to a mutable array while the fake hands out a const one. The reader
    // opens the buffer for reading, so the cast changes nothing in the fake.
    QBuffer tiff(&*const_cast<std::optional<QByteArray>&>(fake.pasteboard.content().tiff));
    QImageReader reader(&tiff, "TIFF");
    const QImage pasted = reader.read();
    EXPECT_EQ(pasted.size(), QSize(40, 30));
    EXPECT_EQ(pasted.pixelColor(5, 5), QColor(Qt::red));
    // Each paste is an own write: the next poll captures nothing back.
    EXPECT_EQ(s.items(), before);
    s.pollPasteboard();
    settle();
    EXPECT_EQ(s.items(), before);

    s.pasteItem(file);
    EXPECT_EQ(fake.pasteboard.content().urls, QList<QUrl>({QUrl::fromLocalFile("/nowhere/gone.txt")}));
    EXPECT_EQ(s.items(), before);
    s.pollPasteboard();
    EXPECT_EQ(s.items(), before);

    // Without its file the image clip is pasted as its label and refreshed like any text.
    QFile::remove(png);
    // `image` still carries the path of the removed file, so the fallback to the label has to be
    // chosen at the time of the paste.
    s.pasteItem(image);
    EXPECT_EQ(fake.pasteboard.content().text, image.text);
    EXPECT_EQ(s.items().first().id, "IMG");
    EXPECT_EQ(s.items().first().copyCount, 2);
    const QList<ClipItem> refreshed = s.items();
    s.pollPasteboard();
    EXPECT_EQ(s.items(), refreshed);
    // Image, file and label were pasted in turn, so three chords are due. The clock starts here,
    // so the check is that they came, not when.
    EXPECT_GE(waitForChord(started(), 3), 0);
}

TEST_F(Paste, WithoutAccessibilityTrustItSaysSoAndPostsNothing)
{
    PebblerStore& s = start();
    s.setItems({textClip("A", "alpha")});
    // The permission goes away after the start, so the paste has to look it up again instead of
    // relying on what the store found at construction.
    fake.permissions.accessibility = false;

    s.pasteItem(s.items().first());
    EXPECT_FALSE(s.hasAccessibilityPermission());
    // The text is on the pasteboard all the same, so the user can still paste it by hand.
    EXPECT_EQ(fake.pasteboard.content().text, "alpha");
    EXPECT_EQ(s.statusBanner(), "📋 Copied to clipboard! Grant Accessibility permission above for automatic ⌘V paste.");
    ASSERT_EQ(fake.toasts.shown.size(), 1);
    EXPECT_EQ(fake.toasts.shown.first(), (FakeToasts::Shown{"📋 Copied to Clipboard (Grant Accessibility in Pebbler for auto-⌘V)",
                                                           "hand.raised.fill", ToastTint::Yellow, 2.2}));
    // The condition never holds, so this just runs the event loop for 150 ms, well past the 60 ms
    // other tests expect, to give a wrongly scheduled chord time to show up.
    spinUntil([] { return false; }, 150);
    EXPECT_EQ(chords(), 0);
}

TEST_F(Paste, CleanPasteHotKeysCleanThePasteboardOrTheSelectedClip)
{
    PebblerStore& s = start();
    const QString dirty = QStringLiteral("it’s “quoted”");
    const QString clean = QStringLiteral("already plain");
    // One hot key press: what the pasteboard holds, whether the text is pasted after cleaning, the
    // toast expected for it, and whether a chord must follow.
    struct Case {
        std::optional<QString> pasteboard;
        bool pasteAfter;
        QString toast;
        QString symbol;
        ToastTint tint;
        bool chord;
    };
    const Case cases[] = {
        {dirty, false, "✨ Clipboard Scrubbed In-Place", "wand.and.stars", ToastTint::Mint, false},
        {clean, false, "✨ Clipboard Already Clean", "wand.and.stars", ToastTint::Mint, false},
        {dirty, true, "✨ Clean Paste (Reflowed & ASCII-Safe)", "sparkles", ToastTint::Cyan, true},
        {clean, true, "✨ Clean Paste (Already Clean)", "sparkles", ToastTint::Cyan, true},
    };
    int expectedChords = 0;
    for (const Case& c : cases) {
        fake.pasteboard.copyString(*c.pasteboard);
        const QElapsedTimer clock = started();
        // Key 2 cleans and pastes, key 3 cleans the pasteboard and stops there.
        s.handleHotKey(c.pasteAfter ? 2 : 3);
        EXPECT_EQ(fake.toasts.shown.last(), (FakeToasts::Shown{c.toast, c.symbol, c.tint, 1.15}));
        const QString onPasteboard = fake.pasteboard.content().text.value_or(QString());
        EXPECT_FALSE(onPasteboard.contains(QChar(0x201C)));
        EXPECT_EQ(s.items().first().text, onPasteboard);
        EXPECT_TRUE(s.items().first().wasCleaned);
        if (c.chord) {
            // The total rises before each wait: the third case waits for chord 1, the fourth for
            // chord 2. The first two cases post none, or these waits would end too early and fail
            // the bound.
            EXPECT_GE(waitForChord(clock, ++expectedChords), 50);
        }
    }
    EXPECT_TRUE(fake.workspace.activations.isEmpty());

    // An image on the pasteboard: the selected clip's text is cleaned instead.
    FakePasteboard::Content image;
    image.png = QByteArray("png bytes");
    fake.pasteboard.setContent(image);
    s.setItems({textClip("SEL", dirty)});
    s.handleHotKey(3);
    EXPECT_EQ(fake.toasts.shown.last().message, "✨ Clipboard Scrubbed In-Place");
    // The cleaned text becomes a clip of its own beside SEL.
    ASSERT_EQ(s.items().size(), 2);

    // Nothing anywhere: the filtered list is empty.
    fake.pasteboard.setContent(image);
    // The image had to be put back because the scrub left text on the pasteboard. The query now
    // hides both clips, so key 2 finds text in neither place.
    s.setSearchQuery("no clip matches this");
    s.handleHotKey(2);
    EXPECT_EQ(fake.toasts.shown.last(),
              (FakeToasts::Shown{"Clipboard is empty", "exclamationmark.triangle.fill", ToastTint::Orange, 1.15}));
    EXPECT_EQ(s.items().size(), 2);
}

TEST_F(Paste, TransformsChangeTheClipInPlaceAndReportTheirLabel)
{
    PebblerStore& s = start();
    struct Case {
        QString kind;
        QString label;
    };
    const Case cases[] = {
        {"clean-full", "Cleaned & Reflowed"},
        {"unwrap", "Unwrapped Hard Line Breaks"},
        {"ascii", "Converted to ASCII-Safe (No Emdashes)"},
        {"strip-md", "Stripped Markdown"},
        {"extract-code", "Extracted Code Blocks"},
        {"extract-urls", "Extracted URLs"},
        {"no-such-kind", "Copied"},
    };
    for (const Case& c : cases) {
        // A fresh list for each kind puts T second with a count of 1, so the checks below show
        // that the transform moved it to the front and counted one more use.
        s.setItems({textClip("X", "other"), textClip("T", "plain words")});
        s.applyTransformToItem(s.items()[1], c.kind);
        // "plain words" has 5 + 1 + 5 = 11 characters. All kinds report 11, so extracting code or
        // URLs from a text that has none keeps the text instead of emptying it.
        EXPECT_EQ(s.statusBanner(), QStringLiteral("✨ ") + c.label + QStringLiteral(" (11 chars)"));
        EXPECT_EQ(fake.toasts.shown.last(), (FakeToasts::Shown{QStringLiteral("✨ ") + c.label, "wand.and.stars", ToastTint::Cyan, 1.15}));
        ASSERT_EQ(s.items().size(), 2);
        EXPECT_EQ(s.items().first().id, "T");
        EXPECT_EQ(s.items().first().copyCount, 2);
        EXPECT_TRUE(s.items().first().wasCleaned);
        EXPECT_EQ(s.selectedId(), "T");
    }

    s.setItems({textClip("T", "**bold** and `code`")});
    s.applyTransformToItem(s.items().first(), "strip-md");
    EXPECT_EQ(s.items().first().text, fake.pasteboard.content().text.value_or(QString()));
    EXPECT_FALSE(s.items().first().text.contains("**"));
    EXPECT_EQ(historyOnDisk().front().text, s.items().first().text);

    // A clip deleted meanwhile: its transformed text becomes a new clip.
    const ClipItem gone = textClip("GONE", "see https://example.com/a now");
    const QElapsedTimer clock = started();
    // The last argument asks for a paste afterwards. The transforms above left it out, so the
    // first chord of this test belongs to this call.
    s.applyTransformToItem(gone, "extract-urls", true);
    EXPECT_EQ(s.items().first().text, "https://example.com/a");
    EXPECT_EQ(s.items().first().sourceApp, "Pebbler");
    EXPECT_EQ(s.items().first().category, "link");
    EXPECT_GE(waitForChord(clock), 50);
}

TEST_F(Paste, QueuePasteSkipsGoneClipsAndSaysHowManyAreLeft)
{
    PebblerStore& s = start();
    int statusCalls = 0;
    s.onStatusChanged = [&] { ++statusCalls; };
    s.setItems({textClip("A", "alpha"), textClip("B", "beta"), textClip("C", "gamma")});
    // No clip has the id GONE. One press has to drop it and go on to B, not stop or show an empty
    // paste.
    s.setPasteQueueIds({"GONE", "B", "C"});

    const QElapsedTimer clock = started();
    s.handleHotKey(4);
    EXPECT_EQ(fake.pasteboard.content().text, "beta");
    EXPECT_EQ(s.pasteQueueIds(), QStringList({"C"}));
    // The number counts what remains after B was taken, so with C waiting it is 1.
    EXPECT_EQ(fake.toasts.shown.last(), (FakeToasts::Shown{"📋 Queue Paste (1 left): beta", "list.number", ToastTint::Green, 1.15}));
    EXPECT_EQ(statusCalls, 1);
    EXPECT_GE(waitForChord(clock), 60);

    s.pasteNextFromQueue();
    // The call before this one pasted C, so this one meets the empty queue.
    s.pasteNextFromQueue();
    EXPECT_EQ(fake.toasts.shown.last(), (FakeToasts::Shown{"Paste Queue is empty", "tray", ToastTint::Orange, 1.15}));
    EXPECT_EQ(statusCalls, 3);
}

// Every path that makes a clip out of a secret: the new clip is a secret too (masked, not in the file,
// expired after a minute), and the clipboard marks it so other clipboard managers leave it out.
TEST_F(Paste, AClipMadeFromASecretIsASecretOnEveryPath)
{
    // A generated password with two blanks inside, which cleaning squeezes to one.
    const QString password = QStringLiteral("Kx9  vT4  qW2");
    const QString clean = QStringLiteral("Kx9-vT4-qW2");
    const RunningApp vault{"Bitwarden", "com.bitwarden.desktop", 5, 5};
    // Builds a copy that carries the password manager mark, as an app that flags its own secrets
    // would put it on the clipboard.
    const auto marked = [](const QString& text) {
        FakePasteboard::Content content;
        content.text = text;
        content.passwordManagerCopy = true;
        return content;
    };
    // Moves the clips 61 seconds into the past, just over the minute a secret lives, and purges at
    // once, so no test has to wait. Clips that are not secret survive this.
    const auto expireAll = [](PebblerStore& s) {
        QList<ClipItem> items = s.items();
        for (ClipItem& clip : items)
            clip.lastCopiedAt -= 61;
        s.setItems(items);
        s.purgeExpiredSecrets();
    };
    struct Case {
        const char* what;
        std::function<void(PebblerStore&)> act;
    };
    const Case cases[] = {
        {"scrub hot key on a marked copy", [&](PebblerStore& s) { copy(marked(password)); s.handleHotKey(3); }},
        {"clean paste hot key on a marked copy", [&](PebblerStore& s) { copy(marked(password)); s.handleHotKey(2); }},
        {"clean paste of a marked copy whose clip expired, cleaning changing nothing",
         [&](PebblerStore& s) {
             // Once the clip has expired, the mark on the clipboard is what still tells that the
             // text is secret. Cleaning returns this text unchanged, and the new write must carry
             // the mark again.
             copy(marked(clean));
             expireAll(s);
             s.handleHotKey(2);
         }},
        {"scrub of a password manager window's copy whose clip expired",
         [&](PebblerStore& s) {
             // The vault is in front during the copy and the editor during the scrub, so the store
             // has to remember where the copy came from rather than ask which app is in front now.
             fake.workspace.setFrontmostApplication(vault);
             copyText(password);
             fake.workspace.setFrontmostApplication(kEditor);
             expireAll(s);
             s.handleHotKey(3);
         }},
        {"scrub of Pebbler's own cleaned copy after that clip expired",
         [&](PebblerStore& s) {
             copy(marked(password));
             s.handleHotKey(3);
             // The second scrub reads what the first one wrote. With that clip expired, the
             // store's own write must still count as secret.
             expireAll(s);
             s.handleHotKey(3);
         }},
        {"clean paste of the selected secret clip, the clipboard holding no text",
         [&](PebblerStore& s) {
             s.setItems({textClip("S", password, false, true)});
             s.setSelectedId("S");
             fake.pasteboard.setContent({});
             s.handleHotKey(2);
         }},
        {"paste cleaned from the window", [&](PebblerStore& s) {
             s.setItems({textClip("S", password, false, true)});
             s.pasteItem(s.items().first(), true);
         }},
        {"paste from the window", [&](PebblerStore& s) {
             s.setItems({textClip("S", password, false, true)});
             s.pasteItem(s.items().first(), false);
         }},
        {"a transform", [&](PebblerStore& s) {
             s.setItems({textClip("S", password, false, true)});
             s.applyTransformToItem(s.items().first(), "clean-full");
         }},
        {"a transform whose result another clip already holds", [&](PebblerStore& s) {
             // P already holds the password with its double blanks squeezed to one and is not a
             // secret. The transform of S yields the same text, and the clip that ends up in front
             // must be secret.
             s.setItems({textClip("P", "Kx9 vT4 qW2"), textClip("S", password, false, true)});
             s.applyTransformToItem(s.items()[1], "clean-full");
         }},
        {"the copy button of a secret clip", [&](PebblerStore& s) {
             s.setItems({textClip("S", password, false, true)});
             s.copyTextToPasteboard(password, false, true);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // With the editor in front, secrecy cannot come from the frontmost app unless the case
        // itself brings the vault forward.
        fake.workspace.setFrontmostApplication(kEditor);
        PebblerStore& s = start();
        c.act(s);
        // Stops here when nothing was written, since last() on an empty list is not allowed.
        ASSERT_FALSE(fake.pasteboard.writes().isEmpty());
        EXPECT_TRUE(fake.pasteboard.writes().last().passwordManagerCopy);
        const ClipItem made = s.items().first();
        // The raw, squeezed and hyphenated forms all begin with Kx9, so one prefix serves for all
        // cases.
        EXPECT_TRUE(made.text.startsWith("Kx9"));
        EXPECT_EQ(s.selectedId(), made.id);
        EXPECT_TRUE(made.isSecret);
        EXPECT_EQ(made.category, "secret");
        EXPECT_TRUE(made.previewTitle().startsWith("🔒 "));
        EXPECT_FALSE(historyBytes().contains("Kx9"));
        expireAll(s);
        // An unmarked clip with the password would outlive the purge and be found here, as P would
        // if the transform had left it beside the secret.
        EXPECT_FALSE(texts(s.items()).join(u'\n').contains("Kx9"));
        EXPECT_FALSE(historyBytes().contains("Kx9"));
    }
}
