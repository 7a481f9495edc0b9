/*
 * Drives PebblerStore with fake copies and checks what becomes of them: the clip list, the
 * selection, writes back to the pasteboard, and the files in the temporary home. The usual path is
 * to set the switches and the frontmost application, call start(), put content on the fake
 * pasteboard, poll once and let settle() run the event loop until the copy is filed. Tests about
 * slow copies poll the store directly instead, so that several captures are waiting at once before
 * anything settles. Reads of the history file go through the fixture, which flushes pending saves
 * first, except where quitting itself must have written it. The closing table checks the category
 * rules alone, without a store.
 */
#include "EngineFixture.h"

#include <QBuffer>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QImage>
#include <QImageReader>
#include <QThreadPool>
#include <QTimer>
#include <QtEndian>

#include <cstdio>

namespace {

// Leaves the fields other than the PNG and the text as a new Content has them. With no text
// argument the copy carries no text at all, which is a different case from carrying a blank one.
FakePasteboard::Content imageCopy(const QByteArray& png, const std::optional<QString>& text = std::nullopt)
{
    FakePasteboard::Content content;
    content.png = png;
    content.text = text;
    return content;
}

// The front clip as each change of the history left it: an image clip as its capture filed it, before
// its text recognition (which runs once it is filed) replaces the first summary.
class FrontClips {
public:
    // The slot holds this object's address and a reference to the store, so the object must stay
    // where it was built and the store must outlive it. Build it before the copy under test, or
    // the first change is missed.
    explicit FrontClips(PebblerStore& store)
        : connection(QObject::connect(&store, &PebblerStore::itemsChanged, [this, &store] {
              // An emptied history also counts as a change, and first() must not be called on an
              // empty list.
              if (!store.items().isEmpty())
                  clips.append(store.items().first());
          }))
    {
    }
    // The store belongs to the fixture and lives on after a test's locals are gone, so a later
    // change would otherwise append to a destroyed list.
    ~FrontClips() { QObject::disconnect(connection); }
    // Holds copies, oldest change first, so later edits of the store's clip do not reach them. It
    // is declared before the connection and therefore exists before the slot can run.
    QList<ClipItem> clips;

private:
    QMetaObject::Connection connection;
};

} // namespace

using Capture = EngineTest;

// Covers a plain capture with no cleaning switch set, where the text keeps its outer spaces and
// line break and the clipboard is left as it was.
TEST_F(Capture, TextCopyIsStoredUntrimmedWithItsSourceSelectedAndWritten)
{
    fake.workspace.setFrontmostApplication(RunningApp{"Text Editor", "org.example.editor", 42, 7});
    PebblerStore& s = start();
    copyText("  hello world \n");

    ASSERT_EQ(s.items().size(), 1);
    const ClipItem& clip = s.items().first();
    EXPECT_EQ(clip.text, "  hello world \n");
    EXPECT_EQ(clip.sourceApp, "Text Editor");
    EXPECT_EQ(clip.sourceBundleId, "org.example.editor");
    EXPECT_EQ(clip.copyCount, 1);
    EXPECT_EQ(clip.category, "text");
    EXPECT_FALSE(clip.isSecret || clip.isPinned || clip.wasCleaned);
    EXPECT_EQ(clip.createdAt, clip.lastCopiedAt);
    EXPECT_NEAR(clip.createdAt, PebblerStore::currentTime(), 5);
    // An id has the length of a hyphenated UUID, 32 hex digits plus 4 hyphens, and its letters are
    // upper case.
    EXPECT_EQ(clip.id, clip.id.toUpper());
    EXPECT_EQ(clip.id.size(), 36);
    EXPECT_EQ(s.selectedId(), clip.id);
    EXPECT_EQ(historyOnDisk(), std::vector<ClipItem>{clip});
    EXPECT_TRUE(fake.pasteboard.writes().isEmpty());
}

TEST_F(Capture, WithoutAFrontmostAppTheSourceIsSystem)
{
    PebblerStore& s = start();
    copyText("from nowhere");
    EXPECT_EQ(s.items().first().sourceApp, "System");
    EXPECT_EQ(s.items().first().sourceBundleId, "");
}

