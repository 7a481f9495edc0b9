/*
 * Owns one instance of each fake service and bundles them for the engine, while a test sets
 * answers and reads records through the public members. Keep this object alive for as long as the
 * bundle is in use.
 */
#pragma once

#include "platform/fake/FakeHotKeys.h"
#include "platform/fake/FakeKeyEvents.h"
#include "platform/fake/FakeLoginItem.h"
#include "platform/fake/FakePasteboard.h"
#include "platform/fake/FakePermissions.h"
#include "platform/fake/FakeTextRecognizer.h"
#include "platform/fake/FakeToasts.h"
#include "platform/fake/FakeWindowList.h"
#include "platform/fake/FakeWorkspace.h"

// One of each fake service, handed out as the bundle the engine takes. Needs no display.
class FakePlatform {
public:
    Platform platform()
    {
        // The braces fill Platform by position, so this order has to match what it expects.
        return {pasteboard, workspace, keyEvents, permissions, windowList, hotKeys, toasts, textRecognizer, loginItem};
    }

    FakePasteboard pasteboard;
    FakeWorkspace workspace;
    FakeKeyEvents keyEvents;
    FakePermissions permissions;
    FakeWindowList windowList;
    FakeHotKeys hotKeys;
    FakeToasts toasts;
    FakeTextRecognizer textRecognizer;
    FakeLoginItem loginItem;
};
