#include "ScreenshotPreparation.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <vector>

namespace {

// The bounds below were chosen on bench/ocr's set of rendered screenshots (docs/performance.md).

// Enlarging costs four times the pixels; above this many it would cost a full-screen capture seconds.
constexpr qint64 kMaxPixelsToEnlarge = 1'000'000;
// Tesseract misreads glyphs smaller than this (median height of the dark shapes, in pixels: about
// 6 for 10 px terminal text, 9 for 15 px web text); larger ones read as well without enlarging.
constexpr int kSmallGlyphHeight = 14;
// Lanczos window; a = 3 read no better and costs half as much again.
constexpr int kLanczosA = 2;

// The gray level that splits the histogram into two classes of least spread (Otsu's method): text and
// ground, in a screenshot. Pixels at or below it form the dark class.
int otsuThreshold(const QImage& gray)
{
    std::array<qint64, 256> counts{};
    for (int y = 0; y < gray.height(); ++y) {
        const uchar* row = gray.constScanLine(y);
        for (int x = 0; x < gray.width(); ++x)
            ++counts[row[x]];
    }
    std::array<double, 256> histogram{};
    std::copy(counts.begin(), counts.end(), histogram.begin());
    const double total = double(gray.width()) * gray.height();
    double sumAll = 0;
    for (int level = 0; level < 256; ++level)
        sumAll += level * histogram[size_t(level)];
    double darkCount = 0;
    double darkSum = 0;
    double best = -1;
    int threshold = 127;
    for (int level = 0; level < 255; ++level) {
        darkCount += histogram[size_t(level)];
        darkSum += level * histogram[size_t(level)];
        const double lightCount = total - darkCount;
        if (darkCount == 0 || lightCount == 0)
            continue;
        const double difference = darkSum / darkCount - (sumAll - darkSum) / lightCount;
        const double between = darkCount * lightCount * difference * difference;
        if (between > best) {
            best = between;
            threshold = level;
        }
    }
    return threshold;
}

// Visits the 4-connected pixels of a `width` x `height` grid from the seeds already on `stack` and
// marked in `marked`, marking each pixel that `joins` accepts; `visit` sees every marked pixel.
template<typename Joins, typename Visit>
void flood(int width, int height, std::vector<uchar>& marked, std::vector<int>& stack, Joins joins, Visit visit)
{
    const auto reach = [&](int x, int y) {
        const size_t index = size_t(y) * size_t(width) + size_t(x);
        if (!marked[index] && joins(x, y)) {
            marked[index] = 1;
            stack.push_back(int(index));
        }
    };
    while (!stack.empty()) {
        const int at = stack.back();
        stack.pop_back();
        const int x = at % width;
        const int y = at / width;
        visit(x, y);
        if (x > 0)
            reach(x - 1, y);
        if (x + 1 < width)
            reach(x + 1, y);
        if (y > 0)
            reach(x, y - 1);
        if (y + 1 < height)
            reach(x, y + 1);
    }
}

// The median height of the dark shapes that may be glyphs (not much wider than high); 0 when there
// are none.
int glyphHeight(const QImage& gray, int threshold)
{
    const int width = gray.width();
    const int height = gray.height();
    const uchar* bits = gray.constBits();
    const qsizetype stride = gray.bytesPerLine();
    const auto dark = [&](int x, int y) { return bits[y * stride + x] <= threshold; };
    std::vector<uchar> seen(size_t(width) * size_t(height), 0);
    std::vector<int> stack;
    std::vector<int> heights;
    for (int y0 = 0; y0 < height; ++y0) {
        for (int x0 = 0; x0 < width; ++x0) {
            const size_t start = size_t(y0) * size_t(width) + size_t(x0);
            if (seen[start] || !dark(x0, y0))
                continue;
            seen[start] = 1;
            stack.assign(1, int(start));
            int left = x0, right = x0, top = y0, bottom = y0;
            flood(width, height, seen, stack, dark, [&](int x, int y) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            });
            const int boxWidth = right - left + 1;
            const int boxHeight = bottom - top + 1;
            if (boxHeight >= 3 && boxWidth <= 3 * boxHeight)
                heights.push_back(boxHeight);
        }
    }
    if (heights.empty())
        return 0;
    const auto middle = heights.begin() + qsizetype(heights.size() / 2);
    std::nth_element(heights.begin(), middle, heights.end());
    return *middle;
}