// A repeat is matched by text, not by application: the merged clip keeps its id, creation time and
// first source, while its count and position change.
TEST_F(Capture, RepeatCopyMovesClipToFrontAndCountsItKeepingItsFirstSource)
{
    fake.workspace.setFrontmostApplication(RunningApp{"First", "first", 1, 1});
    PebblerStore& s = start();
    copyText("repeat me");
    // Taken by value, because the captures below reorder the list and change this very clip.
    const ClipItem first = s.items().first();
    copyText("something else");

    fake.workspace.setFrontmostApplication(RunningApp{"Second", "second", 2, 2});
    copyText("repeat me");
    ASSERT_EQ(s.items().size(), 2);
    const ClipItem& merged = s.items().first();
    EXPECT_EQ(merged.id, first.id);
    EXPECT_EQ(merged.copyCount, 2);
    EXPECT_EQ(merged.sourceApp, "First");
    EXPECT_EQ(merged.createdAt, first.createdAt);
    EXPECT_GE(merged.lastCopiedAt, first.lastCopiedAt);
    EXPECT_EQ(s.selectedId(), first.id);
    EXPECT_EQ(historyOnDisk().front().copyCount, 2);

    // Canonically equivalent spellings are the same text: é precomposed and e + combining acute.
    copyText(QString::fromUtf8("caf\u00e9"));
    // The first spelling is 4 UTF-16 units long and this one 5, so a plain comparison of units
    // would file a fourth clip instead of raising the count to 2.
    copyText(QString::fromUtf8("cafe\u0301"));
    EXPECT_EQ(s.items().size(), 3);
    EXPECT_EQ(s.items().first().copyCount, 2);
}

TEST_F(Capture, WhiteSpaceOnlyChangesNothingUnlessAnImageComesWithIt)
{
    PebblerStore& s = start();
    copyText(" \n\t \r\n");
    EXPECT_TRUE(s.items().isEmpty());
    // The check flushes pending saves first, so a missing file means that no save was asked for,
    // not that one is still on its way.
    EXPECT_FALSE(historyFileExists());

    // Blank text beside an image must not count as the copy's content, or the picture would be
    // lost as white space.
    copy(imageCopy(encoded(noiseImage(QSize(8, 4)), "PNG"), QStringLiteral("  \n")));
    ASSERT_EQ(s.items().size(), 1);
    EXPECT_EQ(s.items().first().category, "image");

    // A text that is not blank wins over image data on the same copy.
    copy(imageCopy(encoded(noiseImage(QSize(8, 4)), "PNG"), QStringLiteral("caption")));
    EXPECT_EQ(s.items().first().category, "text");
    EXPECT_EQ(s.items().first().text, "caption");
}

// One copy can offer file links, a text and a picture together. The link decides, and the second
// and third files leave no trace in the clip.
TEST_F(Capture, FileCopyWinsOverItsNameAndIconAndOnlyTheFirstFileCounts)
{
    PebblerStore& s = start();
    FakePasteboard::Content files;
    files.urls = {QUrl::fromLocalFile("/home/u/Docs/report.pdf"), QUrl::fromLocalFile("/home/u/b.txt"),
                  QUrl::fromLocalFile("/home/u/c.txt")};
    files.text = "report.pdf";
    files.png = encoded(noiseImage(QSize(16, 16)), "PNG");
    copy(files);

    ASSERT_EQ(s.items().size(), 1);
    const ClipItem clip = s.items().first();
    EXPECT_EQ(clip.category, "file");
    EXPECT_EQ(clip.text, "📁 report.pdf (/home/u/Docs/report.pdf)");
    EXPECT_EQ(clip.filePath, "/home/u/Docs/report.pdf");
    EXPECT_FALSE(clip.imagePath.has_value());
    // Even the folder for images is absent, which shows that the icon on the copy was not stored
    // and then discarded.
    EXPECT_FALSE(QFile::exists(storageFolder() + "/images"));
    // Looks at the raw bytes because the file's form matters here: slashes inside JSON strings are
    // written escaped, which a decoded comparison would not reveal.
    EXPECT_NE(historyBytes().indexOf(R"("filePath":"\/home\/u\/Docs\/report.pdf")"), -1);

    copyText("between");
    copy(files);
    ASSERT_EQ(s.items().size(), 2);
    EXPECT_EQ(s.items().first().id, clip.id);
    EXPECT_EQ(s.items().first().copyCount, 2);
    EXPECT_EQ(s.items().first().text, clip.text);

    // A text equal to a file clip's label merges with that clip.
    copyText("between");
    // The label is an ordinary string here, with no link on the copy, yet it matches the clip's
    // text. The count goes from 2 to 3 and no new clip appears.
    copyText(clip.text);
    EXPECT_EQ(s.items().size(), 2);
    EXPECT_EQ(s.items().first().id, clip.id);
    EXPECT_EQ(s.items().first().copyCount, 3);
}

