/*
 * Checks how PebblerStore turns screenshots into text, summaries and clipboard contents.
 * Recognition runs on a worker pool and its results come back through the main thread's event
 * queue, so a test starts one, lets events run, and only then reads the clip, the banner or the
 * saved history. Tests about results set the lines of the fixture's fake recognizer. Tests about
 * threads, order and quitting start a second store over a saved history, with ProbeRecognizer in
 * the fake's place.
 */
#include "EngineFixture.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QMutex>
#include <QThread>
#include <QTimer>
#include <QThreadPool>

#include <atomic>

namespace {

QString writePng(const QString& path)
{
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::white);
    image.save(path, "PNG");
    return path;
}

// Leaves ocrText unset, which is what makes a starting store queue the clip for analysis.
ClipItem imageClip(const QString& id, const QString& path, const std::optional<QString>& title = std::nullopt)
{
    return ClipItem(id, QStringLiteral("🖼 Screenshot / Image (64×48 px · 1 KB)"), QStringLiteral("Viewer"),
                    QStringLiteral("viewer"), 1000, 1000, 1, false, false, false, QStringLiteral("image"), path,
                    std::nullopt, std::nullopt, title, QStringLiteral("Viewer Screenshot (64×48)"),
                    QStringLiteral("64×48 px · 1 KB"));
}

// Records where, in which order and how many recognitions run at once, and can hold them until released.
class ProbeRecognizer final : public TextRecognizer {
public:
    // Runs on several pool threads at once, so the list is locked and the counters are atomic. The
    // start is logged before the hold, which lets startOrder() show recognitions that are still
    // being held.
    std::optional<QStringList> recognizeLines(const QString& imagePath) override
    {
        {
            QMutexLocker lock(&mutex);
            started.append(QFileInfo(imagePath).completeBaseName());
        }
        const int now = ++running;
        int seen = peak.load();
        // Raises peak without losing a higher value from another thread. A failed exchange reloads
        // seen: with now 3 and seen 2, if another worker stores 4 first, seen becomes 4 and the
        // loop ends.
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {
        }
        if (QThread::currentThread() == mainThread)
            onMainThread = true;
        // stop() has to break the hold too; otherwise a held worker would never return and a store
        // waiting for its recognitions would hang.
        while (hold.load() && !stopped.load())
            QThread::msleep(2);
        // A stopped call leaves done untouched. Its nullopt differs from an empty list, which
        // would mean that the image was read and holds no text.
        if (stopped.load()) {
            --running;
            return std::nullopt;
        }
        QThread::msleep(5);
        // running falls before done rises, so a test that sees done reach its target knows those
        // calls have left running as well.
        --running;
        ++done;
        return QStringList{QStringLiteral("line")};
    }

    // Only raises a flag: a held call notices it at its next poll, while one already past the
    // check finishes normally. Nothing lowers it again.
    void stop() override { stopped = true; }

    QStringList startOrder()
    {
        QMutexLocker lock(&mutex);
        return started;
    }

    QMutex mutex;
    QStringList started;

    QThread* mainThread = QThread::currentThread();
    std::atomic<int> running{0};
    std::atomic<int> peak{0};
    std::atomic<int> done{0};
    std::atomic<bool> hold{false};
    std::atomic<bool> onMainThread{false};
    std::atomic<bool> stopped{false};
};

} // namespace

class ImageText : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        QDir().mkpath(home.filePath("shots"));
    }

    QString png(const QString& name) { return writePng(home.filePath(QStringLiteral("shots/") + name + QStringLiteral(".png"))); }

    std::optional<ClipItem> clip(const QString& id) const { return store->itemWithId(id); }

    // `count` screenshots without text, named <prefix>00, <prefix>01, ...
    QList<ClipItem> screenshots(const QString& prefix, int count)
    {
        QList<ClipItem> clips;
        for (int i = 0; i < count; ++i) {
            // The leading zero, 7 becoming 07, makes alphabetical order equal numeric order for
            // counts up to 100. The backlog test relies on that when it checks the start order
            // with is_sorted().
            const QString id = prefix + QStringLiteral("%1").arg(i, 2, 10, QLatin1Char('0'));
            clips.append(imageClip(id, png(id)));
        }
        return clips;
    }

    // Writes the history a first store saw, then starts a store over it that recognizes through the probe.
    void restartWithHistory(const QList<ClipItem>& clips)
    {
        {
            PebblerStore& first = start();
            first.setItems(clips);
            first.saveToDisk();
            store.reset();
        }
        // Only the recognizer is exchanged, so pasteboard, toasts and the rest can still be
        // inspected through fake.
        const Platform base = fake.platform();
        const Platform platform{base.pasteboard, base.workspace, base.keyEvents, base.permissions, base.windowList,
                                base.hotKeys,    base.toasts,    probe,          base.loginItem};
        store = std::make_unique<PebblerStore>(platform, home.path(), settings.get());
    }

    // Outlives the store, which waits for its recognitions when it goes.
    ProbeRecognizer probe;
};

