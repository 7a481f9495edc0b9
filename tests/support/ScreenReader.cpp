/*
 * Copies pixels from an X display through one shared memory segment the size of the screen, finds
 * windows by class, and sends test keys and pointer moves. The constructor opens the display and
 * attaches the segment; isReady() tells whether both worked. Window grabs go through grab(), which
 * holds the server while it looks up the geometry and has State::read() copy the pixels. Key and
 * pointer methods use the display directly, so they need one that opened.
 */
#include "ScreenReader.h"

#include <QThread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>

#include <cstring>
#include <sys/ipc.h>
#include <sys/shm.h>

struct ScreenReader::State {
    Display* display = nullptr;
    Window root = 0;
    int width = 0;
    int height = 0;
    XShmSegmentInfo segment{};
    bool attached = false;
    Visual* visual = nullptr;
    int depth = 0;

    // The pixels of `area` (inside the screen) into `out`, straight from the shared segment.
    void read(const QRect& area, QImage& out)
    {
        // An image of the right size and format is reused, which spares an allocation when the
        // same area is read repeatedly.
        if (out.size() != area.size() || out.format() != QImage::Format_RGB32)
            out = QImage(area.size(), QImage::Format_RGB32);
        XImage* image = XShmCreateImage(display, visual, unsigned(depth), ZPixmap, segment.shmaddr, &segment,
                                        unsigned(area.width()), unsigned(area.height()));
        if (!image)
            return;
        if (XShmGetImage(display, root, image, area.x(), area.y(), AllPlanes)) {
            // Four bytes a pixel, so 100 pixels make 400 bytes. Rows are copied singly because the
            // two images may pad their lines differently.
            const qsizetype row = qsizetype(area.width()) * 4;
            for (int y = 0; y < area.height(); ++y)
                std::memcpy(out.scanLine(y), segment.shmaddr + qsizetype(y) * image->bytes_per_line, size_t(row));
        }
        image->data = nullptr; // the segment is ours, not the image's
        XDestroyImage(image);
    }
};

ScreenReader::ScreenReader(const QString& display) : d(std::make_unique<State>())
{
    d->display = XOpenDisplay(display.toLocal8Bit().constData());
    if (!d->display)
        return;
    const int screen = DefaultScreen(d->display);
    d->root = RootWindow(d->display, screen);
    d->width = DisplayWidth(d->display, screen);
    d->height = DisplayHeight(d->display, screen);
    d->visual = DefaultVisual(d->display, screen);
    d->depth = DefaultDepth(d->display, screen);
    // read() copies pixels as RGB32 without converting them, which fits a depth of 24.
    if (!XShmQueryExtension(d->display) || d->depth != 24)
        return;
    // Room for the whole screen, the largest area read() is given: 1600 by 1000 pixels take
    // 6,400,000 bytes.
    d->segment.shmid = shmget(IPC_PRIVATE, size_t(d->width) * size_t(d->height) * 4, IPC_CREAT | 0600);
    if (d->segment.shmid < 0)
        return;
    d->segment.shmaddr = static_cast<char*>(shmat(d->segment.shmid, nullptr, 0));
    d->segment.readOnly = False;
    // Marked for removal at once: the segment goes with the last process detaching, also after a crash.
    const bool attached = d->segment.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(d->display, &d->segment);
    // XShmAttach only queues its request; the server must have attached before the segment is
    // marked for removal.
    XSync(d->display, False);
    shmctl(d->segment.shmid, IPC_RMID, nullptr);
    d->attached = attached;
}

ScreenReader::~ScreenReader()
{
    if (!d->display)
        return;
    // The server lets go first, and the connection closes last because the detach request needs
    // it.
    if (d->attached) {
        XShmDetach(d->display, &d->segment);
        XSync(d->display, False);
    }
    if (d->segment.shmaddr && d->segment.shmaddr != reinterpret_cast<char*>(-1))
        shmdt(d->segment.shmaddr);
    XCloseDisplay(d->display);
}

bool ScreenReader::isReady() const
{
    return d->display && d->attached;
}

QSize ScreenReader::screenSize() const
{
    return {d->width, d->height};
}

unsigned long ScreenReader::findWindow(const QByteArray& wmClass, QSize minimum) const
{
    if (!d->display)
        return 0;
    // Top-level windows are children of the root, or of a frame the window manager put around them.
    const auto matches = [&](Window w) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(d->display, w, &attributes) || attributes.map_state != IsViewable
            || attributes.width < minimum.width() || attributes.height < minimum.height())
            return false;
        XClassHint hint{};
        if (!XGetClassHint(d->display, w, &hint))
            return false;
        const bool same = hint.res_class && wmClass == hint.res_class;
        XFree(hint.res_name);
        XFree(hint.res_class);
        return same;
    };
    Window rootReturn = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d->display, d->root, &rootReturn, &parent, &children, &count))
        return 0;
    unsigned long found = 0;
    // Two levels are searched, a top-level window before its own children; the first match wins.
    for (unsigned i = 0; i < count && !found; ++i) {
        if (matches(children[i])) {
            found = children[i];
            break;
        }
        Window* inner = nullptr;
        unsigned innerCount = 0;
        if (XQueryTree(d->display, children[i], &rootReturn, &parent, &inner, &innerCount)) {
            for (unsigned k = 0; k < innerCount && !found; ++k) {
                if (matches(inner[k]))
                    found = inner[k];
            }
            if (inner)
                XFree(inner);
        }
    }
    if (children)
        XFree(children);
    return found;
}

