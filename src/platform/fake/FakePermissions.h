/*
 * Answers permission queries from three public flags that start as granted, so a test clears one
 * to reach a denial path. Asking never changes an answer.
 */
#pragma once

#include "platform/Platform.h"

// Permission answers the test sets; the prompting variants count their calls.
class FakePermissions final : public Permissions {
public:
    bool isAccessibilityTrusted() override { return accessibility; }
    bool isAccessibilityTrustedWithPrompt() override
    {
        ++accessibilityPrompts;
        return accessibility;
    }
    // Counted although it is only a check, separately from requests, so a test can tell the two
    // apart.
    bool preflightScreenCaptureAccess() override
    {
        ++screenCaptureChecks;
        return screenCapture;
    }
    bool requestScreenCaptureAccess() override
    {
        ++screenCaptureRequests;
        return screenCapture;
    }
    bool preflightListenEventAccess() override { return listenEvents; }

    bool accessibility = true;
    bool screenCapture = true;
    bool listenEvents = true;
    int accessibilityPrompts = 0;
    int screenCaptureRequests = 0;
    int screenCaptureChecks = 0;
};
