#pragma once

#include <QImage>
#include <QRect>

#include <vector>

// Turns a screenshot into the picture Tesseract reads best: dark text on a light ground, at a size its
// model reads well, in parts read in the order a person reads them. Screenshots differ from the scanned
// pages Tesseract was made for in ways that cost it much of its accuracy: light text on dark themes,
// coloured text (a terminal's prompt, git's and grep's colours, syntax highlighting), white text on
// coloured buttons and selected rows, text of 10 to 14 pixels, and pages set in columns.
namespace ScreenshotPreparation {

struct Prepared {
    QImage image;                  // Grayscale8; null for a null screenshot
    std::vector<QRect> regions;    // the parts of `image` to read one after the other, in reading order
};

// Grayscale by each pixel's colour distance from the ground it lies on, so text of any colour on any
// ground is dark on white; enlarged twice when both the picture and its text are small (a full-screen
// capture never is); one region for the whole picture unless it holds columns of prose, which are read
// one column after the other.
Prepared prepare(const QImage& screenshot);

} // namespace ScreenshotPreparation
