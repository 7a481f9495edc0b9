/*
 * Presses the window's real controls with synthetic mouse clicks and checks the effect on the
 * store, the settings file and the recorders of a fake platform: pasteboard, key events, toasts
 * and workspace. The fixture class builds the window once per test, and its helpers find a control
 * by its exact label, click it and let the event loop settle. Most checks are tables of label and
 * predicate, where each entry first calls reset, so one case's deletions, pins or pastes do not
 * reach the next. State that reset leaves alone has to be restored or zeroed by the case that
 * depends on it.
 */
#include "WindowFixture.h"

#include <QTest>
#include <QTimer>

#include <functional>

namespace {

// A window over the fixture history, whose controls are found by their label and pressed with the mouse.
class WindowControls : public WindowTest {
protected:
    // The permission is set before the store starts, and the history is in place before the window
    // is shown.
    void SetUp() override
    {
        WindowTest::SetUp();
        fake.permissions.accessibility = true;
        startStore();
        history = fixtureHistory();
        ClipItem typographic = textClip("dash1", QStringLiteral("“Ship it” — today"));
        typographic.lastCopiedAt = PebblerStore::currentTime();
        // Prepending shifts the fixture clips by one, and the tests below index accordingly:
        // history[0] is dash1, history[1] the image clip, history[3] link1 and history[5] the file
        // clip. Adding a clip in front of these breaks those lookups.
        history.prepend(typographic);
        store->setItems(history);
        showWindow();
    }

    // The state every case starts from; the records of the fake platform are emptied.
    void reset(bool compact, const QString& selected)
    {
        // Putting the whole list back undoes whatever the previous case deleted, pinned or
        // captured.
        store->setItems(history);
        refreshSecrets();
        store->setPasteQueueIds({});
        store->setActiveFilter(QStringLiteral("all"));
        store->setSearchQuery(QString());
        store->setIsCompactPopupMode(compact);
        // The banner shows while the platform still trusts Pebbler, so that pastes post their chord.
        store->setHasAccessibilityPermission(false);
        // The size has to go with the mode, since clicks land at real positions in the laid-out
        // scene.
        view->resize(compact ? QSize(960, 580) : QSize(1180, 720));
        store->setSelectedId(selected);
        // Without a change of the count: the engine's poll would capture it and select the new clip.
        FakePasteboard::Content content;
        // The curly quotes and the long dash give the clean and scrub cases something to change:
        // they expect "on the clipboard" - before, in plain ASCII.
        content.text = QStringLiteral("“on the clipboard” — before");
        fake.pasteboard.setContent(content);
        fake.toasts.shown.clear();
        fake.keyEvents.posted.clear();
        fake.workspace.openedURLs.clear();
        fake.workspace.revealedPaths.clear();
        settle(200);
        // Scrolls the list back to its top. A list view's origin can move away from zero as its
        // rows change, so the position is taken from originY and not set to 0.
        find("clipList")->setProperty("contentY", find("clipList")->property("originY"));
        settle(30);
    }

    // The visible button (or switch, or menu entry) with this label, within `scope` when given.
    QQuickItem* control(const QString& label, QQuickItem* scope = nullptr) const
    {
        // Walks the item tree depth first and returns the first exact match, or null when there is
        // none. An invisible item ends its whole branch, so a label in a hidden panel or closed
        // menu is not found. The comparison covers the full label: "🗑 Delete" does not match "🗑
        // Delete Clip".
        QQuickItem* found = nullptr;
        // A std::function, because the lambda has to call itself by name through its own capture.
        std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
            if (found || !item->isVisible())
                return;
            if (item->inherits("QQuickAbstractButton") && item->property("text").toString() == label) {
                found = item;
                return;
            }
            for (QQuickItem* child : item->childItems())
                walk(child);
        };
        walk(scope ? scope : view->contentItem());
        return found;
    }

    // Clicks at a point given in the item's own coordinates; a negative x, as in the default,
    // means the centre. A null item is a fatal failure that leaves only this helper, so the
    // calling test carries on to its own checks.
    void press(QQuickItem* item, Qt::MouseButton button = Qt::LeftButton, QPointF at = {-1, -1})
    {
        ASSERT_TRUE(item);
        const QPointF local = at.x() < 0 ? QPointF(item->width() / 2, item->height() / 2) : at;
        QTest::mouseClick(view.get(), button, {}, item->mapToScene(local).toPoint());
        // Gives the click time to take effect, such as a menu opening or a label changing, before
        // the caller looks for the result.
        settle(120);
    }

