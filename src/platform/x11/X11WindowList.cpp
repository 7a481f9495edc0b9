/*
 * Takes a front-to-back snapshot of the visible windows, asking the X server anew on each call and
 * keeping nothing in between. A first step collects window ids bottom to top, from the window
 * manager's list or from the root's children. A second walks them backwards, drops what is not on
 * screen and gives each remaining window a layer, a pid and a title.
 */
#include "platform/x11/X11WindowList.h"

#include "platform/x11/X11Connection.h"

#include <cstdlib>

std::optional<QList<WindowInfo>> X11WindowList::onScreenWindows()
{
    xcb_connection_t* c = x11.connection();
    if (!c)
        return std::nullopt;

    QList<xcb_window_t> stack; // bottom to top
    if (x11.hasWindowManager()) {
        const auto p = x11.property(x11.root(), x11.atom("_NET_CLIENT_LIST_STACKING"));
        // Data of another format is no array of 32-bit ids; the caller then gets no answer, which
        // differs from an empty list.
        if (!p || p->format != 32)
            return std::nullopt;
        const auto* ids = reinterpret_cast<const xcb_window_t*>(p->data.constData());
        // Each id takes four bytes, so 12 bytes of data give three windows.
        for (qsizetype i = 0; i < p->data.size() / 4; ++i)
            stack.append(ids[i]);
    } else {
        auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, x11.root()), nullptr);
        if (!tree)
            return std::nullopt;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i)
            stack.append(children[i]);
        // The children array lies inside the reply, so the reply is freed only after the ids are
        // copied.
        std::free(tree);
    }

    const xcb_atom_t hidden = x11.atom("_NET_WM_STATE_HIDDEN");
    const xcb_atom_t desktop = x11.atom("_NET_WM_WINDOW_TYPE_DESKTOP");
    const xcb_atom_t dock = x11.atom("_NET_WM_WINDOW_TYPE_DOCK");
    const QList<xcb_atom_t> notices = {x11.atom("_NET_WM_WINDOW_TYPE_NOTIFICATION"),
                                       x11.atom("_NET_WM_WINDOW_TYPE_TOOLTIP"),
                                       x11.atom("_NET_WM_WINDOW_TYPE_POPUP_MENU"),
                                       x11.atom("_NET_WM_WINDOW_TYPE_DROPDOWN_MENU")};

    QList<WindowInfo> windows;
    for (auto it = stack.crbegin(); it != stack.crend(); ++it) {
        const xcb_window_t window = *it;
        auto* attributes = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr);
        if (!attributes)
            continue; // gone since the list was read
        const bool viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        const bool overrideRedirect = attributes->override_redirect;
        std::free(attributes);
        // Override-redirect windows are dropped only when the ids came from the root's children;
        // those in the window manager's list stay.
        if (!viewable || (overrideRedirect && !x11.hasWindowManager()))
            continue;
        if (x11.cardinals(window, "_NET_WM_STATE").contains(hidden))
            continue;

        const QList<quint32> types = x11.cardinals(window, "_NET_WM_WINDOW_TYPE");
        if (types.contains(desktop))
            continue;
        WindowInfo info;
        info.layer = normalLayer;
        if (types.contains(dock))
            info.layer = dockLayer;
        // Runs after the dock check, so a window with both a dock and a notice type ends up at 25,
        // not 20.
        for (xcb_atom_t notice : notices) {
            if (types.contains(notice))
                info.layer = noticeLayer;
        }
        if (const auto pid = x11.cardinal(window, "_NET_WM_PID"))
            info.ownerPid = *pid;
        info.name = x11.windowTitle(window);
        windows.append(info);
    }
    return windows;
}
