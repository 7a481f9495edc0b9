#pragma once

#include <QString>

// Decides whether a text is a secret, and masks one for display.
class SecretShield {
public:
    // `passwordManagerCopy`: the platform says the copy comes from a password manager by a mark of
    // its own (on X11 the owner's x-kde-passwordManagerHint "secret"), where no bundle identifier tells.
    static bool isSensitive(const QString& text, const QString& sourceBundleId, bool passwordManagerCopy = false);
    static QString maskPreview(const QString& text);
};
