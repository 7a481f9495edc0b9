#pragma once

#include "platform/Platform.h"

// Records the synthesized key events instead of posting them.
class FakeKeyEvents final : public KeyEvents {
public:
    enum class Key { PasteChord, Space };
    struct Posted {
        Key key = Key::PasteChord;
        bool down = true;        // the paste chord is always a full press and release
        bool autoRepeat = false;
        friend bool operator==(const Posted&, const Posted&) = default;
    };

    bool postPasteChord() override;
    bool postSpace(bool down, bool autoRepeat = false) override;

    // False makes every post fail as when no event source could be made; nothing is recorded then.
    bool canPost = true;
    QList<Posted> posted;
};
