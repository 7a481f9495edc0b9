// A clipboard owner that misbehaves on purpose. It takes CLIPBOARD on the display in DISPLAY, writes
// "owner" on its standard output once it holds it, and then answers requests as its mode says:
//
//   vanish      offers text; starts a chunked (INCR) transfer of 64 MB and exits after the first chunk
//   refuse      offers text and a PNG; refuses every conversion (property None)
//   silent      offers text and a PNG; never answers a conversion
//   huge-text   sends a 100 MB text in chunks, as a well-behaved owner does
//   huge-stall  announces a 100 MB text in chunks, sends one and then goes quiet (stays alive)
//   drip        sends a 100 MB text in 64 KB chunks, one every 300 ms: each answer in time, never done
//   mute        offers text; never answers anything, not even the request for its targets (a hung program)
//   endless     sends text in 1 MB chunks for as long as it is asked, never ending the transfer; writes
//               "sent <bytes so far>" after each chunk
//   targets N   offers text and N made-up targets, each with a name of its own (answers every request)
//   uri-list BYTES LINES  offers text/uri-list of BYTES bytes: LINES file URLs of equal length
//   image FILE  offers image/png with the bytes of FILE (a well-behaved owner of a big image)
//   offer TARGET=VALUE...  a well-behaved owner of several targets, each with its text (a stand-in
//               for a program that marks its copies, such as a password manager)
//
// It serves until another client takes the clipboard or it is killed.
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

xcb_connection_t* c = nullptr;

xcb_atom_t atom(const char* name)
{
    xcb_intern_atom_reply_t* r =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(r);
    return a;
}

// Lines of readable text, so a reader that stores it stores something a person could check.
std::string textOfSize(std::size_t bytes)
{
    std::string text;
    text.reserve(bytes);
    for (std::size_t line = 0; text.size() < bytes; ++line)
        text += "hostile owner line " + std::to_string(line) + " lorem ipsum dolor sit amet\n";
    text.resize(bytes);
    return text;
}

