/*
 * Checks the parts behind the window one at a time, without loading its scene: the texts, colours
 * and menus the presenter derives from clips, the per-clip display cache, the cutting of long
 * texts into pieces, the symbol icons, the palette's contrast and the decoding of clip pictures.
 * The tests share no state, only the clip() helper, so they can run in any order. The presenter
 * and palette tests are plain input and output on static functions. The last picture test differs:
 * it needs a running event loop, because decodes finish outside the call that asks for them.
 */
#include "ui/ClipDisplayCache.h"
#include "ui/ClipImageProvider.h"
#include "ui/Palette.h"
#include "platform/SymbolIcons.h"
#include "ui/SymbolImageProvider.h"
#include "ui/TextChunkModel.h"
#include "ui/WindowPresenter.h"

#include <gtest/gtest.h>

#include <ostream>

// GoogleTest finds this overload by the argument's type and uses it to print a QString when a
// comparison fails. It has to be declared before the tests that compare strings; the body is
// linked in from elsewhere.
void PrintTo(const QString& text, std::ostream* out);

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QQuickImageResponse>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

namespace {

// Builds a clip with fixed source and times, so that a test names only what it is about. Paths,
// dimensions, window title and recognised text are not set here; the tests that need them assign
// them afterwards.
ClipItem clip(const QString& id, const QString& category, const QString& text = QStringLiteral("hello"))
{
    // One flag is derived from the category, so a clip made as "secret" carries both. Changing the
    // category on a finished clip would leave the flag behind.
    return ClipItem(id, text, QStringLiteral("Notes"), QStringLiteral("notes"), 1000, 1000, 1, false,
                    category == QLatin1String("secret"), false, category);
}

} // namespace

TEST(ToolsAndFooter, QueueLatchAndDotFollowTheEngineState)
{
    struct Case {
        qsizetype queued;
        QString title;
        QString tint;
        bool enabled;
    };
    // Zero is the only count here that greys and disables the button. Twelve shows that a count of
    // two digits is written out in full.
    for (const Case& c : {Case{0, "📋 Paste Next Queue (0) (⌃⌥V)", "gray", false},
                          Case{3, "📋 Paste Next Queue (3) (⌃⌥V)", "green", true},
                          Case{12, "📋 Paste Next Queue (12) (⌃⌥V)", "green", true}}) {
        EXPECT_EQ(WindowPresenter::queueButtonTitle(c.queued), c.title);
        EXPECT_EQ(WindowPresenter::queueButtonTint(c.queued), c.tint);
        EXPECT_EQ(WindowPresenter::queueButtonEnabled(c.queued), c.enabled);
    }
    EXPECT_EQ(WindowPresenter::latchButtonTitle(true), "␣ Space LATCHED (Click or F3 to Release)");
    EXPECT_EQ(WindowPresenter::latchButtonTint(true), "orange");
    EXPECT_EQ(WindowPresenter::latchButtonTitle(false), "␣ F3 Space Latch: Off");
    EXPECT_EQ(WindowPresenter::latchButtonTint(false), "secondary");

    // The latch outranks the missing permission.
    EXPECT_EQ(WindowPresenter::statusDotColor(true, false), "orange");
    EXPECT_EQ(WindowPresenter::statusDotColor(true, true), "orange");
    // With the latch off the second argument decides alone: permission granted gives green,
    // missing gives yellow.
    EXPECT_EQ(WindowPresenter::statusDotColor(false, true), "green");
    EXPECT_EQ(WindowPresenter::statusDotColor(false, false), "yellow");
}

