#pragma once

#include <QByteArray>
#include <QIcon>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

// The desktop services Pebbler uses, one small interface each. The X11 backend (x11/) serves a real
// session; the fake (fake/) is driven by tests without a display. Every call comes from the main
// thread unless its comment says otherwise.

// A running application as the workspace reports it.
struct RunningApp {
    QString name;       // display name; may be empty
    QString bundleId;   // WM_CLASS class string on X11; may be empty
    qint64 pid = 0;
    quint32 window = 0; // the window it was seen with (X11 window id); 0 when unknown
    friend bool operator==(const RunningApp&, const RunningApp&) = default;
};

class Pasteboard {
public:
    virtual ~Pasteboard() = default;
    // Raised by every write of any client; read right after an own write it gives that write's count.
    virtual qint64 changeCount() const = 0;
    // The first file URL on the clipboard, or nothing.
    virtual std::optional<QUrl> firstFileURL() = 0;
    virtual std::optional<QString> string() = 0;
    // PNG data, else TIFF data (other image types the owner offers come as they are), or nothing.
    virtual std::optional<QByteArray> imageData() = 0;
    // True when the copy's owner marks it as a password manager's copy (on X11 the target
    // x-kde-passwordManagerHint with the content "secret", as KeePassXC and KDE's tools set it).
    virtual bool isPasswordManagerCopy() = 0;
    // Each write clears the clipboard and leaves exactly one kind of content on it. A `secret` text is
    // marked as a password manager's copy, so that other clipboard managers leave it out.
    virtual void writeString(const QString& text, bool secret = false) = 0;
    virtual void writeTIFF(const QByteArray& tiff) = 0;
    virtual void writeFileURL(const QUrl& fileUrl) = 0;
    // Called on the main thread right after the count rose through a copy of another client or
    // another part of the program (not after the engine's own writes); replaces any earlier handler.
    virtual void setChangeHandler(std::function<void()> handler) { (void)handler; }
    // Calls `ready` on the main thread once the copy on the clipboard now has been read, so that the
    // getters above give it: at once when they already do, else when its read is done, or after
    // `readWaitMs` when its owner takes longer. The main thread never waits meanwhile.
    static constexpr int readWaitMs = 1000;
    virtual void whenRead(std::function<void()> ready) { ready(); }
};

class Workspace {
public:
    virtual ~Workspace() = default;
    virtual std::optional<RunningApp> frontmostApplication() = 0;
    // Called on the main thread after every activation of an application.
    virtual void observeActivations(std::function<void(const RunningApp&)> handler) = 0;
    virtual bool isTerminated(const RunningApp& app) = 0;
    virtual void activate(const RunningApp& app) = 0;
    virtual void openURL(const QUrl& url) = 0;
    virtual void openFilesWithApplication(const QList<QUrl>& files, const QString& applicationPath) = 0;
    virtual void revealInFileViewer(const QString& path) = 0;
    virtual QIcon iconForFile(const QString& path) = 0;
};

// Synthesized keyboard events. Each returns false when no event could be posted.
class KeyEvents {
public:
    virtual ~KeyEvents() = default;
    // The paste chord (Command-V in the design; on X11 Ctrl+V, or the keys a terminal pastes on).
    virtual bool postPasteChord() = 0;
    virtual bool postSpace(bool down, bool autoRepeat = false) = 0;
};

class Permissions {
public:
    virtual ~Permissions() = default;
    virtual bool isAccessibilityTrusted() = 0;
    virtual bool isAccessibilityTrustedWithPrompt() = 0;
    virtual bool preflightScreenCaptureAccess() = 0;
    virtual bool requestScreenCaptureAccess() = 0;
    virtual bool preflightListenEventAccess() = 0;
};

struct WindowInfo {
    std::optional<qint64> layer;
    std::optional<qint64> ownerPid;
    std::optional<QString> name;
};

class WindowList {
public:
    virtual ~WindowList() = default;
    // On-screen windows front to back without desktop elements, or nothing.
    virtual std::optional<QList<WindowInfo>> onScreenWindows() = 0;
};

// Registers global hot keys by the design's Carbon key codes and modifier masks.
class HotKeys {
public:
    virtual ~HotKeys() = default;
    // Returns the registration status: 0 on success, non-zero when the combination could not be grabbed.
    virtual int registerHotKey(int id, quint32 carbonKeyCode, quint32 carbonModifiers) = 0;
    // Called on the main thread, from the event dispatch, once per physical press.
    virtual void setPressedHandler(std::function<void(int id)> handler) = 0;
};

enum class ToastTint { Cyan, Green, Yellow, Orange, Red, Blue, Purple, Pink, Gray, White, Mint };

class Toasts {
public:
    virtual ~Toasts() = default;
    virtual void show(const QString& message, const QString& symbol, ToastTint tint, double duration) = 0;
};

// On-device text recognition. May be called from any thread, concurrently; a call may take seconds.
class TextRecognizer {
public:
    virtual ~TextRecognizer() = default;
    // The text of the image file at `imagePath`, one entry per line in reading order; nothing when the
    // file cannot be read as an image. A failed recognition gives no lines.
    virtual std::optional<QStringList> recognizeLines(const QString& imagePath) = 0;
    // For quitting: the recognitions under way end at once without a result (nothing), as do later ones.
    virtual void stop() { }
};

// Launch at login.
class LoginItem {
public:
    virtual ~LoginItem() = default;
    virtual bool isEnabled() = 0;
    // Returns false when the change could not be made.
    virtual bool setEnabled(bool enabled) = 0;
};

// The bundle of services handed to the engine, the shell and the window.
struct Platform {
    Pasteboard& pasteboard;
    Workspace& workspace;
    KeyEvents& keyEvents;
    Permissions& permissions;
    WindowList& windowList;
    HotKeys& hotKeys;
    Toasts& toasts;
    TextRecognizer& textRecognizer;
    LoginItem& loginItem;
};
