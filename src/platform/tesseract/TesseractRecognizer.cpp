#include "TesseractRecognizer.h"

#include "ScreenshotPreparation.h"
#include "Utf8.h"
#include "WordSpacing.h"

#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <exception>
#include <memory>
#include <vector>

namespace {

// Tesseract's lowest credible resolution, which it also takes for a picture that states none. At
// 96 dpi it read bench/ocr's set alike but spent half as long again on a 3840x2160 screen
// (docs/performance.md).
constexpr int kScreenResolution = 70;

struct Engine {
    tesseract::TessBaseAPI api;
    bool ready = false;
};

// Lives as long as the helper; a failed start is remembered so the model load is not retried for
// every image.
Engine* loadedEngine()
{
    static std::unique_ptr<Engine> engine;
    static bool tried = false;
    if (!tried) {
        tried = true;
        auto candidate = std::make_unique<Engine>();
        if (candidate->api.Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY) == 0) {
            // Tesseract reports resolution guesses and similar chatter on stderr; the program's only
            // output lines are its own.
            candidate->api.SetVariable("debug_file", "/dev/null");
            // One column of text of varying sizes: a screenshot's table keeps its rows and a terminal its
            // lines, which the automatic layout split into columns and blocks; a single uniform block
            // read headings larger than the body text as noise (docs/performance.md).
            candidate->api.SetPageSegMode(tesseract::PSM_SINGLE_COLUMN);
            candidate->ready = true;
            engine = std::move(candidate);
        }
    }
    return engine.get();
}

QStringList recognize(Engine& engine, const QImage& image)
{
    const ScreenshotPreparation::Prepared prepared = ScreenshotPreparation::prepare(image);
    const QImage& gray = prepared.image;
    if (gray.isNull())
        return {};
    tesseract::TessBaseAPI& api = engine.api;
    QStringList lines;
    for (const QRect& region : prepared.regions) {
        // Each part is handed over as a picture of its own: read through SetRectangle instead, a heading
        // above two columns came back as noise.
        const QImage part = prepared.regions.size() > 1 ? gray.copy(region) : gray;
        api.SetImage(part.constBits(), part.width(), part.height(), 1, int(part.bytesPerLine()));
        api.SetSourceResolution(kScreenResolution);
        if (api.Recognize(nullptr) != 0)
            continue;
        std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
        if (!it || it->Empty(tesseract::RIL_WORD))
            continue;
        std::vector<WordSpacing::Line> words;
        do {
            if (words.empty() || it->IsAtBeginningOf(tesseract::RIL_TEXTLINE))
                words.emplace_back();
            std::unique_ptr<char[]> utf8(it->GetUTF8Text(tesseract::RIL_WORD));
            WordSpacing::Word word{utf8 ? Utf8::decode(utf8.get()) : QString(), {}, {}, {}};
            int left = 0, top = 0, right = 0, bottom = 0;
            bool boxed = it->BoundingBox(tesseract::RIL_WORD, &left, &top, &right, &bottom);
            word.box = QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
            do {
                boxed = boxed && it->BoundingBox(tesseract::RIL_SYMBOL, &left, &top, &right, &bottom);
                word.glyphCentres.push_back((left + right) / 2.0);
                std::unique_ptr<char[]> glyph(it->GetUTF8Text(tesseract::RIL_SYMBOL));
                word.glyphs.push_back(glyph ? Utf8::decode(glyph.get()) : QString());
            } while (!it->IsAtFinalElement(tesseract::RIL_WORD, tesseract::RIL_SYMBOL) && it->Next(tesseract::RIL_SYMBOL));
            if (!boxed) {
                word.glyphCentres.clear();
                word.glyphs.clear();
            }
            if (!word.text.isEmpty())
                words.back().push_back(std::move(word));
        } while (it->Next(tesseract::RIL_WORD));
        const double pitch = WordSpacing::monospacedPitch(words);
        const int space = pitch > 0 ? 0 : WordSpacing::wordSpace(words);
        for (const WordSpacing::Line& line : words) {
            if (!line.empty())
                lines.append(WordSpacing::joined(line, pitch, space, part));
        }
    }
    // Drops the page's results and the reference to the caller's pixels before they go away.
    api.Clear();
    return lines;
}

} // namespace

QStringList TesseractRecognizer::recognizeLines(const QImage& image)
{
    if (image.isNull() || image.width() < 3 || image.height() < 3)
        return {};
    try {
        Engine* engine = loadedEngine();
        if (!engine)
            return {};
        return recognize(*engine, image);
    } catch (const std::exception&) {
        return {};
    }
}
