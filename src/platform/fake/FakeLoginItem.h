#pragma once

#include "platform/Platform.h"

// Launch at login kept in memory; `canChange` false makes every change fail.
class FakeLoginItem final : public LoginItem {
public:
    bool isEnabled() override { return enabled; }
    bool setEnabled(bool value) override
    {
        if (!canChange)
            return false;
        enabled = value;
        return true;
    }

    bool enabled = false;
    bool canChange = true;
};