// The summary is a tag with app and title, followed by the first three lines joined with " · ".
// ocrText keeps all lines and is trimmed only at its two ends, so blanks before an inner line
// break survive.
TEST_F(ImageText, AnalysisStoresTextAndASummaryWithTagAndSnippet)
{
    PebblerStore& s = start();
    const QString thirty = QString(30, QLatin1Char('a'));
    struct Case {
        QStringList lines;
        std::optional<QString> title;
        std::optional<QString> dimensions;
        std::optional<QString> ocrText;
        QString summary;
    };
    // The limit of 80 leaves out the tag. In the second case 30 + 3 + 30 + 3 characters leave room
    // for 14 of the third line, then dots follow; in the third, 37 + 3 + 40 just fits, and the
    // empty title is stored as given but not shown in the tag. Without lines the stale text must
    // be cleared.
    const Case cases[] = {
        {{"  Total: 42  ", "second", "third", "fourth", "fifth"}, QStringLiteral("Budget.xlsx"), QStringLiteral("64×48"),
         QStringLiteral("Total: 42  \nsecond\nthird\nfourth\nfifth"), "[Viewer: Budget.xlsx]   Total: 42   · second · third"},
        {{thirty, thirty, thirty}, std::nullopt, std::nullopt, thirty + "\n" + thirty + "\n" + thirty,
         "[Viewer] " + thirty + " · " + thirty + " · " + QString(14, QLatin1Char('a')) + "..."},
        {{QString(37, QLatin1Char('b')), QString(40, QLatin1Char('c'))}, QStringLiteral(""), std::nullopt,
         QString(37, QLatin1Char('b')) + "\n" + QString(40, QLatin1Char('c')),
         "[Viewer] " + QString(37, QLatin1Char('b')) + " · " + QString(40, QLatin1Char('c'))}, // exactly 80 stays whole
        {{}, QStringLiteral("Budget.xlsx"), QStringLiteral("64×48"), std::nullopt, "[Viewer: Budget.xlsx] Image (64×48)"},
        {{}, std::nullopt, std::nullopt, std::nullopt, "[Viewer] Image (screenshot)"},
    };
    for (const Case& c : cases) {
        const QString id = PebblerStore::newClipId();
        ClipItem item = imageClip(id, png(id));
        item.ocrText = QStringLiteral("stale text");
        s.setItems({item});
        fake.textRecognizer.setLines(c.lines);
        s.autoAnalyzeImageClip(id, *item.imagePath, "Viewer", c.title, c.dimensions);
        // Every case expects a summary other than the one imageClip() gave the clip, so the change
        // marks the delivery of the result.
        ASSERT_TRUE(spinUntil([&] { return clip(id)->aiSummary != item.aiSummary; }, 5000));
        EXPECT_EQ(clip(id)->ocrText, c.ocrText);
        EXPECT_EQ(clip(id)->aiSummary, c.summary);
        EXPECT_EQ(clip(id)->windowTitle, c.title);
        EXPECT_EQ(historyOnDisk().front().aiSummary, c.summary);
    }
}

TEST_F(ImageText, AClipDeletedDuringItsAnalysisIsNotRecreated)
{
    PebblerStore& s = start();
    s.setItems({imageClip("IMG", png("img")), textClip("T", "text")});
    fake.textRecognizer.setLines({"found"});
    s.autoAnalyzeImageClip("IMG", *s.items().first().imagePath, "Viewer", std::nullopt, std::nullopt);
    s.deleteItem(QStringLiteral("IMG"));

    // Once the pool is idle the worker has queued its result; handling the queue delivers it.
    QThreadPool* pool = s.findChild<QThreadPool*>(QStringLiteral("recognitionPool"));
    ASSERT_NE(pool, nullptr);
    ASSERT_TRUE(pool->waitForDone(5000));
    // Proves that the recognition really ran, so the checks below are not met merely because the
    // deletion cancelled it.
    ASSERT_EQ(fake.textRecognizer.callCount(), 1);
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(s.items().size(), 1);
    EXPECT_EQ(s.items().first().id, "T");
    ASSERT_EQ(historyOnDisk().size(), 1u);
}