// Final slashes are dropped before the path is stored and compared, so three spellings of one
// folder give one clip with a count of 3. Percent escapes are decoded as well, giving a real space
// in the name.
TEST_F(Capture, FolderWithAFinalSlashIsNamedAndMergesWithTheSameFolderWithout)
{
    PebblerStore& s = start();
    const auto copyFile = [&](const char* url) {
        FakePasteboard::Content content;
        content.urls = {QUrl(url)};
        copy(content);
    };
    copyFile("file:///home/u/Some%20Folder/");
    ASSERT_EQ(s.items().size(), 1);
    EXPECT_EQ(s.items().first().text, "📁 Some Folder (/home/u/Some Folder)");
    EXPECT_EQ(s.items().first().filePath, "/home/u/Some Folder");
    copyFile("file:///home/u/Some%20Folder");
    ASSERT_EQ(s.items().size(), 1);
    EXPECT_EQ(s.items().first().copyCount, 2);
    copyFile("file:///home/u/Some%20Folder//");
    EXPECT_EQ(s.items().size(), 1);
    EXPECT_EQ(s.items().first().copyCount, 3);

    // The root keeps its one slash, and that slash is its name.
    copyFile("file:///");
    EXPECT_EQ(s.items().first().filePath, "/");
    EXPECT_EQ(s.items().first().text, "📁 / (/)");
}

TEST_F(Capture, ANewTextCutsTheHistoryTo400EvenPinnedButImagesAndMergesDoNot)
{
    PebblerStore& s = start();
    QList<ClipItem> full;
    // Clip 0 is the front and clip 399 the back. Only the last one is pinned, which puts a pinned
    // clip exactly where the cut falls.
    for (int i = 0; i < 400; ++i)
        full.append(textClip(QString::number(i), QStringLiteral("clip %1").arg(i), /*pinned=*/i == 399));
    s.setItems(full);

    copyText("clip 5"); // a merge: no cut, nothing lost
    EXPECT_EQ(s.items().size(), 400);

    // An image does not trigger the cut, so the list may stand above 400 until the next new text
    // arrives.
    copy(imageCopy(encoded(noiseImage(QSize(4, 4)), "PNG")));
    EXPECT_EQ(s.items().size(), 401);

    copyText("brand new");
    ASSERT_EQ(s.items().size(), 400);
    EXPECT_EQ(s.items().first().text, "brand new");
    // Before the cut the list has 402 entries: the new text, the image, clip 5, then clips 0 to
    // 399 without 5. Keeping the first 400 drops clips 398 and 399, the pinned one included, and
    // leaves 397 last.
    EXPECT_EQ(s.items().last().text, "clip 397");
    EXPECT_EQ(historyOnDisk().size(), 400u);
}

