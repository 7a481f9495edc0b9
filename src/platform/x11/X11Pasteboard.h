#pragma once

#include "platform/Platform.h"
#include "platform/x11/X11SelectionReader.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <memory>

class QMimeData;
class X11Connection;

// The CLIPBOARD selection. The change count rises once per new copy and once per own write. Another
// client's copy is read in full on the reader's thread as soon as XFixes reports it (X11 content
// lives in the owning client and vanishes when that client exits), and counted when that read is
// done, so nothing here waits for an owner. A copy made inside this process (a text field's Ctrl+C)
// is taken from QClipboard, which holds it; the engine's own writes are counted when made and never
// again.
class X11Pasteboard final : public QObject, public Pasteboard {
    Q_OBJECT
public:
    explicit X11Pasteboard(X11Connection& x11);
    ~X11Pasteboard() override;

    qint64 changeCount() const override { return count; }
    std::optional<QUrl> firstFileURL() override;
    std::optional<QString> string() override;
    std::optional<QByteArray> imageData() override;
    bool isPasswordManagerCopy() override { return snapshot.passwordManagerCopy; }
    void writeString(const QString& text, bool secret = false) override;
    void writeTIFF(const QByteArray& tiff) override;
    void writeFileURL(const QUrl& fileUrl) override;
    void setChangeHandler(std::function<void()> handler) override { changed = std::move(handler); }
    void whenRead(std::function<void()> ready) override;

private:
    void onSnapshot(X11SelectionReader::Snapshot read);
    void takeSnapshot(X11SelectionReader::Snapshot read);
    void onQtClipboardChanged();
    bool ownedHereNow();
    void countCopy(ClipboardContent content);
    void write(QMimeData* mime, ClipboardContent written);
    // Takes in a notice of a new CLIPBOARD owner on the main thread's connection; false for other events.
    bool noteClaim(xcb_generic_event_t* event);
    // Whether the reader has delivered the copy of the newest owner claim known here.
    bool lastClaimRead() const;
    void releaseWaiting();

    X11Connection& x11;
    std::unique_ptr<X11SelectionReader> reader;
    uint32_t ownBase = 0;
    uint32_t ownMask = 0;
    xcb_atom_t clipboardAtom = XCB_NONE;
    // Owner changes as the main thread's own connection hears of them, to know whether the reader is
    // behind; the reader hears of the same changes on its connection.
    xcb_window_t claimWatcher = XCB_NONE;
    uint8_t xfixesEventBase = 0;
    xcb_timestamp_t latestClaim = XCB_CURRENT_TIME;
    bool latestClaimForeign = false;
    xcb_timestamp_t deliveredClaim = XCB_CURRENT_TIME;
    QList<std::function<void()>> waitingForRead;
    QTimer readWait;
    qint64 count = 0;
    ClipboardContent snapshot;
    // The last of this process's clipboard contents seen; gone (null) once Qt has replaced it.
    QPointer<const QMimeData> lastOwnContent;
    std::function<void()> changed;
};
