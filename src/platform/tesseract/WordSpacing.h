#pragma once

#include <QString>
#include <QStringList>

#include <vector>

// Where the words of a recognised line part. Tesseract's model decides from the blank space between
// glyphs, which in a monospaced font misleads it: a narrow glyph (".", ":", "_") stands in a cell as
// wide as any other, so `run.sh`, `dana@hal:~/src` and `name.length()` leave a gap after the dot or
// before the colon as wide as a proportional font's word space, and come back as two words. In
// monospaced text words are parted by blank cells and by nothing else.
namespace WordSpacing {

struct Word {
    QString text;
    // The horizontal middle of each of the word's glyphs, in pixels, left to right; empty when the
    // engine gave no boxes.
    std::vector<double> glyphCentres;
};

using Line = std::vector<Word>;

// The cell width of the picture's text when it is set in a monospaced font (its glyphs stand on one
// lattice of cells), else 0.
double monospacedPitch(const std::vector<Line>& lines);

// The line's text: its words parted by one space each; with a pitch, a word is parted from the next
// only where at least one blank cell lies between them.
QString joined(const Line& line, double pitch);

} // namespace WordSpacing
