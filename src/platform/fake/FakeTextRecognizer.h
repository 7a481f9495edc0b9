#pragma once

#include "platform/Platform.h"

#include <QMutex>
#include <QMutexLocker>

// Answers every image with the lines the test set. Safe to call from worker threads.
class FakeTextRecognizer final : public TextRecognizer {
public:
    QStringList recognizeLines(const QImage&) override
    {
        QMutexLocker lock(&mutex);
        ++calls;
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
