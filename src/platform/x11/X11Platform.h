#pragma once

#include "platform/Platform.h"

#include <memory>

class X11Connection;
class X11HotKeys;
class X11KeyEvents;
class X11Pasteboard;
class X11Permissions;
class X11Toasts;
class X11WindowList;
class X11Workspace;
class XdgApplications;

// Every service for a real X11 session, owned in one place. Needs a QGuiApplication on the xcb
// platform. Text recognition and launch at login live elsewhere and are handed in; without them
// the bundle answers "no text" and "not enabled, cannot change".
class X11Platform {
public:
    explicit X11Platform(std::unique_ptr<TextRecognizer> textRecognizer = {},
                         std::unique_ptr<LoginItem> loginItem = {});
    ~X11Platform();
    X11Platform(const X11Platform&) = delete;
    X11Platform& operator=(const X11Platform&) = delete;

    // False when there is no X display (the services then answer "nothing" and post nothing).
    bool isValid() const;
    Platform platform();

    X11Connection& connection() { return *x11; }
    X11Pasteboard& pasteboard() { return *pasteboardService; }
    X11Workspace& workspace() { return *workspaceService; }
    X11HotKeys& hotKeys() { return *hotKeysService; }
    X11Toasts& toasts() { return *toastsService; }

private:
    std::unique_ptr<X11Connection> x11;
    std::unique_ptr<XdgApplications> applications;
    std::unique_ptr<X11Pasteboard> pasteboardService;
    std::unique_ptr<X11Workspace> workspaceService;
    std::unique_ptr<X11KeyEvents> keyEventsService;
    std::unique_ptr<X11Permissions> permissionsService;
    std::unique_ptr<X11WindowList> windowListService;
    std::unique_ptr<X11HotKeys> hotKeysService;
    std::unique_ptr<X11Toasts> toastsService;
    std::unique_ptr<TextRecognizer> textRecognizerService;
    std::unique_ptr<LoginItem> loginItemService;
};
