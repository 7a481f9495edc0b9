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

QString WordSpacing::joined(const Line& line, double pitch)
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
        text += line[i].text;
    }
    return text;
}
