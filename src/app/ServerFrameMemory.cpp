#include "ServerFrameMemory.h"

#include <xcb/res.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Rows read per request: a scratch pixmap of a few hundred KiB, whatever the frame's size.
constexpr int kRowsAtOnce = 32;

// The shared memory segments the server holds for the client that owns `window`.
std::vector<xcb_shm_seg_t> segmentsOf(xcb_connection_t* c, xcb_window_t window)
{
    std::vector<xcb_shm_seg_t> segments;
    const xcb_query_extension_reply_t* resources = xcb_get_extension_data(c, &xcb_res_id);
    const xcb_query_extension_reply_t* shm = xcb_get_extension_data(c, &xcb_shm_id);
    if (!resources || !resources->present || !shm || !shm->present)
        return segments;
    // The X-Resource extension names resource types by atoms; the shared memory extension's is "ShmSeg".
    static const char kType[] = "ShmSeg";
    xcb_intern_atom_reply_t* type
        = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(kType)), kType), nullptr);
    const xcb_atom_t typeAtom = type ? type->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(type);
    if (typeAtom == XCB_ATOM_NONE)
        return segments;
    // Every resource of the client, its segments picked out here: the X server (21.1) answers a query
    // for all resources of one type with none.
    const xcb_res_resource_id_spec_t everything{0, 0};
    xcb_res_query_resource_bytes_reply_t* reply
        = xcb_res_query_resource_bytes_reply(c, xcb_res_query_resource_bytes(c, window, 1, &everything), nullptr);
    if (!reply)
        return segments;
    for (auto it = xcb_res_query_resource_bytes_sizes_iterator(reply); it.rem > 0;
         xcb_res_resource_size_value_next(&it)) {
        const xcb_res_resource_id_spec_t& found = it.data->size.spec;
        if (found.type == typeAtom && found.resource != 0)
            segments.push_back(found.resource);
    }
    free(reply);
    std::sort(segments.begin(), segments.end());
    segments.erase(std::unique(segments.begin(), segments.end()), segments.end());
    return segments;
}

}  // namespace

namespace ServerFrameMemory {

int readAhead(xcb_connection_t* c, uint32_t window, QSize pixels)
{
    if (!c || pixels.isEmpty() || pixels.width() > 0x7fff || pixels.height() > 0x7fff)
        return 0;
    const std::vector<xcb_shm_seg_t> segments = segmentsOf(c, window);
    if (segments.empty())
        return 0;
    xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
    const uint8_t depth = geometry ? geometry->depth : 0;
    free(geometry);
    // Frames of 4 bytes a pixel: the depths Qt draws a window at on a true-colour screen.
    if (depth != 24 && depth != 32)
        return 0;

    const auto width = uint16_t(pixels.width());
    const auto height = uint16_t(pixels.height());
    const uint16_t rows = uint16_t(std::min<int>(kRowsAtOnce, height));
    const xcb_pixmap_t scratch = xcb_generate_id(c);
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_pixmap(c, depth, scratch, window, width, rows);
    xcb_create_gc(c, gc, scratch, 0, nullptr);
    // Checked so that a segment smaller than a frame answers with an error kept off Qt's event
    // queue; the answers are then discarded unread, so nothing here waits for the server.
    std::vector<unsigned int> sequences;
    for (const xcb_shm_seg_t segment : segments) {
        for (uint16_t top = 0; top < height; top = uint16_t(top + rows)) {
            const auto strip = uint16_t(std::min<int>(rows, height - top));
            sequences.push_back(xcb_shm_put_image_checked(c, scratch, gc, width, height, 0, top, width, strip, 0, 0,
                                                          depth, XCB_IMAGE_FORMAT_Z_PIXMAP, 0, segment, 0)
                                    .sequence);
        }
    }
    for (const unsigned int sequence : sequences)
        xcb_discard_reply(c, sequence);
    xcb_free_gc(c, gc);
    xcb_free_pixmap(c, scratch);
    xcb_flush(c);
    return int(segments.size());
}

}  // namespace ServerFrameMemory
