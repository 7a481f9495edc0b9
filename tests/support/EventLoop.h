#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QSize>
#include <QStringList>
#include <QTimer>

#include <functional>

class QImage;

// Waiting in tests without blocking the main loop: X11 replies, child processes and queued
// deliveries all arrive through it.

// Runs the main loop for `ms` milliseconds.
void spin(int ms);

// The longest time the main loop let a 5 ms timer wait beyond its period while this object lived:
// how long hot keys and the window would have waited.
class Heartbeat {
public:
    Heartbeat();
    qint64 longestMs() const { return longest; }

private:
    QTimer timer;
    QElapsedTimer clock;
    qint64 longest = 0;
};

// Runs the main loop until `done` holds or `timeoutMs` has passed; returns `done()` at the end.
bool spinUntil(const std::function<bool()>& done, int timeoutMs = 10000);

// The bytes of `image` in an image file format ("PNG", "TIFF", ...), as a clipboard owner offers them.
QByteArray encoded(const QImage& image, const char* format);

// Random opaque pixels, the same for the same seed: a picture PNG cannot shrink, the slowest to encode.
QImage noiseImage(QSize size, quint32 seed = 7);

// What the process writes on standard error while `work` runs (C and C++ streams, Qt's messages and
// any library's output alike: the descriptor itself is taken for the time).
QByteArray standardErrorOf(const std::function<void()>& work);

// A white page with the lines in black DejaVu Sans, 40 px, 100 px apart: what a screenshot of a
// document window looks like to text recognition. Needs a GUI application object (fonts).
QImage textPage(const QStringList& lines, QSize size = {1400, 420});
