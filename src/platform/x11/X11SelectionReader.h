#pragma once

#include "platform/x11/X11Connection.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QList>
#include <QString>
#include <QUrl>

#include <xcb/xcb.h>

#include <atomic>
#include <functional>
#include <optional>
#include <thread>

// What one copy offered: each kind read in full, or nothing of it.
struct ClipboardContent {
    QList<QUrl> urls;
    std::optional<QString> text;
    std::optional<QByteArray> png;
    std::optional<QByteArray> tiff;
    std::optional<QByteArray> otherImage;
    // The owner offered x-kde-passwordManagerHint with the content "secret".
    bool passwordManagerCopy = false;
};

// The URLs of a text/uri-list (or the URL lines of x-special/gnome-copied-files) as RFC 2483 has it:
// lines end at CR LF (or LF), lines starting with "#" are comments, and a NUL or any other C0
// control character ends the list (file managers such as PCManFM end it with a NUL). A file URL
// whose path holds a control character (%00 and the like) is left out. Only the first
// `maxUriListEntries` are kept: a list of millions of lines would otherwise take a gigabyte. A line
// longer than `maxUriLineBytes` is left out: a path can be at most 4096 bytes (PATH_MAX), which
// percent-encoded and with its scheme and host takes at most this.
constexpr qsizetype maxUriListEntries = 1024;
constexpr qsizetype maxUriLineBytes = 3 * 4096 + 512;
QList<QUrl> uriListEntries(const QByteArray& data);


// Reads the content of every new CLIPBOARD owner as soon as XFixes reports it, on a thread and an X
// connection of its own, so no owner, however slow, silent or large, holds up the main thread. A newer
// owner change ends the read in progress: the content it was after has left the clipboard anyway.
// Owners made by one client (this process's Qt connection) are never asked: Qt answers for them on
// the main thread, which has their content at hand.
class X11SelectionReader {
public:
    struct Snapshot {
        ClipboardContent content;
        xcb_window_t owner = XCB_NONE;
        xcb_timestamp_t claimed = XCB_CURRENT_TIME; // the server's time of the owner's claim
        bool initial = false; // the owner already there at start, no copy made since
    };

    // `deliver` runs on the reader's thread, once per owner read to the end, in the server's order.
    X11SelectionReader(const QByteArray& display, uint32_t ownResourceBase, uint32_t ownResourceMask,
                       std::function<void(Snapshot)> deliver);
    ~X11SelectionReader();

    bool isValid() const { return c != nullptr; }

    // How long one read may wait for the owner to answer before the copy counts as empty.
    static constexpr int readTimeoutMs = 1000;
    // How long reading one copy may take in all, however steadily its owner answers: a big copy comes
    // in chunks, each answered in time, and a dripping owner would otherwise keep the reader for as
    // long as it likes. Long enough for a well-behaved owner of a 100 MB text on a busy machine.
    static constexpr int copyReadLimitMs = 5000;
    // How much one copy may bring in all: more than a 100 MB text, so an owner that sends without end
    // is stopped at a bound instead of filling memory until the time limit.
    static constexpr qint64 copyReadByteLimit = qint64(128) << 20;
    // How many of an owner's targets are looked at; programs offer a few dozen.
    static constexpr qsizetype maxTargets = 1024;

private:
    struct Change {
        xcb_window_t owner = XCB_NONE;
        xcb_timestamp_t time = XCB_CURRENT_TIME;
        bool initial = false;
    };

    void run();
    // False when the reader is stopping or its connection is gone.
    bool waitForWork();
    // The next event `match` takes within `timeoutMs`; nothing when the time runs out, a newer owner
    // change arrives or the reader stops. Other events are handled or dropped.
    xcb_generic_event_t* awaitEvent(const std::function<bool(xcb_generic_event_t*)>& match, int timeoutMs);
    void handle(xcb_generic_event_t* event);
    bool interrupted() const { return pending.has_value() || stopping.load(); }
    bool read(const Change& change, ClipboardContent& content);
    std::optional<QByteArray> readTarget(xcb_window_t window, const Change& change, xcb_atom_t target, bool& answered,
                                         const QDeadlineTimer& limit, qint64& bytesLeft);
    bool isOwn(xcb_window_t owner) const { return (owner & ~ownMask) == ownBase; }

    xcb_connection_t* c = nullptr;
    xcb_window_t root = XCB_NONE;
    xcb_window_t watcher = XCB_NONE;
    uint8_t xfixesEventBase = 0;
    xcb_atom_t clipboardAtom = XCB_NONE;
    xcb_atom_t transferAtom = XCB_NONE;
    xcb_atom_t incrAtom = XCB_NONE;
    uint32_t ownBase = 0;
    uint32_t ownMask = 0;
    std::function<void(Snapshot)> deliver;
    // Only the reader's thread touches these.
    std::optional<Change> pending;
    X11Atoms atoms;

    int wakeFd = -1;
    std::atomic<bool> stopping = false;
    std::thread thread;
};
