#include "platform/x11/X11Pasteboard.h"

#include "platform/x11/X11Connection.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QScreen>
#include <qpa/qplatformnativeinterface.h>

#include <xcb/xfixes.h>

#include <cstdlib>
#include <memory>
#include <utility>

namespace {

QByteArray encodedPng(const QImage& image)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    return image.save(&buffer, "PNG") ? png : QByteArray();
}

// What a copy made in this process holds, read from Qt's own copy of it.
ClipboardContent contentOf(const QMimeData& mime)
{
    ClipboardContent content;
    if (mime.hasUrls())
        content.urls = uriListEntries(mime.data(QStringLiteral("text/uri-list")));
    content.passwordManagerCopy = mime.data(QStringLiteral("x-kde-passwordManagerHint")) == "secret";
    if (mime.hasText())
        content.text = mime.text();
    const QStringList formats = mime.formats();
    if (formats.contains(QLatin1String("image/png")))
        content.png = mime.data(QStringLiteral("image/png"));
    else if (formats.contains(QLatin1String("image/tiff")))
        content.tiff = mime.data(QStringLiteral("image/tiff"));
    else if (mime.hasImage())
        content.png = encodedPng(qvariant_cast<QImage>(mime.imageData()));
    return content;
}

// Qt claims the clipboard with the time of the last event it has taken in. When another client took
// the clipboard after that, and Qt has not yet taken in the news (the reader, a timer or a busy main
// thread got here first), X ignores the older claim and the write is silently lost. The server's time
// now is never older than a claim already made.
void bringQtsTimeUpToNow()
{
    QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!native || !screen)
        return;
    using SetAppTime = void (*)(QScreen*, xcb_timestamp_t);
    // Qt hands the function out under a general type; it is its own (QScreen*, time) setter.
    const auto setAppTime = reinterpret_cast<SetAppTime>(
        reinterpret_cast<void*>(native->nativeResourceFunctionForScreen("setapptime")));
    // A round trip to the X server alone: a property change on the root window and its notification.
    const auto now = xcb_timestamp_t(quintptr(native->nativeResourceForScreen("gettimestamp", screen)));
    if (setAppTime && now != XCB_CURRENT_TIME)
        setAppTime(screen, now);
}

// X times are milliseconds that wrap around after 49 days: the later of two is the one less than half
// the range ahead.
bool notBefore(xcb_timestamp_t time, xcb_timestamp_t other)
{
    return int32_t(time - other) >= 0;
}

} // namespace

X11Pasteboard::X11Pasteboard(X11Connection& connection) : x11(connection)
{
    if (!x11.isValid())
        return;
    clipboardAtom = x11.atom("CLIPBOARD");
    // Every window Qt makes carries its connection's resource-id base: that is how an owner is known
    // to be this process (Qt keeps the clipboard with a window of its own).
    const xcb_setup_t* setup = xcb_get_setup(x11.qtConnection());
    ownBase = setup->resource_id_base;
    ownMask = setup->resource_id_mask;
    QPointer<X11Pasteboard> self(this);
    reader = std::make_unique<X11SelectionReader>(
        X11Connection::displayName(), ownBase, ownMask, [self](X11SelectionReader::Snapshot snapshot) {
            // Runs on the reader's thread; the snapshot is taken over on the main thread.
            QMetaObject::invokeMethod(
                self.data(), [self, snapshot = std::move(snapshot)]() mutable {
                    if (self)
                        self->onSnapshot(std::move(snapshot));
                },
                Qt::QueuedConnection);
        });
    connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this, &X11Pasteboard::onQtClipboardChanged);

    readWait.setSingleShot(true);
    readWait.setInterval(readWaitMs);
    connect(&readWait, &QTimer::timeout, this, &X11Pasteboard::releaseWaiting);
    xcb_connection_t* c = x11.connection();
    const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(c, &xcb_xfixes_id);
    if (!xfixes || !xfixes->present)
        return;
    std::free(xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 5, 0), nullptr));
    xfixesEventBase = xfixes->first_event;
    claimWatcher = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, claimWatcher, x11.root(), 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_xfixes_select_selection_input(c, claimWatcher, clipboardAtom, XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER);
    xcb_flush(c);
    x11.addEventListener([self](xcb_generic_event_t* event) {
        if (!self || !self->noteClaim(event))
            return false;
        if (!self->waitingForRead.isEmpty() && self->lastClaimRead())
            self->releaseWaiting();
        return true;
    });
}

X11Pasteboard::~X11Pasteboard() = default;

bool X11Pasteboard::ownedHereNow()
{
    xcb_connection_t* c = x11.connection();
    std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, clipboardAtom), nullptr), &std::free);
    return owner && owner->owner != XCB_NONE && (owner->owner & ~ownMask) == ownBase;
}

bool X11Pasteboard::noteClaim(xcb_generic_event_t* event)
{
    if (claimWatcher == XCB_NONE || (event->response_type & 0x7f) != xfixesEventBase + XCB_XFIXES_SELECTION_NOTIFY)
        return false;
    const auto* notify = reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(event);
    if (notify->window != claimWatcher)
        return false;
    if (latestClaim == XCB_CURRENT_TIME || notBefore(notify->timestamp, latestClaim)) {
        latestClaim = notify->timestamp;
        // Only another client's copy is read by the reader; this process's own is at hand at once.
        latestClaimForeign = notify->owner != XCB_NONE && (notify->owner & ~ownMask) != ownBase;
    }
    return true;
}

