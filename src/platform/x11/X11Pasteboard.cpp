#include "platform/x11/X11Pasteboard.h"

#include "platform/x11/X11Connection.h"

#include "model/Utf8.h"

#include <QBuffer>
#include <QClipboard>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QTimer>

#include <xcb/xfixes.h>

#include <algorithm>
#include <cstdlib>

X11Pasteboard::X11Pasteboard(X11Connection& connection) : x11(connection)
{
    xcb_connection_t* c = x11.connection();
    if (!c)
        return;
    clipboardAtom = x11.atom("CLIPBOARD");
    transferAtom = x11.atom("PEBBLER_SELECTION");
    requestor = xcb_generate_id(c);
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, requestor, x11.root(), 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);

    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_xfixes_id);
    if (ext && ext->present) {
        std::free(xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 5, 0), nullptr));
        xfixesEventBase = ext->first_event;
        haveXfixes = true;
        xcb_xfixes_select_selection_input(c, requestor, clipboardAtom,
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER);
    }
    xcb_flush(c);
    x11.addEventListener([this](xcb_generic_event_t* e) { return onEvent(e); });
}

X11Pasteboard::~X11Pasteboard()
{
    if (x11.connection() && requestor != XCB_NONE) {
        xcb_destroy_window(x11.connection(), requestor);
        xcb_flush(x11.connection());
    }
}

bool X11Pasteboard::onEvent(xcb_generic_event_t* event)
{
    if (!haveXfixes || (event->response_type & 0x7f) != xfixesEventBase + XCB_XFIXES_SELECTION_NOTIFY)
        return false;
    auto* notify = reinterpret_cast<xcb_xfixes_selection_notify_event_t*>(event);
    if (notify->window != requestor || notify->selection != clipboardAtom)
        return false;
    // An emptied clipboard (owner gone) is no new copy, and our own writes were counted when made.
    if (notify->owner == XCB_NONE || notify->owner == ownOwner)
        return true;
    ++count;
    stale = true;
    QTimer::singleShot(0, this, [this] { current(); });
    return true;
}

const X11Pasteboard::Content& X11Pasteboard::current()
{
    if (stale) {
        stale = false;
        snapshot = readOwnerContent();
    }
    return snapshot;
}

std::optional<QUrl> X11Pasteboard::firstFileURL()
{
    for (const QUrl& url : current().urls) {
        if (url.isLocalFile())
            return url;
    }
    return std::nullopt;
}

std::optional<QString> X11Pasteboard::string()
{
    return current().text;
}

std::optional<QByteArray> X11Pasteboard::imageData()
{
    const Content& c = current();
    if (c.png)
        return c.png;
    if (c.tiff)
        return c.tiff;
    return c.otherImage;
}

X11Pasteboard::Content X11Pasteboard::readOwnerContent()
{
    Content content;
    xcb_connection_t* c = x11.connection();
    if (!c)
        return content;
    std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, clipboardAtom), nullptr), &std::free);
    // Qt answers for our own writes on this very thread, so asking it would only wait out the timeout.
    if (!owner || owner->owner == XCB_NONE || owner->owner == ownOwner)
        return content;

    const QDeadlineTimer limit(copyReadLimitMs);
    bool answered = true;
    const std::optional<QByteArray> targetData = readTarget(x11.atom("TARGETS"), answered, limit);
    if (!targetData)
        return content;
    QList<QByteArray> targets;
    const auto* atoms = reinterpret_cast<const xcb_atom_t*>(targetData->constData());
    for (qsizetype i = 0; i < targetData->size() / qsizetype(sizeof(xcb_atom_t)); ++i)
        targets.append(x11.atomName(atoms[i]));

    // A read that the owner leaves unanswered ends the whole snapshot: the next would wait as long.
    auto read = [&](const QByteArray& target) -> std::optional<QByteArray> {
        if (!answered || !targets.contains(target))
            return std::nullopt;
        return readTarget(x11.atom(target), answered, limit);
    };

    if (const auto uris = read("text/uri-list")) {
        for (const QByteArray& line : uris->split('\n')) {
            const QByteArray entry = line.trimmed();
            if (!entry.isEmpty() && !entry.startsWith('#'))
                content.urls.append(QUrl::fromEncoded(entry));
        }
    }
    for (const char* target : {"UTF8_STRING", "text/plain;charset=utf-8", "text/plain"}) {
        if (const auto text = read(target)) {
            content.text = Utf8::decode(*text);
            break;
        }
    }
    if (!content.text) {
        if (const auto latin1 = read("STRING"))
            content.text = QString::fromLatin1(*latin1);
    }
    content.png = read("image/png");
    if (!content.png)
        content.tiff = read("image/tiff");
    if (!content.png && !content.tiff) {
        for (const QByteArray& target : targets) {
            if (target.startsWith("image/")) {
                content.otherImage = read(target);
                if (content.otherImage)
                    break;
            }
        }
    }
    return content;
}