// Lanczos weights for the two phases of a 2x enlargement: output pixel 2k + phase samples the source
// at k - 0.25 (phase 0) or k + 0.25 (phase 1), from source pixels k - a + phase onwards.
constexpr int kTaps = 2 * kLanczosA;
using Taps = std::array<std::array<float, kTaps>, 2>;

Taps lanczosTaps()
{
    Taps taps{};
    for (int phase = 0; phase < 2; ++phase) {
        const double position = phase == 0 ? -0.25 : 0.25;
        double sum = 0;
        std::array<double, kTaps> weights{};
        for (int i = 0; i < kTaps; ++i) {
            const double d = position - double(i - kLanczosA + phase);
            const double pd = M_PI * d;
            weights[size_t(i)] = d == 0 ? 1 : kLanczosA * std::sin(pd) * std::sin(pd / kLanczosA) / (pd * pd);
            sum += weights[size_t(i)];
        }
        for (int i = 0; i < kTaps; ++i)
            taps[size_t(phase)][size_t(i)] = float(weights[size_t(i)] / sum);
    }
    return taps;
}

QImage enlargeTwice(const QImage& gray)
{
    static const Taps taps = lanczosTaps();
    const int width = gray.width();
    const int height = gray.height();
    const int outWidth = width * 2;
    QImage result(outWidth, height * 2, QImage::Format_Grayscale8);
    if (result.isNull())
        return gray;
    // Rows enlarged across first, then columns: separable, so each output pixel costs 2 x kTaps.
    std::vector<float> wide(size_t(outWidth) * size_t(height));
    for (int y = 0; y < height; ++y) {
        const uchar* row = gray.constScanLine(y);
        float* out = wide.data() + size_t(y) * size_t(outWidth);
        for (int x = 0; x < outWidth; ++x) {
            const int phase = x & 1;
            const int first = (x >> 1) - kLanczosA + phase;
            float value = 0;
            for (int i = 0; i < kTaps; ++i)
                value += taps[size_t(phase)][size_t(i)] * row[std::clamp(first + i, 0, width - 1)];
            out[x] = value;
        }
    }
    std::array<const float*, kTaps> rows{};
    for (int y = 0; y < height * 2; ++y) {
        const int phase = y & 1;
        const int first = (y >> 1) - kLanczosA + phase;
        for (int i = 0; i < kTaps; ++i)
            rows[size_t(i)] = wide.data() + size_t(std::clamp(first + i, 0, height - 1)) * size_t(outWidth);
        const auto& weight = taps[size_t(phase)];
        uchar* out = result.scanLine(y);
        for (int x = 0; x < outWidth; ++x) {
            float value = 0;
            for (int i = 0; i < kTaps; ++i)
                value += weight[size_t(i)] * rows[size_t(i)][x];
            out[x] = uchar(std::clamp(std::lround(value), 0L, 255L));
        }
    }
    return result;
}

// Neighbouring pixels closer than this in every channel belong to one area: a flat fill or a gradient,
// never a glyph's edge, whose anti-aliased steps are larger.
constexpr int kFlatStep = 8;
// An area is ground (a page, a terminal, a button, a selected row) when it is large and not a glyph:
// taller than a line of text, wide like a bar, or very large; and mostly solid, so table rules and
// underlines are not. A heading's bold letter is none of these.
constexpr int kGroundMinArea = 600;
constexpr int kGroundMinHeight = 8;
constexpr int kGroundTall = 64;
constexpr int kGroundLarge = 20'000;
constexpr int kGroundMinPercent = 50;
// Grey falls by this many halves per step of colour distance: a difference of 170 in one channel is
// black already, so a dark theme's dim comments read as firmly as its bright keywords.
constexpr int kContrastGain = 3;
// A pixel between two grounds whose colour is a blend of both is the edge of a fill, not text.
constexpr int kBlendTolerance = 24;

