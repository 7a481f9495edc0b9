#pragma once

#include "Platform.h"

// On-device text recognition through Tesseract's LSTM engine with the English model. Safe to call from
// several threads at once: each thread keeps its own engine, because one TessBaseAPI must never be
// shared between threads and loading the model for every image would cost more than recognising it.
class TesseractRecognizer final : public TextRecognizer {
public:
    QStringList recognizeLines(const QImage& image) override;
};
