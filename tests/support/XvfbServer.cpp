#include "XvfbServer.h"

#include <QDeadlineTimer>
#include <QThread>

#include <xcb/xcb.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

xcb_atom_t internAtom(xcb_connection_t* c, const char* atomName)
{
    auto cookie = xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(atomName)), atomName);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(reply);
    return atom;
}

// A window manager announces itself with _NET_SUPPORTING_WM_CHECK on the root window.
bool windowManagerRunning(xcb_connection_t* c, xcb_window_t root)
{
    const xcb_atom_t check = internAtom(c, "_NET_SUPPORTING_WM_CHECK");
    auto cookie = xcb_get_property(c, 0, root, check, XCB_ATOM_WINDOW, 0, 1);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(c, cookie, nullptr);
    const bool found = reply && xcb_get_property_value_length(reply) == 4;
    free(reply);
    return found;
}

bool trayHostRunning(xcb_connection_t* c, xcb_window_t)
{
    const xcb_atom_t tray = internAtom(c, "_NET_SYSTEM_TRAY_S0");
    xcb_get_selection_owner_reply_t* reply = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, tray), nullptr);
    const bool found = reply && reply->owner != XCB_NONE;
    free(reply);
    return found;
}

// The check window appears early in a window manager's start; it manages windows only once its event
// loop runs. A window it has mapped for us shows that it does. Openbox can leave a request it read
// during its start unhandled until the next event wakes it, so the root gets a change now and then.
bool windowManagerManages(xcb_connection_t* c, xcb_window_t root, const QDeadlineTimer& deadline)
{
    const xcb_window_t probe = xcb_generate_id(c);
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, probe, root, 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
    xcb_map_window(c, probe);
    xcb_flush(c);
    const xcb_atom_t nudge = internAtom(c, "_PEBBLER_TEST_NUDGE");
    bool mapped = false;
    uint32_t round = 0;
    while (!mapped && !deadline.hasExpired()) {
        xcb_generic_event_t* e = xcb_poll_for_event(c);
        if (!e) {
            if (xcb_connection_has_error(c))
                break;
            pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
            if (::poll(&p, 1, 100) == 0) {
                ++round;
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, root, nudge, XCB_ATOM_CARDINAL, 32, 1, &round);
                xcb_flush(c);
            }
            continue;
        }
        mapped = (e->response_type & 0x7f) == XCB_MAP_NOTIFY;
        free(e);
    }
    xcb_destroy_window(c, probe);
    xcb_delete_property(c, root, nudge);
    xcb_flush(c);
    return mapped;
}

} // namespace

XvfbServer::XvfbServer(const Options& options)
{
    if (!startServer(options))
        return;
    if (options.windowManager && !startHelper({"openbox", "--sm-disable"}, "wm"))
        return;
    QStringList tray{"trayer", "--height", QString::number(options.trayHeight), "--SetDockType", "true"};
    tray += options.trayAsPanel ? QStringList{"--edge", "bottom", "--widthtype", "percent", "--width", "100",
                                              "--SetPartialStrut", "true"}
                                : QStringList{"--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "120"};
    if (!options.trayTint.isEmpty())
        tray += QStringList{"--transparent", "true", "--alpha", "0", "--tint", options.trayTint};
    if (options.trayHost && !startHelper(tray, "tray"))
        return;
    ready = true;
}

XvfbServer::~XvfbServer()
{
    while (!processes.empty()) {
        processes.back()->stop();
        processes.pop_back();
    }
}

std::vector<pid_t> XvfbServer::processGroups() const
{
    std::vector<pid_t> groups;
    for (const auto& process : processes)
        groups.push_back(process->pid());
    return groups;
}

void XvfbServer::exportDisplay() const
{
    qputenv("DISPLAY", name.toLocal8Bit());
}

std::unique_ptr<XvfbServer> XvfbServer::startForQt(const Options& options)
{
    auto server = std::make_unique<XvfbServer>(options);
    if (!server->isReady()) {
        std::fprintf(stderr, "no X server: %s\n", qPrintable(server->errorString()));
        return nullptr;
    }
    server->exportDisplay();
    qputenv("QT_QPA_PLATFORM", "xcb");
    return server;
}

bool XvfbServer::startServer(const Options& options)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        error = "pipe failed";
        return false;
    }
    ChildGroup::Options childOptions;
    childOptions.inheritFd = fds[1];
    const QString screen = QString("%1x%2x24").arg(options.width).arg(options.height);
    QStringList arguments{"Xvfb", "-displayfd", QString::number(fds[1]), "-screen", "0", screen, "-nolisten", "tcp",
                          "-noreset"};
    if (options.interleaved)
        arguments << "-dumbSched";
    auto server = std::make_unique<ChildGroup>(arguments, childOptions);
    ::close(fds[1]);
    if (!server->started()) {
        ::close(fds[0]);
        error = "could not start Xvfb";
        return false;
    }
    processes.push_back(std::move(server));

    // Xvfb writes the display number it chose once it accepts connections.
    QByteArray number;
    QDeadlineTimer deadline(15000);
    while (!number.endsWith('\n') && !deadline.hasExpired()) {
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char buf[32];
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n <= 0)
            break;
        number.append(buf, n);
    }
    ::close(fds[0]);
    if (!number.endsWith('\n')) {
        error = "Xvfb did not report a display";
        return false;
    }
    name = ":" + QString::fromLatin1(number.trimmed());
    return true;
}

bool XvfbServer::startHelper(const QStringList& argv, const char* readyCheck)
{
    ChildGroup::Options childOptions;
    childOptions.environment = {"DISPLAY=" + name};
    auto helper = std::make_unique<ChildGroup>(argv, childOptions);
    if (!helper->started()) {
        error = "could not start " + argv.first();
        return false;
    }
    processes.push_back(std::move(helper));

    xcb_connection_t* c = xcb_connect(name.toLocal8Bit().constData(), nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        error = "cannot connect to " + name;
        return false;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const bool wantWm = std::strcmp(readyCheck, "wm") == 0;
    bool up = false;
    QDeadlineTimer deadline(15000);
    while (!up && !deadline.hasExpired() && processes.back()->isRunning()) {
        up = wantWm ? windowManagerRunning(c, root) : trayHostRunning(c, root);
        if (!up)
            QThread::msleep(20);
    }
    if (up && wantWm)
        up = windowManagerManages(c, root, deadline);
    xcb_disconnect(c);
    if (!up)
        error = argv.first() + " did not come up on " + name;
    return up;
}