std::optional<QByteArray> X11Pasteboard::readTarget(xcb_atom_t target, bool& answered, const QDeadlineTimer& limit)
{
    auto waitMs = [&limit] { return int(std::min<qint64>(readTimeoutMs, limit.remainingTime())); };
    xcb_connection_t* c = x11.connection();
    const xcb_window_t window = requestor;
    const xcb_atom_t transfer = transferAtom;
    xcb_delete_property(c, window, transfer);
    xcb_convert_selection(c, window, clipboardAtom, target, transfer, XCB_CURRENT_TIME);

    xcb_generic_event_t* e = x11.waitForEvent(
        [window](xcb_generic_event_t* ev) {
            return (ev->response_type & 0x7f) == XCB_SELECTION_NOTIFY
                   && reinterpret_cast<xcb_selection_notify_event_t*>(ev)->requestor == window;
        },
        waitMs());
    if (!e) {
        answered = false;
        return std::nullopt;
    }
    const xcb_atom_t property = reinterpret_cast<xcb_selection_notify_event_t*>(e)->property;
    std::free(e);
    if (property == XCB_NONE)
        return std::nullopt;

    auto value = x11.property(window, transfer, true);
    xcb_flush(c);
    if (!value)
        return std::nullopt;
    if (value->type != x11.atom("INCR"))
        return value->data;

    // Large content comes in chunks: each new value of the property is the next one, an empty one ends it.
    QByteArray data;
    for (;;) {
        xcb_generic_event_t* chunk = x11.waitForEvent(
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
        auto piece = x11.property(window, transfer, true);
        xcb_flush(c);
        if (!piece || piece->data.isEmpty())
            break;
        data.append(piece->data);
    }
    return data;
}

void X11Pasteboard::afterOwnWrite(const Content& written)
{
    xcb_connection_t* c = x11.connection();
    if (c) {
        // Qt has set the owner before setMimeData returns; remember its window to recognise our writes.
        std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
            xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, clipboardAtom), nullptr), &std::free);
        if (owner && owner->owner != XCB_NONE)
            ownOwner = owner->owner;
    }
    ++count;
    snapshot = written;
    stale = false;
}

void X11Pasteboard::writeString(const QString& text)
{
    auto* mime = new QMimeData;
    mime->setText(text);
    QGuiApplication::clipboard()->setMimeData(mime, QClipboard::Clipboard);
    Content written;
    written.text = text;
    afterOwnWrite(written);
}

void X11Pasteboard::writeTIFF(const QByteArray& tiff)
{
    auto* mime = new QMimeData;
    mime->setData("image/tiff", tiff);
    Content written;
    written.tiff = tiff;
    // Many X11 clients take only PNG.
    const QImage image = QImage::fromData(tiff);
    if (!image.isNull()) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (image.save(&buffer, "PNG")) {
            mime->setData("image/png", png);
            written.png = png;
        }
    }
    QGuiApplication::clipboard()->setMimeData(mime, QClipboard::Clipboard);
    afterOwnWrite(written);
}

void X11Pasteboard::writeFileURL(const QUrl& fileUrl)
{
    auto* mime = new QMimeData;
    mime->setUrls({fileUrl});
    QGuiApplication::clipboard()->setMimeData(mime, QClipboard::Clipboard);
    Content written;
    written.urls = {fileUrl};
    afterOwnWrite(written);
}