void notify(const xcb_selection_request_event_t& request, xcb_atom_t property)
{
    xcb_selection_notify_event_t event{};
    event.response_type = XCB_SELECTION_NOTIFY;
    event.time = request.time;
    event.requestor = request.requestor;
    event.selection = request.selection;
    event.target = request.target;
    event.property = property;
    xcb_send_event(c, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    xcb_flush(c);
}

// One chunked transfer in progress, keyed by the requestor's window and property.
struct Transfer {
    xcb_atom_t type = XCB_NONE;
    std::size_t offset = 0;
    int chunksSent = 0;
    bool done = false;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s vanish|refuse|silent|mute|endless|huge-text|huge-stall|drip|targets N|uri-list BYTES LINES|image FILE|offer TARGET=VALUE...\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t window = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);

    const xcb_atom_t clipboard = atom("CLIPBOARD");
    const xcb_atom_t targets = atom("TARGETS");
    const xcb_atom_t incr = atom("INCR");
    const xcb_atom_t utf8 = atom("UTF8_STRING");
    const xcb_atom_t plain = atom("text/plain;charset=utf-8");
    const xcb_atom_t png = atom("image/png");

    std::string payload;
    std::vector<xcb_atom_t> offered{targets};
    std::map<xcb_atom_t, std::string> values; // mode offer: each target's own content
    if (mode == "offer") {
        for (int i = 2; i < argc; ++i) {
            const std::string pair = argv[i];
            const std::size_t equals = pair.find('=');
            if (equals == std::string::npos) {
                std::fprintf(stderr, "offer takes TARGET=VALUE\n");
                return 2;
            }
            const xcb_atom_t target = atom(pair.substr(0, equals).c_str());
            offered.push_back(target);
            values[target] = pair.substr(equals + 1);
        }
    } else if (mode == "image") {
        if (argc < 3) {
            std::fprintf(stderr, "image needs a file\n");
            return 2;
        }
        std::ifstream file(argv[2], std::ios::binary);
        payload.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        offered.push_back(png);
    } else if (mode == "targets") {
        const long count = argc > 2 ? std::atol(argv[2]) : 0;
        payload = "made-up targets";
        offered.push_back(utf8);
        // Interned in batches: one round trip each would take minutes.
        std::vector<xcb_intern_atom_cookie_t> cookies;
        for (long i = 0; i < count; ++i) {
            const std::string name = "x-made-up/target-" + std::to_string(i);
            cookies.push_back(xcb_intern_atom(c, 0, static_cast<uint16_t>(name.size()), name.c_str()));
        }
        for (xcb_intern_atom_cookie_t cookie : cookies) {
            xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c, cookie, nullptr);
            if (r)
                offered.push_back(r->atom);
            std::free(r);
        }
    } else if (mode == "uri-list") {
        const std::size_t bytes = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 0;
        const std::size_t lines = std::max<std::size_t>(1, argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1);
        const std::size_t lineBytes = std::max<std::size_t>(32, bytes / lines);
        for (std::size_t i = 0; i < lines; ++i) {
            std::string line = "file:///tmp/hostile-" + std::to_string(getpid()) + "-" + std::to_string(i) + "/";
            line.append(lineBytes - 2 - std::min(line.size(), lineBytes - 2), 'p');
            payload += line + "\r\n";
        }
        offered.push_back(atom("text/uri-list"));
    } else {
        payload = textOfSize(mode == "vanish" ? (64u << 20) : (100u << 20));
        offered.push_back(utf8);
        offered.push_back(plain);
        if (mode == "refuse" || mode == "silent" || mode == "mute")
            offered.push_back(png);
    }
    const std::size_t chunk = mode == "drip" ? (64u << 10) : (1u << 20);

    xcb_set_selection_owner(c, window, clipboard, XCB_CURRENT_TIME);
    xcb_get_selection_owner_reply_t* owner = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, clipboard), nullptr);
    const bool owning = owner && owner->owner == window;
    std::free(owner);
    if (!owning) {
        std::fprintf(stderr, "could not take the clipboard\n");
        return 1;
    }
    std::printf("owner\n");
    std::fflush(stdout);

    std::map<std::pair<xcb_window_t, xcb_atom_t>, Transfer> transfers;
    std::size_t totalSent = 0; // mode endless: every chunk's bytes, written out after each
    auto sendChunk = [&](xcb_window_t requestor, xcb_atom_t property, Transfer& t) {
        if (mode == "drip")
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const std::size_t n = std::min(chunk, payload.size() - t.offset);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, t.type, 8, static_cast<uint32_t>(n),
                            payload.data() + t.offset);
        xcb_flush(c);
        t.offset += n;
        t.done = n == 0;
        if (mode == "endless") {
            if (t.offset == payload.size())
                t.offset = 0; // and round again
            totalSent += n;
            std::printf("sent %zu\n", totalSent);
            std::fflush(stdout);
        }
        ++t.chunksSent;
    };

    while (xcb_generic_event_t* e = xcb_wait_for_event(c)) {
        const uint8_t kind = e->response_type & 0x7f;
        if (kind == XCB_SELECTION_CLEAR) {
            std::free(e);
            break;
        }
        if (kind == XCB_SELECTION_REQUEST) {
            const auto request = *reinterpret_cast<xcb_selection_request_event_t*>(e);
            const xcb_atom_t property = request.property == XCB_NONE ? request.target : request.property;
            if (mode == "mute") {
                // Says nothing at all: every requestor waits for an answer that never comes.
            } else if (request.target == targets) {
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_ATOM, 32,
                                    static_cast<uint32_t>(offered.size()), offered.data());
                notify(request, property);
            } else if (std::find(offered.begin(), offered.end(), request.target) == offered.end()
                       || mode == "refuse") {
                notify(request, XCB_NONE);
            } else if (mode == "silent") {
                // Says nothing: the requestor waits for an answer that never comes.
            } else if (mode == "offer") {
                const std::string& value = values[request.target];
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, property, request.target, 8,
                                    static_cast<uint32_t>(value.size()), value.data());
                notify(request, property);
            } else if (payload.size() <= chunk) {
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, property, request.target, 8,
                                    static_cast<uint32_t>(payload.size()), payload.data());
                notify(request, property);
            } else {
                // The requestor's deletion of each value asks for the next chunk.
                const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
                xcb_change_window_attributes(c, request.requestor, XCB_CW_EVENT_MASK, &mask);
                const auto size = static_cast<uint32_t>(payload.size());
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, property, incr, 32, 1, &size);
                transfers[{request.requestor, property}] = Transfer{request.target};
                notify(request, property);
            }
        } else if (kind == XCB_PROPERTY_NOTIFY) {
            const auto* p = reinterpret_cast<xcb_property_notify_event_t*>(e);
            auto found = transfers.find({p->window, p->atom});
            if (p->state == XCB_PROPERTY_DELETE && found != transfers.end()) {
                Transfer& t = found->second;
                if (mode == "vanish" && t.chunksSent == 1)
                    _exit(0);
                if (mode == "huge-stall" && t.chunksSent == 1) {
                    transfers.erase(found); // goes quiet, still owning the clipboard
                } else if (t.done) {
                    transfers.erase(found);
                } else {
                    sendChunk(p->window, p->atom, t);
                }
            }
        }
        std::free(e);
    }
    xcb_disconnect(c);
    return 0;
}