    // Opens the row's context menu and picks the entry.
    void pickFromRowMenu(const QString& clipId, const QString& entry)
    {
        QQuickItem* row = find(QStringLiteral("clipRow_") + clipId);
        ASSERT_TRUE(row);
        // Remembered to compare after the right click; the entry picked afterwards may change the
        // selection itself.
        const QString selected = store->selectedId();
        press(row, Qt::RightButton, QPointF(row->width() * 0.4, row->height() / 2));
        EXPECT_EQ(store->selectedId(), selected) << "opening the menu does not select its row";
        press(control(entry));
    }

    // Empty once the clip is gone, so the deletion cases test the result directly.
    std::optional<ClipItem> clip(const QString& id) const { return store->itemWithId(id); }
    QString pasteboardText() const { return fake.pasteboard.content().text.value_or(QString()); }
    // Waits up to a second, since the chord may be posted after the click has been handled. Checks
    // that no chord was posted look at the record at once instead.
    bool pasteChordPosted()
    {
        return spinUntil([&] {
            return fake.keyEvents.posted.contains(FakeKeyEvents::Posted{FakeKeyEvents::Key::PasteChord, true, false});
        }, 1000);
    }
    QStringList toasts() const
    {
        QStringList messages;
        for (const FakeToasts::Shown& shown : fake.toasts.shown)
            messages.append(shown.message);
        return messages;
    }

    // The baseline that reset restores. Nothing changes it after SetUp, so expected texts and
    // paths are read from it even when the store has changed.
    QList<ClipItem> history;
};

// What cleaning makes of the dash1 text: “Ship it” — today has its curly quotes straightened and
// its long dash turned into a hyphen.
const QString kCleaned = QStringLiteral("\"Ship it\" - today");

