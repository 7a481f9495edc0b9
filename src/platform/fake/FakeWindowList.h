#pragma once

#include "platform/Platform.h"

// A window list the test sets (nothing by default, as when the query fails).
class FakeWindowList final : public WindowList {
public:
    std::optional<QList<WindowInfo>> onScreenWindows() override
    {
        ++queries;
        return windows;
    }

    std::optional<QList<WindowInfo>> windows;
    int queries = 0;
};
