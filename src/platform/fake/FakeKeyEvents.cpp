/*
 * Appends each post to a list in call order, unless canPost is off and the post fails.
 */
#include "platform/fake/FakeKeyEvents.h"

bool FakeKeyEvents::postPasteChord()
{
    if (!canPost)
        return false;
    posted.append({Key::PasteChord, true, false});
    return true;
}

bool FakeKeyEvents::postSpace(bool down, bool autoRepeat)
{
    if (!canPost)
        return false;
    posted.append({Key::Space, down, autoRepeat});
    return true;
}
