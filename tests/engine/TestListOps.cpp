/*
 * Checks what the store shows and keeps when its clip list is searched, filtered, queued, pinned,
 * deleted, cleared or purged. Each test fills the store through setItems(), sets filter, query,
 * selection or queue as needed, performs the operation, and reads back the visible ids, the
 * selection, the queue and the banner. filteredItems() applies the filter first and the query to
 * what is left. Tests of changes that must be stored also read the history back from disk.
 */
#include "EngineFixture.h"

#include <functional>

namespace {

// Keeps the list order, so comparing the result checks the order as well as the selection.
QStringList ids(const QList<ClipItem>& items)
{
    QStringList result;
    for (const ClipItem& item : items)
        result.append(item.id);
    return result;
}

// Fills every field the search could look at. The path names no real file; it is there to show
// that paths are not searched.
ClipItem imageClip(const QString& id, const QString& ocr, const QString& title, const QString& summary)
{
    ClipItem clip(id, QStringLiteral("🖼 Screenshot / Image (10×10 px · 1 KB)"), QStringLiteral("Viewer"),
                  QStringLiteral("viewer"), 1000, 1000, 1, false, false, false, QStringLiteral("image"));
    clip.imagePath = QStringLiteral("/tmp/images/") + id + QStringLiteral(".png");
    clip.ocrText = ocr;
    clip.windowTitle = title;
    clip.aiSummary = summary;
    return clip;
}

} // namespace

using ListOps = EngineTest;

// The query is trimmed at its ends and lower-cased, then looked for as one piece. Blanks inside it
// count, so "foo bar" misses the text with two blanks, while " Foo " even finds "xfoox".
TEST_F(ListOps, SearchLowerCasesBothSidesMatchesCanonicallyAndKeepsDiacriticsAndInnerBlanks)
{
    PebblerStore& s = start();
    ClipItem app = textClip("APP", "nothing to see");
    app.sourceApp = QStringLiteral("Firefox Nightly");
    s.setItems({
        textClip("DECOMPOSED", QStringLiteral("un cafe\u0301 noir")),
        textClip("PLAIN", "un cafe noir"),
        textClip("TWOBLANKS", "foo  bar"),
        textClip("STRASSE", QStringLiteral("STRA\u1E9EE")),
        app,
        imageClip("IMG", "xfoox on a screenshot", "Quarterly Report", "[Viewer] Sales"),
    });
    struct Case {
        QString query;
        QStringList expected;
    };
    // A composed É matches e followed by U+0301, but a plain "cafe" does not, since accents are
    // kept. U+1E9E lower-cases to ß, which is how the STRASSE clip is found. "editor" matches the
    // source app the fixture gives its text clips; APP drops out because its own was replaced.
    const Case cases[] = {
        {" \n\t ", {"DECOMPOSED", "PLAIN", "TWOBLANKS", "STRASSE", "APP", "IMG"}},
        {" Foo ", {"TWOBLANKS", "IMG"}},
        {"foo bar", {}},
        {"foo  bar", {"TWOBLANKS"}},
        {QStringLiteral("CAF\u00C9"), {"DECOMPOSED"}},
        {"cafe ", {"PLAIN"}},
        {QStringLiteral("stra\u00DFe"), {"STRASSE"}},
        {"firefox", {"APP"}},
        {"quarterly", {"IMG"}},
        {"[viewer] sales", {"IMG"}},
        {"editor", {"DECOMPOSED", "PLAIN", "TWOBLANKS", "STRASSE"}},
        {"/tmp/images", {}},
        {"text", {}}, // the category is not searched
    };
    for (const Case& c : cases) {
        s.setSearchQuery(c.query);
        EXPECT_EQ(ids(s.filteredItems()), c.expected) << c.query.toStdString();
    }
}

