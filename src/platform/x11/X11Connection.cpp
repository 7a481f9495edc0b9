/*
 * Opens a private X connection to the display Qt uses and wraps its atoms, property reads, window
 * queries and events. A query sends its request and blocks for the reply; xcb may read events off
 * the socket meanwhile, so several calls end by scheduling a dispatch. Events share one queue,
 * `pending`: waits and peeks store there what they leave for others, and dispatch drains it in
 * order through the listeners. The static property read touches none of this shared state.
 */
#include "platform/x11/X11Connection.h"

#include "model/Utf8.h"

#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <cstring>
#include <vector>

#include <cstdlib>
#include <memory>
#include <poll.h>

namespace {

// xcb hands out replies allocated with malloc, so they must go back through free, not delete.
template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T>
Reply<T> reply(T* r)
{
    return Reply<T>(r, &std::free);
}

} // namespace

// Any failure leaves `own` null, which is what isValid() reports; `qt` may be set even then.
X11Connection::X11Connection()
{
    auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        return;
    qt = x11->connection();
    // The same display Qt opened; the screen number is irrelevant, everything here uses the first root.
    xcb_connection_t* c = xcb_connect(displayName().constData(), nullptr);
    // xcb_connect returns an object even when it fails, and that object too must be released with
    // xcb_disconnect.
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return;
    }
    own = c;
    atoms = X11Atoms(own);
    rootWindow = xcb_setup_roots_iterator(xcb_get_setup(own)).data->root;
    notifier = new QSocketNotifier(xcb_get_file_descriptor(own), QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &X11Connection::dispatch);
}

QByteArray X11Connection::displayName()
{
    return qgetenv("DISPLAY");
}

X11Connection::~X11Connection()
{
    // Events still queued were never handed to a listener, so they are freed here. Qt's connection
    // belongs to Qt and stays open.
    for (xcb_generic_event_t* e : pending)
        std::free(e);
    if (own)
        xcb_disconnect(own);
}

xcb_atom_t X11Atoms::atom(const QByteArray& name)
{
    if (!c)
        return XCB_ATOM_NONE;
    auto found = atoms.constFind(name);
    if (found != atoms.constEnd())
        return *found;
    // The 0 lets the server create an atom it does not know yet, so asking for a new name still
    // gives a usable atom.
    auto r = reply(xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, name.size(), name.constData()), nullptr));
    const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    atoms.insert(name, a);
    knownNames.insert(a, name);
    return a;
}

QByteArray X11Atoms::name(xcb_atom_t a)
{
    return names({a}).value(0);
}

QList<QByteArray> X11Atoms::names(const QList<xcb_atom_t>& list, const std::function<bool()>& stop)
{
    QList<QByteArray> result;
    result.reserve(list.size());
    if (!c)
        return result;
    // Every request goes out before the first reply is read: the server answers them in a stream.
    std::vector<std::optional<xcb_get_atom_name_cookie_t>> cookies;
    cookies.reserve(list.size());
    // An empty cookie marks a name already cached, which keeps cookies and list at the same index.
    for (const xcb_atom_t a : list)
        cookies.push_back(knownNames.contains(a) ? std::nullopt : std::optional(xcb_get_atom_name(c, a)));
    xcb_flush(c);
    qsizetype i = 0;
    for (; i < list.size(); ++i) {
        if (stop && stop())
            break;
        if (!cookies[i]) {
            result.append(knownNames.value(list[i]));
            continue;
        }
        auto r = reply(xcb_get_atom_name_reply(c, *cookies[i], nullptr));
        if (!r) {
            // An empty name holds the place of an atom the server rejects, so result[i] still
            // belongs to list[i].
            result.append(QByteArray());
            continue;
        }
        QByteArray name(xcb_get_atom_name_name(r.get()), xcb_get_atom_name_name_length(r.get()));
        knownNames.insert(list[i], name);
        atoms.insert(name, list[i]);
        result.append(name);
    }
    // Replies not waited for are thrown away when they come.
    for (; i < list.size(); ++i) {
        // Continues at the index where `stop` ended the loop: stopped before the third of five
        // atoms, it discards the replies of the third to fifth. Otherwise xcb would keep them in
        // memory until the connection closes.
        if (cookies[i])
            xcb_discard_reply(c, cookies[i]->sequence);
    }
    return result;
}

