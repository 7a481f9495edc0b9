#pragma once

#include <QImage>
#include <QStringList>

// On-device text recognition through Tesseract's LSTM engine with the English model. Runs only inside
// the recognition helper program; the engine is loaded on the first image and kept for the next ones,
// since loading the model costs more than recognising one screenshot.
namespace TesseractRecognizer {

// One entry per text line in reading order; an image too small to hold text, or any error, gives no
// lines.
QStringList recognizeLines(const QImage& image);

} // namespace TesseractRecognizer