int channelDistance(QRgb a, QRgb b)
{
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

// How far `pixel` lies from the blend of `a` and `b` nearest to it, in the largest channel.
int blendDistance(QRgb pixel, QRgb a, QRgb b)
{
    const double da[3] = {double(qRed(b) - qRed(a)), double(qGreen(b) - qGreen(a)), double(qBlue(b) - qBlue(a))};
    const double dp[3] = {double(qRed(pixel) - qRed(a)), double(qGreen(pixel) - qGreen(a)), double(qBlue(pixel) - qBlue(a))};
    const double length = da[0] * da[0] + da[1] * da[1] + da[2] * da[2];
    const double t = length > 0 ? std::clamp((dp[0] * da[0] + dp[1] * da[1] + dp[2] * da[2]) / length, 0.0, 1.0) : 0.0;
    double worst = 0;
    for (int c = 0; c < 3; ++c)
        worst = std::max(worst, std::abs(dp[c] - t * da[c]));
    return int(worst);
}

struct Area {
    qint64 count = 0;
    int left = 0, top = 0, right = 0, bottom = 0;
};

// The colour of each pixel's ground: its own on a ground area, 0 elsewhere. Areas are the 4-connected
// runs of pixels whose neighbours differ by at most kFlatStep. One buffer of a word per pixel serves
// first as the union-find and then as the result (uninitialised: fresh pages cost a full-screen capture
// more to clear than to use).
// `step` is the spacing of the pixels sampled into `rgb`; the size bounds are the full picture's.
std::unique_ptr<quint32[]> findGround(const QImage& rgb, int step)
{
    const int width = rgb.width();
    const int height = rgb.height();
    const size_t count = size_t(width) * size_t(height);
    std::unique_ptr<quint32[]> buffer(new quint32[count]);
    // Union-find whose roots are the smallest index of their area: every link points to an earlier pixel,
    // so one pass in raster order then turns each entry into its area's label (stored as -1 - label).
    qint32* parent = reinterpret_cast<qint32*>(buffer.get());
    const auto root = [&](qint32 i) {
        while (parent[i] != i) {
            parent[i] = parent[parent[i]];
            i = parent[i];
        }
        return i;
    };
    for (int y = 0; y < height; ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        const QRgb* above = y > 0 ? reinterpret_cast<const QRgb*>(rgb.constScanLine(y - 1)) : nullptr;
        const qint32 base = qint32(size_t(y) * size_t(width));
        for (int x = 0; x < width; ++x) {
            const qint32 i = base + x;
            // Along a run of one area the pixel takes its left neighbour's root; only a link upwards
            // needs a full join.
            parent[i] = x > 0 && channelDistance(row[x], row[x - 1]) <= kFlatStep ? root(i - 1) : i;
            if (above && channelDistance(row[x], above[x]) <= kFlatStep) {
                const qint32 a = root(i);
                const qint32 b = root(i - width);
                if (a < b)
                    parent[b] = a;
                else if (b < a)
                    parent[a] = b;
            }
        }
    }
    std::vector<Area> areas;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const qint32 i = qint32(size_t(y) * size_t(width) + size_t(x));
            const qint32 up = parent[i];
            qint32 label;
            if (up == i) {
                label = qint32(areas.size());
                areas.push_back({0, x, y, x, y});
            } else {
                label = -1 - parent[up];
            }
            parent[i] = -1 - label;
            Area& area = areas[size_t(label)];
            ++area.count;
            area.left = std::min(area.left, x);
            area.right = std::max(area.right, x);
            area.bottom = y;
        }
    }
    std::vector<uchar> isGround(areas.size(), 0);
    size_t largest = 0;
    for (size_t label = 0; label < areas.size(); ++label) {
        const Area& area = areas[label];
        const qint64 w = area.right - area.left + 1;
        const qint64 h = area.bottom - area.top + 1;
        const bool solid = area.count * 100 >= w * h * kGroundMinPercent;
        const qint64 pixels = area.count * step * step;
        const qint64 tall = h * step;
        isGround[label] = pixels >= kGroundLarge
            || (pixels >= kGroundMinArea && tall >= kGroundMinHeight && solid && (w >= 2 * h || tall >= kGroundTall));
        if (area.count > areas[largest].count)
            largest = label;
    }
    // A small picture may hold no area that large; its largest one is its ground.
    if (!areas.empty())
        isGround[largest] = 1;
    for (int y = 0; y < height; ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        quint32* out = buffer.get() + size_t(y) * size_t(width);
        for (int x = 0; x < width; ++x)
            out[x] = isGround[size_t(-1 - qint32(out[x]))] ? (row[x] | 0xff000000u) : 0;
    }
    return buffer;
}

