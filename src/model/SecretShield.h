#pragma once

#include <QString>

// Decides whether a text is a secret, and masks one for display.
class SecretShield {
public:
    static bool isSensitive(const QString& text, const QString& sourceBundleId);
    static QString maskPreview(const QString& text);
};