bool X11Pasteboard::lastClaimRead() const
{
    return !latestClaimForeign || (deliveredClaim != XCB_CURRENT_TIME && notBefore(deliveredClaim, latestClaim));
}

void X11Pasteboard::whenRead(std::function<void()> ready)
{
    if (reader && claimWatcher != XCB_NONE && !ownedHereNow()) {
        // The server answered after every owner change made before it, so their notices are in by
        // now: the newest claim there is is known.
        x11.peekEvents([this](xcb_generic_event_t* event) { noteClaim(event); });
        if (!lastClaimRead()) {
            waitingForRead.append(std::move(ready));
            if (!readWait.isActive())
                readWait.start();
            return;
        }
    }
    ready();
}

void X11Pasteboard::releaseWaiting()
{
    readWait.stop();
    const QList<std::function<void()>> waiting = std::exchange(waitingForRead, {});
    for (const std::function<void()>& ready : waiting)
        ready();
}

void X11Pasteboard::onSnapshot(X11SelectionReader::Snapshot read)
{
    if (!read.initial && (deliveredClaim == XCB_CURRENT_TIME || notBefore(read.claimed, deliveredClaim)))
        deliveredClaim = read.claimed;
    takeSnapshot(std::move(read));
    if (!waitingForRead.isEmpty() && lastClaimRead())
        releaseWaiting();
}

void X11Pasteboard::takeSnapshot(X11SelectionReader::Snapshot read)
{
    // A copy made in this process after that owner's owns the clipboard now (the server's answer
    // orders the two): the snapshot is out of date, and the newer copy was counted when made.
    if (ownedHereNow())
        return;
    if (read.initial) {
        snapshot = std::move(read.content);
        return;
    }
    countCopy(std::move(read.content));
}

void X11Pasteboard::onQtClipboardChanged()
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    // Another client's copy: the reader has it. Only what this process owns is read here, from Qt.
    if (!clipboard->ownsClipboard())
        return;
    const QMimeData* mime = clipboard->mimeData(QClipboard::Clipboard);
    if (!mime || mime == lastOwnContent)
        return; // an own write, counted when made, or a copy already counted
    // Another client took the clipboard after the check: Qt hands out a stand-in whose every question
    // goes to that client and waits for it. The reader has that copy.
    if (mime->inherits("QInternalMimeData"))
        return;
    lastOwnContent = mime;
    countCopy(contentOf(*mime));
}

void X11Pasteboard::countCopy(ClipboardContent content)
{
    snapshot = std::move(content);
    ++count;
    if (changed)
        changed();
}

std::optional<QUrl> X11Pasteboard::firstFileURL()
{
    for (const QUrl& url : snapshot.urls) {
        if (url.isLocalFile())
            return url;
    }
    return std::nullopt;
}

std::optional<QString> X11Pasteboard::string()
{
    return snapshot.text;
}

std::optional<QByteArray> X11Pasteboard::imageData()
{
    if (snapshot.png)
        return snapshot.png;
    if (snapshot.tiff)
        return snapshot.tiff;
    return snapshot.otherImage;
}

void X11Pasteboard::write(QMimeData* mime, ClipboardContent written)
{
    // Known before Qt reports the change, so the report is not taken for a copy of the user's.
    lastOwnContent = mime;
    bringQtsTimeUpToNow();
    QGuiApplication::clipboard()->setMimeData(mime, QClipboard::Clipboard);
    ++count;
    snapshot = std::move(written);
}

void X11Pasteboard::writeString(const QString& text, bool secret)
{
    auto* mime = new QMimeData;
    mime->setText(text);
    ClipboardContent written;
    written.text = text;
    if (secret) {
        mime->setData(QStringLiteral("x-kde-passwordManagerHint"), QByteArrayLiteral("secret"));
        written.passwordManagerCopy = true;
    }
    write(mime, std::move(written));
}

void X11Pasteboard::writeTIFF(const QByteArray& tiff)
{
    auto* mime = new QMimeData;
    mime->setData("image/tiff", tiff);
    ClipboardContent written;
    written.tiff = tiff;
    // Many X11 clients take only PNG.
    const QImage image = QImage::fromData(tiff);
    if (!image.isNull()) {
        const QByteArray png = encodedPng(image);
        if (!png.isEmpty()) {
            mime->setData("image/png", png);
            written.png = png;
        }
    }
    write(mime, std::move(written));
}

void X11Pasteboard::writeFileURL(const QUrl& fileUrl)
{
    auto* mime = new QMimeData;
    mime->setUrls({fileUrl});
    // GTK file managers (Thunar, Nautilus, Nemo) and Caja paste files only from these: "copy", then
    // one URI a line, without a line end after the last, as GNOME's own copies are.
    const QByteArray copiedFiles = "copy\n" + fileUrl.toEncoded();
    mime->setData(QStringLiteral("x-special/gnome-copied-files"), copiedFiles);
    mime->setData(QStringLiteral("x-special/mate-copied-files"), copiedFiles);
    // As text, a file is its path, as file managers offer it (Qt would offer the URI).
    if (fileUrl.isLocalFile())
        mime->setText(fileUrl.toLocalFile());
    ClipboardContent written;
    written.urls = {fileUrl};
    write(mime, std::move(written));
}