xcb_atom_t X11Connection::atom(const QByteArray& name)
{
    return atoms.atom(name);
}

QByteArray X11Connection::atomName(xcb_atom_t a)
{
    return atoms.name(a);
}

std::optional<X11Connection::Property> X11Connection::readProperty(xcb_connection_t* c, xcb_window_t window,
                                                                   xcb_atom_t name, bool remove)
{
    if (!c || window == XCB_NONE)
        return std::nullopt;
    Property p;
    // Offset and length count 4-byte units, so one request fetches up to 64 MiB. A 100 MiB value
    // takes two: the first advances the offset to 16777216 and leaves 36 MiB in bytes_after. An
    // existing but empty property ends after one pass and returns empty data, not nullopt.
    uint32_t offset = 0;
    // Large values arrive in pieces; each asks for what is left.
    for (;;) {
        auto r = reply(xcb_get_property_reply(
            c, xcb_get_property(c, 0, window, name, XCB_GET_PROPERTY_TYPE_ANY, offset, 1 << 24), nullptr));
        if (!r || r->type == XCB_NONE)
            return std::nullopt;
        p.type = r->type;
        p.format = r->format;
        const int length = xcb_get_property_value_length(r.get());
        p.data.append(static_cast<const char*>(xcb_get_property_value(r.get())), length);
        offset += static_cast<uint32_t>(length) / 4;
        if (r->bytes_after == 0 || length == 0)
            break;
    }
    // Deleted only after the last piece is read, since later pieces need the property in place.
    // The request is merely queued and goes out with the next flush or wait for a reply.
    if (remove)
        xcb_delete_property(c, window, name);
    return p;
}

std::optional<X11Connection::Property> X11Connection::property(xcb_window_t window, xcb_atom_t name, bool remove)
{
    auto p = readProperty(own, window, name, remove);
    if (p)
        scheduleDispatch();
    return p;
}

QList<quint32> X11Connection::cardinals(xcb_window_t window, const QByteArray& name)
{
    QList<quint32> values;
    const auto p = property(window, atom(name));
    // Only the format is checked, not the type, so window and atom properties can be read this way
    // too. 12 bytes of data give three values.
    if (!p || p->format != 32)
        return values;
    const auto* data = reinterpret_cast<const quint32*>(p->data.constData());
    for (qsizetype i = 0; i < p->data.size() / 4; ++i)
        values.append(data[i]);
    return values;
}

std::optional<quint32> X11Connection::cardinal(xcb_window_t window, const QByteArray& name)
{
    const QList<quint32> values = cardinals(window, name);
    if (values.isEmpty())
        return std::nullopt;
    return values.first();
}

std::optional<QString> X11Connection::windowTitle(xcb_window_t window)
{
    if (auto p = property(window, atom("_NET_WM_NAME")); p && p->format == 8)
        return Utf8::decode(p->data);
    if (auto p = property(window, XCB_ATOM_WM_NAME); p && p->format == 8) {
        if (p->type == atom("UTF8_STRING"))
            return Utf8::decode(p->data);
        // ICCCM's STRING type is Latin-1; every type other than UTF8_STRING is read that way.
        return QString::fromLatin1(p->data);
    }
    return std::nullopt;
}

bool X11Connection::windowExists(xcb_window_t window)
{
    if (!own || window == XCB_NONE)
        return false;
    auto r = reply(xcb_get_window_attributes_reply(own, xcb_get_window_attributes(own, window), nullptr));
    scheduleDispatch();
    return r != nullptr;
}

bool X11Connection::hasWindowManager()
{
    const auto check = cardinal(rootWindow, "_NET_SUPPORTING_WM_CHECK");
    // The property can outlive the window manager that set it, so the window it names must still
    // exist.
    return check && *check != XCB_NONE && windowExists(*check);
}

