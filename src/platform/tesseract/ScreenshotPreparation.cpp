#include "ScreenshotPreparation.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace {

// The bounds below were chosen on bench/ocr's set of rendered screenshots (docs/performance.md).

// Enlarging costs four times the pixels; above this many it would cost a full-screen capture seconds.
constexpr qint64 kMaxPixelsToEnlarge = 1'000'000;
// Tesseract misreads glyphs smaller than this (median height of the dark shapes, in pixels: about
// 6 for 10 px terminal text, 9 for 15 px web text); larger ones read as well without enlarging.
constexpr int kSmallGlyphHeight = 14;
// A dark filled box: at least this wide and high, twice as wide as high, and mostly filled. Glyphs,
// table rules and a terminal's cursor are never all of these.
constexpr int kFillMinWidth = 24;
constexpr int kFillMinHeight = 12;
constexpr int kFillMinPercent = 65;
// Lanczos window; a = 3 read no better and costs half as much again.
constexpr int kLanczosA = 2;

// The gray level that splits the histogram into two classes of least spread (Otsu's method): text and
// ground, in a screenshot. Pixels at or below it form the dark class.
int otsuThreshold(const QImage& gray)
{
    std::array<double, 256> histogram{};
    for (int y = 0; y < gray.height(); ++y) {
        const uchar* row = gray.constScanLine(y);
        for (int x = 0; x < gray.width(); ++x)
            ++histogram[row[x]];
    }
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

bool mostlyDark(const QImage& gray, int threshold)
{
    qint64 dark = 0;
    for (int y = 0; y < gray.height(); ++y) {
        const uchar* row = gray.constScanLine(y);
        for (int x = 0; x < gray.width(); ++x)
            dark += row[x] <= threshold;
    }
    return dark * 2 > qint64(gray.width()) * gray.height();
}

void invert(QImage& gray)
{
    for (int y = 0; y < gray.height(); ++y) {
        uchar* row = gray.scanLine(y);
        for (int x = 0; x < gray.width(); ++x)
            row[x] = uchar(255 - row[x]);
    }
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

struct Fill {
    QRect box;
    int level = 0;    // the fill's mean gray level
};

struct Layout {
    std::vector<Fill> fills;
    int glyphHeight = 0;    // median height of the dark shapes that may be glyphs; 0 when none
};

// One pass over the dark shapes of a picture that is light on the whole: the boxes filled with a dark
// colour (buttons, badges, a selected row), whose text is light and which Tesseract, reading one
// polarity per line, loses; and the size of the rest, which is mostly glyphs.
Layout analyse(const QImage& gray, int threshold)
{
    const int width = gray.width();
    const int height = gray.height();
    const auto dark = [&](int x, int y) { return gray.constScanLine(y)[x] <= threshold; };
    std::vector<uchar> seen(size_t(width) * size_t(height), 0);
    std::vector<int> stack;
    Layout layout;
    std::vector<int> heights;
    for (int y0 = 0; y0 < height; ++y0) {
        for (int x0 = 0; x0 < width; ++x0) {
            const size_t start = size_t(y0) * size_t(width) + size_t(x0);
            if (seen[start] || !dark(x0, y0))
                continue;
            seen[start] = 1;
            stack.assign(1, int(start));
            QRect box(x0, y0, 1, 1);
            qint64 count = 0;
            qint64 sum = 0;
            flood(width, height, seen, stack, dark, [&](int x, int y) {
                ++count;
                sum += gray.constScanLine(y)[x];
                box |= QRect(x, y, 1, 1);
            });
            const qint64 area = qint64(box.width()) * box.height();
            if (box.width() >= kFillMinWidth && box.height() >= kFillMinHeight && box.width() >= 2 * box.height()
                && count * 100 >= area * kFillMinPercent)
                layout.fills.push_back({box, int(sum / count)});
            else if (box.height() >= 3 && box.width() <= 3 * box.height())
                heights.push_back(box.height());
        }
    }
    if (!heights.empty()) {
        const auto middle = heights.begin() + qsizetype(heights.size() / 2);
        std::nth_element(heights.begin(), middle, heights.end());
        layout.glyphHeight = *middle;
    }
    return layout;
}

// Turns a dark box with light text into a light box with dark text: the box's ground becomes white and
// its text keeps its contrast. Light pixels that reach the box's edge lie outside its rounded corners
// and stay as they are; the box's anti-aliased rim, lighter than its ground like its text, becomes
// ground within two pixels of them, or it would read as brackets.
void lightenFill(QImage& gray, const Fill& fill, int threshold)
{
    const QRect box = fill.box;
    const int width = box.width();
    const int height = box.height();
    const auto pixel = [&](int x, int y) -> uchar& { return gray.scanLine(box.top() + y)[box.left() + x]; };
    std::vector<uchar> outside(size_t(width) * size_t(height), 0);
    std::vector<int> stack;
    const auto light = [&](int x, int y) { return pixel(x, y) > threshold; };
    const auto seed = [&](int x, int y) {
        const size_t index = size_t(y) * size_t(width) + size_t(x);
        if (!outside[index] && light(x, y)) {
            outside[index] = 1;
            stack.push_back(int(index));
        }
    };
    for (int x = 0; x < width; ++x) {
        seed(x, 0);
        seed(x, height - 1);
    }
    for (int y = 0; y < height; ++y) {
        seed(0, y);
        seed(width - 1, y);
    }
    flood(width, height, outside, stack, light, [](int, int) {});

    const auto nearOutside = [&](int x, int y) {
        if (x < 2 || y < 2 || x >= width - 2 || y >= height - 2)
            return true;
        for (int ny = y - 2; ny <= y + 2; ++ny) {
            for (int nx = x - 2; nx <= x + 2; ++nx) {
                if (outside[size_t(ny) * size_t(width) + size_t(nx)])
                    return true;
            }
        }
        return false;
    };
    const int ground = std::max(1, 255 - fill.level);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (outside[size_t(y) * size_t(width) + size_t(x)])
                continue;
            uchar& value = pixel(x, y);
            value = nearOutside(x, y) ? 255 : uchar(std::min(255, (255 - value) * 255 / ground));
        }
    }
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

} // namespace

QImage ScreenshotPreparation::prepare(const QImage& screenshot)
{
    QImage gray = screenshot.convertToFormat(QImage::Format_Grayscale8);
    if (gray.isNull())
        return {};
    // Tesseract's model reads dark text on light; a dark theme's ground is most of its pixels.
    int threshold = otsuThreshold(gray);
    if (mostlyDark(gray, threshold)) {
        invert(gray);
        threshold = 254 - threshold;
    }
    const Layout layout = analyse(gray, threshold);
    for (const Fill& fill : layout.fills)
        lightenFill(gray, fill, threshold);
    if (qint64(gray.width()) * gray.height() <= kMaxPixelsToEnlarge && layout.glyphHeight < kSmallGlyphHeight)
        return enlargeTwice(gray);
    return gray;
}
