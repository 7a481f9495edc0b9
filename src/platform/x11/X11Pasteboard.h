#pragma once

#include "platform/Platform.h"

#include <QDeadlineTimer>
#include <QObject>

#include <xcb/xcb.h>

class X11Connection;

// The CLIPBOARD selection. The change count rises once per owner change by another client (XFixes)
// and once per own write. A foreign copy is read as soon as its change is seen: X11 content lives in
// the owning client and vanishes when that client exits.
class X11Pasteboard final : public QObject, public Pasteboard {
    Q_OBJECT
public:
    explicit X11Pasteboard(X11Connection& x11);
    ~X11Pasteboard() override;

    qint64 changeCount() const override { return count; }
    std::optional<QUrl> firstFileURL() override;
    std::optional<QString> string() override;
    std::optional<QByteArray> imageData() override;
    void writeString(const QString& text) override;
    void writeTIFF(const QByteArray& tiff) override;
    void writeFileURL(const QUrl& fileUrl) override;

    // How long one read may wait for the owner to answer before the copy counts as empty.
    static constexpr int readTimeoutMs = 1000;
    // How long reading one copy may take in all, however steadily its owner answers: a big copy comes
    // in chunks, each answered in time, and a dripping owner would otherwise hold the main thread for
    // as long as it likes. Long enough for a well-behaved owner of a 100 MB text on a busy machine.
    static constexpr int copyReadLimitMs = 5000;

private:
    struct Content {
        QList<QUrl> urls;
        std::optional<QString> text;
        std::optional<QByteArray> png;
        std::optional<QByteArray> tiff;
        std::optional<QByteArray> otherImage;
    };

    bool onEvent(xcb_generic_event_t* event);
    const Content& current();
    Content readOwnerContent();
    // One target of the current owner, or nothing; false in `answered` when the owner did not answer,
    // or not in full before `limit`.
    std::optional<QByteArray> readTarget(xcb_atom_t target, bool& answered, const QDeadlineTimer& limit);
    void afterOwnWrite(const Content& written);

    X11Connection& x11;
    xcb_window_t requestor = XCB_NONE;
    xcb_atom_t clipboardAtom = XCB_NONE;
    xcb_atom_t transferAtom = XCB_NONE;
    uint8_t xfixesEventBase = 0;
    bool haveXfixes = false;
    // The window Qt owns the selection with for our writes; its owner changes are our own.
    xcb_window_t ownOwner = XCB_NONE;
    qint64 count = 0;
    Content snapshot;
    bool stale = true;
};
