#pragma once

#include <QImage>

// Turns a screenshot into the picture Tesseract reads best: dark text on a light ground, at a size its
// model reads well. Screenshots differ from the scanned pages Tesseract was made for in ways that cost
// it much of its accuracy: light text on dark themes, text of 10 to 14 pixels, and white text on
// coloured buttons inside an otherwise light picture.
namespace ScreenshotPreparation {

// Grayscale; dark text on light, for the whole picture and for every filled box that holds light text;
// enlarged twice when both the picture and its text are small (a full-screen capture never is, so it
// costs no more than before). A null image for a null one.
QImage prepare(const QImage& screenshot);

} // namespace ScreenshotPreparation
