#pragma once

#include <QByteArray>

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