TEST(FilterPills, CountTheWholeHistoryAndTheQueueInTableOrder)
{
    // One clip for each category. Plain text has no pill of its own, so "a" shows up only under
    // All, Pinned and Queue.
    QList<ClipItem> items{clip("a", "text"), clip("b", "code"), clip("c", "link"), clip("d", "image"),
                          clip("e", "file"), clip("f", "secret")};
    items[0].isPinned = true;
    items[5].isPinned = true; // a pinned secret counts under both
    items[1].wasCleaned = true;
    // No clip has the id "gone", yet the Queue pill below counts 2: the number is the length of
    // the queue, not the number of queued clips found in the history.
    const QList<FilterPill> pills = WindowPresenter::filterPills(items, {"a", "gone"});

    const QStringList texts{"All (6)",       "★ Pinned (2)", "📋 Queue (2)",         "✨ Cleaned (1)", "💻 Code (1)",
                            "🔗 Links (1)", "🖼 Images & OCR (1)", "📁 Files (1)", "🔒 Secrets (1)"};
    const QStringList keys{"all", "pinned", "queue", "cleaned", "code", "link", "image", "file", "secret"};
    const QStringList colors{"cyan", "yellow", "green", "mint", "orange", "cyan", "purple", "blue", "pink"};
    // Stops the test on a wrong count, because the loop below reads nine pills by index and
    // compares them with three lists in the same order.
    ASSERT_EQ(pills.size(), 9);
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(pills[i].text(), texts[i]);
        EXPECT_EQ(pills[i].key, keys[i]);
        EXPECT_EQ(pills[i].color, colors[i]);
        // Colours travel as names, so a misspelt one would still compile; this ties each pill's
        // name to one the palette can resolve.
        EXPECT_TRUE(Palette::isKnown(pills[i].color));
    }
}

TEST(ClipRows, BadgesQueueLabelsAndMetaLine)
{
    // The argument is the row's index from zero and the badge shows index + 1. Index 8 gives the
    // last badge, ⌘9; from index 9 on the number would need two digits and the badge is empty.
    EXPECT_EQ(WindowPresenter::quickPasteBadge(0), "⌘1");
    EXPECT_EQ(WindowPresenter::quickPasteBadge(8), "⌘9");
    EXPECT_EQ(WindowPresenter::quickPasteBadge(9), "");
    EXPECT_EQ(WindowPresenter::quickPasteBadge(11), "");

    const QStringList queue{"x", "y", "z", "y"};
    // Positions count from 1, which leaves 0 free to mean "not queued". The label functions below
    // rely on that: 0 gives an empty badge and turns the button's label into "+Q".
    EXPECT_EQ(WindowPresenter::queuePosition("z", queue), 3);
    EXPECT_EQ(WindowPresenter::queuePosition("y", queue), 2); // the first occurrence
    EXPECT_EQ(WindowPresenter::queuePosition("w", queue), 0);
    EXPECT_EQ(WindowPresenter::queueBadge(3), "Q#3");
    EXPECT_EQ(WindowPresenter::queueBadge(0), "");
    EXPECT_EQ(WindowPresenter::queueButtonLabel(3), "Q#3");
    EXPECT_EQ(WindowPresenter::queueButtonLabel(0), "+Q");

    EXPECT_EQ(WindowPresenter::rowSizeText(120, 3), "· 120 chars · 3 ln");
    EXPECT_EQ(WindowPresenter::rowRecognisedText(57), "· 🔍 OCR 57 chars");
    // No recognised characters is not written as "OCR 0 chars"; the row falls back to a plain
    // image label.
    EXPECT_EQ(WindowPresenter::rowRecognisedText(0), "· 🖼 Image");
    EXPECT_EQ(WindowPresenter::rowAge("3m ago"), "· 3m ago");

    for (const char* category : {"text", "code", "link", "secret"})
        EXPECT_TRUE(WindowPresenter::showsRowCleanButton(category)) << category;
    EXPECT_FALSE(WindowPresenter::showsRowCleanButton("image"));
    EXPECT_FALSE(WindowPresenter::showsRowCleanButton("file"));
}

TEST(ClipRows, ContextMenuEntriesFollowCategoryPinAndQueue)
{
    // Flattens a menu to its titles so that order and grouping are compared in one go. An entry
    // without a title is a separator and is written as "---".
    auto titles = [](const QList<RowMenuEntry>& menu) {
        QStringList list;
        for (const RowMenuEntry& entry : menu)
            list.append(entry.title.isEmpty() ? QStringLiteral("---") : entry.title);
        return list;
    };
    // With both flags false the menu offers to pin and to queue; with both true, in the next case,
    // it offers the reverse of each. The two entries about image path and text recognition appear
    // for the image only.
    EXPECT_EQ(titles(WindowPresenter::rowMenu("image", false, false)),
              QStringList({"⏎ Paste to Active App", "✨ Clean & Reflow + Paste", "🤖 Copy Image Path + Vision OCR Reference",
                           "🔍 Extract Text via Vision OCR", "---", "★ Pin Clip", "➕ Add to Sequential Paste Queue", "---",
                           "🗑 Delete Clip"}));
    // The menu of a file clip keeps "Clean & Reflow + Paste", although showsRowCleanButton("file")
    // is false: the row's button and the menu follow different rules.
    EXPECT_EQ(titles(WindowPresenter::rowMenu("file", true, true)),
              QStringList({"⏎ Paste to Active App", "✨ Clean & Reflow + Paste", "---", "☆ Unpin",
                           "Remove from Paste Queue", "---", "🗑 Delete Clip"}));
}

