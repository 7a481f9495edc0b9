#include "WordSpacing.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace {

// How closely the glyphs' middles must keep to one lattice (the length of their mean phase vector at
// the best pitch: 1 when every glyph stands exactly on it, about 0 for glyphs placed at random). On
// bench/ocr's set, terminals and code in a monospaced font gave 0.84–0.99; prose, tables and dialogs
// in proportional fonts 0.16–0.49.
constexpr double kMonospacedAlignment = 0.7;
// Fewer glyph advances than this tell no pitch.
constexpr size_t kMinAdvances = 8;
// Pitches tried around the median advance: ± kPitchSteps steps of kPitchStep of it.
constexpr int kPitchSteps = 30;
constexpr double kPitchStep = 0.005;
// Fewer gaps between words than this tell no word space.
constexpr size_t kMinSpaces = 4;
// Grey levels below this are ink.
constexpr int kInk = 128;

double alignment(const std::vector<double>& centres, double pitch)
{
    std::complex<double> sum;
    for (const double centre : centres)
        sum += std::polar(1.0, 2 * M_PI * centre / pitch);
    return std::abs(sum) / double(centres.size());
}

} // namespace

double WordSpacing::monospacedPitch(const std::vector<Line>& lines)
{
    std::vector<double> centres;
    std::vector<double> advances;
    for (const Line& line : lines) {
        for (const Word& word : line) {
            centres.insert(centres.end(), word.glyphCentres.begin(), word.glyphCentres.end());
            for (size_t i = 1; i < word.glyphCentres.size(); ++i)
                advances.push_back(word.glyphCentres[i] - word.glyphCentres[i - 1]);
        }
    }
    if (advances.size() < kMinAdvances)
        return 0;
    const auto middle = advances.begin() + std::ptrdiff_t(advances.size() / 2);
    std::nth_element(advances.begin(), middle, advances.end());
    const double median = *middle;
    if (median <= 1)
        return 0;
    double bestPitch = 0;
    double best = 0;
    for (int step = -kPitchSteps; step <= kPitchSteps; ++step) {
        const double pitch = median * (1 + step * kPitchStep);
        const double value = alignment(centres, pitch);
        if (value > best) {
            best = value;
            bestPitch = pitch;
        }
    }
    return best >= kMonospacedAlignment ? bestPitch : 0;
}

int WordSpacing::wordSpace(const std::vector<Line>& lines)
{
    std::vector<int> gaps;
    for (const Line& line : lines) {
        for (size_t i = 1; i < line.size(); ++i)
            gaps.push_back(line[i].box.left() - line[i - 1].box.right() - 1);
    }
    if (gaps.size() < kMinSpaces)
        return 0;
    const auto quarter = gaps.begin() + std::ptrdiff_t(gaps.size() / 10);
    std::nth_element(gaps.begin(), quarter, gaps.end());
    return std::max(0, *quarter);
}

namespace {

// The widest run of blank columns of `gray` within `box` between the columns `from` and `to`.
int widestBlank(const QImage& gray, const QRect& box, int from, int to)
{
    const QRect area = box.intersected(gray.rect());
    int widest = 0;
    int run = 0;
    for (int x = std::max(from, area.left()); x <= std::min(to, area.right()); ++x) {
        bool blank = true;
        for (int y = area.top(); y <= area.bottom() && blank; ++y)
            blank = gray.constScanLine(y)[x] >= kInk;
        run = blank ? run + 1 : 0;
        widest = std::max(widest, run);
    }
    return widest;
}

// A number and its unit ("4 KB", "860 KB", "2 min"): the model joins them whatever the space between.
bool numberMeetsLetters(const QString& before, const QString& after)
{
    const auto isDigit = [](const QString& glyph) { return glyph.size() == 1 && glyph.front().isDigit(); };
    const auto isLetter = [](const QString& glyph) { return glyph.size() == 1 && glyph.front().isLetter(); };
    return (isDigit(before) && isLetter(after)) || (isLetter(before) && isDigit(after));
}

QString spaced(const WordSpacing::Word& word, int space, const QImage& gray)
{
    if (space <= 0 || gray.isNull() || word.glyphs.size() != word.glyphCentres.size() || word.glyphs.size() < 2)
        return word.text;
    QString text;
    for (size_t i = 0; i < word.glyphs.size(); ++i) {
        if (i > 0 && numberMeetsLetters(word.glyphs[i - 1], word.glyphs[i])
            && widestBlank(gray, word.box, int(std::ceil(word.glyphCentres[i - 1])), int(word.glyphCentres[i])) >= space)
            text += u' ';
        text += word.glyphs[i];
    }
    // The glyphs must spell the word, or their boxes are not to be trusted.
    QString plain = text;
    plain.remove(u' ');
    return plain == word.text ? text : word.text;
}

// The model, which saw little monospaced text in training, reads a monospaced font's straight quotes
// as curly ones; terminals and code write ASCII quotes.
QString monospacedWord(QString word)
{
    for (QChar& c : word) {
        if (c == u'\u2018' || c == u'\u2019')
            c = u'\'';
        else if (c == u'\u201c' || c == u'\u201d')
            c = u'"';
    }
    return word;
}

} // namespace

QString WordSpacing::joined(const Line& line, double pitch, int space, const QImage& gray)
{
    QString text;
    for (size_t i = 0; i < line.size(); ++i) {
        if (i > 0) {
            const Word& before = line[i - 1];
            const Word& word = line[i];
            // Neighbouring cells are one pitch apart; a blank cell between makes it two.
            const bool adjoining = pitch > 0 && !before.glyphCentres.empty() && !word.glyphCentres.empty()
                && word.glyphCentres.front() - before.glyphCentres.back() < 1.5 * pitch;
            if (!adjoining)
                text += u' ';
        }
        text += pitch > 0 ? monospacedWord(line[i].text) : spaced(line[i], space, gray);
    }
    return text;
}