TEST_F(Capture, AutomaticCleaningFollowsTheSwitchesAndItsOwnWriteIsNotCapturedAgain)
{
    struct Case {
        bool scrub;
        bool unwrap;
        QString copied;
        QString stored;
        bool cleaned;
    };
    // The cleaned flag is true exactly where the stored text differs from the copied one.
    // Scrubbing replaces the curly quotes but leaves outer spaces, which unwrapping removes. The
    // last row is not blank when copied, since it holds two joiners, but scrubs to nothing; it is
    // still filed, as an empty clip.
    const Case cases[] = {
        {false, false, "“quoted” text", "“quoted” text", false},
        {true, false, "“quoted” text", "\"quoted\" text", true},
        {true, false, "  word  ", "  word  ", false},
        {false, true, "  word  ", "word", true},
        {true, true, "  word  ", "word", true},
        {false, true, "already clean", "already clean", false},
        {true, false, QString::fromUtf8("\u200D\u200D"), "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.copied.toStdString() + (c.scrub ? " scrub" : "") + (c.unwrap ? " unwrap" : ""));
        settings->setValue("Pebbler.autoScrubOnCopy", c.scrub);
        settings->setValue("Pebbler.autoUnwrapOnCopy", c.unwrap);
        store.reset(); // its last save is written before the file goes
        // The store is built anew for each row over the same home, so a history left from the row
        // before would break the count of one clip.
        QFile::remove(historyPath());
        // Also clears the list of recorded writes, which the checks below count from zero.
        fake.pasteboard = FakePasteboard();
        PebblerStore& s = start();

        copyText(c.copied);
        ASSERT_EQ(s.items().size(), 1);
        EXPECT_EQ(s.items().first().text, c.stored);
        EXPECT_EQ(s.items().first().wasCleaned, c.cleaned);
        if (c.cleaned) {
            ASSERT_EQ(fake.pasteboard.writes().size(), 1);
            EXPECT_EQ(fake.pasteboard.content().text, c.stored);
        } else {
            EXPECT_TRUE(fake.pasteboard.writes().isEmpty());
        }
        // After a cleaned copy the pasteboard holds the store's own text. Were that taken for a
        // new copy, the clip would merge with itself and its count would reach 2.
        s.pollPasteboard();
        EXPECT_EQ(s.items().size(), 1);
        EXPECT_EQ(s.items().first().copyCount, 1);
    }
}

// Both switches are on and the text has curly quotes and outer spaces, so either cleaning would
// alter it. The source application alone makes it secret, as nothing else on the copy marks it.
TEST_F(Capture, SecretsAreNeverCleanedAndAreClassifiedSecret)
{
    settings->setValue("Pebbler.autoScrubOnCopy", true);
    settings->setValue("Pebbler.autoUnwrapOnCopy", true);
    fake.workspace.setFrontmostApplication(RunningApp{"Bitwarden", "Bitwarden", 9, 9});
    PebblerStore& s = start();
    copyText("  “pw” ");
    ASSERT_EQ(s.items().size(), 1);
    EXPECT_EQ(s.items().first().text, "  “pw” ");
    EXPECT_TRUE(s.items().first().isSecret);
    EXPECT_EQ(s.items().first().category, "secret");
    EXPECT_FALSE(s.items().first().wasCleaned);
    EXPECT_TRUE(fake.pasteboard.writes().isEmpty());
    // The secret is in the list in memory but left out of the save, so the file is written as an
    // empty array.
    EXPECT_EQ(historyBytes(), "[]");
}

// Here the secrecy comes from the mark on the copy, not from the source: the same application's
// unmarked copy further down is filed as ordinary text.
TEST_F(Capture, ACopyThePlatformMarksAsAPasswordManagersIsSecretAndExpires)
{
    settings->setValue("Pebbler.autoScrubOnCopy", true);
    fake.workspace.setFrontmostApplication(RunningApp{"KeePassXC", "KeePassXC", 9, 9});
    PebblerStore& s = start();
    FakePasteboard::Content marked;
    marked.text = "“Tr0ub4dor&”";
    marked.passwordManagerCopy = true;
    copy(marked);
    ASSERT_EQ(s.items().size(), 1);
    EXPECT_EQ(s.items().first().text, "“Tr0ub4dor&”");
    EXPECT_TRUE(s.items().first().isSecret);
    EXPECT_EQ(s.items().first().category, "secret");
    EXPECT_EQ(s.items().first().previewTitle(), "🔒 ••••••••");
    EXPECT_TRUE(fake.pasteboard.writes().isEmpty());
    EXPECT_EQ(historyBytes(), "[]");

    // Without the mark the same source is an ordinary one.
    settings->setValue("Pebbler.autoScrubOnCopy", false);
    s.setAutoScrubOnCopy(false);
    copyText("an ordinary note");
    EXPECT_FALSE(s.items().first().isSecret);
    EXPECT_EQ(s.items().first().category, "text");

    QList<ClipItem> items = s.items();
    // The secret was copied first and so is last in the list. Moving its time back by 61 spares
    // the test a real wait, and setItems is needed because this list is a copy. The note is newer
    // and must survive the purge.
    items.last().lastCopiedAt -= 61;
    s.setItems(items);
    s.purgeExpiredSecrets();
    ASSERT_EQ(s.items().size(), 1);
    EXPECT_EQ(s.items().first().text, "an ordinary note");
}

TEST_F(Capture, ImageIsStoredAsPngWithLinkLabelsAndSummary)
{
    fake.workspace.setFrontmostApplication(RunningApp{"Viewer", "viewer", 42, 7});
    PebblerStore& s = start();
    const QImage picture = noiseImage(QSize(64, 48));
    FakePasteboard::Content tiffOnly;
    // Offers TIFF and no PNG, so the PNG found on disk must have been encoded by the store.
    tiffOnly.tiff = encoded(picture, "TIFF");
    ASSERT_FALSE(tiffOnly.tiff->isEmpty());
    FrontClips filed(s);
    copy(tiffOnly);

    ASSERT_EQ(s.items().size(), 1);
    // Uses the clip as first filed, because text recognition may already have replaced the summary
    // in the store's own list.
    const ClipItem clip = filed.clips.first();
    const QString png = storageFolder() + "/images/" + clip.id + ".png";
    ASSERT_EQ(clip.imagePath, png);
    QImage stored(png);
    EXPECT_EQ(stored.size(), picture.size());
    EXPECT_EQ(QFileInfo(storageFolder() + "/latest-image.png").symLinkTarget(), png);

    const qint64 kb = std::max<qint64>(1, QFileInfo(png).size() / 1024);
    // The label's size is whole kilobytes rounded down, with 1 as the least: 5000 bytes would read
    // 4 KB. At 2 or more the label must come from the real size and not from that minimum.
    ASSERT_GE(kb, 2);
    const QString label = QStringLiteral("64×48 px · %1 KB").arg(kb);
    EXPECT_EQ(clip.text, "🖼 Screenshot / Image (" + label + ")");
    EXPECT_EQ(clip.imageDimensions, label);
    EXPECT_EQ(clip.aiSummary, "Viewer Screenshot (64×48)");
    EXPECT_FALSE(clip.windowTitle.has_value());
    EXPECT_EQ(clip.category, "image");
    EXPECT_EQ(s.selectedId(), clip.id);
    EXPECT_EQ(historyOnDisk(), std::vector<ClipItem>{s.items().first()});

    // The same image again is a new clip, and the link follows the newest.
    copy(imageCopy(encoded(picture, "PNG")));
    // Images are not merged as texts are; identical pixels give a second clip with its own id and
    // file.
    ASSERT_EQ(s.items().size(), 2);
    EXPECT_NE(s.items().first().id, clip.id);
    EXPECT_EQ(QFileInfo(storageFolder() + "/latest-image.png").symLinkTarget(), *s.items().first().imagePath);
}

TEST_F(Capture, StoredPngHoldsPixelsButNotTheSourceFilesProperties)
{
    PebblerStore& s = start();
    QImage picture = noiseImage(QSize(20, 10));
    picture.setText("Comment", "made by a private tool");
    picture.setText("Author", "someone");
    picture.setDotsPerMeterX(11811);
    picture.setDotsPerMeterY(11811);
    picture.setOffset(QPoint(5, 7));
    const QByteArray source = encoded(picture, "PNG");
    // Makes sure the source really carries the text and resolution chunks, as their absence from
    // the stored file would otherwise prove nothing.
    ASSERT_TRUE(source.contains("tEXt") && source.contains("pHYs"));
    copy(imageCopy(source));

    ASSERT_EQ(s.items().size(), 1);
    QFile file(*s.items().first().imagePath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray stored = file.readAll();
    QStringList chunks;
    // Walks the PNG's chunks. After the 8-byte signature each has a 4-byte big-endian length, a
    // 4-byte type, its data and a 4-byte checksum, so the step is 12 plus the length. IHDR has 13
    // bytes of data, which takes the walk from 8 to 33.
    for (qsizetype at = 8; at + 8 <= stored.size(); at += 12 + qFromBigEndian<quint32>(stored.constData() + at))
        chunks.append(QString::fromLatin1(stored.mid(at + 4, 4)));
    EXPECT_EQ(chunks, QStringList({"IHDR", "IDAT", "IEND"}));
    const QImage decoded = QImage::fromData(stored);
    EXPECT_TRUE(decoded.textKeys().isEmpty());
    // The decoder chooses its own pixel format, and images in different formats compare unequal,
    // so the format is matched first. The comparison covers pixels and not the text or resolution
    // set above.
    EXPECT_EQ(decoded.convertToFormat(picture.format()), picture);
}

TEST_F(Capture, ImageFromAnAppWithATitledWindowNamesTheWindow)
{
    fake.workspace.setFrontmostApplication(RunningApp{"Viewer", "viewer", 42, 7});
    // Both windows carry the application's 42. The title comes from the one whose first value is
    // 0, although the other is listed before it.
    fake.windowList.windows = QList<WindowInfo>{{1, 42, QStringLiteral("dock")},
                                                {0, 42, QStringLiteral("Design — Viewer")}};
    PebblerStore& s = start();
    FrontClips filed(s);
    copy(imageCopy(encoded(noiseImage(QSize(10, 20)), "PNG")));
    ASSERT_EQ(s.items().size(), 1);
    ASSERT_FALSE(filed.clips.isEmpty());
    EXPECT_EQ(filed.clips.first().windowTitle, "Design — Viewer");
    EXPECT_EQ(filed.clips.first().aiSummary, "Viewer: Design — Viewer (10×20)");
}

TEST_F(Capture, ImageDataThatDoesNotDecodeIsNoCapture)
{
    PebblerStore& s = start();
    // A valid PNG signature followed by no valid chunk; the length of 16 takes in the literal's
    // closing zero byte. The next copy has no signature at all and a blank text, so there is
    // nothing to fall back on.
    copy(imageCopy(QByteArray("\x89PNG\r\n\x1a\n broken", 16)));
    copy(imageCopy(QByteArray(100000, 'x'), QStringLiteral(" ")));
    EXPECT_TRUE(s.items().isEmpty());
    EXPECT_FALSE(historyFileExists());
}

TEST_F(Capture, HugeTextIsCapturedWhole)
{
    PebblerStore& s = start();
    // That is 8,388,612 characters. The distinct ending would show a text cut short.
    const QString huge = QString(8 * 1024 * 1024, QLatin1Char('a')) + QStringLiteral(" end");
    // Its tests and its clean take longer than a frame, so they run off the poll.
    fake.pasteboard.copyString(huge);
    s.pollPasteboard();
    EXPECT_TRUE(s.items().isEmpty());
    settle();
    ASSERT_EQ(s.items().size(), 1);
    EXPECT_EQ(s.items().first().text.size(), huge.size());
    copyText(huge);
    EXPECT_EQ(s.items().first().copyCount, 2);
    ASSERT_EQ(historyOnDisk().size(), 1u);
    EXPECT_EQ(historyOnDisk().front().text, huge);
}

// An image's decoding and encoding can take seconds: the poll hands it to the capture thread and
// returns, and the clip is filed from the event loop, as it would have been filed in the poll.
TEST_F(Capture, AnImageIsStoredOffThePollAndLaterCopiesFollowItInCopyOrder)
{
    fake.workspace.setFrontmostApplication(RunningApp{"Viewer", "viewer", 42, 7});
    fake.windowList.windows = QList<WindowInfo>{{0, 42, QStringLiteral("Photo — Viewer")}};
    // Recognition has a result ready from the start, so the summary checked at the end can differ
    // from the one given at filing.
    fake.textRecognizer.setLines({QStringLiteral("Invoice 42")});
    PebblerStore& s = start();
    copyText("before");
    const QImage picture = noiseImage(QSize(1200, 900));

    fake.pasteboard.copy(imageCopy(encoded(picture, "PNG")));
    s.pollPasteboard();
    EXPECT_EQ(s.items().size(), 1) << "the image was stored within the poll";
    EXPECT_TRUE(s.hasCapturesInFlight());
    // Polls while the image is prepared see the same copy and start nothing.
    s.pollPasteboard();
    s.pollPasteboard();

    // The user moves on: the image keeps the window it was copied from, and the next copies wait.
    fake.windowList.windows = QList<WindowInfo>{{0, 43, QStringLiteral("Notes — Editor")}};
    fake.workspace.setFrontmostApplication(RunningApp{"Editor", "editor", 43, 8});
    fake.pasteboard.copyString("after");
    s.pollPasteboard();
    FakePasteboard::Content file;
    file.urls = {QUrl::fromLocalFile("/home/u/notes.txt")};
    fake.pasteboard.copy(file);
    s.pollPasteboard();
    // A repeat merges with its clip wherever the copies before it have moved that clip.
    fake.pasteboard.copyString("before");
    s.pollPasteboard();
    // The repeat of "before" has not been counted yet either: it waits its turn behind the image
    // although its clip already exists.
    EXPECT_EQ(s.items().size(), 1);
    EXPECT_EQ(s.items().first().copyCount, 1);
    settle();

    ASSERT_EQ(s.items().size(), 4);
    // Filing in copy order puts the image in front of "before", then "after", then the file. The
    // repeat of "before" finally moves that clip to the front, which leaves four clips with the
    // image last.
    const ClipItem image = s.items()[3];
    EXPECT_EQ(s.items()[0].text, "before");
    EXPECT_EQ(s.items()[0].copyCount, 2);
    EXPECT_EQ(s.items()[1].filePath, "/home/u/notes.txt");
    EXPECT_EQ(s.items()[2].text, "after");
    EXPECT_EQ(s.items()[2].sourceApp, "Editor");
    EXPECT_EQ(image.category, "image");
    EXPECT_EQ(image.sourceApp, "Viewer");
    EXPECT_EQ(image.windowTitle, "Photo — Viewer");
    EXPECT_EQ(image.aiSummary, "Viewer: Photo — Viewer (1200×900)");
    EXPECT_LE(image.createdAt, s.items()[2].createdAt);
    EXPECT_EQ(QImage(*image.imagePath).convertToFormat(picture.format()), picture);
    EXPECT_EQ(s.selectedId(), s.items()[0].id);
    EXPECT_EQ(historyOnDisk(), std::vector<ClipItem>(s.items().begin(), s.items().end()));
    // The link points at the image; its text is recognised after it is filed.
    EXPECT_EQ(QFileInfo(storageFolder() + "/latest-image.png").symLinkTarget(), *image.imagePath);
    // settle() waits for captures and not for recognition, so the text needs a wait of its own.
    ASSERT_TRUE(spinUntil([&] { return s.items()[3].ocrText.has_value(); }));
    EXPECT_EQ(s.items()[3].ocrText, "Invoice 42");
    EXPECT_EQ(s.items()[3].aiSummary, "[Viewer: Photo — Viewer] Invoice 42");
}

// A text filed behind a slow copy is cleaned as any other; its clean form goes back to the clipboard
// only while the copy is still there, never over a later copy of the user's.
TEST_F(Capture, ACleanedTextBehindAnImageIsWrittenBackOnlyWhileItIsStillOnTheClipboard)
{
    settings->setValue("Pebbler.autoScrubOnCopy", true);
    PebblerStore& s = start();
    // Leaves out settle(), so the image copied first is still being prepared when the texts behind
    // it arrive.
    const auto copyWithoutWaiting = [&](const FakePasteboard::Content& content) {
        fake.pasteboard.copy(content);
        s.pollPasteboard();
    };
    FakePasteboard::Content quoted;
    quoted.text = QStringLiteral("“first”");
    FakePasteboard::Content later;
    later.text = QStringLiteral("later");

    copyWithoutWaiting(imageCopy(encoded(noiseImage(QSize(600, 400)), "PNG")));
    copyWithoutWaiting(quoted);
    copyWithoutWaiting(later);
    settle();
    ASSERT_EQ(s.items().size(), 3);
    EXPECT_EQ(s.items()[0].text, "later");
    EXPECT_EQ(s.items()[1].text, "\"first\"");
    EXPECT_TRUE(s.items()[1].wasCleaned);
    // The first text was cleaned in the history, but by the time it was filed the clipboard held
    // "later", so its clean form was not written back.
    EXPECT_TRUE(fake.pasteboard.writes().isEmpty());
    EXPECT_EQ(fake.pasteboard.content().text, "later");

    quoted.text = QStringLiteral("“second”");
    copyWithoutWaiting(imageCopy(encoded(noiseImage(QSize(600, 400)), "PNG")));
    copyWithoutWaiting(quoted);
    settle();
    ASSERT_EQ(fake.pasteboard.writes().size(), 1);
    EXPECT_EQ(fake.pasteboard.content().text, "\"second\"");
    s.pollPasteboard();
    // Three clips from the first half plus an image and a text. A sixth clip, or a count of 2
    // below, would mean that the store had captured its own write.
    EXPECT_EQ(s.items().size(), 5);
    EXPECT_EQ(s.items().first().text, "\"second\"");
    EXPECT_EQ(s.items().first().copyCount, 1);
}

// Quitting (the session ending) does not wait seconds for an image still being encoded: it waits a
// moment, drops what is still running, files the copies that are ready in their order and writes
// the history. A copy is in the file whole or not at all. The dropped encoding stops, and the capture
// thread is joined before the application goes away.
TEST_F(Capture, QuittingDuringAnImageCaptureWritesTheReadyCopiesWithoutWaitingForIt)
{
    PebblerStore& s = start();
    copyText("before");
    // TIFF holds the noise uncompressed: quick to offer and read, seconds to encode as PNG.
    FakePasteboard::Content image;
    image.tiff = encoded(noiseImage(QSize(6000, 4000)), "TIFF");
    fake.pasteboard.copy(image);
    s.pollPasteboard();
    fake.pasteboard.copyString("after");
    s.pollPasteboard();
    ASSERT_TRUE(s.hasCapturesInFlight());

    QElapsedTimer clock;
    clock.start();
    // Queued rather than called directly, because a quit before the event loop runs has no effect.
    // It fires once exec() has started below.
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    // The encoding is given up on purpose, which is no error to report.
    EXPECT_FALSE(standardErrorOf([] { qApp->exec(); }).contains("libpng"));
    std::printf("[ quit     ] took %lld ms\n", static_cast<long long>(clock.elapsed()));
    // The allowance of 1500 ms over the store's own limit covers stopping the encoder, filing the
    // ready copies and writing the file.
    EXPECT_LT(clock.elapsed(), PebblerStore::quitCaptureWaitMs + 1500);
    EXPECT_FALSE(s.hasCapturesInFlight());
    const auto* capturePool = s.findChild<QThreadPool*>(QStringLiteral("capturePool"));
    ASSERT_NE(capturePool, nullptr) << "the capture thread was left at work";
    EXPECT_EQ(capturePool->activeThreadCount(), 0) << "the capture thread is still at work";

    // Read without a flush of its own: quitting wrote it.
    QFile file(historyPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const std::vector<ClipItem> onDisk = ClipJson::decodeArray(file.readAll().toStdString()).value_or(std::vector<ClipItem>{});
    // Two clips or three are both right, depending on whether the encoding finished within the
    // wait. Either way "after" must not be lost with the image it was queued behind.
    ASSERT_GE(onDisk.size(), 2u);
    EXPECT_EQ(onDisk.front().text, "after");
    EXPECT_EQ(onDisk.back().text, "before");
    if (onDisk.size() == 3) {
        EXPECT_EQ(onDisk[1].category, "image");
        // Reads the size from the file's header, which avoids decoding 24 million pixels.
        EXPECT_EQ(QImageReader(*onDisk[1].imagePath).size(), QSize(6000, 4000));
    }
    EXPECT_EQ(onDisk, std::vector<ClipItem>(s.items().begin(), s.items().end()));
}

TEST(Classify, CategoryFollowsTheFirstMatchingRule)
{
    struct Case {
        QString text;
        bool secret;
        QString category;
    };
    // The rows show which rule wins. Secret comes before link, outer spaces do not hide a link,
    // and a space inside one is allowed while a line break makes it text. SQL counts as code in
    // capitals but not in lower case, and an empty string is text.
    const Case cases[] = {
        {"https://example.com/a b", false, "link"},
        {"  http://example.com  ", false, "link"},
        {"file:///tmp/x", false, "link"},
        {"https://a.example\nhttps://b.example", false, "text"},
        {"import os", false, "code"},
        {"select * from users", false, "text"},
        {"SELECT * FROM users", false, "code"},
        {"the end def   ", false, "text"},
        {"def main(): pass", false, "code"},
        {"```\ncode\n```", false, "code"},
        {"const x = 1", false, "code"},
        {"func f() {}", false, "code"},
        {"just words", false, "text"},
        {"https://example.com", true, "secret"},
        {"", false, "text"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PebblerStore::classifyCategory(c.text, c.secret), c.category) << c.text.toStdString();
}
