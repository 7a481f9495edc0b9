#pragma once

#include <QSize>

#include <cstdint>

struct xcb_connection_t;

// The memory a window's frames reach the X server through. Qt's backing store hands each frame over
// in a shared memory segment; the server reads that segment only when a frame is drawn on the
// screen, and the first time it reads a page it maps the page in. On a virtual machine that costs
// about as much as the copy itself many times over (17 ms for the window at 2x against 2 ms later),
// and it fell on the first showing after a start, between the frame being sent and its reaching the
// screen. A hidden window's frames are never drawn, so this has the server read them once ahead.
namespace ServerFrameMemory {

// Has the server read the first `pixels` (a frame of that size, 4 bytes a pixel, rows back to back)
// of every shared memory segment this connection holds, into a scratch pixmap of the depth of
// `window`. Asynchronous after two short round trips; errors (a segment too small, a server without
// the X-Resource or shared memory extension) are discarded. Returns the segments asked to be read.
int readAhead(xcb_connection_t* connection, uint32_t window, QSize pixels);

}  // namespace ServerFrameMemory