// Of the 25 image clips, IMG00 has no file and DONE already has text, which leaves 23 for the
// probe. Together with DONE, 24 clips end up with text.
TEST_F(ImageText, StartAnalysesImagesWithoutTextOffTheMainThreadInABoundedPool)
{
    // History: 24 screenshots without text (the newest one's file deleted), one with text.
    QList<ClipItem> clips;
    for (int i = 0; i < 24; ++i) {
        const QString id = QStringLiteral("IMG%1").arg(i, 2, 10, QLatin1Char('0'));
        clips.append(imageClip(id, png(id)));
    }
    QFile::remove(*clips.first().imagePath);
    ClipItem done = imageClip("DONE", png("done"));
    done.ocrText = QStringLiteral("old text");
    clips.append(done);
    {
        PebblerStore& first = start();
        first.setItems(clips);
        first.saveToDisk();
        store.reset();
    }
    const QString link = storageFolder() + "/latest-image.png";
    QFile::link(*clips[1].imagePath, link);

    const Platform base = fake.platform();
    const Platform platform{base.pasteboard, base.workspace, base.keyEvents, base.permissions, base.windowList,
                            base.hotKeys,    base.toasts,    probe,          base.loginItem};
    store = std::make_unique<PebblerStore>(platform, home.path(), settings.get());

    const auto analysed = [&] {
        return std::count_if(store->items().cbegin(), store->items().cend(), [](const ClipItem& c) { return c.ocrText.has_value(); });
    };
    // Waits for texts in the store, not for probe.done: a finished recognition reaches its clip
    // only when the event loop delivers it.
    ASSERT_TRUE(spinUntil([&] { return analysed() == 24; }, 20000));
    EXPECT_EQ(probe.done.load(), 23);
    EXPECT_FALSE(probe.onMainThread.load());
    EXPECT_LE(probe.peak.load(), 4);
    EXPECT_FALSE(store->itemWithId("IMG00")->ocrText) << "a clip whose file is gone is not analysed";
    EXPECT_EQ(store->itemWithId("DONE")->ocrText, "old text");
    EXPECT_EQ(store->itemWithId("IMG05")->aiSummary, "[Viewer] line");
    // The newest image's file is gone, so the link stays where it pointed.
    EXPECT_EQ(QFileInfo(link).symLinkTarget(), *clips[1].imagePath);
}

// Quitting during the start-up backlog: the recognitions still waiting never start, the ones under
// way are ended, and none is at work once the application has quit.
TEST_F(ImageText, QuittingDropsTheWaitingRecognitionsAndEndsTheOnesUnderWay)
{
    probe.hold = true;
    restartWithHistory(screenshots(QStringLiteral("IMG"), 24));
    ASSERT_TRUE(spinUntil([&] { return probe.running.load() > 0; }, 20000));

    // quit() has no effect before exec() is running, so a zero timer leaves the call to the loop.
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    QCoreApplication::exec();
    EXPECT_TRUE(probe.stopped.load());
    EXPECT_EQ(probe.running.load(), 0);
    const qsizetype started = probe.startOrder().size();
    EXPECT_LE(started, 4);
    // Gives a leftover task time to begin. It would show up even after stop(), because the probe
    // logs a start before it looks at the flag.
    QThread::msleep(200);
    EXPECT_EQ(probe.startOrder().size(), started);
    // Nothing of the ended recognitions reached the clips, so the next start recognizes them.
    for (const ClipItem& clip : store->items())
        EXPECT_FALSE(clip.ocrText) << clip.id.toStdString();
}

TEST_F(ImageText, ManualRecognitionAndANewCaptureRunAheadOfTheStartUpBacklog)
{
    const QList<ClipItem> clips = screenshots(QStringLiteral("OLD"), 20);
    probe.hold = true;
    restartWithHistory(clips);
    // Every worker (half the cores, at most four) holds one backlog image; the other backlog images
    // wait in the queue.
    const int workers = std::clamp(QThread::idealThreadCount() / 2, 1, 4);
    // The exact count matters: with 8 cores all 4 workers must be holding an image, or a free one
    // could take a request below before the backlog competes with it.
    ASSERT_TRUE(spinUntil([&] { return probe.running.load() == workers; }, 10000));
    // One worker from here on: several workers released at once record their starts in any order,
    // while one worker starts the tasks in the order the pool hands them out.
    auto* pool = store->findChild<QThreadPool*>(QStringLiteral("recognitionPool"));
    ASSERT_NE(pool, nullptr);
    pool->setMaxThreadCount(1);

    ClipItem fresh = imageClip("NEW", png("new"));
    store->autoAnalyzeImageClip(fresh.id, *fresh.imagePath, "Viewer", std::nullopt, std::nullopt);
    store->extractOCRFromImageItem(imageClip("MANUAL", png("manual")));
    probe.hold = false;
    ASSERT_TRUE(spinUntil([&] { return probe.done.load() == 22; }, 20000));

    const QStringList order = probe.startOrder();
    ASSERT_EQ(order.size(), 22);
    // With 4 workers, entries 0 to 3 are the held images, 4 and 5 the two requests, and 6 to 21
    // the remaining backlog. Sorting the pair leaves the order between the two open.
    QStringList ahead = order.mid(workers, 2);
    ahead.sort();
    EXPECT_EQ(ahead, (QStringList{"manual", "new"})) << order.join(' ').toStdString();
    EXPECT_TRUE(std::is_sorted(order.begin() + workers + 2, order.end())) << "the backlog keeps its own order";
}

