/*
 * Keeps a test's event loop turning while it waits, captures standard error, and makes images to
 * test with. spinUntil() repeats short runs of spin() around its condition, while a Heartbeat
 * measures the gaps between timer ticks in whatever loop runs meanwhile. The free functions share
 * no state.
 */
#include "EventLoop.h"

#include <QBuffer>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryFile>
#include <QTimer>

#include <algorithm>
#include <cstdio>

#include <unistd.h>

void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

Heartbeat::Heartbeat()
{
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(5);
    // restart() returns the whole time since the previous tick, so an undisturbed loop gives about
    // 5, not 0.
    QObject::connect(&timer, &QTimer::timeout, [this] { longest = std::max(longest, clock.restart()); });
    clock.start();
    timer.start();
}

bool spinUntil(const std::function<bool()>& done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return done();
        spin(10);
    }
    return true;
}

QByteArray encoded(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

QByteArray standardErrorOf(const std::function<void()>& work)
{
    QTemporaryFile capture;
    if (!capture.open())
        return "cannot capture standard error";
    // Text buffered earlier belongs to the old target, not the capture.
    std::fflush(stderr);
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(capture.handle(), STDERR_FILENO);
    {
        // The guard restores the descriptor even when work() throws, and flushes first so that
        // buffered text still lands in the capture.
        const auto restore = qScopeGuard([saved] {
            std::fflush(stderr);
            ::dup2(saved, STDERR_FILENO);
            ::close(saved);
        });
        work();
    }
    capture.seek(0);
    return capture.readAll();
}

QImage noiseImage(QSize size, quint32 seed)
{
    QImage image(size, QImage::Format_RGB32);
    QRandomGenerator random(seed);
    for (int y = 0; y < size.height(); ++y) {
        auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x)
            line[x] = random.generate() | 0xff000000u;
    }
    return image;
}

QImage textPage(const QStringList& lines, QSize size)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(40);
    painter.setFont(font);
    painter.setPen(Qt::black);
    // Baselines fall at 90, 190, 290 and 390; a fifth line, at 490, lies outside the default
    // height of 420.
    int y = 90;
    for (const QString& line : lines) {
        painter.drawText(60, y, line);
        y += 100;
    }
    return image;
}
