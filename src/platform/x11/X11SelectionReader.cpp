/*
 * Copies the clipboard out of its owner on a dedicated thread and hands each finished copy to a
 * callback. XFixes events become a single pending change, which the thread's loop takes up, reads
 * target by target through a window property, and delivers. The same pending slot doubles as the
 * signal to abandon a read, so events are also handled while waiting for an owner's answer. Once
 * the thread runs, the connection and the pending change belong to it; the destructor touches the
 * connection again only after joining.
 */
#include "platform/x11/X11SelectionReader.h"

#include "platform/x11/X11Connection.h"

#include "model/Utf8.h"

#include <xcb/xfixes.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

// Takes ownership of a reply, which xcb allocates with malloc; a null reply gives an empty
// pointer.
template <typename T>
std::unique_ptr<T, decltype(&std::free)> reply(T* r)
{
    return {r, &std::free};
}

bool holdsControlCharacter(const QString& text)
{
    return std::any_of(text.cbegin(), text.cend(), [](QChar ch) { return ch.unicode() < 0x20 || ch.unicode() == 0x7f; });
}

} // namespace

QList<QUrl> uriListEntries(const QByteArray& data)
{
    QList<QUrl> urls;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= data.size() && urls.size() < maxUriListEntries; ++i) {
        const char ch = i < data.size() ? data.at(i) : '\0';
        const bool lineEnd = ch == '\n' || ch == '\r';
        // The cast keeps bytes from 0x80 up, negative where char is signed, from passing for
        // control characters.
        if (!lineEnd && static_cast<unsigned char>(ch) >= 0x20)
            continue;
        // A line longer than any URL of a real file is no file (and would be megabytes to carry).
        const QByteArray line = i - start <= maxUriLineBytes ? data.mid(start, i - start).trimmed() : QByteArray();
        if (!line.isEmpty() && !line.startsWith('#')) {
            const QUrl url = QUrl::fromEncoded(line);
            // The check is on the decoded path, since a percent-encoded control character looks
            // harmless in the line itself.
            if (url.isValid() && !(url.isLocalFile() && holdsControlCharacter(url.toLocalFile())))
                urls.append(url);
        }
        if (!lineEnd)
            break; // a NUL, another control character or the end of the data
        start = i + 1;
    }
    return urls;
}

X11SelectionReader::X11SelectionReader(const QByteArray& display, uint32_t ownResourceBase, uint32_t ownResourceMask,
                                       std::function<void(Snapshot)> deliverSnapshot)
    : ownBase(ownResourceBase), ownMask(ownResourceMask), deliver(std::move(deliverSnapshot))
{
    // xcb_connect returns an object even when it fails, so that too must be disconnected. The
    // member `c` is set only once XFixes is known to be there, which is what isValid() reports.
    xcb_connection_t* connection = xcb_connect(display.isEmpty() ? nullptr : display.constData(), nullptr);
    const xcb_query_extension_reply_t* ext =
        xcb_connection_has_error(connection) ? nullptr : xcb_get_extension_data(connection, &xcb_xfixes_id);
    if (!ext || !ext->present) {
        xcb_disconnect(connection);
        return;
    }
    c = connection;
    atoms = X11Atoms(c);
    // XFixes requires the version exchange before its other requests; the answer itself is not
    // used.
    std::free(xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 5, 0), nullptr));
    xfixesEventBase = ext->first_event;
    root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    clipboardAtom = atoms.atom("CLIPBOARD");
    transferAtom = atoms.atom("PEBBLER_SELECTION");
    incrAtom = atoms.atom("INCR");
    watcher = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, watcher, root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    // Selected before the thread asks for the current owner, so a claim made between the two still
    // arrives as an event.
    xcb_xfixes_select_selection_input(c, watcher, clipboardAtom, XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER);
    xcb_flush(c);
    wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Started last, when the fields the thread uses are set.
    thread = std::thread([this] { run(); });
}

X11SelectionReader::~X11SelectionReader()
{
    if (thread.joinable()) {
        // The flag is set before the wake-up. Nothing reads the eventfd empty, so it stays
        // readable and a poll entered later returns at once as well.
        stopping = true;
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wakeFd, &one, sizeof one);
        thread.join();
    }
    if (wakeFd >= 0)
        ::close(wakeFd);
    if (c)
        xcb_disconnect(c);
}