// Gives every pixel the colour of the ground pixel nearest to it (a chamfer distance, two passes), so a
// glyph is measured against the ground it lies on.
void spreadGround(int width, int height, quint32* ground)
{
    const size_t count = size_t(width) * size_t(height);
    std::unique_ptr<quint16[]> distance(new quint16[count]);
    for (size_t i = 0; i < count; ++i)
        distance[i] = ground[i] ? 0 : 0xffff;
    const auto take = [&](size_t to, size_t from, int step) {
        const int d = distance[from] + step;
        if (d < distance[to]) {
            distance[to] = quint16(std::min(d, 0xfffe));
            ground[to] = ground[from];
        }
    };
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const size_t i = size_t(y) * size_t(width) + size_t(x);
            if (distance[i] == 0)
                continue;
            if (x > 0)
                take(i, i - 1, 3);
            if (y > 0) {
                take(i, i - size_t(width), 3);
                if (x > 0)
                    take(i, i - size_t(width) - 1, 4);
                if (x + 1 < width)
                    take(i, i - size_t(width) + 1, 4);
            }
        }
    }
    for (int y = height - 1; y >= 0; --y) {
        for (int x = width - 1; x >= 0; --x) {
            const size_t i = size_t(y) * size_t(width) + size_t(x);
            if (distance[i] == 0)
                continue;
            if (x + 1 < width)
                take(i, i + 1, 3);
            if (y + 1 < height) {
                take(i, i + size_t(width), 3);
                if (x + 1 < width)
                    take(i, i + size_t(width) + 1, 4);
                if (x > 0)
                    take(i, i + size_t(width) - 1, 4);
            }
        }
    }
}

