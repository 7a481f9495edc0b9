#pragma once

#include <QByteArray>
#include <QSize>
#include <QStringList>

#include <functional>

class QImage;

// Waiting in tests without blocking the main loop: X11 replies, child processes and queued
// deliveries all arrive through it.

// Runs the main loop for `ms` milliseconds.
void spin(int ms);

// Runs the main loop until `done` holds or `timeoutMs` has passed; returns `done()` at the end.
bool spinUntil(const std::function<bool()>& done, int timeoutMs = 10000);

// The bytes of `image` in an image file format ("PNG", "TIFF", ...), as a clipboard owner offers them.
QByteArray encoded(const QImage& image, const char* format);

// A white page with the lines in black DejaVu Sans, 40 px, 100 px apart: what a screenshot of a
// document window looks like to text recognition. Needs a GUI application object (fonts).
QImage textPage(const QStringList& lines, QSize size = {1400, 420});