// Each clip is built to pass one filter of its own, and LINK and PIN are also queued, in the
// reverse of their history order. An unknown filter hides nothing.
TEST_F(ListOps, FiltersSelectByFlagCategoryOrQueueAndRunBeforeTheSearch)
{
    PebblerStore& s = start();
    ClipItem pinned = textClip("PIN", "pinned note", true);
    ClipItem cleaned = textClip("CLEAN", "cleaned note");
    cleaned.wasCleaned = true;
    ClipItem code = textClip("CODE", "import os");
    code.category = QStringLiteral("code");
    ClipItem link = textClip("LINK", "https://example.com");
    link.category = QStringLiteral("link");
    ClipItem file = textClip("FILE", "report.pdf\n/home/u/report.pdf");
    file.category = QStringLiteral("file");
    ClipItem hidden = textClip("HIDDEN", "flagged secret shown as text");
    hidden.isSecret = true;
    s.setItems({pinned, cleaned, code, link, file, hidden, imageClip("IMG", "note", "t", "s")});
    s.setPasteQueueIds({"LINK", "GONE", "PIN"});

    struct Case {
        QString filter;
        QStringList expected;
    };
    const Case cases[] = {
        {"pinned", {"PIN"}},
        {"queue", {"PIN", "LINK"}}, // history order, never the gone id
        {"cleaned", {"CLEAN"}},
        {"code", {"CODE"}},
        {"link", {"LINK"}},
        {"image", {"IMG"}},
        {"file", {"FILE"}},
        {"secret", {"HIDDEN"}}, // the flag, not the category
        {"no-such-filter", {"PIN", "CLEAN", "CODE", "LINK", "FILE", "HIDDEN", "IMG"}},
    };
    for (const Case& c : cases) {
        s.setActiveFilter(c.filter);
        EXPECT_EQ(ids(s.filteredItems()), c.expected) << c.filter.toStdString();
    }

    s.setActiveFilter("all");
    s.setSearchQuery("note");
    EXPECT_EQ(ids(s.filteredItems()), QStringList({"PIN", "CLEAN", "IMG"}));
    // The query stays in force when the filter changes, so only the pinned one of the three
    // matches is left.
    s.setActiveFilter("pinned");
    EXPECT_EQ(ids(s.filteredItems()), QStringList({"PIN"}));
}

// The clips keep their ids while their contents change, so anything the search remembers for an id
// must be renewed when setItems() brings different text.
TEST_F(ListOps, SearchFollowsEveryChangeOfAClip)
{
    PebblerStore& s = start();
    s.setItems({textClip("A", "alpha"), textClip("B", "beta")});
    s.setSearchQuery("gamma");
    EXPECT_TRUE(s.filteredItems().isEmpty());

    QList<ClipItem> changed = s.items();
    changed[1].text = QStringLiteral("beta gamma");
    s.setItems(changed);
    EXPECT_EQ(ids(s.filteredItems()), QStringList({"B"}));

    // The match moves from one clip to the other and from text to ocrText, so B has to drop out in
    // the same step in which A appears.
    changed[1].text = QStringLiteral("beta");
    changed[0].ocrText = QStringLiteral("GAMMA ray");
    s.setItems(changed);
    EXPECT_EQ(ids(s.filteredItems()), QStringList({"A"}));

    // A new clip under an id seen before is searched by its own text.
    s.setItems({textClip("A", "delta")});
    EXPECT_TRUE(s.filteredItems().isEmpty());
}

// Under the pinned filter only B and D are visible, while the selected C is hidden. The first move
// from there lands on B, later ones stop at B and D, and a step of 5 is cut to the last clip. With
// nothing visible, selectedId stays as it was.
TEST_F(ListOps, SelectionFollowsTheVisibleListAndStopsAtItsEnds)
{
    PebblerStore& s = start();
    ClipItem pinnedB = textClip("B", "b", true);
    ClipItem pinnedD = textClip("D", "d", true);
    s.setItems({textClip("A", "a"), pinnedB, textClip("C", "c"), pinnedD});
    s.setSelectedId("C");
    s.setActiveFilter("pinned");

    // The hidden selection stays in selectedId while the first visible clip counts as selected.
    EXPECT_EQ(s.selectedItem()->id, "B");
    EXPECT_EQ(s.selectedId(), "C");
    s.moveSelection(+1);
    EXPECT_EQ(s.selectedId(), "B"); // not the second visible clip
    s.moveSelection(-1);
    EXPECT_EQ(s.selectedId(), "B");
    s.moveSelection(+1);
    EXPECT_EQ(s.selectedId(), "D");
    s.moveSelection(+5);
    EXPECT_EQ(s.selectedId(), "D");

    s.setSearchQuery("nothing matches");
    EXPECT_FALSE(s.selectedItem());
    s.moveSelection(1);
    EXPECT_EQ(s.selectedId(), "D");
}