xcb_window_t X11Connection::activeWindow()
{
    if (hasWindowManager()) {
        const auto active = cardinal(rootWindow, "_NET_ACTIVE_WINDOW");
        return active ? *active : xcb_window_t(XCB_NONE);
    }
    auto focus = reply(xcb_get_input_focus_reply(own, xcb_get_input_focus(own), nullptr));
    if (!focus || focus->focus == XCB_NONE || focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT)
        return XCB_NONE;
    // Without a window manager focus may sit on a child; its top-level is the root's child.
    xcb_window_t window = focus->focus;
    // Climbs one parent per round trip. With focus on B inside A inside the root, the first reply
    // names A and the second names the root, so A is returned. Focus on the root itself gives
    // XCB_NONE, and so does a chain deeper than 64.
    for (int depth = 0; depth < 64 && window != rootWindow; ++depth) {
        auto tree = reply(xcb_query_tree_reply(own, xcb_query_tree(own, window), nullptr));
        if (!tree)
            return XCB_NONE;
        if (tree->parent == rootWindow)
            return window;
        window = tree->parent;
    }
    return XCB_NONE;
}

bool X11Connection::hasExtension(const char* name)
{
    if (!own)
        return false;
    // A server's extensions stay what they are while it runs: asked once, not at every expiry sweep.
    const QByteArray key(name);
    auto known = extensions.constFind(key);
    if (known != extensions.constEnd())
        return *known;
    auto r = reply(xcb_query_extension_reply(
        own, xcb_query_extension(own, static_cast<uint16_t>(strlen(name)), name), nullptr));
    const bool present = r && r->present;
    // A failed query is not remembered, so the next call asks again.
    if (r)
        extensions.insert(key, present);
    return present;
}

void X11Connection::addEventListener(std::function<bool(xcb_generic_event_t*)> listener)
{
    listeners.append(std::move(listener));
    scheduleDispatch();
}

// `match` is offered only events fresh from xcb, not those already in `pending`. A timeout of zero
// or less makes one pass over what has arrived, without polling.
xcb_generic_event_t* X11Connection::waitForEvent(const std::function<bool(xcb_generic_event_t*)>& match,
                                                 int timeoutMs)
{
    if (!own)
        return nullptr;
    // Requests still in the output buffer must reach the server first, or the event they should
    // cause could not come.
    xcb_flush(own);
    QDeadlineTimer deadline(timeoutMs);
    xcb_generic_event_t* found = nullptr;
    while (!found) {
        // Events xcb already read while waiting for a reply are taken before polling the socket.
        while (xcb_generic_event_t* e = xcb_poll_for_event(own)) {
            // The queue is drained even after a match; later events, further matches included, go
            // to `pending` in arrival order.
            if (!found && match(e))
                found = e;
            else
                pending.push_back(e);
        }
        if (found || xcb_connection_has_error(own))
            break;
        const qint64 left = deadline.remainingTime();
        if (left <= 0)
            break;
        pollfd p{xcb_get_file_descriptor(own), POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(left));
    }
    if (!pending.empty())
        scheduleDispatch();
    return found;
}

void X11Connection::peekEvents(const std::function<void(xcb_generic_event_t*)>& look)
{
    if (!own)
        return;
    while (xcb_generic_event_t* e = xcb_poll_for_event(own))
        pending.push_back(e);
    // The queue keeps ownership, so `look` must not free an event. Nor may it call waitForEvent or
    // peekEvents, whose push_back would invalidate this loop's iterators.
    for (xcb_generic_event_t* e : pending)
        look(e);
    if (!pending.empty())
        scheduleDispatch();
}

void X11Connection::scheduleDispatch()
{
    // Many calls in one turn share a single dispatch.
    if (dispatchScheduled)
        return;
    dispatchScheduled = true;
    QTimer::singleShot(0, this, &X11Connection::dispatch);
}

void X11Connection::dispatch()
{
    // Cleared before the listeners run, so that one of them can schedule another turn.
    dispatchScheduled = false;
    if (!own)
        return;
    // New events go behind those passed over earlier, which keeps the order of arrival.
    while (xcb_generic_event_t* e = xcb_poll_for_event(own))
        pending.push_back(e);
    while (!pending.empty()) {
        xcb_generic_event_t* e = pending.front();
        // Removed before the listeners see it: a listener may itself wait for events and so add to
        // the queue, and a nested dispatch must not deliver this one twice.
        pending.pop_front();
        // A copy: a listener may add another while it runs.
        const auto current = listeners;
        for (const auto& listener : current) {
            if (listener(e))
                break;
        }
        // Freed whether or not a listener took it, so listeners must copy what they want to keep.
        std::free(e);
    }
    // A broken connection's socket stays readable, and the notifier would fire without end.
    if (xcb_connection_has_error(own) && notifier)
        notifier->setEnabled(false);
}