TEST_F(ImageText, StartRepointsTheLinkToTheNewestImage)
{
    {
        PebblerStore& first = start();
        // The text clip on top shows that the link follows the newest image, not the newest clip.
        first.setItems({textClip("T", "text"), imageClip("NEW", png("new")), imageClip("OLD", png("old"))});
        first.saveToDisk();
        store.reset();
    }
    const QString link = storageFolder() + "/latest-image.png";
    QFile::link(home.filePath("shots/old.png"), link);
    start();
    EXPECT_EQ(QFileInfo(link).symLinkTarget(), home.filePath("shots/new.png"));
}

TEST_F(ImageText, ManualRecognitionCopiesTheTextAndRecordsIt)
{
    PebblerStore& s = start();
    s.setItems({imageClip("IMG", png("img")), textClip("T", "text")});

    s.extractOCRFromImageItem(textClip("NOPATH", "no image"));
    EXPECT_EQ(s.statusBanner(), "Could not load image for OCR");
    s.extractOCRFromImageItem(imageClip("MISSING", home.filePath("shots/missing.png")));
    EXPECT_EQ(s.statusBanner(), "Could not load image for OCR");
    EXPECT_EQ(fake.textRecognizer.callCount(), 0);
    // A sound header over a damaged body is found out off the main thread, by the same banner.
    {
        // ReadWrite keeps the picture, where WriteOnly would empty the file. The first 60 bytes
        // still hold the PNG signature (8 bytes) and the header chunk with the size (25), but not
        // the complete image data.
        QFile file(png("damaged"));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.resize(60));
    }
    s.extractOCRFromImageItem(imageClip("DAMAGED", home.filePath("shots/damaged.png")));
    ASSERT_TRUE(spinUntil([&] { return s.statusBanner() == "Could not load image for OCR"; }, 5000));
    EXPECT_TRUE(fake.toasts.shown.isEmpty());

    fake.textRecognizer.setLines({});
    s.extractOCRFromImageItem(s.items().first());
    EXPECT_EQ(s.statusBanner(), "🔍 Running Apple Vision OCR on screenshot...");
    ASSERT_TRUE(spinUntil([&] { return s.statusBanner() == "🔍 No text detected in image"; }, 5000));
    EXPECT_EQ(fake.toasts.shown.last(),
              (FakeToasts::Shown{"🔍 No text found in screenshot", "doc.text.magnifyingglass", ToastTint::Orange, 1.15}));
    EXPECT_FALSE(clip("IMG")->ocrText);
    EXPECT_TRUE(fake.pasteboard.writes().isEmpty());

    fake.textRecognizer.setLines({"  Héllo wörld", "second line  "});
    s.extractOCRFromImageItem(s.items().first());
    ASSERT_TRUE(spinUntil([&] { return s.statusBanner().startsWith("🔍 Vision OCR extracted"); }, 5000));
    // The joined lines are trimmed at both ends, leaving 11 + 1 + 11 = 23 characters; é and ö
    // count once each, not by their UTF-8 bytes.
    const QString text = QStringLiteral("Héllo wörld\nsecond line");
    EXPECT_EQ(s.statusBanner(), "🔍 Vision OCR extracted 23 chars & copied to clipboard");
    EXPECT_EQ(fake.toasts.shown.last(), (FakeToasts::Shown{"🔍 Vision OCR Copied (23 chars)", "doc.text.viewfinder", ToastTint::Cyan, 1.15}));
    EXPECT_EQ(clip("IMG")->ocrText, text);
    EXPECT_EQ(fake.pasteboard.content().text, text);
    ASSERT_EQ(s.items().size(), 3);
    EXPECT_EQ(s.items().first().text, text);
    EXPECT_EQ(s.items().first().category, "text");
    EXPECT_TRUE(s.items().first().wasCleaned);
    ASSERT_EQ(historyOnDisk().size(), 3u);
    EXPECT_EQ(historyOnDisk()[1].ocrText, text);
    // The pasteboard now holds the store's own copy, and a poll must not capture it as a further
    // clip.
    s.pollPasteboard();
    EXPECT_EQ(s.items().size(), 3);
}