TEST_F(ListOps, ModeSwitchPinAndQueueReportAsTheyShould)
{
    PebblerStore& s = start();
    std::vector<bool> modes;
    int statusCalls = 0;
    s.onResizeModeRequested = [&](bool compact) { modes.push_back(compact); };
    s.onStatusChanged = [&] { ++statusCalls; };
    s.setItems({textClip("A", "a"), textClip("B", "b"), textClip("C", "c")});

    s.toggleStudioCompactMode();
    s.toggleStudioCompactMode();
    EXPECT_EQ(modes, std::vector<bool>({false, true}));

    // Only the id of the value counts: the store looks up its own clip, so the differing text here
    // is ignored.
    s.togglePin(textClip("B", "whatever the value holds"));
    EXPECT_EQ(s.statusBanner(), "★ Pinned clip");
    ASSERT_EQ(historyOnDisk().size(), 3u);
    EXPECT_TRUE(historyOnDisk()[1].isPinned);
    s.togglePin(QStringLiteral("B"));
    EXPECT_EQ(s.statusBanner(), "☆ Unpinned clip");
    s.setStatusBanner("unchanged");
    s.togglePin(QStringLiteral("NO-SUCH-ID"));
    EXPECT_EQ(s.statusBanner(), "unchanged");
    EXPECT_EQ(statusCalls, 0);

    EXPECT_EQ(s.statusBarPillText(), "");
    for (const char* id : {"A", "B", "C"}) {
        s.toggleQueue(QString::fromLatin1(id));
        EXPECT_EQ(s.statusBanner(), QStringLiteral("Added as #%1 in Paste Queue (Ctrl+Opt+V to pop & paste)")
                                        .arg(s.pasteQueueIds().size()));
    }
    EXPECT_EQ(s.statusBarPillText(), "Q:3");
    s.toggleQueue(QStringLiteral("B"));
    EXPECT_EQ(s.statusBanner(), "Removed from Paste Queue (2 remaining)");
    EXPECT_EQ(s.pasteQueueIds(), QStringList({"A", "C"}));
    // Three additions and one removal; switching modes and pinning did not call the status
    // callback.
    EXPECT_EQ(statusCalls, 4);

    // The latch takes precedence over the queue count, although two clips are still queued.
    s.setSpaceLatchActive(true);
    EXPECT_EQ(s.statusBarPillText(), "␣ LATCHED");
}