TEST(Inspector, InfoLineKindAndButtons)
{
    // Three words on two lines, five characters.
    ClipItem text = clip("t", "text", QStringLiteral("a b\nc"));
    // The line feed counts as a character: a, space, b, line feed and c make 5. It also separates
    // words, so b and c are two of the three.
    EXPECT_EQ(WindowPresenter::inspectorInfoLine(text, ClipDisplay::of(text)),
              "Source: Notes · 3 words · 5 chars · 2 lines");

    ClipItem image = clip("i", "image", QStringLiteral("Screenshot"));
    image.sourceApp = QStringLiteral("Mail");
    // A window title that is not set leaves out its part and its separator, and without dimensions
    // the line ends in "Screenshot". Once dimensions are set, as below, they take that place.
    EXPECT_EQ(WindowPresenter::inspectorInfoLine(image, ClipDisplay::of(image)), "Source: Mail · Screenshot");
    image.windowTitle = QStringLiteral("Inbox");
    image.imageDimensions = QStringLiteral("800×600 px · 120 KB");
    EXPECT_EQ(WindowPresenter::inspectorInfoLine(image, ClipDisplay::of(image)),
              "Source: Mail · Inbox · 800×600 px · 120 KB");
    image.windowTitle = QString(); // present but empty still adds its separator
    image.imageDimensions.reset();
    EXPECT_EQ(WindowPresenter::inspectorInfoLine(image, ClipDisplay::of(image)), "Source: Mail ·  · Screenshot");

    image.imagePath = QStringLiteral("/x.png");
    // Having an image path is not enough for the image view: with the same clip, a false second
    // argument falls back to the text view.
    EXPECT_EQ(WindowPresenter::inspectorKind(image, true), WindowPresenter::InspectorKind::Image);
    EXPECT_EQ(WindowPresenter::inspectorKind(image, false), WindowPresenter::InspectorKind::Text);
    EXPECT_EQ(WindowPresenter::copyButtonTitle("image"), "📋 Copy Image Path");
    EXPECT_EQ(WindowPresenter::copyButtonText(image), "/x.png");
    EXPECT_FALSE(WindowPresenter::showsTransformGrid("image"));

    ClipItem file = clip("f", "file", QStringLiteral("report.pdf"));
    // For a file clip the path decides. The second argument is false both times, and the kind
    // changes from Text to File only because filePath is set in between.
    EXPECT_EQ(WindowPresenter::inspectorKind(file, false), WindowPresenter::InspectorKind::Text);
    file.filePath = QStringLiteral("/home/me/report final.pdf");
    EXPECT_EQ(WindowPresenter::inspectorKind(file, false), WindowPresenter::InspectorKind::File);
    EXPECT_EQ(WindowPresenter::fileName(*file.filePath), "report final.pdf");
    // The root folder is named by its slash; a folder kept with a final slash by its own name.
    EXPECT_EQ(WindowPresenter::fileName(QStringLiteral("/")), "/");
    EXPECT_EQ(WindowPresenter::fileName(QStringLiteral("/home/me/Docs/")), "Docs");
    // A file clip's copy button copies its text; the path has its own button.
    EXPECT_EQ(WindowPresenter::copyButtonText(file), "report.pdf");
    EXPECT_EQ(WindowPresenter::copyButtonTitle("file"), "📋 Copy Text");
    EXPECT_FALSE(WindowPresenter::showsTransformGrid("file"));
    for (const char* category : {"text", "code", "link", "secret"})
        EXPECT_TRUE(WindowPresenter::showsTransformGrid(category)) << category;
}