TEST_F(WindowControls, RowButtonsClicksAndEveryMenuEntryReachTheEngine)
{
    reset(true, "link1");
    press(findIn(find("clipRow_code1"), "starButton"));
    // The code1 clip starts out pinned, so a single press has to unpin it.
    EXPECT_FALSE(clip("code1")->isPinned) << "the star toggles the pin";
    EXPECT_EQ(store->selectedId(), "link1") << "the star does not select its row";

    reset(true, "link1");
    QQuickItem* row = find("clipRow_code1");
    // The point has to miss the buttons inside the row, because pressing one of those does not
    // select it.
    press(row, Qt::LeftButton, QPointF(row->width() * 0.4, row->height() / 2));
    EXPECT_EQ(store->selectedId(), "code1");

    reset(true, "link1");
    press(control("+Q", find("clipRow_dash1")));
    EXPECT_EQ(store->pasteQueueIds(), QStringList{"dash1"});
    // The queued clip's button now shows its place in the queue, so it is looked up again under
    // the new label; pressing it takes the clip out.
    press(control("Q#1", find("clipRow_dash1")));
    EXPECT_TRUE(store->pasteQueueIds().isEmpty());

    reset(true, "link1");
    press(control("✨ Clean", find("clipRow_dash1")));
    EXPECT_EQ(pasteboardText(), kCleaned);
    EXPECT_TRUE(pasteChordPosted());

    reset(true, "link1");
    press(control("⏎ Paste", find("clipRow_dash1")));
    EXPECT_EQ(pasteboardText(), history[0].text);
    EXPECT_TRUE(pasteChordPosted());

    // The context menu, entry by entry, for a text, an image and a file clip.
    struct MenuCase {
        const char* clipId;
        const char* entry;
        // Evaluated after the entry is picked, so the captured store and pasteboard are read in
        // their new state.
        std::function<bool()> happened;
    };
    const QString imagePath = *history[1].imagePath;
    // The recognizer's count keeps running across resets, so the case compares it with this
    // starting value instead of expecting a fixed number.
    const int recognitions = fake.textRecognizer.callCount();
    const MenuCase menu[] = {
        {"dash1", "⏎ Paste to Active App", [&] { return pasteboardText() == history[0].text; }},
        {"dash1", "✨ Clean & Reflow + Paste", [&] { return pasteboardText() == kCleaned; }},
        {"dash1", "★ Pin Clip", [&] { return clip("dash1")->isPinned; }},
        {"code1", "☆ Unpin", [&] { return !clip("code1")->isPinned; }},
        {"dash1", "➕ Add to Sequential Paste Queue", [&] { return store->pasteQueueIds() == QStringList{"dash1"}; }},
        {"dash1", "🗑 Delete Clip", [&] { return !clip("dash1"); }},
        {"img1", "⏎ Paste to Active App", [&] { return fake.pasteboard.content().tiff.has_value(); }},
        {"img1", "🤖 Copy Image Path + Vision OCR Reference",
         [&] { return pasteboardText().startsWith("[Pebbler Image Reference]\nFile: " + imagePath); }},
        {"img1", "🔍 Extract Text via Vision OCR",
         [&] { return spinUntil([&] { return fake.textRecognizer.callCount() > recognitions; }); }},
        {"img1", "🗑 Delete Clip", [&] { return !clip("img1"); }},
        {"file1", "⏎ Paste to Active App",
         [&] { return fake.pasteboard.content().urls == QList<QUrl>{QUrl::fromLocalFile(*history[5].filePath)}; }},
        {"file1", "★ Pin Clip", [&] { return clip("file1")->isPinned; }},
    };
    for (const MenuCase& c : menu) {
        SCOPED_TRACE(std::string(c.clipId) + ": " + c.entry);
        reset(true, "link1");
        pickFromRowMenu(c.clipId, QString::fromUtf8(c.entry));
        EXPECT_TRUE(c.happened());
    }

    // Recognition entries belong to image clips only.
    reset(true, "link1");
    // Fetched again, since the earlier pointer belongs to another row and the list has been reset
    // many times since.
    row = find("clipRow_file1");
    press(row, Qt::RightButton, QPointF(row->width() * 0.4, row->height() / 2));
    EXPECT_FALSE(control("🔍 Extract Text via Vision OCR"));
    // No entry was picked, so the menu is still open and is dismissed by hand.
    QTest::keyClick(view.get(), Qt::Key_Escape);
}