// Dark where a pixel's colour differs from its ground, white where it matches: text of any hue on any
// ground becomes dark on white, a green prompt on a light terminal as much as red on black.
QImage contrastWithGround(const QImage& screenshot)
{
    const QImage rgb = screenshot.convertToFormat(QImage::Format_RGB32);
    if (rgb.isNull())
        return {};
    const int width = rgb.width();
    const int height = rgb.height();
    QImage gray(width, height, QImage::Format_Grayscale8);
    if (gray.isNull())
        return {};
    // A large picture's grounds are found on every other pixel of every other row: flat areas stay flat
    // and glyphs stay apart from them, at a quarter of the cost.
    const int step = qint64(width) * height > kMaxPixelsToEnlarge && width >= 2 && height >= 2 ? 2 : 1;
    const QImage sampled = step == 1 ? rgb : rgb.scaled(width / 2, height / 2, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    const int groundWidth = sampled.width();
    const int groundHeight = sampled.height();
    const std::unique_ptr<quint32[]> ground = findGround(sampled, step);
    spreadGround(groundWidth, groundHeight, ground.get());
    const auto groundRow = [&](int y) { return ground.get() + size_t(std::min(y / step, groundHeight - 1)) * size_t(groundWidth); };
    const auto groundAt = [&](int x, int y) { return groundRow(y)[std::min(x / step, groundWidth - 1)]; };
    for (int y = 0; y < height; ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        const quint32* grounds = groundRow(y);
        uchar* out = gray.scanLine(y);
        for (int x = 0; x < width; ++x) {
            const QRgb own = grounds[std::min(x / step, groundWidth - 1)];
            int distance = channelDistance(row[x], own);
            // Where two grounds meet, the rim between them (a button's anti-aliased edge) is a blend of both.
            if (distance > kBlendTolerance) {
                const QRgb neighbours[4] = {groundAt(std::max(0, x - step), y), groundAt(std::min(width - 1, x + step), y),
                                            groundAt(x, std::max(0, y - step)), groundAt(x, std::min(height - 1, y + step))};
                for (const QRgb other : neighbours) {
                    if (channelDistance(other, own) > kBlendTolerance && blendDistance(row[x], own, other) <= kBlendTolerance) {
                        distance = 0;
                        break;
                    }
                }
            }
            out[x] = uchar(255 - std::min(255, distance * kContrastGain / 2));
        }
    }
    return gray;
}

// Reading order. Tesseract reads a screenshot's lines across the whole width, which is right for
// terminals, tables and button rows, whose columns belong together row by row; but a page set in
// columns of prose then comes back as lines that run across both columns. Prose columns are told apart
// by a gutter that runs the full height of their block and by their lines: long lines of many words on
// both sides. A terminal listing's aligned columns or a table's cells are short and have few words.

// A block ends where the blank space between two lines is at least this many glyph heights.
constexpr double kBlockGap = 1.5;
// A gutter is a blank band at least this many glyph heights wide.
constexpr double kGutterWidth = 2.0;
// Words within a line are parted by blank columns at least this many glyph heights wide (letters by
// less, even a monospaced font's narrow ones).
constexpr double kWordGap = 0.5;
// A gutter between columns of prose is wider than this many of the block's word spaces (the median);
// two spaces between a terminal listing's columns are not.
constexpr double kGutterWordSpaces = 3.0;
// A line of prose: at least this many glyph heights long, with at least this many word gaps.
constexpr double kProseLineLength = 12.0;
constexpr int kProseWordGaps = 3;

struct Band {
    int top = 0;
    int bottom = 0;    // exclusive
};

class InkMap {
public:
    InkMap(const QImage& gray, int threshold)
        : width(gray.width()), height(gray.height()), ink(size_t(width) * size_t(height))
    {
        for (int y = 0; y < height; ++y) {
            const uchar* row = gray.constScanLine(y);
            for (int x = 0; x < width; ++x)
                ink[size_t(y) * size_t(width) + size_t(x)] = row[x] <= threshold;
        }
    }

    // Which of the columns [left, right) hold ink within the rows [top, bottom).
    std::vector<uchar> columns(int left, int right, int top, int bottom) const
    {
        std::vector<uchar> inked(size_t(right - left), 0);
        for (int y = top; y < bottom; ++y) {
            const uchar* row = ink.data() + size_t(y) * size_t(width);
            for (int x = left; x < right; ++x)
                inked[size_t(x - left)] |= row[x];
        }
        return inked;
    }

    bool rowInked(int y) const
    {
        const uchar* row = ink.data() + size_t(y) * size_t(width);
        return std::any_of(row, row + width, [](uchar v) { return v != 0; });
    }

    const int width;
    const int height;

private:
    std::vector<uchar> ink;
};

// Runs of blank columns at least `minimum` wide that lie between inked columns: [start, end).
std::vector<std::pair<int, int>> blankRuns(const std::vector<uchar>& inked, int minimum)
{
    std::vector<std::pair<int, int>> runs;
    int first = -1;
    int last = -1;
    for (int x = 0; x < int(inked.size()); ++x) {
        if (inked[size_t(x)]) {
            first = first < 0 ? x : first;
            last = x;
        }
    }
    int start = -1;
    for (int x = first; x >= 0 && x <= last; ++x) {
        if (!inked[size_t(x)] && start < 0)
            start = x;
        if (inked[size_t(x)] && start >= 0) {
            if (x - start >= minimum)
                runs.emplace_back(start, x);
            start = -1;
        }
    }
    return runs;
}

// Whether the columns [left, right) of a block's lines hold prose: more than one line, one of them long
// and of many words.
bool holdsProse(const InkMap& ink, const std::vector<Band>& lines, int left, int right, int glyphHeight)
{
    int inked = 0;
    bool prose = false;
    const int wordGap = std::max(1, int(std::lround(kWordGap * glyphHeight)));
    const int gutter = int(std::lround(kGutterWidth * glyphHeight));
    for (const Band& line : lines) {
        const std::vector<uchar> columns = ink.columns(left, right, line.top, line.bottom);
        const auto first = std::find(columns.begin(), columns.end(), 1);
        if (first == columns.end())
            continue;
        ++inked;
        const auto last = std::find(columns.rbegin(), columns.rend(), 1).base();
        const int length = int(last - first);
        int gaps = 0;
        for (const auto& [start, end] : blankRuns(columns, wordGap))
            gaps += end - start < gutter;
        prose = prose || (length >= kProseLineLength * glyphHeight && gaps >= kProseWordGaps);
    }
    return inked >= 2 && prose;
}

// The columns of prose within the rows of a block, left to right, as [left, right) spans of the
// picture; one span for the whole width when the block is not set in prose columns.
std::vector<std::pair<int, int>> proseColumns(const InkMap& ink, const std::vector<Band>& lines, int left, int right,
                                              int glyphHeight)
{
    const int top = lines.front().top;
    const int bottom = lines.back().bottom;
    const std::vector<uchar> columns = ink.columns(left, right, top, bottom);
    std::vector<int> spaces;
    const int wordGap = std::max(1, int(std::lround(kWordGap * glyphHeight)));
    for (const Band& line : lines) {
        for (const auto& [start, end] : blankRuns(ink.columns(left, right, line.top, line.bottom), wordGap))
            spaces.push_back(end - start);
    }
    if (spaces.empty())
        return {{left, right}};
    const auto middleSpace = spaces.begin() + qsizetype(spaces.size() / 2);
    std::nth_element(spaces.begin(), middleSpace, spaces.end());
    const int gutter = std::max({2, int(std::lround(kGutterWidth * glyphHeight)),
                                 int(std::ceil(kGutterWordSpaces * *middleSpace))});
    std::vector<std::pair<int, int>> candidates = blankRuns(columns, gutter);
    std::sort(candidates.begin(), candidates.end(),
              [](const auto& a, const auto& b) { return a.second - a.first > b.second - b.first; });
    for (const auto& [start, end] : candidates) {
        const int middle = left + (start + end) / 2;
        if (!holdsProse(ink, lines, left, middle, glyphHeight) || !holdsProse(ink, lines, middle, right, glyphHeight))
            continue;
        std::vector<std::pair<int, int>> spans = proseColumns(ink, lines, left, middle, glyphHeight);
        const std::vector<std::pair<int, int>> rest = proseColumns(ink, lines, middle, right, glyphHeight);
        spans.insert(spans.end(), rest.begin(), rest.end());
        return spans;
    }
    return {{left, right}};
}

std::vector<QRect> readingRegions(const QImage& gray, int threshold, int glyphHeight)
{
    const QRect whole = gray.rect();
    if (glyphHeight <= 0)
        return {whole};
    const InkMap ink(gray, threshold);
    // Lines of text, grouped into blocks parted by wider blank space.
    std::vector<std::vector<Band>> blocks;
    const int blockGap = int(std::lround(kBlockGap * glyphHeight));
    int previousBottom = -blockGap;
    for (int y = 0; y < ink.height;) {
        if (!ink.rowInked(y)) {
            ++y;
            continue;
        }
        Band band{y, y};
        while (band.bottom < ink.height && ink.rowInked(band.bottom))
            ++band.bottom;
        if (blocks.empty() || band.top - previousBottom >= blockGap)
            blocks.emplace_back();
        blocks.back().push_back(band);
        previousBottom = band.bottom;
        y = band.bottom;
    }
    // Each block's columns; neighbouring blocks with the same columns (the paragraphs of one page of
    // columns) are read as one, column by column.
    struct Section {
        int top = 0;
        int bottom = 0;
        std::vector<std::pair<int, int>> columns;
    };
    std::vector<Section> sections;
    for (const std::vector<Band>& lines : blocks) {
        Section section{lines.front().top, lines.back().bottom, proseColumns(ink, lines, 0, ink.width, glyphHeight)};
        const auto sameColumns = [&](const Section& other) {
            if (other.columns.size() != section.columns.size())
                return false;
            for (size_t i = 0; i + 1 < section.columns.size(); ++i) {
                // The gutters overlap: each split lies within the other's neighbouring columns' gap.
                if (std::abs(other.columns[i].second - section.columns[i].second) > kGutterWidth * glyphHeight)
                    return false;
            }
            return true;
        };
        if (!sections.empty() && sameColumns(sections.back()))
            sections.back().bottom = section.bottom;
        else
            sections.push_back(section);
    }
    if (std::all_of(sections.begin(), sections.end(), [](const Section& s) { return s.columns.size() == 1; }))
        return {whole};
    // Sections meet halfway between them, so each region keeps the margin around its text.
    std::vector<QRect> regions;
    for (size_t i = 0; i < sections.size(); ++i) {
        const int top = i == 0 ? 0 : (sections[i - 1].bottom + sections[i].top) / 2;
        const int bottom = i + 1 == sections.size() ? ink.height : (sections[i].bottom + sections[i + 1].top) / 2;
        const auto& columns = sections[i].columns;
        for (size_t c = 0; c < columns.size(); ++c) {
            const int left = c == 0 ? 0 : columns[c].first;
            const int right = c + 1 == columns.size() ? ink.width : columns[c].second;
            if (!regions.empty() && columns.size() == 1 && sections[i - 1].columns.size() == 1)
                regions.back().setBottom(bottom - 1);
            else
                regions.emplace_back(QPoint(left, top), QPoint(right - 1, bottom - 1));
        }
    }
    return regions;
}

} // namespace

ScreenshotPreparation::Prepared ScreenshotPreparation::prepare(const QImage& screenshot)
{
    Prepared prepared;
    QImage gray = contrastWithGround(screenshot);
    if (gray.isNull())
        return prepared;
    const int threshold = otsuThreshold(gray);
    const int glyphs = glyphHeight(gray, threshold);
    prepared.regions = readingRegions(gray, threshold, glyphs);
    if (qint64(gray.width()) * gray.height() <= kMaxPixelsToEnlarge && glyphs < kSmallGlyphHeight) {
        gray = enlargeTwice(gray);
        for (QRect& region : prepared.regions)
            region = QRect(region.topLeft() * 2, region.size() * 2);
    }
    prepared.image = gray;
    return prepared;
}
