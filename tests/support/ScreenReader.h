#pragma once

#include <QByteArray>
#include <QImage>
#include <QRect>
#include <QString>
#include <QStringList>

#include <memory>

// The screen of a private X server as another program sees it, read as fast as the server answers
// (MIT shared memory), and the keyboard pressed as a user presses it (XTest). Used by tests and
// benchmarks that watch the real program draw.
class ScreenReader {
public:
    explicit ScreenReader(const QString& display);
    ~ScreenReader();
    ScreenReader(const ScreenReader&) = delete;
    ScreenReader& operator=(const ScreenReader&) = delete;

    bool isReady() const;
    QSize screenSize() const;

    // A top-level window (a child of the root or of a window manager's frame) whose WM_CLASS class is
    // `wmClass`, that is mapped and at least `minimum` in size; 0 when there is none.
    unsigned long findWindow(const QByteArray& wmClass, QSize minimum) const;

    struct Frame {
        QRect geometry;     // the window on the screen; empty when it is not mapped
        QImage image;       // the screen's pixels inside `geometry`
        QImage surrounding; // the screen's pixels inside the `surrounding` asked for, window included
        QSize framed;       // the window manager's frame around the window; empty without one
    };
    // The window's place and its pixels, and those of `surrounding` (a part of the screen) when given,
    // all read inside one server grab so they belong together.
    Frame grabWindow(unsigned long window, const QRect& surrounding = QRect());
    // The same, with the pixels read only while the window manager's frame is not `border` larger than
    // the window, as it is at rest (it is halfway through resizing the two); else the frame has no
    // pixels. Cheap enough to ask for again and again, so that a state that lasts only from one of the
    // window manager's requests to another is caught.
    Frame grabWindowWhileReframed(unsigned long window, const QRect& surrounding, QSize border);
    // The screen's pixels in `area`, into `out` (reused, so polling allocates nothing).
    void grabArea(const QRect& area, QImage& out);

    // Holds the keys down in order (names as X keysyms: "Super_L", "Shift_L", "v", "Tab", "Escape"),
    // waits `holdMs`, and lets them go in reverse order.
    void pressKeys(const QStringList& keysyms, int holdMs = 40);
    void keyDown(const QString& keysym);
    void keyUp(const QString& keysym);
    void movePointer(QPoint to);

private:
    Frame grab(unsigned long window, const QRect& surrounding, const QSize* border);
    struct State;
    std::unique_ptr<State> d;
};