ScreenReader::Frame ScreenReader::grabWindow(unsigned long window, const QRect& surrounding)
{
    return grab(window, surrounding, nullptr);
}

ScreenReader::Frame ScreenReader::grabWindowWhileReframed(unsigned long window, const QRect& surrounding,
                                                          QSize border)
{
    return grab(window, surrounding, &border);
}

ScreenReader::Frame ScreenReader::grab(unsigned long window, const QRect& surrounding, const QSize* border)
{
    Frame frame;
    if (!isReady())
        return frame;
    // No other client can move, reframe or redraw a window between the lookup and the pixel copy.
    // They stall meanwhile, so every path from here must reach the ungrab below.
    XGrabServer(d->display);
    XWindowAttributes attributes{};
    Window child = 0;
    int x = 0, y = 0;
    if (XGetWindowAttributes(d->display, window, &attributes) && attributes.map_state == IsViewable
        && XTranslateCoordinates(d->display, window, d->root, 0, 0, &x, &y, &child)) {
        // Clipped to the screen, as read() requires: a window 200 wide at x -10 leaves 190 from x
        // 0.
        frame.geometry = QRect(x, y, attributes.width, attributes.height)
                             .intersected(QRect(0, 0, d->width, d->height));
        // The ancestor just below the root: the window manager's frame, if it reparented the window.
        Window at = window, parent = 0, root = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        // Without a frame the first parent is the root, so at stays the window and framed is not
        // set.
        while (XQueryTree(d->display, at, &root, &parent, &children, &count)) {
            if (children)
                XFree(children);
            if (parent == root || parent == 0)
                break;
            at = parent;
        }
        XWindowAttributes outer;
        if (at != window && XGetWindowAttributes(d->display, at, &outer))
            frame.framed = QSize(outer.width, outer.height);
    }
    const QSize size(attributes.width, attributes.height);
    // A window of 800 by 600 in a frame of 810 by 630 differs by 10 by 30. If border is that size,
    // no pixels are read and only the geometry and frame size come back; with a null border the
    // reads go ahead regardless.
    if (!border || (!frame.geometry.isEmpty() && frame.framed - size != *border)) {
        if (!frame.geometry.isEmpty())
            d->read(frame.geometry, frame.image);
        const QRect around = surrounding.intersected(QRect(0, 0, d->width, d->height));
        if (!around.isEmpty())
            d->read(around, frame.surrounding);
    }
    XUngrabServer(d->display);
    // The ungrab would otherwise wait in the output buffer, and the server would stay held.
    XFlush(d->display);
    return frame;
}

void ScreenReader::grabArea(const QRect& area, QImage& out)
{
    const QRect inside = area.intersected(QRect(0, 0, d->width, d->height));
    if (isReady() && !inside.isEmpty())
        d->read(inside, out);
}

void ScreenReader::keyDown(const QString& keysym)
{
    // Only the key is looked up, not its modifiers: on a usual layout "A" presses the same key as
    // "a", and Shift has to be sent separately.
    const KeyCode code = XKeysymToKeycode(d->display, XStringToKeysym(keysym.toLatin1().constData()));
    XTestFakeKeyEvent(d->display, code, True, CurrentTime);
    XFlush(d->display);
}

void ScreenReader::keyUp(const QString& keysym)
{
    const KeyCode code = XKeysymToKeycode(d->display, XStringToKeysym(keysym.toLatin1().constData()));
    XTestFakeKeyEvent(d->display, code, False, CurrentTime);
    XFlush(d->display);
}

void ScreenReader::pressKeys(const QStringList& keysyms, int holdMs)
{
    for (const QString& key : keysyms)
        keyDown(key);
    // The hold is timed from when the server has the presses, not from when they were queued.
    XSync(d->display, False);
    QThread::msleep(static_cast<unsigned long>(holdMs));
    // Released in reverse: for Control_L and c, c goes up first while Control_L is still held.
    for (auto key = keysyms.crbegin(); key != keysyms.crend(); ++key)
        keyUp(*key);
    XSync(d->display, False);
}

void ScreenReader::movePointer(QPoint to)
{
    // -1 takes the screen the pointer is on; the coordinates are absolute.
    XTestFakeMotionEvent(d->display, -1, to.x(), to.y(), CurrentTime);
    XSync(d->display, False);
}