// The block is built from the clip passed in; the store itself holds only the full one. Missing
// parts fall back: no window title to the source app, no summary to the clip's text, no path to an
// empty field.
TEST_F(ImageText, AgentReferenceBlockIsCopiedWithoutTouchingTheHistory)
{
    PebblerStore& s = start();
    ClipItem full = imageClip("FULL", "/home/u/.local/share/pebbler/images/FULL.png", QStringLiteral("Budget.xlsx"));
    full.aiSummary = QStringLiteral("[Viewer: Budget.xlsx] Total: 42");
    full.ocrText = QStringLiteral("\n  Total: 42\n  Tax: 7 \n");
    ClipItem bare(QStringLiteral("BARE"), QStringLiteral("label"), QStringLiteral("Viewer"), QString(), 1, 1, 1, false,
                  false, false, QStringLiteral("image"));
    ClipItem blankText = bare;
    // Blank text is not the same as none: it is trimmed to an empty section, while an unset
    // ocrText gives the "(no text detected)" line.
    blankText.ocrText = QStringLiteral(" \n ");
    struct Case {
        ClipItem clip;
        QString block;
    };
    const Case cases[] = {
        {full, "[Pebbler Image Reference]\nFile: /home/u/.local/share/pebbler/images/FULL.png\nSource: Viewer (Budget.xlsx)\n"
               "Summary: [Viewer: Budget.xlsx] Total: 42\nOCR Text:\nTotal: 42\n  Tax: 7"},
        {bare, "[Pebbler Image Reference]\nFile: \nSource: Viewer (Viewer)\nSummary: label\nOCR Text:\n(no text detected)"},
        {blankText, "[Pebbler Image Reference]\nFile: \nSource: Viewer (Viewer)\nSummary: label\nOCR Text:\n"},
    };
    s.setItems({full});
    const QList<ClipItem> before = s.items();
    for (const Case& c : cases) {
        s.copyAgentReferenceForImageItem(c.clip);
        EXPECT_EQ(fake.pasteboard.content().text, c.block);
        EXPECT_EQ(s.statusBanner(), "🤖 Copied Image Path + Vision OCR reference to clipboard");
        EXPECT_EQ(fake.toasts.shown.last(),
                  (FakeToasts::Shown{"🤖 Copied Agent Image + OCR Reference", "sparkles.rectangle.stack", ToastTint::Purple, 1.15}));
        s.pollPasteboard();
        EXPECT_EQ(s.items(), before);
    }
}

// A window qualifies when its layer is 0 or unset, its process matches or is unset on either side,
// and its name is not blank. The first such window in list order wins, and its name is returned
// untrimmed.
TEST_F(ImageText, WindowTitleIsTheFirstNamedNormalWindowOfTheProcess)
{
    PebblerStore& s = start();
    auto window = [](std::optional<qint64> layer, std::optional<qint64> pid, std::optional<QString> name) {
        return WindowInfo{layer, pid, name};
    };
    // For process 42 the first entry fails by its layer, the next by its owner and two more by
    // their names, which leaves "Report.txt ". Process 99 owns none of them and gets the ownerless
    // window.
    fake.windowList.windows = QList<WindowInfo>{
        window(25, 42, QStringLiteral("Status menu")),
        window(0, 7, QStringLiteral("Other app")),
        window(0, 42, QStringLiteral("  \n")),
        window(0, 42, std::nullopt),
        window(std::nullopt, 42, QStringLiteral("Report.txt ")),
        window(0, std::nullopt, QStringLiteral("Ownerless")),
    };
    EXPECT_EQ(s.frontmostWindowTitle(42), "Report.txt ");
    EXPECT_EQ(s.frontmostWindowTitle(7), "Other app");
    EXPECT_EQ(s.frontmostWindowTitle(99), "Ownerless");
    EXPECT_EQ(s.frontmostWindowTitle(std::nullopt), "Other app");
    fake.windowList.windows = QList<WindowInfo>{window(0, 42, QStringLiteral(" "))};
    EXPECT_FALSE(s.frontmostWindowTitle(42));
    fake.windowList.windows.reset();
    EXPECT_FALSE(s.frontmostWindowTitle(42));
}