// When the queue runs empty, a banner that still reports on the queue gives way to the ready
// banner. A report made by the emptying step itself, such as the last removal or the clearing,
// stays, and so does an unrelated one made in between, such as a pin.
TEST_F(ListOps, AQueueReportGoesOnceTheQueueIsEmptied)
{
    PebblerStore& s = start();
    const QString ready = QString::fromUtf8(PebblerStore::readyBanner);
    struct Case {
        const char* how;
        std::function<void()> before; // after "A" is queued
        std::function<void()> empty;
        QString banner;
    };
    const Case cases[] = {
        {"pasted out", [] {}, [&] { s.pasteNextFromQueue(); }, ready},
        {"queued clip deleted", [] {}, [&] { s.deleteItem(QStringLiteral("A")); }, ready},
        {"a removal reported, the rest pasted out",
         [&] {
             s.toggleQueue(QStringLiteral("B"));
             s.toggleQueue(QStringLiteral("B"));
         },
         [&] { s.pasteNextFromQueue(); }, ready},
        {"toggled out", [] {}, [&] { s.toggleQueue(QStringLiteral("A")); }, "Removed from Paste Queue (0 remaining)"},
        {"cleared", [] {}, [&] { s.clearAllUnpinned(); }, "Cleared 2 unpinned clip(s)"},
        {"another report since", [&] { s.togglePin(QStringLiteral("B")); }, [&] { s.pasteNextFromQueue(); },
         "★ Pinned clip"},
    };
    for (const Case& c : cases) {
        s.setPasteQueueIds({});
        s.setItems({textClip("A", "alpha"), textClip("B", "beta"), textClip("P", "pinned", true)});
        s.setStatusBanner(ready);
        s.toggleQueue(QStringLiteral("A"));
        c.before();
        // before() has to leave something queued, or empty() would not be what empties the queue.
        ASSERT_FALSE(s.pasteQueueIds().isEmpty()) << c.how;
        c.empty();
        EXPECT_TRUE(s.pasteQueueIds().isEmpty()) << c.how;
        EXPECT_EQ(s.statusBanner(), c.banner) << c.how;
    }

    // A queue that is only shortened keeps the report.
    s.setItems({textClip("A", "alpha"), textClip("B", "beta")});
    s.toggleQueue(QStringLiteral("A"));
    s.toggleQueue(QStringLiteral("B"));
    s.pasteNextFromQueue();
    EXPECT_EQ(s.statusBanner(), "Added as #2 in Paste Queue (Ctrl+Opt+V to pop & paste)");
}

// The query "ap" shows only A and C. Deleting A therefore selects C and not B, its neighbour in
// the history; once C is gone too, nothing visible is left and the selection becomes empty,
// although D still exists.
TEST_F(ListOps, DeletingTheSelectedClipSelectsTheFirstStillMatchingOne)
{
    PebblerStore& s = start();
    int statusCalls = 0;
    s.onStatusChanged = [&] { ++statusCalls; };
    s.setItems({textClip("A", "apple"), textClip("B", "banana"), textClip("C", "apricot"), textClip("D", "avocado")});
    s.setPasteQueueIds({"C", "A", "C"});
    s.setSearchQuery("ap");
    s.setSelectedId("A");

    s.deleteItem(QStringLiteral("A"));
    EXPECT_EQ(s.selectedId(), "C");
    EXPECT_EQ(s.pasteQueueIds(), QStringList({"C", "C"}));
    EXPECT_EQ(historyOnDisk().size(), 3u);

    s.deleteItem(QStringLiteral("B")); // not selected: the selection stays
    EXPECT_EQ(s.selectedId(), "C");
    s.deleteItem(QStringLiteral("C"));
    EXPECT_EQ(s.selectedId(), "");
    // Both entries of C leave the queue, not just the first.
    EXPECT_TRUE(s.pasteQueueIds().isEmpty());
    EXPECT_EQ(ids(s.items()), QStringList({"D"}));
    EXPECT_EQ(statusCalls, 3);
}

// The queue keeps its own order and loses the ids of cleared clips as well as GONE, which never
// had one. Filter and query stay, yet the new selection is taken from the whole list.
TEST_F(ListOps, ClearingKeepsPinnedClipsAndCountsWhatWent)
{
    PebblerStore& s = start();
    int statusCalls = 0;
    s.onStatusChanged = [&] { ++statusCalls; };
    s.setItems({textClip("A", "a"), textClip("P1", "p1", true), textClip("B", "b"), textClip("P2", "p2", true)});
    s.setPasteQueueIds({"B", "P2", "GONE", "P1"});
    s.setActiveFilter("pinned");
    s.setSearchQuery("p2");

    s.clearAllUnpinned();
    EXPECT_EQ(ids(s.items()), QStringList({"P1", "P2"}));
    EXPECT_EQ(s.pasteQueueIds(), QStringList({"P2", "P1"}));
    EXPECT_EQ(s.selectedId(), "P1"); // the newest remaining clip, not the first filtered one
    EXPECT_EQ(s.statusBanner(), "Cleared 2 unpinned clip(s)");
    EXPECT_EQ(s.activeFilter(), "pinned");
    EXPECT_EQ(s.searchQuery(), "p2");

    // Writes out any pending save first; otherwise a late one could recreate the file and hide
    // whether the second clearing, which removes nothing, saves by itself.
    s.flushHistory();
    QFile::remove(historyPath());
    s.clearAllUnpinned();
    EXPECT_EQ(s.statusBanner(), "Cleared 0 unpinned clip(s)");
    EXPECT_EQ(historyOnDisk().size(), 2u);
    EXPECT_EQ(statusCalls, 2);
}

