#pragma once

#include "platform/Platform.h"

// Answers the permission probes straight from the X server named by DISPLAY, before Qt or any window
// system is up. Without a reachable display every answer is false.
class DisplayPermissions : public Permissions {
public:
    DisplayPermissions();
    bool isAccessibilityTrusted() override { return hasXTest; }
    bool isAccessibilityTrustedWithPrompt() override { return hasXTest; }
    bool preflightScreenCaptureAccess() override { return connected; }
    bool requestScreenCaptureAccess() override { return connected; }
    bool preflightListenEventAccess() override { return hasXInput2; }

private:
    bool connected = false;
    bool hasXTest = false;
    bool hasXInput2 = false;
};