void X11SelectionReader::run()
{
    // The copy already on the clipboard: what a clean paste right after start works on.
    auto owner = reply(xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, clipboardAtom), nullptr));
    // The time of this claim is unknown, so XCB_CURRENT_TIME takes its place.
    if (owner && owner->owner != XCB_NONE && !isOwn(owner->owner))
        pending = Change{owner->owner, XCB_CURRENT_TIME, true};
    do {
        while (pending && !stopping) {
            const Change change = *pending;
            // Cleared before the read, because interrupted() takes a pending change for a newer
            // claim and would end this read at once.
            pending.reset();
            Snapshot snapshot;
            snapshot.owner = change.owner;
            snapshot.claimed = change.time;
            snapshot.initial = change.initial;
            // An interrupted read is dropped whole; one cut short by a time or byte limit is still
            // delivered with what it got.
            if (read(change, snapshot.content))
                deliver(std::move(snapshot));
        }
    } while (waitForWork());
}

bool X11SelectionReader::waitForWork()
{
    while (!stopping && !xcb_connection_has_error(c)) {
        // The queue is emptied before polling: xcb may already have taken events off the socket,
        // and poll would then sleep on them.
        while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
            handle(e);
            std::free(e);
        }
        if (pending)
            return true;
        pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {wakeFd, POLLIN, 0}};
        ::poll(fds, 2, -1);
    }
    return false;
}

void X11SelectionReader::handle(xcb_generic_event_t* event)
{
    // The mask strips the bit that marks events sent by another client.
    if ((event->response_type & 0x7f) != xfixesEventBase + XCB_XFIXES_SELECTION_NOTIFY)
        return;
    auto* notify = reinterpret_cast<xcb_xfixes_selection_notify_event_t*>(event);
    if (notify->window != watcher || notify->selection != clipboardAtom)
        return;
    // An emptied clipboard is no copy, and this process's own owners are read through Qt. Either way
    // the owner read so far has lost the clipboard.
    if (notify->owner == XCB_NONE || isOwn(notify->owner)) {
        pending.reset();
        return;
    }
    // Replaces a change not yet taken up, so of several quick claims only the newest is read.
    pending = Change{notify->owner, notify->timestamp, false};
}

// The caller must free the returned event. Queued events are looked at before the deadline, so an
// answer already here is accepted even with no time left.
xcb_generic_event_t* X11SelectionReader::awaitEvent(const std::function<bool(xcb_generic_event_t*)>& match,
                                                    int timeoutMs)
{
    xcb_flush(c);
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
            if (match(e))
                return e;
            handle(e);
            std::free(e);
        }
        const qint64 left = deadline.remainingTime();
        if (interrupted() || xcb_connection_has_error(c) || left <= 0)
            return nullptr;
        pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {wakeFd, POLLIN, 0}};
        ::poll(fds, 2, static_cast<int>(left));
    }
}

bool X11SelectionReader::read(const Change& change, ClipboardContent& content)
{
    // A window for this copy alone: answers and chunks still on their way from an owner given up on
    // name the old window, so they cannot mix into the next read.
    const xcb_window_t window = xcb_generate_id(c);
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
    const QDeadlineTimer limit(copyReadLimitMs);
    qint64 bytesLeft = copyReadByteLimit;
    bool answered = true;
    // A read that the owner leaves unanswered ends the whole copy: the next would wait as long.
    QList<xcb_atom_t> targets;
    // Asks only for targets the owner listed. After `answered` turns false each further call
    // returns nothing, while the kinds already read are kept.
    auto read = [&](const QByteArray& target) -> std::optional<QByteArray> {
        const xcb_atom_t atom = atoms.atom(target);
        if (!answered || interrupted() || limit.hasExpired() || !targets.contains(atom))
            return std::nullopt;
        return readTarget(window, change, atom, answered, limit, bytesLeft);
    };

    // Must come first: without this list `targets` stays empty and the copy counts as having no
    // content.
    if (const std::optional<QByteArray> targetData =
            readTarget(window, change, atoms.atom("TARGETS"), answered, limit, bytesLeft)) {
        // Programs offer a few dozen targets; beyond a bound the rest are not looked at.
        const auto* list = reinterpret_cast<const xcb_atom_t*>(targetData->constData());
        // Whole atoms only: 42 bytes give 10 targets of 4 bytes, and the remaining 2 are ignored.
        const qsizetype count = std::min<qsizetype>(targetData->size() / qsizetype(sizeof(xcb_atom_t)), maxTargets);
        targets = QList<xcb_atom_t>(list, list + count);
    }
    if (const auto uris = read("text/uri-list"))
        content.urls = uriListEntries(*uris);
    if (const auto hint = read("x-kde-passwordManagerHint"))
        content.passwordManagerCopy = *hint == "secret";
    // The first target that can be read wins, even with empty text, since that still sets the
    // optional.
    for (const char* target : {"UTF8_STRING", "text/plain;charset=utf-8", "text/plain"}) {
        if (const auto text = read(target)) {
            content.text = Utf8::decode(*text);
            break;
        }
    }
    if (!content.text) {
        // The STRING target is Latin-1 by convention, so it is the last choice for text.
        if (const auto latin1 = read("STRING"))
            content.text = QString::fromLatin1(*latin1);
    }
    content.png = read("image/png");
    if (!content.png)
        content.tiff = read("image/tiff");
    if (!content.png && !content.tiff && answered && !interrupted()) {
        // Any other image type, known only by its name; the names come within the copy's time limit.
        const QList<QByteArray> names = atoms.names(targets, [&] { return interrupted() || limit.hasExpired(); });
        for (const QByteArray& target : names) {
            if (target.startsWith("image/")) {
                content.otherImage = read(target);
                if (content.otherImage)
                    break;
            }
        }
    }
    xcb_destroy_window(c, window);
    xcb_flush(c);
    return !interrupted();
}