// A hostile copy can bring a path or a window title of megabytes; the window lays out a bounded cut.
TEST(WindowPresenter, LongPathsAndTitlesAreCutBeforeTheWindowShowsThem)
{
    const QString folder = QStringLiteral("/home/me/") + QString(5'000'000, u'd') + QStringLiteral("/");
    const QString path = folder + QStringLiteral("report 🙂.pdf");
    const QString shown = WindowPresenter::shownPath(path);
    // A path is cut in the middle, so both its start and the file name stay readable. The result,
    // "…" included, fills the limit exactly; the long run of d on both sides of the cut keeps
    // surrogate pairs out of this case.
    EXPECT_EQ(shown.size(), WindowPresenter::shownPathLimit);
    EXPECT_TRUE(shown.startsWith(QStringLiteral("/home/me/ddd")));
    EXPECT_TRUE(shown.endsWith(QStringLiteral("ddd/report 🙂.pdf")));
    EXPECT_TRUE(shown.contains(QStringLiteral("d…d")));
    EXPECT_EQ(WindowPresenter::fileName(path), QStringLiteral("report 🙂.pdf"));
    EXPECT_EQ(WindowPresenter::shownPath(QStringLiteral("/home/me/a.txt")), QStringLiteral("/home/me/a.txt"));

    // Cut at the end, never inside a surrogate pair.
    const QString title = QString(WindowPresenter::shownTitleLimit - 2, u'x') + QStringLiteral("🙂").repeated(1000);
    const QString cut = WindowPresenter::shownTitle(title);
    // With a limit of L, the title has L - 2 times x and then pairs of two units each. Beside "…"
    // there is room for L - 1 units, which would take in half a pair. That half is dropped,
    // leaving L - 2 times x and "…", one unit under the limit; hence "at most" and not "equal".
    EXPECT_LE(cut.size(), WindowPresenter::shownTitleLimit);
    EXPECT_TRUE(cut.endsWith(QStringLiteral("x…"))) << cut.right(4).toStdString();
    // The file name is bounded by the title's limit, not the path's, even when the name alone is
    // what makes the path long.
    EXPECT_EQ(WindowPresenter::fileName(QStringLiteral("/tmp/") + QString(100'000, u'n')).size(), WindowPresenter::shownTitleLimit);

    ClipItem image = clip("i", "image", QStringLiteral("shot"));
    image.windowTitle = QString(10'000'000, u't');
    image.sourceApp = QString(10'000'000, u's');
    const QString info = WindowPresenter::inspectorInfoLine(image, ClipDisplay{});
    // App name and window title are each cut to the title limit, which gives the factor 2. The
    // extra 100 leaves room for "Source: ", the separators and the ending.
    EXPECT_LT(info.size(), 2 * WindowPresenter::shownTitleLimit + 100);
}

TEST(Inspector, SecretsAreMaskedAndRecognisedTextStates)
{
    ClipItem secret = clip("s", "secret", QStringLiteral("sk-live-0123456789abcdefghijklmnop"));
    const QString shown = WindowPresenter::textViewText(secret);
    EXPECT_FALSE(shown.contains(secret.text));
    EXPECT_TRUE(shown.endsWith("\n\n[Secret masked by SecretShield - click Paste or Copy to use]"));
    EXPECT_EQ(WindowPresenter::copyButtonText(secret), secret.text); // copies the real text
    const ClipItem password = clip("p", "secret", QStringLiteral("Tr0ub4dor&3x"));
    // Twelve characters become eight bullets, so the mask does not give away the length of this
    // password.
    EXPECT_EQ(WindowPresenter::textViewText(password),
              QString::fromUtf16(u"••••••••\n\n[Secret masked by SecretShield - click Paste or Copy to use]"));

    // Three states are kept apart: no value means recognition is still running, an empty string
    // means it ended without finding text, and anything else is the text. Only the last can be
    // copied.
    EXPECT_EQ(WindowPresenter::recognisedTextPanel(std::nullopt), "Running Apple Vision OCR on screenshot...");
    EXPECT_EQ(WindowPresenter::recognisedTextPanel(QString()), "");
    EXPECT_FALSE(WindowPresenter::canCopyRecognisedText(std::nullopt));
    EXPECT_FALSE(WindowPresenter::canCopyRecognisedText(QString()));
    EXPECT_TRUE(WindowPresenter::canCopyRecognisedText(QStringLiteral("x")));

    // Five characters, one of them accented with a combining mark: counted as characters, not code units.
    ClipItem image = clip("i", "image");
    image.ocrText = QStringLiteral("cafe\u0301!");
    EXPECT_EQ(ClipDisplay::of(image).ocrCharCount, 5);
    EXPECT_EQ(WindowPresenter::recognisedTextCopiedToast(5), "📋 Copied OCR Text (5 chars)");
}

TEST(DisplayCache, ComputesOncePerClipChange)
{
    ClipDisplayCache cache;
    ClipItem big = clip("big", "text", QString(200000, QLatin1Char('x')));
    ClipItem copy = big; // the engine's lists share the text buffer
    cache.displayFor(big);
    cache.displayFor(copy);
    // The second clip is another object with the same id and the same contents, so it is answered
    // from the cache and the 200000 characters are gone through once.
    EXPECT_EQ(cache.computations(), 1);

    copy.text = QStringLiteral("changed");
    EXPECT_EQ(cache.displayFor(copy).charCount, 7);
    EXPECT_EQ(cache.computations(), 2);
    // The text is unchanged here; recognised text arriving later must count as a change by itself,
    // or the row would go on showing the old count.
    copy.ocrText = QStringLiteral("ocr");
    EXPECT_EQ(cache.displayFor(copy).ocrCharCount, 3);
    EXPECT_EQ(cache.computations(), 3);

    // An image's row title comes from its summary, set after capture by recognition.
    ClipItem image = clip("shot", "image", QStringLiteral("Screenshot"));
    const QString captured = cache.displayFor(image).previewTitle;
    image.aiSummary = QStringLiteral("Build log: 3 tests failed");
    EXPECT_NE(cache.displayFor(image).previewTitle, captured);
    // The cached title must equal the one the clip computes itself, so the new entry is correct
    // and not merely different.
    EXPECT_EQ(cache.displayFor(image).previewTitle, image.previewTitle());

    cache.displayFor(clip("other", "text"));
    // The cache holds entries for "big", "shot" and "other" by now. Only the first is in the list
    // passed, so one entry stays; "big" has just one although its contents changed twice.
    cache.retainOnly({copy});
    EXPECT_EQ(cache.size(), 1);
}

TEST(TextChunks, PiecesCoverTheTextAndStayBounded)
{
    struct Case {
        QString text;
        const char* what;
    };
    QString lines;
    for (int i = 0; i < 3000; ++i)
        lines += QStringLiteral("line %1 of a longer text\n").arg(i);
    // These 10000 code units are 5000 pairs without a line feed, so the cut has to be made by
    // length alone and could fall between the two halves of a character.
    QString surrogates;
    for (int i = 0; i < 5000; ++i)
        surrogates += QStringLiteral("😀");
    for (const Case& c : {Case{QString(), "empty"}, Case{QStringLiteral("short"), "short"},
                          Case{QString(50000, QLatin1Char('a')), "no line feeds"}, Case{lines, "many lines"},
                          Case{surrogates, "surrogate pairs"}}) {
        // The result holds the offset at which each piece starts; a piece ends where the next one
        // starts, and the last at the end of the text. An empty text still gives one start, 0.
        const QList<qsizetype> starts = TextChunkModel::chunkStarts(c.text);
        ASSERT_EQ(starts.front(), 0) << c.what;
        for (int i = 0; i < starts.size(); ++i) {
            const qsizetype end = i + 1 < starts.size() ? starts[i + 1] : c.text.size();
            // Each piece but the last must hold something (more than 0). The last may be empty
            // (more than -1), which the empty text needs: its single piece runs from 0 to 0.
            EXPECT_GT(end - starts[i], i + 1 < starts.size() ? 0 : -1) << c.what;
            EXPECT_LE(end - starts[i], TextChunkModel::chunkSize) << c.what;
            if (starts[i] > 0) {
                EXPECT_FALSE(c.text.at(starts[i]).isLowSurrogate()) << c.what;
            }
        }
    }
    // Pieces of a text with lines end at line ends, and the model shows them without the line feed.
    TextChunkModel model;
    model.setText(lines);
    // With a single row the text would not have been cut, and the checks on the first row's end
    // would say nothing about where cuts fall.
    ASSERT_GT(model.rowCount(), 1);
    const QString first = model.data(model.index(0), Qt::DisplayRole).toString();
    EXPECT_TRUE(lines.startsWith(first + QLatin1Char('\n')));
    EXPECT_TRUE(first.endsWith(QLatin1String(" of a longer text")));
}

TEST(Symbols, EverySymbolMapsToAnInstalledIconAndSparklesAreNotThePinStar)
{
    // Has to come before the lookups below, since hasThemeIcon() answers for the icon theme set at
    // that moment.
    SymbolIcons::prepareIconTheme();
    for (const QString& symbol : SymbolIcons::symbolNames()) {
        const QString name = SymbolIcons::iconName(symbol);
        EXPECT_FALSE(name.isEmpty()) << symbol.toStdString();
        // A name that starts with ":" is a Qt resource path, any other is a name in the icon
        // theme. The resource is drawn to a pixmap, because making a QIcon from a path does not
        // show that the picture can be loaded.
        const bool found = name.startsWith(QLatin1Char(':')) ? !QIcon(name).pixmap(16, 16).isNull() : QIcon::hasThemeIcon(name);
        EXPECT_TRUE(found) << symbol.toStdString() << " -> " << name.toStdString();
    }
    EXPECT_EQ(SymbolIcons::iconName("no.such.symbol"), "");

    const QImage sparkles = SymbolIcons::tinted("sparkles", {16, 16}, Qt::white).toImage();
    const QImage pin = SymbolIcons::tinted("star.fill", {16, 16}, Qt::white).toImage();
    int painted = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            painted += qAlpha(sparkles.pixel(x, y)) > 0;
    // Two pictures also differ when one of them is blank, so the sparkles must first have painted
    // more than 20 of the 256 pixels.
    EXPECT_GT(painted, 20);
    EXPECT_NE(sparkles, pin);
}

TEST(Symbols, ProviderDrawsTheSymbolInTheAskedColour)
{
    SymbolImageProvider provider;
    QSize size;
    // The id is the symbol's name, a slash and the colour as alpha, red, green and blue in hex:
    // 80ff0000 is red at about half opacity.
    const QImage image = provider.requestPixmap(QStringLiteral("star.fill/80ff0000"), &size, QSize(16, 16)).toImage();
    EXPECT_EQ(size, QSize(16, 16));
    int painted = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // A fully transparent pixel has no meaningful colour. Partly covered edge pixels are
            // checked: smoothing may lower their alpha but must leave the red at 255.
            if (pixel.alpha() == 0)
                continue;
            ++painted;
            EXPECT_EQ(pixel.red(), 255);
            EXPECT_EQ(pixel.green(), 0);
        }
    }
    EXPECT_GT(painted, 20);
}

TEST(ButtonColours, EveryTintedLabelReadsOnItsFillAndKeepsItsHue)
{
    EXPECT_NEAR(Palette::contrastRatio(Qt::black, Qt::white), 21.0, 0.01);
    // The fault this guards against: white on the light cyan fill of "⏎ Paste".
    EXPECT_LT(Palette::contrastRatio(Qt::white, Palette::buttonFill("cyan", true)), 2.0);

    // A fill can be translucent, so its contrast is measured after laying it over the window's
    // background, as the eye sees it.
    const QColor background = Palette::windowBackgroundBottom();
    for (const QString& tint : Palette::names()) {
        // Black, white and the primary text colour are never a button's tint.
        if (tint == QLatin1String("black") || tint == QLatin1String("white") || tint == QLatin1String("primary"))
            continue;
        for (bool prominent : {false, true}) {
            // The label is asked for once and tested against all three states: its colour stays
            // while the fill changes under the pointer, so it must be readable on each of them.
            const QColor label = Palette::buttonLabel(tint, prominent);
            for (auto state : {Palette::ButtonState::Normal, Palette::ButtonState::Hovered, Palette::ButtonState::Down}) {
                const QColor fill = Palette::over(Palette::buttonFill(tint, prominent, state), background);
                EXPECT_GE(Palette::contrastRatio(label, fill), Palette::minimumLabelContrast)
                    << tint.toStdString() << (prominent ? " prominent" : " bordered") << " state " << int(state);
            }
            // A thin fill keeps the tint's own colour for its label, lightened at most.
            const QColor base = Palette::color(tint);
            // Greyish tints are left out because hue means little at low saturation. Hue runs from
            // 0 to 1 here, so the tolerance of 0.03 is about 11 degrees.
            if (!prominent && base.hsvSaturationF() > 0.3f) {
                EXPECT_NEAR(label.hsvHueF(), base.hsvHueF(), 0.03) << tint.toStdString();
            }
        }
    }

    // Labels the window sets itself: black on the yellow grant button and on every selected filter pill.
    QStringList fills{"yellow"};
    // Only the colours of the pills are read, so an empty history and queue will do.
    for (const FilterPill& pill : WindowPresenter::filterPills({}, {}))
        fills.append(pill.color);
    for (const QString& fill : fills)
        EXPECT_GE(Palette::contrastRatio(Qt::black, Palette::over(Palette::color(fill), background)), 4.5) << fill.toStdString();
}

// Thumbnails are cut to their 40 × 28 frame and both they and the preview have rounded corners.
TEST(ClipImages, ThumbnailsCoverTheirFrameAndCornersAreRounded)
{
    QTemporaryDir dir;
    QImage source(1280, 720, QImage::Format_RGB32);
    source.fill(Qt::blue);
    const QString path = dir.filePath(QStringLiteral("shot.png"));
    ASSERT_TRUE(source.save(path));

    // The size is twice the 40 × 28 frame. The source is wider in shape (1.78 against 1.43), so
    // covering the frame means scaling to about 100 × 56 and cutting the sides down to 80.
    const QImage thumb = ClipImageProvider::decode(path, QSize(80, 56), true);
    EXPECT_EQ(thumb.size(), QSize(80, 56));
    const QImage preview = ClipImageProvider::decode(path, QSize(476, 175), false);
    // The preview is fitted, not cut: at height 175 a 16:9 picture is about 311 wide, well within
    // 476. Only the height is exact, so only that is compared.
    EXPECT_EQ(preview.height(), 175);
    for (const QImage& image : {thumb, preview}) {
        const int w = image.width() - 1;
        const int h = image.height() - 1;
        for (const QPoint corner : {QPoint(0, 0), QPoint(w, 0), QPoint(0, h), QPoint(w, h)})
            EXPECT_EQ(qAlpha(image.pixel(corner)), 0) << corner.x() << "," << corner.y();
        EXPECT_EQ(image.pixelColor(w / 2, h / 2), QColor(Qt::blue));
        // The middle of the top edge must stay opaque, which shows that only the corners are cut
        // away and not the whole border.
        EXPECT_EQ(qAlpha(image.pixel(w / 2, 0)), 255);
    }
}

// Pictures stored with a palette or in grey (a one-colour PNG from an image tool is 1-bit indexed)
// keep their colours in the thumbnail and the preview; a 1-bit picture once came out as a black
// stipple.
TEST(ClipImages, PaletteAndGreyPicturesKeepTheirColours)
{
    QTemporaryDir dir;
    const QColor orange(255, 165, 0);
    const QColor grey(128, 128, 128);
    const struct {
        QImage::Format format;
        QColor colour;
    } cases[] = {
        {QImage::Format_Mono, orange},
        {QImage::Format_MonoLSB, orange},
        {QImage::Format_Indexed8, orange},
        {QImage::Format_Grayscale8, grey},
    };
    for (const auto& c : cases) {
        QImage source(1200, 720, c.format);
        if (c.format == QImage::Format_Grayscale8) {
            source.fill(c.colour);
        } else {
            // Index 0 is the clip's colour and index 1 is black, and fill(0) then sets each pixel
            // to index 0. Black in the result would therefore mean that the indices were not
            // looked up correctly.
            source.setColorTable({c.colour.rgb(), QColor(Qt::black).rgb()});
            source.fill(0);
        }
        const QString path = dir.filePath(QStringLiteral("shot-%1.png").arg(int(c.format)));
        ASSERT_TRUE(source.save(path));

        for (const QImage& image : {ClipImageProvider::decode(path, QSize(40, 28), true),
                                    ClipImageProvider::decode(path, QSize(80, 56), true),
                                    ClipImageProvider::decode(path, QSize(476, 175), false)}) {
            ASSERT_FALSE(image.isNull()) << int(c.format);
            // The source has one colour throughout, so scaling has nothing to blend and the centre
            // can be compared exactly.
            EXPECT_EQ(image.pixelColor(image.width() / 2, image.height() / 2), c.colour) << int(c.format);
            EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << int(c.format);
        }
    }
}

// Decodes nobody waits for any more never run: those the view gave up (rows scrolled past), those
// waiting while the window is hidden (they resume once it shows), and all that wait when the
// application quits, which returns only once the ones under way have ended.
TEST(ClipImages, DecodesGivenUpOrWaitingBehindAHiddenWindowOrAQuitAreDroppedNotRun)
{
    QTemporaryDir dir;
    QImage source(2400, 1600, QImage::Format_RGB32);
    // A busy pattern compresses badly, which makes each decode slow enough for the requests behind
    // it to be still waiting when they are cancelled or stopped.
    for (int y = 0; y < source.height(); ++y)
        for (int x = 0; x < source.width(); ++x)
            source.setPixel(x, y, qRgb((x * 7 + y) & 255, (x ^ y) & 255, (x * y) & 255));
    constexpr int kRequests = 24;
    QStringList ids;
    for (int i = 0; i < kRequests; ++i) {
        const QString path = dir.filePath(QStringLiteral("shot%1.png").arg(i));
        // The picture is encoded once and then copied, as encoding it 24 times would be slow. Each
        // request still gets a path of its own.
        ASSERT_TRUE(i == 0 ? source.save(path) : QFile::copy(dir.filePath(QStringLiteral("shot0.png")), path));
        ids.append(ClipImageProvider::thumbnailSource(path).mid(QStringLiteral("image://clip/").size()));
    }
    struct Requests {
        QList<QQuickImageResponse*> responses;
        int finished = 0;
        int withImage = 0;
    };
    const auto request = [&](ClipImageProvider& provider, Requests& requests) {
        for (const QString& id : ids) {
            QQuickImageResponse* response = provider.requestImageResponse(id, QSize(80, 56));
            QObject::connect(response, &QQuickImageResponse::finished, [&requests, response] {
                ++requests.finished;
                // A dropped request finishes too, but with an error text. That is how withImage
                // counts only the decodes that gave a picture.
                requests.withImage += response->errorString().isEmpty();
            });
            requests.responses.append(response);
        }
    };
    // Runs the event loop until each response has reported, dropped ones included, since a
    // response that never finishes would leave its waiter hanging. The deadline turns a lost
    // signal into a failed test. The responses are deleted here, so this comes last in each block
    // and nothing may use them afterwards.
    const auto settle = [](Requests& requests) {
        QDeadlineTimer deadline(60000);
        while (requests.finished < requests.responses.size() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        EXPECT_EQ(requests.finished, requests.responses.size());
        qDeleteAll(requests.responses);
    };

    // Given up at once: only the decodes already under way (two decoders) run.
    {
        ClipImageProvider provider;
        Requests requests;
        request(provider, requests);
        for (QQuickImageResponse* response : requests.responses)
            response->cancel();
        settle(requests);
        EXPECT_LE(provider.decodesRun(), 2);
    }

    // Hidden: nothing runs while hidden; all of it once shown again.
    {
        ClipImageProvider provider;
        QWindow window;
        provider.followWindow(window);
        window.show();
        window.hide();
        Requests requests;
        request(provider, requests);
        // Gives a decode that wrongly ignores the hidden window time to run and report; without
        // the wait, the zero counts below would pass too early.
        QTest::qWait(500);
        EXPECT_EQ(provider.decodesRun(), 0);
        EXPECT_EQ(requests.finished, 0);
        window.show();
        settle(requests);
        EXPECT_EQ(provider.decodesRun(), kRequests);
        EXPECT_EQ(requests.withImage, kRequests);
    }

    // The application quits: stop() drops what waits and returns with no decode under way.
    {
        ClipImageProvider provider;
        Requests requests;
        request(provider, requests);
        provider.stop();
        // Read right after stop() and again after a pause: a decode still under way or started
        // late would make the two numbers differ.
        const int run = provider.decodesRun();
        EXPECT_LE(run, 2);
        QTest::qWait(300);
        EXPECT_EQ(provider.decodesRun(), run);
        settle(requests);
        // Each decode that ran before the stop still delivers its picture, and all the other
        // requests end with an error.
        EXPECT_EQ(requests.withImage, run);
    }
}