TEST_F(WindowControls, InspectorButtonsReachTheEngine)
{
    reset(true, "dash1");
    press(control("🗑 Delete"));
    EXPECT_FALSE(clip("dash1"));

    // Each transform button hands its own kind to the engine, which names the transform in the banner.
    const std::pair<const char*, const char*> transforms[] = {
        {"✨ Clean & Reflow", "✨ Cleaned & Reflowed ("},
        {"📐 Unwrap 72-Col", "✨ Unwrapped Hard Line Breaks ("},
        {"🚫 No Emdashes", "✨ Converted to ASCII-Safe (No Emdashes) ("},
        {"📝 Strip Markdown", "✨ Stripped Markdown ("},
        {"💻 Extract Code", "✨ Extracted Code Blocks ("},
        {"🔗 Extract URLs", "✨ Extracted URLs ("},
    };
    for (const auto& [title, banner] : transforms) {
        SCOPED_TRACE(title);
        reset(true, "dash1");
        press(control(QString::fromUtf8(title)));
        // Only the start of the banner is compared, up to the opening parenthesis; the details
        // after it are left open.
        EXPECT_TRUE(store->statusBanner().startsWith(QString::fromUtf8(banner))) << store->statusBanner().toStdString();
        // A transform must not paste: no key event may follow it.
        EXPECT_TRUE(fake.keyEvents.posted.isEmpty());
    }

    struct Case {
        const char* selected;
        const char* button;
        // Copy and paste entries can leave the same text on the pasteboard; what tells them apart
        // is whether the paste chord was posted.
        std::function<bool()> happened;
    };
    const QString imagePath = *history[1].imagePath;
    const QString filePath = *history[5].filePath;
    const Case cases[] = {
        {"dash1", "📋 Copy Text", [&] { return pasteboardText() == history[0].text && fake.keyEvents.posted.isEmpty(); }},
        {"dash1", "✨ Clean & Paste", [&] { return pasteboardText() == kCleaned && pasteChordPosted(); }},
        {"dash1", "⏎ Paste to App", [&] { return pasteboardText() == history[0].text && pasteChordPosted(); }},
        {"img1", "📋 Copy Image Path", [&] { return pasteboardText() == imagePath; }},
        {"img1", "⏎ Paste to App", [&] { return fake.pasteboard.content().tiff.has_value() && pasteChordPosted(); }},
        {"img1", "🤖 Copy Ref for Chat", [&] { return pasteboardText().contains("File: " + imagePath); }},
        {"img1", "📋 Copy OCR Text",
         [&] {
             // Checks the clip selected after the press, not img1 by name. Comparing the whole
             // toast list also demands exactly one toast, and its count of 67 is tied to the
             // fixture's recognized text, so changing that text means changing this number.
             return pasteboardText() == *history[1].ocrText && clip(store->selectedId())->wasCleaned
                 && toasts() == QStringList{"📋 Copied OCR Text (67 chars)"};
         }},
        {"img1", "📂 PNG", [&] { return fake.workspace.revealedPaths == QStringList{imagePath}; }},
        // Without the audio player installed the file opens in its default application.
        {"file1", "🎵 Audition / Open File",
         [&] { return fake.workspace.openedURLs == QList<QUrl>{QUrl::fromLocalFile(filePath)}; }},
        {"file1", "📂 Reveal in Finder", [&] { return fake.workspace.revealedPaths == QStringList{filePath}; }},
        {"file1", "📋 Copy POSIX Path", [&] { return pasteboardText() == filePath; }},
        {"file1", "📋 Copy Text", [&] { return pasteboardText() == history[5].text; }},
    };
    for (const Case& c : cases) {
        // Each button is tried in both layouts, with a full reset in between.
        for (bool compact : {true, false}) {
            SCOPED_TRACE(std::string(c.selected) + ": " + c.button + (compact ? " (compact)" : " (studio)"));
            reset(compact, c.selected);
            // The search is confined to the inspector column, so an equal label elsewhere in the
            // window cannot be pressed by mistake.
            press(control(QString::fromUtf8(c.button), find("inspectorAndTransformsColumn")));
            EXPECT_TRUE(c.happened()) << pasteboardText().toStdString();
        }
    }
}

