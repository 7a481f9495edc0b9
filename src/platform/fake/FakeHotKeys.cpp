/*
 * Keeps every registration attempt, refused ones included, with the status it returned, and lets
 * press reach the handler only through an attempt whose status is 0.
 */
#include "platform/fake/FakeHotKeys.h"

int FakeHotKeys::registerHotKey(int id, quint32 carbonKeyCode, quint32 carbonModifiers)
{
    int status = 0;
    // No early exit: the latest refusal of a combination decides its status.
    for (const Registration& r : refused) {
        if (r.keyCode == carbonKeyCode && r.modifiers == carbonModifiers)
            status = r.status;
    }
    registrations.append({id, carbonKeyCode, carbonModifiers, status});
    return status;
}

void FakeHotKeys::refuse(quint32 carbonKeyCode, quint32 carbonModifiers, int status)
{
    refused.append({0, carbonKeyCode, carbonModifiers, status});
}

bool FakeHotKeys::press(int id)
{
    if (!pressed)
        return false;
    for (const Registration& r : registrations) {
        if (r.id == id && r.status == 0) {
            pressed(id);
            return true;
        }
    }
    return false;
}
