#pragma once

#include "platform/Platform.h"

#include <QImageReader>
#include <QMutex>
#include <QMutexLocker>

// Answers every readable image with the lines the test set, and a file that is no image with nothing.
// Safe to call from worker threads.
class FakeTextRecognizer final : public TextRecognizer {
public:
    std::optional<QStringList> recognizeLines(const QString& imagePath) override
    {
        const bool readable = !QImageReader(imagePath).read().isNull();
        QMutexLocker lock(&mutex);
        ++calls;
        if (!readable)
            return std::nullopt;
        return result;
    }

    void setLines(const QStringList& lines)
    {
        QMutexLocker lock(&mutex);
        result = lines;
    }

    int callCount()
    {
        QMutexLocker lock(&mutex);
        return calls;
    }

private:
    QMutex mutex;
    QStringList result;
    int calls = 0;
};