TEST_F(WindowControls, HeaderToolsBannerSearchRowAndFooterReachTheEngine)
{
    struct Case {
        const char* name;
        bool compact;
        // A function and not an item, because it runs after reset and may first prepare the state
        // in which the control appears or gets its label.
        std::function<QQuickItem*()> control;
        std::function<bool()> happened;
    };
    const Case cases[] = {
        {"compact clean paste", true, [&] { return control("✨ Clean Paste (⌃⌘V)"); },
         [&] { return pasteboardText() == "\"on the clipboard\" - before" && pasteChordPosted(); }},
        {"full studio", true, [&] { return control("⤢ Full Studio (Tab)"); }, [&] { return !store->isCompactPopupMode(); }},
        {"tools clean paste", false, [&] { return control("✨ Clean Paste Now (⌃⌘V)"); },
         [&] { return pasteboardText() == "\"on the clipboard\" - before" && pasteChordPosted(); }},
        {"tools scrub", false, [&] { return control("🧹 Scrub Clipboard In-Place (⌃⇧⌘V)"); },
         [&] {
             // Allows extra time for a late chord to show up, since scrubbing must change the
             // clipboard without pasting.
             settle(150);
             return pasteboardText() == "\"on the clipboard\" - before" && fake.keyEvents.posted.isEmpty();
         }},
        {"tools queue", false,
         [&] {
             // Two queued clips make the button's label read (2). Pressing it takes from the
             // front: link1 goes to the pasteboard and code1 stays queued.
             store->setPasteQueueIds({"link1", "code1"});
             // The label follows the queue only once the window has updated.
             settle();
             return control("📋 Paste Next Queue (2) (⌃⌥V)");
         },
         [&] { return store->pasteQueueIds() == QStringList{"code1"} && pasteboardText() == history[3].text; }},
        {"tools latch", false, [&] { return control("␣ F3 Space Latch: Off"); },
         [&] {
             const bool latched = store->spaceLatchActive();
             // Switches the latch back off after reading it, since reset does not touch it and
             // later cases would inherit it.
             store->toggleSpaceLatch();
             return latched;
         }},
        {"tools recording", false, [&] { return control("🎥 OBS Toggle (⌃⌥⇧⌘R)"); },
         [&] { return toasts() == QStringList{"obs-rec not found at ~/bin/obs-rec"}; }},
        {"tools purge", false, [&] { return control("🔒 Purge Secrets"); }, [&] { return !clip("secret1"); }},
        {"grant permission", true,
         [&] {
             // Untrusted until the user grants it in the system's prompt (the engine's own check
             // would otherwise hide the banner before the click).
             setAccessibility(false);
             // Lets the window react to the missing permission before the button is looked up.
             settle();
             // Also puts back the value chosen in SetUp, so the cases that follow run with the
             // permission granted.
             fake.permissions.accessibility = true;
             return control("⚡ Grant Accessibility Permission");
         },
         [&] { return fake.permissions.accessibilityPrompts == 1 && store->hasAccessibilityPermission(); }},
        {"clear unpinned", true, [&] { return control("Clear Unpinned"); },
         [&] {
             QStringList left;
             for (const ClipItem& item : store->items())
                 left.append(item.id);
             // The two pinned clips survive, and the comparison covers their order too.
             return left == QStringList{"code1", "text1"};
         }},
        {"compact popup", false, [&] { return control("↙ Compact Popup"); }, [&] { return store->isCompactPopupMode(); }},
        {"clear search", true,
         [&] {
             store->setSearchQuery(QStringLiteral("note"));
             settle();
             return find("clearSearchButton");
         },
         [&] { return store->searchQuery().isEmpty(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset(c.compact, "link1");
        // Not cleared by reset, while the permission case expects exactly one prompt.
        fake.permissions.accessibilityPrompts = 0;
        press(c.control());
        EXPECT_TRUE(c.happened());
    }

    // The two switches write the engine's settings, which land in the settings file.
    const std::pair<const char*, const char*> switches[] = {
        {"Auto-Scrub Watermarks/Emdashes", "Pebbler.autoScrubOnCopy"},
        {"Auto-Unwrap 72-Col Lines", "Pebbler.autoUnwrapOnCopy"},
    };
    for (const auto& [label, key] : switches) {
        SCOPED_TRACE(label);
        reset(false, "link1");
        QQuickItem* box = control(QString::fromUtf8(label));
        ASSERT_TRUE(box);
        // The expectation is the opposite of the current state, so the loop itself does not depend
        // on the defaults.
        const bool before = box->property("checked").toBool();
        press(box, Qt::LeftButton, QPointF(7, box->height() / 2));
        // Writes pending changes out before the file is read through a separate settings object.
        settings->sync();
        const QSettings file(home.filePath(QStringLiteral("pebbler.conf")), QSettings::IniFormat);
        EXPECT_EQ(file.value(QString::fromLatin1(key)).toBool(), !before);
        EXPECT_EQ(box->property("checked").toBool(), !before);
    }
    // Reset leaves these settings alone, so both switches are still on here, which also shows that
    // both started off.
    EXPECT_TRUE(store->autoScrubOnCopy() && store->autoUnwrapOnCopy());
}

TEST_F(WindowControls, QuitEndsTheEventLoop)
{
    reset(true, "link1");
    QQuickItem* quit = control("Quit Pebbler");
    ASSERT_TRUE(quit);
    // Worked out before the loop starts, so the timer only has to click.
    const QPoint at = quit->mapToScene(QPointF(quit->width() / 2, quit->height() / 2)).toPoint();
    // The click has to come from a timer: quitting has an effect only while the event loop is
    // running, and exec blocks this function until then.
    QTimer::singleShot(50, view.get(), [&] { QTest::mouseClick(view.get(), Qt::LeftButton, {}, at); });
    // Not quitting within the time is a failure, not a hang.
    QTimer::singleShot(5000, qApp, [] { QCoreApplication::exit(7); });
    // A normal quit returns 0, while the time limit returns 7, so the failure message tells the
    // two apart.
    EXPECT_EQ(QCoreApplication::exec(), 0);
}

} // namespace
