#pragma once

#include <QImage>
#include <QRect>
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
    std::vector<QString> glyphs;    // the text of each glyph, as many as centres
    QRect box;                      // the word's ink, in the picture's pixels
};

using Line = std::vector<Word>;

// The cell width of the picture's text when it is set in a monospaced font (its glyphs stand on one
// lattice of cells), else 0.
double monospacedPitch(const std::vector<Line>& lines);

// The width of a word space in proportionally set text: the narrower among the blank gaps between the
// words the engine parted (a quarter of them are narrower); 0 when too few words tell.
int wordSpace(const std::vector<Line>& lines);

// The line's text: its words parted by one space each. With a pitch, a word is parted from the next
// only where at least one blank cell lies between them, and curly quotes are read as the straight ones
// a monospaced font draws. With a word space instead, a number and letters within a word are parted
// where `gray` (dark text on white) has blank columns at least that wide between them.
QString joined(const Line& line, double pitch, int space = 0, const QImage& gray = {});

} // namespace WordSpacing