// Unlike deleteItem(), this leaves the purged id in the queue, where the pill still counts it, and
// also in the selection. A purge that finds no secret still reports, with a count of 0.
TEST_F(ListOps, PurgeNowRemovesEverySecretEvenPinnedAndLeavesTheQueue)
{
    PebblerStore& s = start();
    int statusCalls = 0;
    s.onStatusChanged = [&] { ++statusCalls; };
    s.setItems({textClip("S1", "s1", false, true), textClip("T", "t"), textClip("S2", "s2", true, true)});
    s.setPasteQueueIds({"S1", "T"});
    s.setSelectedId("S1");

    s.purgeAllSecretsNow();
    EXPECT_EQ(ids(s.items()), QStringList({"T"}));
    EXPECT_EQ(s.pasteQueueIds(), QStringList({"S1", "T"}));
    EXPECT_EQ(s.statusBarPillText(), "Q:2");
    EXPECT_EQ(s.selectedId(), "S1");
    EXPECT_EQ(s.statusBanner(), "🔒 Purged 2 secret clip(s)");
    ASSERT_FALSE(fake.toasts.shown.isEmpty());
    EXPECT_EQ(fake.toasts.shown.last(), (FakeToasts::Shown{"🔒 Purged 2 Secret Clips", "lock.shield.fill", ToastTint::Pink, 1.15}));
    EXPECT_EQ(historyOnDisk().size(), 1u);

    s.purgeAllSecretsNow();
    EXPECT_EQ(s.statusBanner(), "🔒 Purged 0 secret clip(s)");
    EXPECT_EQ(fake.toasts.shown.last().message, "🔒 Purged 0 Secret Clips");
    EXPECT_EQ(statusCalls, 0);
}

// An unpinned secret goes once its last copy is 60 seconds old, the limit included, so OLD1 goes
// along with OLD2 and OLD3. The pinned one stays at any age tested here, and FRESH has 10 seconds
// to spare.
TEST_F(ListOps, ExpiredUnpinnedSecretsGoInOneSweepCountedFromTheirLastCopy)
{
    PebblerStore& s = start();
    const double now = PebblerStore::currentTime();
    // Every secret was created 1000 seconds ago, so a sweep counting from createdAt would wrongly
    // take FRESH too.
    auto secret = [&](const char* id, double age, bool pinned = false) {
        ClipItem clip = textClip(QString::fromLatin1(id), QString::fromLatin1(id), pinned, true);
        clip.createdAt = now - 1000;
        clip.lastCopiedAt = now - age;
        return clip;
    };
    s.setItems({secret("FRESH", 50), secret("OLD1", 60.0), secret("OLD2", 300), secret("OLD3", 61),
                secret("PINNED", 900, true), textClip("PLAIN", "plain")});

    s.purgeExpiredSecrets();
    EXPECT_EQ(ids(s.items()), QStringList({"FRESH", "PINNED", "PLAIN"}));
    EXPECT_EQ(s.statusBanner(), "🔒 Auto-purged 3 expired secret(s) from history");
    EXPECT_EQ(historyOnDisk().size(), 2u); // the unpinned secret is never stored

    // A sweep that finds nothing neither speaks nor writes.
    s.setStatusBanner("quiet");
    QFile::remove(historyPath());
    s.purgeExpiredSecrets();
    EXPECT_EQ(s.statusBanner(), "quiet");
    EXPECT_FALSE(historyFileExists());
    EXPECT_TRUE(fake.toasts.shown.isEmpty());
}
