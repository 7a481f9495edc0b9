#pragma once

#include "platform/Platform.h"

class X11Connection;

// X11 asks no one: posting events needs XTEST, listening needs XInput2, and any client may read the screen.
class X11Permissions final : public Permissions {
public:
    explicit X11Permissions(X11Connection& x11) : x11(x11) { }

    bool isAccessibilityTrusted() override;
    bool isAccessibilityTrustedWithPrompt() override { return isAccessibilityTrusted(); }
    bool preflightScreenCaptureAccess() override { return true; }
    bool requestScreenCaptureAccess() override { return true; }
    bool preflightListenEventAccess() override;

private:
    X11Connection& x11;
};