std::optional<QByteArray> X11SelectionReader::readTarget(xcb_window_t window, const Change& change, xcb_atom_t target,
                                                         bool& answered, const QDeadlineTimer& limit,
                                                         qint64& bytesLeft)
{
    // The shorter of the two limits: with 4600 ms of the 5000 spent, a wait lasts at most 400 ms,
    // not 1000.
    auto waitMs = [&limit] { return int(std::min<qint64>(readTimeoutMs, limit.remainingTime())); };
    const xcb_atom_t transfer = transferAtom;
    // Removes what an earlier target may have left, so it cannot be taken for this answer.
    xcb_delete_property(c, window, transfer);
    // The claim's own time lies within this owner's hold on the selection, which an owner may
    // check before answering.
    xcb_convert_selection(c, window, clipboardAtom, target, transfer, change.time);

    xcb_generic_event_t* e = awaitEvent(
        [window](xcb_generic_event_t* ev) {
            return (ev->response_type & 0x7f) == XCB_SELECTION_NOTIFY
                   && reinterpret_cast<xcb_selection_notify_event_t*>(ev)->requestor == window;
        },
        waitMs());
    if (!e) {
        // Also reached when a newer claim or the stop cut the wait short; read() then returns
        // false.
        answered = false;
        return std::nullopt;
    }
    const xcb_atom_t property = reinterpret_cast<xcb_selection_notify_event_t*>(e)->property;
    std::free(e);
    // A refusal is an answer: `answered` stays true and the next target may still be tried.
    if (property == XCB_NONE)
        return std::nullopt;

    auto value = X11Connection::readProperty(c, window, transfer, true);
    xcb_flush(c);
    if (!value)
        return std::nullopt;
    if (value->type != incrAtom) {
        // The budget is shared by the targets of one copy, so a large text leaves less for an
        // image.
        if (value->data.size() > bytesLeft) {
            answered = false;
            return std::nullopt;
        }
        bytesLeft -= value->data.size();
        return value->data;
    }

    // Large content comes in chunks: each new value of the property is the next one, an empty one ends it.
    QByteArray data;
    for (;;) {
        // The owner sets the property before sending its notice, so the event for the INCR marker
        // came earlier and was dropped by the first wait. Deletions raise events too, hence the
        // check for a new value.
        xcb_generic_event_t* chunk = awaitEvent(
            [window, transfer](xcb_generic_event_t* ev) {
                if ((ev->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
                    return false;
                auto* p = reinterpret_cast<xcb_property_notify_event_t*>(ev);
                return p->window == window && p->atom == transfer && p->state == XCB_PROPERTY_NEW_VALUE;
            },
            waitMs());
        if (!chunk || limit.hasExpired()) {
            std::free(chunk);
            answered = false;
            return std::nullopt;
        }
        std::free(chunk);
        auto piece = X11Connection::readProperty(c, window, transfer, true);
        xcb_flush(c);
        if (!piece || piece->data.isEmpty())
            break;
        // `bytesLeft` is charged only at the end, so the bytes gathered so far are subtracted
        // here: with 100 left and 80 gathered, a piece of 30 is too much.
        if (piece->data.size() > bytesLeft - data.size()) {
            // Past the byte limit: an owner that never ends its transfer stops here.
            answered = false;
            return std::nullopt;
        }
        data.append(piece->data);
    }
    bytesLeft -= data.size();
    return data;
}
